#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "tracking/StaffCallBoardInterface.h"

namespace tckPpl {

// The process-wide state of the VIP call button, shared by every VIP tracker:
// whether an alarm is sounding, whether a press announced a staff member, and
// the answers waiting for the tracker that is bound to the button.
//
// press() runs on the board's interrupt thread. It never touches a tracker:
// it sets the announcement flag, or queues an answer that the bound tracker
// takes on the analysis worker at its next frame, and drives the LED and the
// player. A tracker binds itself when built and unbinds when destroyed; a
// press with no tracker bound does nothing. Every field is atomic or guarded
// by the lock, so any thread may call any member.
class VipCallButton {
public:
    static constexpr int maximumPendingAnswers = 16;

    // The tracker whose people answer a press (replacing an earlier one); the
    // handler goes on the board's call button when the board has one.
    static void bind(const void* tracker, std::shared_ptr<StaffCallBoardInterface> board);
    // Ends the binding when `tracker` is still the bound one, and releases
    // the board's call button.
    static void unbind(const void* tracker);
    static bool isBound(const void* tracker);

    // The call-button handler.
    static void press();
    // Answers queued for `tracker` since its last take (0 when it is not bound).
    static int takeAnswers(const void* tracker);

    // True while an alarm thread runs.
    static std::atomic<bool> isCallingStaff;
    // A press without a pending call: the next new person is staff.
    static std::atomic<bool> waitingForStaff;

    // Back to program start (tests).
    static void resetForTesting();

private:
    static std::mutex lock;
    static const void* bound;
    static std::shared_ptr<StaffCallBoardInterface> board;
    static int answers;
};

}
