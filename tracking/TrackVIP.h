#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "tracking/TrackHeat.h"

namespace tckPpl {

class PeopleVIP;
class StaffCallBoardInterface;

// The heat tracker with a staff-call service. A customer who has stayed in
// the area-counting zone longer than `frameCounted` seconds without being
// served calls for staff: an alarm sounds on the IO board (one alarm at a
// time, repeated while anyone still calls). A press of the call button
// during an alarm stops it and, at the tracker's next frame, marks the
// callers and everybody in the zone as served; a press while no alarm
// sounds announces a staff member: the next new person is tracked as staff.
// While staff is present a new customer starts served. When a caller or a
// served customer leaves, its waiting and serving times become a
// customer-service row.
//
// Threads: the tracker runs on the analysis worker; the button handler
// (VipCallButton::press) runs on the board's interrupt thread and only hands
// answers over; the alarm plays on a thread this tracker owns and joins.
class TrackVIP : public virtual TrackHeat {
public:
    TrackVIP(std::shared_ptr<TrackerEnvironmentInterface> environment,
             std::shared_ptr<ThreeDCalculation::Camera>& camera, Files files, tckCmn::VerboseMode verboseMode);
    // Unbinds the button, stops a sounding alarm and joins its thread.
    ~TrackVIP() override;

    // A customer past `frameCounted` seconds in the zone calls, and starts
    // the alarm unless one is already sounding.
    void checkPeopleTriggerAlarm(PeopleVIP& person);
    void createStaff(PeopleVIP& person);
    // The callers and everybody in the zone are served (staff stays staff).
    void answerForVIP();

protected:
    // Takes the answers of the button before the people move.
    void frameStarted() override;
    std::shared_ptr<tckCmn::People> createNewPeople(const tckCmn::humanPoint& detection) override;
    void movingPeople(tckCmn::People& person, float dt, const tckCmn::humanPoint* detection) override;
    void addPeopleIntoTrackerList(std::shared_ptr<tckCmn::People> person) override;

    // The waiting and serving times, the heat move, then the alarm check.
    void vipMove(PeopleVIP& person, float dt, const tckCmn::humanPoint* detection);

private:
    void startAlarm();
    static void callingForStaff(const std::shared_ptr<StaffCallBoardInterface>& board,
                                const std::shared_ptr<std::atomic<bool>>& done);

    std::shared_ptr<StaffCallBoardInterface> board;
    std::thread alarmThread;
    // Set by the alarm thread as its last step.
    std::shared_ptr<std::atomic<bool>> alarmDone = std::make_shared<std::atomic<bool>>(true);
};

}
