#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "net/RabbitMq.h"
#include "params/ParamTable.h"
#include "storage/BasicTable.h"
#include "storage/CountingTable.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempRoot.h"
#include "tracking/People3d.h"
#include "tracking/PeopleAreaCounting.h"

namespace testsupport {

// What a counter writes to, without the parameter handler: a temporary root
// whose counting and event databases are real SQLite files (tables created),
// the counting writers posting to a loopback bus bridge, and a live
// parameter table whose groups start at their catalogue defaults (a test sets
// members directly and calls refreshScaled()). The device is not a
// development host while the bench lives.
class CountingBench {
public:
    // The EventRaw row of a written event, in column order.
    struct Event {
        int regionId, metricId, peopleTypeId, combineObjectTypeId, peopleId;
        long long start, end;
        bool operator==(const Event&) const = default;
    };

    CountingBench();
    ~CountingBench();
    CountingBench(const CountingBench&) = delete;
    CountingBench& operator=(const CountingBench&) = delete;

    // Recomputes the scaled settings from the member groups (no zone rows).
    void refreshScaled();
    // The EventRaw rows written so far, in insert order.
    std::vector<Event> events() const;
    // The counting rows: (timestamp, in, out).
    std::vector<std::vector<long long>> countingRows() const;
    // Waits until the poster has sent everything queued so far.
    void settlePoster();
    // The "Data" objects of the bus messages the bridge received, with their topic.
    std::vector<std::pair<std::string, std::string>> busMessages() const;

    // A person of a three-dimensional tracker with the given pixel path
    // (oldest first); floor positions and heights stay at 0.
    static std::shared_ptr<tckPpl::People3d> person(const std::vector<cv::Point>& path, int id = 1);
    static std::shared_ptr<tckPpl::PeopleAreaCounting> areaPerson(const std::vector<cv::Point>& path, int id = 1);

    TempRoot root;
    const std::string countingDb;
    const std::string eventDb;
    sqlDatabase::BasicTable registry;
    LoopbackHttpServer bridge;
    RabbitMq poster;
    sqlDatabase::CountingTable counting;
    sqlDatabase::ParamTable params;
};

}
