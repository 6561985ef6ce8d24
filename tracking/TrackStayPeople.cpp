/*
 * Moves the stay tracker's people, decides when they are dropped, and turns staff-button presses
 * into discounts. Each move runs the 3-D motion step and then updates the stay time against
 * areaCountingZone with the same dt. The deletion wait depends on the person's status, and the
 * button handler drains every queued press in one call, one discount attempt per press.
 */
#include "tracking/TrackStayPeople.h"

#include <opencv2/imgproc.hpp>

#include "tracking/PeopleAreaCounting.h"
#include "tracking/StaffExclusionButton.h"
#include "util/Debug.h"

namespace tckPpl {

TrackStayPeople::TrackStayPeople(std::shared_ptr<TrackerEnvironmentInterface> environment,
                                 std::shared_ptr<ThreeDCalculation::Camera>& camera, tckCmn::VerboseMode verboseMode)
    : TrackAreaCounting(std::move(environment), camera, verboseMode)
{
}

TrackStayPeople::~TrackStayPeople() = default;

void TrackStayPeople::movingPeople(tckCmn::People& person, float dt, const tckCmn::humanPoint* detection)
{
    auto* record = dynamic_cast<People3d*>(&person);
    if (record == nullptr)
        return;
    // move gets a local copy of dt, so updateStayTime gets the frame's dt even if move takes its
    // argument by reference and changes it.
    float step = dt;
    record->move(step, detection);
    person.updateStayTime(areaCountingZone, dt, detection);
}

void TrackStayPeople::setDelectableBasedOnMissingDuration(tckCmn::People& person)
{
    auto* record = dynamic_cast<PeopleAreaCounting*>(&person);
    // This check runs on every call, whether or not the person is missing, so a long stayer is
    // blacked out and marked counted while still tracked.
    if (record != nullptr && person.stayTime > static_cast<float>(settings.stayExclusionTime)) {
        person.color = {0, 0, 0};
        record->areaCounted = true;
    }
    const bool held = record != nullptr && record->edgeHoldFrames > 0;
    const int missed = person.missedFrames;
    bool drop = false;
    // Status 4 drops once missedFrames reaches maxMissingFrames, provided the person is edge-held
    // or has missed more than 2 frames (with the default 10, at 10 missed); status 3 drops at 8
    // missed frames; any other status drops at 3.
    switch (person.status) {
    case 4:
        drop = missed >= maxMissingFrames && (held || missed > 2);
        break;
    case 3:
        drop = missed > statusThreeMissedFrames;
        break;
    default:
        drop = missed > 2;
        break;
    }
    if (drop)
        person.deletable = true;
}

void TrackStayPeople::discountPeopleBasedOnPysicalButton()
{
    // Each pass takes one queued press; a press that finds nobody is still taken.
    while (StaffExclusionButton::takePress()) {
        environment->logStaffButtonInfo("Staff exclusion button pressed");
        StaffExclusionButton::lastPressTime.store(environment->now());
        environment->blinkRedLed();
        discountOnePerson();
    }
}

void TrackStayPeople::discountOnePerson()
{
    // A zone needs at least three points to form a polygon; otherwise the floor space is searched.
    const std::vector<cv::Point>& polygon = areaCountingZone.size() >= 3 ? areaCountingZone : floorSpace;
    for (const auto& person : people) {
        auto* record = dynamic_cast<People3d*>(person.get());
        if (record == nullptr)
            continue;
        // A person of type 2 still counts as not staff only while digit 1 of its combined type is
        // not 2 and digit 0 is 1.
        const bool notStaff = record->PeopleTypeID != 2 ||
                              (record->getCombineObjectTypeIDDigit(1) != 2 && record->getCombineObjectTypeIDDigit(0) == 1);
        if (!notStaff || !checkWithinZone(polygon, &record->getLastPathPoint()))
            continue;
        record->color = {0, 0, 0};
        record->PeopleTypeID = 2;
        record->setCombineObjectTypeIDDigit(1, 2);
        environment->showRedLed(5);
        cDebug << "discounted one people" << std::endl;
        return;
    }
}

}
