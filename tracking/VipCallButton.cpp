/*
 * Holds the process-wide binding between one VIP tracker and the staff-call board. bind and unbind
 * swap the bound tracker and board under the lock, press runs the button's logic, and takeAnswers
 * hands queued answers to the bound tracker only. Board calls are made outside the lock on a local
 * copy of the board pointer.
 */
#include "tracking/VipCallButton.h"

#include <algorithm>

#include "util/Debug.h"

namespace tckPpl {

std::atomic<bool> VipCallButton::isCallingStaff{false};
std::atomic<bool> VipCallButton::waitingForStaff{false};
std::mutex VipCallButton::lock;
const void* VipCallButton::bound = nullptr;
std::shared_ptr<StaffCallBoardInterface> VipCallButton::board;
int VipCallButton::answers = 0;

void VipCallButton::bind(const void* tracker, std::shared_ptr<StaffCallBoardInterface> callBoard)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        bound = tracker;
        board = callBoard;
        answers = 0;
    }
    // The handler is registered after the lock is released, so the board is never called while the
    // lock is held.
    if (callBoard && callBoard->hasCallButton()) {
        cDebug << "setup for track vip" << std::endl;
        callBoard->registerCallButton(&VipCallButton::press);
    }
}

void VipCallButton::unbind(const void* tracker)
{
    std::shared_ptr<StaffCallBoardInterface> callBoard;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (bound != tracker)
            return;
        bound = nullptr;
        // The board is moved out under the lock and released afterwards, so a press racing with
        // unbind sees no board.
        callBoard = std::move(board);
        board.reset();
        answers = 0;
    }
    if (callBoard && callBoard->hasCallButton())
        callBoard->releaseCallButton();
}

bool VipCallButton::isBound(const void* tracker)
{
    std::lock_guard<std::mutex> guard(lock);
    return bound == tracker && tracker != nullptr;
}

void VipCallButton::press()
{
    std::shared_ptr<StaffCallBoardInterface> callBoard;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (bound == nullptr)
            return;
        callBoard = board;
    }
    // With no staff-call thread running and no alarm playing, a press only announces staff and
    // lights the LED; no answer is queued.
    if (!isCallingStaff.load() && !(callBoard && callBoard->isAlarmPlaying())) {
        waitingForStaff.store(true);
        if (callBoard)
            callBoard->showRedLed(3);
        return;
    }
    cDebug << "answer for vip" << std::endl;
    {
        std::lock_guard<std::mutex> guard(lock);
        // The binding is checked again because unbind may have run between the two locked
        // sections; the count stops at 16, so a seventeenth pending press still leaves 16.
        if (bound != nullptr)
            answers = std::min(answers + 1, maximumPendingAnswers);
    }
    if (callBoard) {
        callBoard->stopAlarm();
        callBoard->blinkRedLed();
    }
}

int VipCallButton::takeAnswers(const void* tracker)
{
    std::lock_guard<std::mutex> guard(lock);
    if (bound != tracker || tracker == nullptr)
        return 0;
    // Taking resets the count, so each press is handed over once.
    const int taken = answers;
    answers = 0;
    return taken;
}

void VipCallButton::resetForTesting()
{
    std::lock_guard<std::mutex> guard(lock);
    bound = nullptr;
    board.reset();
    answers = 0;
    isCallingStaff.store(false);
    waitingForStaff.store(false);
}

}
