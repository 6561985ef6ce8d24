/*
 * Settles once per area-tracker person how the track counts. process() advances two state machines
 * on the person from its newest step: exclusionState for the exclusion line, and areaCrossState
 * for the in- and out-lines. Once the person is delectable and still open, it closes the person as
 * a line count via writeEvents, as a visit, or as uncounted. init() must run first, since the
 * dwell limits come from areaFrameCounted.
 */
#include "counting/AreaCountingCounter.h"

#include "params/EnvironmentParam.h"
#include "tracking/PeopleAreaCounting.h"

namespace {

cv::Point lastPixel(const tckCmn::People& person)
{
    return person.getPath().back().pixel;
}

cv::Point previousPixel(const tckCmn::People& person)
{
    const auto& path = person.getPath();
    return path[path.size() - 2].pixel;
}

}

void AreaCountingCounter::init()
{
    LineCounter::init();
    areaFrameCounted = environment.getFrameCounted();
}

void AreaCountingCounter::checkAreaCounting(tckCmn::People& person)
{
    if (person.getPath().size() < 2)
        return;
    const cv::Point prev = previousPixel(person);
    const cv::Point last = lastPixel(person);

    // Exclusion states go 0 to 3 or 2 to 0 on a reversed crossing, and 0 to 2 or 3 to 4 on a
    // forward crossing; both loops run, so one step can go 0 to 3 to 4.
    if (exclusionLineEnabled) {
        int& x = person.exclusionState;
        for (const LineSegment& segment : exclusionSegmentsReversed) {
            if (!vecIntersecTest(segment, prev, last))
                continue;
            if (x == 2)
                x = 0;
            else if (x == 0)
                x = 3;
        }
        for (const LineSegment& segment : exclusionSegments) {
            if (!vecIntersecTest(segment, prev, last))
                continue;
            if (x == 0)
                x = 2;
            else if (x == 3)
                x = 4;
        }
    }

    int& area = person.areaCrossState;
    // The first crossed in-segment decides and returns, so out-segments go unchecked in that step.
    for (const LineSegment& segment : inSegments) {
        if (!vecIntersecTest(segment, prev, last))
            continue;
        if (area == crossedOut)
            area = outThenIn;
        else if (area == 0 || area == inThenOut)
            area = crossedIn;
        return;
    }
    for (const LineSegment& segment : outSegments) {
        if (!vecIntersecTest(segment, prev, last))
            continue;
        if (area == crossedIn)
            area = inThenOut;
        else if (area == outThenIn || area == 0)
            area = crossedOut;
        return;
    }
}

void AreaCountingCounter::countingInOut(tckPpl::PeopleAreaCounting& person, std::time_t now)
{
    bool in = false;
    bool out = false;
    int result = notCounted;
    switch (person.areaCrossState) {
    case crossedIn:
        in = true;
        result = countedIn;
        break;
    case crossedOut:
        out = true;
        result = countedOut;
        break;
    case inThenOut:
        // A person tracked 10 s or less returns before writeEvents, which leaves it open for the
        // visit rules.
        if (!(person.trackedTime > inOutMinimumTrackedTime))
            return;
        in = out = true;
        result = countedInOut;
        break;
    // outThenIn and 0 still reach writeEvents, with neither direction.
    default:
        break;
    }
    // Noise and staff: their rows are written, the counts and the result stay.
    if (!writeEvents(person, in, out, now))
        return;
    inCount += in ? 1 : 0;
    outCount += out ? 1 : 0;
    person.areaCountState = result;
}

void AreaCountingCounter::countVisit(tckPpl::PeopleAreaCounting& person)
{
    ++inCount;
    ++outCount;
    person.areaCountState = countedInOut;
    person.areaCounted = true;
}

void AreaCountingCounter::process(const std::vector<std::shared_ptr<tckCmn::People>>& people, std::time_t now)
{
    processState = 2;
    // Example: areaFrameCounted 20 gives half 10, so a visit needs areaTime above 20 with
    // exclusionState 0 and above 10 with exclusionState 2.
    const float half = 0.5F * areaFrameCounted;
    for (const auto& pointer : people) {
        auto* person = dynamic_cast<tckPpl::PeopleAreaCounting*>(pointer.get());
        // As in the line counter, a person without a step is passed over and
        // the scan goes on.
        if (person == nullptr || person->getPath().size() < 2)
            continue;
        checkAreaCounting(*person);
        if (person->areaCounted || !person->isDelectable())
            continue;

        // moved is true when measuringMove is false; a person with measuringMove set is closed
        // uncounted.
        const bool moved = !person->measuringMove;
        // State 4 is never counted: the person is closed once areaTime exceeds half and stays open
        // until then.
        if (person->exclusionState == 4) {
            if (person->areaTime > half) {
                person->areaCounted = true;
                person->areaCountState = notCounted;
            }
        } else if (!moved) {
            person->areaCounted = true;
            person->areaCountState = notCounted;
        } else {
            countingInOut(*person, now);
            if (person->areaCountState != notCounted)
                person->areaCounted = true;
        }

        // People still open wait until areaTime exceeds half before the visit rules apply.
        if (person->areaCounted || !(person->areaTime > half))
            continue;
        if (person->exclusionState != 0 || !moved) {
            if (person->exclusionState == 2 && moved) {
                countVisit(*person);
            } else {
                person->areaCounted = true;
                person->areaCountState = notCounted;
            }
        } else if (person->areaTime > areaFrameCounted) {
            countVisit(*person);
        }
    }
}
