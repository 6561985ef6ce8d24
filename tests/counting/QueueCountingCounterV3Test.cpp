#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "counting/QueueCountingCounterV3.h"
#include "params/ZoneParam.h"
#include "tests/support/CountingBench.h"
#include "util/Debug.h"

using testsupport::CountingBench;
using ZoneRow = std::shared_ptr<sqlDatabase::ParamTableElement::ZoneParam>;

namespace {

constexpr float metresPerPixel = 0.05F;

ZoneRow row(const std::string& id, std::vector<cv::Point> head, std::vector<cv::Point> queue = {})
{
    auto zone = std::make_shared<sqlDatabase::ParamTableElement::ZoneParam>();
    zone->getCameraId() = id;
    zone->getQueueHeadZone() = std::move(head);
    zone->getQueueCounterZone() = std::move(queue);
    return zone;
}

// Two queues side by side: zone 1 served at x 20..40, zone 2 at x 100..120,
// both heads at y 20..40 with their queues drawn down to y 100. A zone row
// with a text id and one with a three-point head are not queues.
class QueueCountingCounterV3Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        Debug::getInstance().setOutputForTesting(&console, true);
        rows = {row("1", {{20, 20}, {40, 20}, {40, 40}, {20, 40}}, {{20, 20}, {40, 20}, {40, 100}, {20, 100}}),
                row("front", {{60, 20}, {80, 20}, {80, 40}, {60, 40}}),
                row("2", {{100, 20}, {120, 20}, {120, 40}, {100, 40}}, {{100, 20}, {120, 20}, {120, 100}, {100, 100}}),
                row("3", {{60, 80}, {80, 80}, {70, 100}})};
    }
    void TearDown() override { Debug::getInstance().setOutputForTesting(nullptr, false); }

    std::unique_ptr<QueueCountingCounterV3> make(int mode)
    {
        bench.params.getEnvironment().getQueueMode() = mode;
        bench.params.getScaledSetting().refresh(rows);
        auto counter = std::make_unique<QueueCountingCounterV3>(
            bench.params.getEnvironment(), bench.params.getScaledSetting(), bench.counting,
            [this](const std::string& message) { reports.push_back(message); });
        counter->init();
        return counter;
    }

    // An estimator whose zone 1 has learned its shape from five served paths down it.
    std::unique_ptr<QueueCountingCounterV3> learnedFromFiveServedPaths()
    {
        auto learned = make(0);
        for (int id = 1; id <= 5; ++id) {
            std::vector<cv::Point> served;
            for (int y = 100; y >= 30; y -= 10)
                served.emplace_back(26 + id * 2, y);
            learned->addServedPath(0, served, id);
        }
        learned->rebuildQueueShapes();
        return learned;
    }

    // A person standing at a pixel, having come straight from `from`.
    static std::shared_ptr<tckPpl::People3d> standing(cv::Point at, cv::Point from, int id)
    {
        std::vector<cv::Point> path;
        for (int i = 0; i <= 6; ++i)
            path.push_back(from + (at - from) * i / 6);
        auto person = CountingBench::person(path, id);
        for (auto& point : person->getPath())
            point.position = {point.pixel.x * metresPerPixel, point.pixel.y * metresPerPixel};
        return person;
    }

    static void run(QueueCountingCounterV3& counter, const QueueCountingCounterV3::PeopleList& people, int frames)
    {
        for (int frame = 0; frame < frames; ++frame)
            counter.process(people, 0.1F);
    }

    CountingBench bench;
    std::vector<ZoneRow> rows;
    std::vector<std::string> reports;
    std::ostringstream console;
};

TEST_F(QueueCountingCounterV3Test, ZonesDirectionsAndExclusionLines)
{
    auto counter = make(1);
    ASSERT_EQ(2U, counter->getZones().size());
    const auto& first = counter->getZones()[0];
    EXPECT_EQ(1, first.id);
    EXPECT_EQ(2, counter->getZones()[1].id);
    EXPECT_TRUE(first.horizontalQueue);
    EXPECT_TRUE(first.queueDirection);
    EXPECT_EQ(cv::Point(50, 10), first.exclusionLine.first);
    EXPECT_EQ(cv::Point(50, 50), first.exclusionLine.second);
    ASSERT_EQ(1U, reports.size());
    EXPECT_NE(std::string::npos, reports[0].find("\"front\""));
    EXPECT_EQ(std::vector<int>({0, 0}), counter->getIdList());

    // Entered behind zone 1's exclusion line: 5 s before anything accumulates.
    auto behind = standing({30, 60}, {70, 30}, 1);
    auto plain = standing({30, 60}, {30, 110}, 2);
    counter->process({behind, plain}, 0.1F);
    ASSERT_EQ(2U, counter->getQueueList().size());
    EXPECT_FLOAT_EQ(5.0F, counter->getQueueList()[0]->getThreshold());
    EXPECT_FLOAT_EQ(2.5F, counter->getQueueList()[1]->getThreshold());
}

TEST_F(QueueCountingCounterV3Test, DrawnZonesJoinTheHeadsCluster)
{
    auto counter = make(1);
    const QueueCountingCounterV3::PeopleList people = {
        standing({30, 30}, {30, 110}, 1),  // head of zone 1
        standing({30, 45}, {30, 110}, 2),  // 0.75 m apart: one cluster
        standing({30, 60}, {30, 110}, 3),
        standing({30, 75}, {30, 110}, 4),
        standing({25, 100}, {0, 110}, 5),  // 1.25 m behind: alone
        standing({110, 70}, {110, 110}, 6),  // in zone 2 without anyone near its head
    };
    run(*counter, people, 40);
    EXPECT_EQ(std::vector<int>({4, 0}), counter->getIdList());
    const auto& zone = counter->getZones()[0];
    EXPECT_EQ(1, zone.servedCount);
    EXPECT_EQ(3, zone.waitingCount);
    EXPECT_EQ(0, counter->getQueueList()[4]->getZoneId());

    // A person leaving ends its timer in that frame.
    people[3]->deletable = true;
    counter->process(people, 0.1F);
    EXPECT_EQ(5U, counter->getQueueList().size());
}

TEST_F(QueueCountingCounterV3Test, AnEmptyFirstZoneDoesNotStopTheNextOnes)
{
    auto counter = make(1);
    run(*counter, {standing({110, 30}, {110, 110}, 1), standing({110, 45}, {110, 110}, 2)}, 40);
    EXPECT_EQ(std::vector<int>({0, 2}), counter->getIdList());
}

TEST_F(QueueCountingCounterV3Test, HeadZonesOnlyInMode2)
{
    auto counter = make(2);
    run(*counter, {standing({30, 30}, {30, 110}, 1), standing({30, 45}, {30, 110}, 2)}, 40);
    EXPECT_EQ(std::vector<int>({1, 0}), counter->getIdList());
    run(*counter, {}, 100);
    EXPECT_EQ(140, counter->getFrameCounter()) << "the shape rebuild (and its reset) belongs to mode 0";
}

TEST_F(QueueCountingCounterV3Test, ZoneCountsArePostedEvery5Seconds)
{
    auto counter = make(1);
    run(*counter, {standing({30, 30}, {30, 110}, 1)}, 60);
    bench.settlePoster();
    std::vector<int> regions;
    for (const auto& [topic, data] : bench.busMessages()) {
        EXPECT_EQ("qzr-occupancyrawdata", topic);
        const auto message = nlohmann::json::parse(data);
        EXPECT_EQ(2, message["OccupancyTypeId"]);
        regions.push_back(message["RoiId"].get<int>());
        EXPECT_EQ(message["RoiId"] == 1 ? 1 : 0, message["ObjectCount"]);
    }
    EXPECT_EQ(std::vector<int>({1, 2}), regions) << "once after more than 5 s, for each zone";
}

TEST_F(QueueCountingCounterV3Test, TilesOfLearnedShapes)
{
    auto counter = make(0);
    EXPECT_EQ(cv::Rect(0, 0, 160, 120), counter->getTrackingRect());
    EXPECT_EQ(12, counter->getTileRows());
    EXPECT_EQ(16, counter->getTileCols());
    EXPECT_EQ(17, counter->tileIndex({15, 10}));
    EXPECT_EQ(-1, counter->tileIndex({160, 50})) << "the far edge has no tile";
    EXPECT_EQ(16U, counter->getZones()[0].headTiles.size());

    // A first pass claims free tiles, a second one strengthens them with
    // their neighbours; zone 2 crossing them frees them.
    const std::vector<cv::Point> path{{30, 50}, {30, 60}, {30, 70}};
    counter->activateTiles(0, path);
    const int middle = counter->tileIndex({30, 60});
    EXPECT_EQ(1, counter->getTiles()[middle].zoneId);
    EXPECT_EQ(3, counter->getTiles()[middle].count) << "claimed, then raised by both claimed neighbours";
    counter->activateTiles(0, {{30, 90}});
    EXPECT_EQ(2, counter->getTiles()[middle].count) << "untouched tiles lose a count";
    counter->activateTiles(1, path);
    EXPECT_EQ(0, counter->getTiles()[middle].zoneId);
    EXPECT_EQ(0, counter->getTiles()[middle].count);

    // Five served paths down zone 1 become its shape; a person inside the
    // shape joins the head, one beside it does not.
    auto learned = learnedFromFiveServedPaths();
    const auto& shape = learned->getZones()[0].queueShape;
    ASSERT_GE(shape.size(), 3U);
    EXPECT_GE(cv::pointPolygonTest(shape, cv::Point2f(30, 80), false), 0);
    run(*learned,
        {standing({30, 30}, {30, 110}, 1), standing({32, 80}, {32, 110}, 2), standing({60, 90}, {60, 110}, 3)},
        40);
    EXPECT_EQ(std::vector<int>({2, 0}), learned->getIdList());
}

// Served paths that crowd one block of tiles and touch three tiles far from
// it make a cloud that only a walk with k near the number of points wraps.
// The rebuild gives up within the hull's attempt bound and the queue keeps
// the shape it had learned.
TEST_F(QueueCountingCounterV3Test, AnUnwrappableCloudKeepsTheLearnedShape)
{
    auto learned = learnedFromFiveServedPaths();
    const std::vector<cv::Point> shape = learned->getZones()[0].queueShape;
    ASSERT_GE(shape.size(), 3U);

    std::vector<cv::Point> crowded;
    for (int x = 25; x < 35; ++x)
        for (int y = 50; y < 60; ++y)
            crowded.emplace_back(x, y);
    for (const cv::Point stray : {cv::Point(140, 100), cv::Point(145, 110), cv::Point(150, 100)})
        crowded.push_back(stray);
    for (int id = 6; id <= 15; ++id)
        learned->addServedPath(0, crowded, id);
    learned->rebuildQueueShapes();
    const auto& zone = learned->getZones()[0];
    ASSERT_EQ(10U, zone.servedPaths.size()) << "only the crowded paths are left";
    EXPECT_GE(zone.activePoints.size(), crowded.size()) << "the strays' tiles are active too";
    EXPECT_EQ(shape, zone.queueShape);
    EXPECT_NE(std::string::npos, console.str().find("Queue shape of zone 1 kept: no hull found"));
}

}
