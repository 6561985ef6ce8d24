#pragma once

#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "params/EnvironmentParam.h"
#include "params/ScaledSetting.h"
#include "tracking/People.h"

class OccupancyCountTable;
namespace sqlDatabase {
class CountingTable;
}

// How many people stand in the occupancy zone (single-region counting).
// Every frame it counts the valid people inside the zone (a person, not staff,
// tracked longer than MinTrackPeriodForValidOccupancyCount), keeps the counts
// of the last 31 frames and, once 30 frames are in, publishes their truncated
// mean as an occupancy message at most every 4 s and stores it as one row of
// the occupancy table per minute, stamped with the minute's start.
//
// Threads: the analysis worker only; no lock.
class OccupancyCounter {
public:
    using PeopleList = std::vector<std::shared_ptr<tckCmn::People>>;
    using Clock = std::function<std::time_t()>;

    static constexpr int combineObjectTypeId = 11;
    static constexpr int occupancyTypeId = 1;
    static constexpr int objectCountUnit = 1;
    static constexpr std::size_t sampleLimit = 30;

    struct Zone {
        int roiId = 1;
        std::vector<cv::Point> polygon;
        std::deque<int> samples;
    };

    // clock: seconds since the epoch; empty for the system clock.
    OccupancyCounter(const sqlDatabase::ParamTableElement::EnvironmentParam& environment,
                     const sqlDatabase::ScaledSetting& scaledSetting, sqlDatabase::CountingTable& counting,
                     OccupancyCountTable& occupancy, Clock clock = {});

    // Takes the scaled occupancy zone as zone 1 (none in multi-region counting).
    void init();
    void process(const PeopleList& people);

    const std::vector<Zone>& getZones() const { return zones; }

private:
    std::time_t now() const { return clock ? clock() : std::time(nullptr); }

    const sqlDatabase::ParamTableElement::EnvironmentParam& environment;
    const sqlDatabase::ScaledSetting& scaledSetting;
    sqlDatabase::CountingTable& counting;
    OccupancyCountTable& occupancy;
    Clock clock;
    std::time_t lastMessageTime;
    std::time_t lastMinuteTime;
    std::vector<Zone> zones;
};
