#pragma once

#include "counting/LineCounter.h"

namespace tckPpl {
class PeopleAreaCounting;
}

// The single-region counter of area counting: it follows which of the in-
// and out-line each person of the area tracker crossed during the whole
// track and how long the person stayed in the area, and decides once, when
// the track ends: in (walked in over the in-line), out (left over the
// out-line), in and out (both, after more than 10 s of tracking), a visit
// (stayed in the area long enough; counted in and out, no event row) or
// nothing. The exclusion line marks people who came from behind it.
//
// Only the area tracker's people (PeopleAreaCounting) are counted; other
// records are passed over. Threads and locking as for LineCounter.
class AreaCountingCounter : public LineCounter {
public:
    // Line crossing states kept in the person's areaCrossState.
    static constexpr int crossedIn = 1;
    static constexpr int crossedOut = 2;
    static constexpr int outThenIn = 3;
    static constexpr int inThenOut = 4;
    // Tracked seconds above which an in-then-out person counts both ways.
    static constexpr float inOutMinimumTrackedTime = 10.0F;

    using LineCounter::LineCounter;

    void process(const std::vector<std::shared_ptr<tckCmn::People>>& people, std::time_t now) override;
    // LineCounter's set-up, and the area dwell time from frameCounted.
    void init() override;

    float getAreaFrameCounted() const { return areaFrameCounted; }

private:
    // Follows the line crossings of the person's last step.
    void checkAreaCounting(tckCmn::People& person);
    void countingInOut(tckPpl::PeopleAreaCounting& person, std::time_t now);
    void countVisit(tckPpl::PeopleAreaCounting& person);

    float areaFrameCounted = 0.0F;
};
