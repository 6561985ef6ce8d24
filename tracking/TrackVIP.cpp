/*
 * Runs the staff-call service on top of the heat tracker. New PeopleVIP records take heat ids, and
 * each move counts call times, runs the heat move and then checks for a call. A caller that wins
 * the isCallingStaff exchange starts one alarm thread, which clears that flag and sets its done
 * flag when playAlarm returns or throws. Button answers are taken at the start of each frame, and
 * a pending staff announcement turns the next added person into staff.
 */
#include "tracking/TrackVIP.h"

#include <chrono>

#include "tracking/PeopleVIP.h"
#include "tracking/StaffCallBoardInterface.h"
#include "tracking/VipCallButton.h"
#include "util/Debug.h"

namespace tckPpl {

TrackVIP::TrackVIP(std::shared_ptr<TrackerEnvironmentInterface> environment,
                   std::shared_ptr<ThreeDCalculation::Camera>& camera, Files files, tckCmn::VerboseMode verboseMode)
    : TrackHeat(environment, camera, files, verboseMode), board(this->environment->staffCallBoard())
{
    // With a v6 board the constructor returns before binding the call button; with no board at all
    // it still binds.
    if (board && board->boardType() == StaffCallBoardInterface::v6Board) {
        cDebug << "v6" << std::endl;
        return;
    }
    VipCallButton::bind(this, board);
}

TrackVIP::~TrackVIP()
{
    VipCallButton::unbind(this);
    if (alarmThread.joinable()) {
        // A stop that reaches the board before the thread has started the
        // alarm is lost, so keep stopping until the thread is done.
        while (board && !alarmDone->load()) {
            board->stopAlarm();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        alarmThread.join();
    }
}

void TrackVIP::callingForStaff(const std::shared_ptr<StaffCallBoardInterface>& board,
                               const std::shared_ptr<std::atomic<bool>>& done)
{
    try {
        cDebug << "call for staff" << std::endl;
        if (board)
            board->playAlarm();
    } catch (const std::exception& error) {
        cDebug << "Staff call alarm failed: " << error.what() << std::endl;
    } catch (...) {
        cDebug << "Staff call alarm failed" << std::endl;
    }
    // Both flags are set even when playAlarm throws, so a failed alarm never leaves later callers
    // unable to start another.
    VipCallButton::isCallingStaff.store(false);
    done->store(true);
}

void TrackVIP::startAlarm()
{
    // A finished alarm clears the flag as its last step, so this join is short.
    if (alarmThread.joinable())
        alarmThread.join();
    try {
        // Each alarm gets a fresh flag, and the thread holds its own reference, so it writes to
        // the flag of its own alarm.
        alarmDone = std::make_shared<std::atomic<bool>>(false);
        alarmThread = std::thread(&TrackVIP::callingForStaff, board, alarmDone);
    } catch (const std::system_error& error) {
        // If the thread cannot start, the flags are reset here so that a later caller can start a
        // new alarm.
        alarmDone->store(true);
        cDebug << "Staff call alarm not started: " << error.what() << std::endl;
        VipCallButton::isCallingStaff.store(false);
    }
}

void TrackVIP::checkPeopleTriggerAlarm(PeopleVIP& person)
{
    // The comparison is strict: an areaTime equal to frameCounted does not call.
    if (!(person.areaTime > environment->frameCounted()))
        return;
    // Only customers and callers call. A caller calls again on each move, so once an alarm ends it
    // starts the next one.
    if (person.vipState != PeopleVIP::customer && person.vipState != PeopleVIP::calling)
        return;
    person.vipState = PeopleVIP::calling;
    // The exchange lets exactly one caller start each alarm.
    if (!VipCallButton::isCallingStaff.exchange(true))
        startAlarm();
}

void TrackVIP::createStaff(PeopleVIP& person)
{
    person.becomeStaff();
    VipCallButton::waitingForStaff.store(false);
}

void TrackVIP::answerForVIP()
{
    for (const auto& person : people) {
        auto* vip = dynamic_cast<PeopleVIP*>(person.get());
        if (vip == nullptr || vip->vipState == PeopleVIP::staff)
            continue;
        // Staff is left out; anyone who called or is in the zone now becomes served, and the
        // others keep their state.
        if (vip->vipState == PeopleVIP::calling || vip->inArea)
            vip->vipState = PeopleVIP::served;
    }
}

void TrackVIP::frameStarted()
{
    TrackHeat::frameStarted();
    // Answers are taken after the heat frame start and before any person moves, so the served
    // states hold for this frame's moves.
    if (VipCallButton::takeAnswers(this) > 0)
        answerForVIP();
}

std::shared_ptr<tckCmn::People> TrackVIP::createNewPeople(const tckCmn::humanPoint& detection)
{
    auto person = std::make_shared<PeopleVIP>(detection, takeNextHeatId());
    assignRandomColor(*person);
    return person;
}

void TrackVIP::vipMove(PeopleVIP& person, float dt, const tckCmn::humanPoint* detection)
{
    person.countCallTimes(dt);
    heatMove(person, dt, detection);
    checkPeopleTriggerAlarm(person);
}

void TrackVIP::movingPeople(tckCmn::People& person, float dt, const tckCmn::humanPoint* detection)
{
    auto* vip = dynamic_cast<PeopleVIP*>(&person);
    if (vip == nullptr) {
        TrackHeat::movingPeople(person, dt, detection);
        return;
    }
    vipMove(*vip, dt, detection);
}

void TrackVIP::addPeopleIntoTrackerList(std::shared_ptr<tckCmn::People> person)
{
    if (auto* vip = dynamic_cast<PeopleVIP*>(person.get())) {
        // The exchange consumes the announcement, so only one new person becomes staff for each
        // announcement.
        if (VipCallButton::waitingForStaff.exchange(false))
            createStaff(*vip);
        else if (PeopleVIP::numberOfStaff.load() > 0 && vip->vipState != PeopleVIP::staff)
            vip->vipState = PeopleVIP::served;
    }
    TrackHeat::addPeopleIntoTrackerList(std::move(person));
}

}
