/*
 * Counts, each frame, the tracked people whose last path pixel lies inside each occupancy zone,
 * and turns a window of those counts into an averaged occupancy figure. `init` must run first: it
 * fills the zone list, and leaves it empty in multiple-line counting, so `process` then does
 * nothing. Each zone keeps a deque of per-frame counts. Averages go to the counting table at most
 * once per 4-second interval and to the occupancy table once per minute. The two timestamps that
 * throttle these writes are shared by all zones.
 */
#include "counting/OccupancyCounter.h"

#include <numeric>

#include <opencv2/imgproc.hpp>

#include "storage/CountingTable.h"
#include "storage/OccupancyCountTable.h"
#include "tracking/People3d.h"
#include "util/Debug.h"

OccupancyCounter::OccupancyCounter(const sqlDatabase::ParamTableElement::EnvironmentParam& environment,
                                   const sqlDatabase::ScaledSetting& scaledSetting,
                                   sqlDatabase::CountingTable& counting, OccupancyCountTable& occupancy, Clock clock)
    : environment(environment), scaledSetting(scaledSetting), counting(counting), occupancy(occupancy),
      clock(std::move(clock)), lastMessageTime(now()), lastMinuteTime(lastMessageTime - lastMessageTime % 60)
{
}

void OccupancyCounter::init()
{
    // Clearing first makes a repeated `init` replace the zone instead of adding a second one.
    zones.clear();
    if (environment.getMultipleLineCounting())
        return;
    zones.push_back(Zone{1, scaledSetting.getOccupancyZone(), {}});
    cDebug << "Added Occupancy zone for roi " << 1 << std::endl;
}

void OccupancyCounter::process(const PeopleList& people)
{
    const float minimumTracked = environment.getMinTrackPeriodForValidOccupancyCount();
    for (Zone& zone : zones) {
        // Trimming happens before the push, so once full the deque holds 31 counts: at 31 one is
        // dropped and the new one added.
        if (zone.samples.size() > sampleLimit)
            zone.samples.pop_front();
        int count = 0;
        for (const auto& entry : people) {
            const auto* person = dynamic_cast<const tckPpl::People3d*>(entry.get());
            // A zone with fewer than three vertices skips everyone, so it always records 0.
            // Entries that are not `People3d` or have no path are never counted.
            if (person == nullptr || person->getPath().empty() || zone.polygon.size() < 3)
                continue;
            const cv::Point& at = person->getLastPathPoint().pixel;
            const cv::Point2f pixel(static_cast<float>(at.x), static_cast<float>(at.y));
            // With measureDist false the test returns +1 inside, 0 on the edge and -1 outside, so
            // people on the border count. The person must also have 1 as digit 1 of the combined
            // type and a tracked time strictly above the minimum.
            if (cv::pointPolygonTest(zone.polygon, pixel, false) >= 0 && person->getCombineObjectTypeIDDigit(1) == 1 &&
                person->trackedTime > minimumTracked)
                ++count;
        }
        zone.samples.push_back(count);
    }

    const std::time_t current = now();
    for (Zone& zone : zones) {
        // No average is produced until 30 frames have been sampled.
        if (zone.samples.size() < sampleLimit)
            continue;
        // The mean is truncated: 31 samples summing to 50 give 1.
        const unsigned sum = static_cast<unsigned>(std::accumulate(zone.samples.begin(), zone.samples.end(), 0));
        const unsigned average = sum / static_cast<unsigned>(zone.samples.size());
        // The comparison is strict: after a write at 100, the next can come at 105 at the
        // earliest.
        if (current > lastMessageTime + 4) {
            counting.writeOccupancyRaw(zone.roiId, combineObjectTypeId, static_cast<int>(average), occupancyTypeId,
                                       objectCountUnit);
            lastMessageTime = current;
        }
        if (current > lastMinuteTime + 60) {
            // The stamp is rounded down to the minute: a write at 185 is stored as 180, and the
            // next needs a time above 240.
            lastMinuteTime = current - current % 60;
            occupancy.insert(static_cast<long>(lastMinuteTime), zone.roiId, combineObjectTypeId,
                             static_cast<int>(average), occupancyTypeId, objectCountUnit);
        }
    }
}
