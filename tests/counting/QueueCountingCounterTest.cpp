/*
 * Tests the queue counter on a counting bench, using a real-world map in which each working pixel
 * is 5 cm of floor and a fixed local clock. The counter's published messages and reports go into
 * vectors through the callbacks it is built with, and its debug output goes to a string stream.
 * The tests cover queue membership through the gap chain and the area zone, head decisions, child
 * and parent zone counts, and the row and events written when a person leaves. They also cover
 * retrying a missing map, the day, hour and live documents written at each 5-second mark, rollover
 * of hour and day, restart recovery, and unreadable or foreign files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "counting/QueueCountingCounter.h"
#include "storage/CountingTable.h"
#include "tests/support/CountingBench.h"
#include "tests/support/FixedLocalClock.h"
#include "tracking/PeopleQueue.h"
#include "tracking/QueueHeadCount.h"
#include "util/Debug.h"

using nlohmann::json;
using testsupport::CountingBench;
using testsupport::queryRows;

namespace {

// One grid cell (= one working pixel at the default size) is 5 cm of floor.
constexpr float metresPerPixel = 0.05F;
// Pixels 40 to 60 times 0.05 m give the 2 m to 3 m square that the floor positions in the tests
// refer to.
const std::vector<cv::Point> queueZone{{40, 40}, {60, 40}, {60, 60}, {40, 60}};  // 2 m to 3 m square

// Writes a two-channel float matrix under the key realWorldPoint in which pixel (x, y) holds (x *
// 0.05, y * 0.05) metres. For example, pixel (50, 50) maps to (2.5, 2.5). The size must be the
// scaled setting's size.
void writeMap(const std::string& path, cv::Size size)
{
    cv::Mat map(size, CV_32FC2);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            map.at<cv::Vec2f>(y, x) = {x * metresPerPixel, y * metresPerPixel};
    // The storage is released when it leaves scope, so the file is complete by the time the
    // function returns.
    cv::FileStorage storage(path, cv::FileStorage::WRITE);
    storage << "realWorldPoint" << map;
}

// Reads the whole file as one string, so the format tests can compare bytes exactly, including
// indentation.
std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The counter on a counting bench: the map and the documents under the
// bench's root, a clock the test sets, messages and reports recorded.
class QueueCountingCounterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Debug output goes to console so tests can search it for messages such as the one about
        // the process not yet having run.
        Debug::getInstance().setOutputForTesting(&console, true);
        queueDb = bench.root.path() + "/queueCounting.db";
        bench.registry.setQueueDatabase(queueDb);
        // The table is created by hand with the five columns that queueRows reads back.
        testsupport::execSql(queueDb, "CREATE TABLE QueueCounting (timestamp INTEGER, serveTime REAL, "
                                      "queueTime REAL, lastServeTime INTEGER, queueType INTEGER);");
        bench.params.getEnvironment().getQueueCounterZone() = queueZone;
        // The 0.8 m gap drives both the chain that joins members and the 0.8 m limit for heads.
        bench.params.getEnvironment().getQueueGap() = 0.8F;
        bench.refreshScaled();
        clock.set("2024-11-05 10:00:00");
        // The map is written after refreshScaled because its size comes from the scaled setting.
        writeMap(mapPath(), bench.params.getScaledSetting().getSize());
    }
    // Detaches the console before the fixture, and the stream with it, is destroyed.
    void TearDown() override { Debug::getInstance().setOutputForTesting(nullptr, false); }

    std::string mapPath() const { return bench.root.path() + "/realWorld.xml"; }
    std::string dayFile(const std::string& date) const { return bench.root.path() + "/QueueCountData_" + date + ".json"; }
    // The hour string is followed by 00, so liveFile("... 10") names the file for that hour with
    // 1000 at the end.
    std::string liveFile(const std::string& hour) const
    {
        return bench.root.path() + "/LiveQueueCount_" + hour + "00.json";
    }

    // Each call builds a fresh counter on the same bench, clock and callbacks, and the caller must
    // call init before process. Publishing appends a topic and text pair to messages, and reports
    // are appended to reports.
    std::unique_ptr<QueueCountingCounter> makeCounter()
    {
        return std::make_unique<QueueCountingCounter>(
            bench.params.getEnvironment(), bench.params.getScaledSetting(),
            [this](const std::string& topic, const std::string& text) { messages.emplace_back(topic, text); },
            mapPath(), bench.root.path() + "/QueueCountData", bench.root.path() + "/LiveQueueCount", clock.clock(),
            [this](const std::string& message) { reports.push_back(message); });
    }

    // A queue-tracker person standing at a floor position (metres).
    std::shared_ptr<tckPpl::PeopleQueue> person(cv::Point2f floor, int id = 1, float queueTimer = 3.0F)
    {
        // The pixel is the metres divided by 0.05 and rounded, so 2.5 m becomes pixel 50. position
        // keeps the exact metres for the counter's distance checks.
        tckCmn::humanPoint point(cvRound(floor.x / metresPerPixel), cvRound(floor.y / metresPerPixel));
        point.position = floor;
        auto record = std::make_shared<tckPpl::PeopleQueue>(point, static_cast<unsigned short>(id), heads);
        record->appendToPath(point);
        // The default timer of 3.0 s is above the 2.5 s that the head test shows is not enough,
        // and measuringMove false leaves the person eligible to be a head.
        record->queueTimer = queueTimer;
        record->measuringMove = false;
        return record;
    }

    // Lets a test pass a braced list of queue records where PeopleList is expected.
    static QueueCountingCounter::PeopleList list(std::initializer_list<std::shared_ptr<tckPpl::PeopleQueue>> people)
    {
        return QueueCountingCounter::PeopleList(people.begin(), people.end());
    }

    std::vector<std::vector<std::string>> queueRows() const
    {
        return queryRows(queueDb, "SELECT serveTime, queueTime, lastServeTime, queueType FROM QueueCounting;");
    }

    CountingBench bench;
    std::string queueDb;
    testsupport::FixedLocalClock clock;
    std::shared_ptr<tckPpl::QueueHeadCount> heads = std::make_shared<tckPpl::QueueHeadCount>([] { return 1000; });
    std::vector<std::pair<std::string, std::string>> messages;
    std::vector<std::string> reports;
    std::ostringstream console;
};

TEST_F(QueueCountingCounterTest, MembershipFollowsTheGapChainAndTheAreaZone)
{
    struct Case {
        const char* name;
        std::vector<cv::Point2f> positions;
        std::vector<cv::Point> area;
        std::vector<bool> inQueue;
    };
    const std::vector<Case> cases = {
        {"inside, on the border and within the gap", {{2.5F, 2.5F}, {3.0F, 2.5F}, {3.7F, 2.5F}}, {}, {true, true, true}},
        {"beyond the gap alone", {{3.9F, 2.5F}}, {}, {false}},
        // 3.9 m is 0.9 m from the zone but 1.4 m from a member: it joins by
        // the chain, and so does the next one 2.3 m further on.
        {"joined by the chain of neighbours", {{2.5F, 2.5F}, {3.9F, 2.5F}, {6.2F, 2.5F}, {8.7F, 2.5F}}, {},
         {true, true, true, false}},
        // The area zone covers x < 3.2 m: the member outside it is not
        // flagged, yet the chain still runs from it.
        {"area zone filters members", {{3.5F, 2.5F}, {2.5F, 2.5F}}, {{0, 0}, {64, 0}, {64, 119}, {0, 119}},
         {false, true}},
    };
    // Every case sets its own area zone and rescales before building its own counter, so no state
    // carries over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bench.params.getEnvironment().getAreaCountingZone() = c.area;
        bench.refreshScaled();
        auto counter = makeCounter();
        counter->init();
        QueueCountingCounter::PeopleList people;
        for (std::size_t i = 0; i < c.positions.size(); ++i)
            people.push_back(person(c.positions[i], static_cast<int>(i + 1)));
        // process writes the inQueue flag on the records themselves, which is why the checks cast
        // each list entry back to PeopleQueue.
        counter->process(people);
        for (std::size_t i = 0; i < people.size(); ++i)
            EXPECT_EQ(c.inQueue[i], dynamic_cast<tckPpl::PeopleQueue&>(*people[i]).inQueue) << "person " << i;
    }
}

TEST_F(QueueCountingCounterTest, HeadDecisionAndRegionCounts)
{
    struct Case {
        const char* name;
        std::vector<cv::Point2f> positions;
        std::vector<float> timers;
        std::vector<bool> heads;
        int queue;
    };
    const std::vector<Case> cases = {
        {"two people inside are both heads", {{2.5F, 2.5F}, {2.2F, 2.8F}}, {3.0F, 3.0F}, {true, true}, 2},
        {"0.2 m behind the nearest is still a head", {{3.1F, 2.5F}, {3.3F, 2.5F}}, {3.0F, 3.0F}, {true, true}, 2},
        {"0.4 m behind the nearest is not", {{3.1F, 2.5F}, {3.5F, 2.5F}}, {3.0F, 3.0F}, {true, false}, 2},
        {"beyond 0.8 m is never a head", {{2.5F, 2.5F}, {3.9F, 2.5F}}, {3.0F, 3.0F}, {true, false}, 2},
        {"a timer of exactly 2.5 s is neither head nor counted", {{2.5F, 2.5F}}, {2.5F}, {false}, 0},
    };
    // Each case uses a fresh counter. The expected queue count includes members that are not
    // heads, as in the 0.8 m case: 2 in the queue with 1 head.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto counter = makeCounter();
        counter->init();
        QueueCountingCounter::PeopleList people;
        for (std::size_t i = 0; i < c.positions.size(); ++i)
            people.push_back(person(c.positions[i], static_cast<int>(i + 1), c.timers[i]));
        counter->process(people);
        for (std::size_t i = 0; i < people.size(); ++i)
            EXPECT_EQ(c.heads[i], dynamic_cast<tckPpl::PeopleQueue&>(*people[i]).inQueueHead) << "person " << i;
        EXPECT_EQ(c.queue, counter->getQueueCount());
    }

    // Nobody within the gap: the smallest distance stays unset and anyone
    // within 0.8 m of the zone with a running timer is a head.
    bench.params.getEnvironment().getQueueGap() = 0.05F;
    // This counter is built after the gap was narrowed to 0.05 m, so no neighbour is within the
    // gap.
    auto counter = makeCounter();
    counter->init();
    auto near = person({3.7F, 2.5F});
    auto still = person({2.5F, 3.7F});
    // (2.5, 3.7) is 0.7 m beyond the zone edge at y = 3, within 0.8 m. measuringMove alone keeps
    // this person from being a head.
    still->measuringMove = true;
    counter->process(list({near, still}));
    EXPECT_TRUE(near->inQueueHead);
    EXPECT_FALSE(still->inQueueHead);
    EXPECT_EQ(1, counter->getQueueCount());
}

TEST_F(QueueCountingCounterTest, ChildAndParentZonesTakeTheirBordersWithin10Centimetres)
{
    // Child: x 2.0..2.5 m; parent: the whole queue zone.
    bench.params.getEnvironment().getCrossQueueChild() = {{40, 40}, {50, 40}, {50, 60}, {40, 60}};
    bench.params.getEnvironment().getCrossQueueParent() = queueZone;
    bench.refreshScaled();
    auto counter = makeCounter();
    counter->init();
    // 2.55 m is 5 cm past the child's edge at 2.5 m and is counted, while 2.65 m, 15 cm past, is
    // not. All three lie inside the parent's 2 m to 3 m square.
    counter->process(list({person({2.2F, 2.5F}, 1), person({2.55F, 2.5F}, 2), person({2.65F, 2.5F}, 3)}));
    EXPECT_EQ(2, counter->getChildCount());
    EXPECT_EQ(2, counter->getNonQueueCount());
    EXPECT_EQ(1, counter->getQueueCount());
    EXPECT_EQ(3, counter->getParentCount());
}

TEST_F(QueueCountingCounterTest, LeavingPeopleWriteTheirRowAndEvents)
{
    struct Case {
        const char* name;
        int minQueueHead;
        float serve, wait;
        std::size_t rows;
        std::vector<int> metrics;
    };
    const std::vector<Case> cases = {
        {"3 s each: nothing", 1, 3.0F, 3.0F, 0, {}},
        {"waited: row, queue then head event", 1, 0.0F, 12.0F, 1, {5, 4}},
        {"one-event form", 0, 4.0F, 8.0F, 1, {6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both tables are emptied so each case sees only its own row and events.
        testsupport::execSql(queueDb, "DELETE FROM QueueCounting;");
        testsupport::execSql(bench.eventDb, "DELETE FROM EventRaw;");
        bench.params.getEnvironment().getMinQueueHead() = c.minQueueHead;
        auto counter = makeCounter();
        counter->init();
        auto leaving = person({2.5F, 2.5F}, 7);
        leaving->serveTime = c.serve;
        leaving->queueTime = c.wait;
        leaving->inQueueTime = 100;
        leaving->leaveQueueTime = 112;
        leaving->inQueueHeadTime = 113;
        leaving->leaveQueueHeadTime = 120;
        leaving->lastAsQueueHeadTime = 121;
        auto staying = person({2.5F, 2.6F}, 8);
        staying->queueTime = 20.0F;
        // Only the deletable record writes: the staying one has waited 20 s yet writes nothing.
        leaving->deletable = true;
        counter->writeProcessData(bench.counting, list({leaving, staying}));
        // A second call with the same leaving record must add no row and no event.
        counter->writeProcessData(bench.counting, list({leaving}));  // once only
        const auto rows = queueRows();
        ASSERT_EQ(c.rows, rows.size());
        if (!rows.empty()) {
            EXPECT_DOUBLE_EQ(c.serve, std::stod(rows[0][0]));
            EXPECT_DOUBLE_EQ(c.wait, std::stod(rows[0][1]));
            // lastServeTime is the lastAsQueueHeadTime of 121 only when the serve time exceeds 0.1
            // s, and otherwise -1. queueType echoes minQueueHead.
            EXPECT_EQ(c.serve > 0.1F ? "121" : "-1", rows[0][2]);
            EXPECT_EQ(std::to_string(c.minQueueHead), rows[0][3]);
        }
        std::vector<int> metrics;
        for (const auto& event : bench.events()) {
            metrics.push_back(event.metricId);
            EXPECT_EQ(1, event.regionId);
            EXPECT_EQ(7, event.peopleId);
        }
        EXPECT_EQ(c.metrics, metrics);
        // The single event of the one-event form runs from inQueueTime 100 to lastAsQueueHeadTime
        // 121.
        if (c.minQueueHead == 0 && !bench.events().empty()) {
            EXPECT_EQ(100, bench.events()[0].start);
            EXPECT_EQ(121, bench.events()[0].end);
        }
    }
}

TEST_F(QueueCountingCounterTest, FailedQueueRowIsReported)
{
    std::vector<std::string> warnings;
    bench.counting.setWarningSink([&warnings](const std::string& text) { warnings.push_back(text); });
    sqlDatabase::BasicTable other;
    other.setQueueDatabase(bench.root.path() + "/without-the-table.db");
    // With the queue database pointed at a file without the QueueCounting table, the write returns
    // false and sends exactly one warning through the sink.
    EXPECT_FALSE(bench.counting.writeQueueProcessTime(5.0F, 6.0F, -1, 1));
    ASSERT_EQ(1U, warnings.size());
    EXPECT_NE(std::string::npos, warnings[0].find("QueueCounting row not written"));
}

TEST_F(QueueCountingCounterTest, MissingMapLeavesTheCounterInactiveUntilItIsWritten)
{
    std::filesystem::remove(mapPath());
    auto counter = makeCounter();
    counter->init();
    // With no map, process state 0 means the counter marks nobody and writes no day file.
    EXPECT_EQ(0, counter->getProcessState());
    auto member = person({2.5F, 2.5F});
    counter->process(list({member}));
    EXPECT_FALSE(member->inQueue);
    // Cleared so the search below sees only what getQueueCount logs.
    console.str("");
    EXPECT_EQ(0, counter->getQueueCount());
    EXPECT_NE(std::string::npos, console.str().find("queue counter process not yet run"));
    EXPECT_FALSE(std::filesystem::exists(dayFile("2024-11-05")));

    // An empty map file is no better.
    std::ofstream(mapPath()) << "";
    // The next look comes 6 s after init, past the 5 s wait. The empty file fails again, but
    // reports still holds a single report.
    clock.set("2024-11-05 10:00:06");
    counter->process(list({member}));
    EXPECT_EQ(0, counter->getProcessState());
    EXPECT_EQ(1U, reports.size()) << "reported once";

    writeMap(mapPath(), bench.params.getScaledSetting().getSize());
    clock.set("2024-11-05 10:00:08");
    counter->process(list({member}));
    // The map is valid now, but the last look was at :06, so :08 is too soon and :11 is the first
    // look that succeeds.
    EXPECT_EQ(0, counter->getProcessState()) << "the next look comes 5 s after the last";
    clock.set("2024-11-05 10:00:11");
    counter->process(list({member}));
    EXPECT_EQ(2, counter->getProcessState());
    EXPECT_TRUE(member->inQueue);
    EXPECT_EQ(1, counter->getQueueCount());

    // The deep analyser's request makes the look immediate.
    std::filesystem::remove(mapPath());
    auto other = makeCounter();
    other->init();
    writeMap(mapPath(), bench.params.getScaledSetting().getSize());
    // reloadRealWorldMap skips the 5 s wait, so the very next process loads the map.
    other->reloadRealWorldMap();
    other->process(list({member}));
    EXPECT_EQ(2, other->getProcessState());
}

TEST_F(QueueCountingCounterTest, DocumentsFollowThe5SecondMarks)
{
    auto counter = makeCounter();
    counter->init();
    auto member = person({2.5F, 2.5F}, 4);
    const auto people = list({member});
    // Only :05 is a multiple of 5 s, so that frame adds the first point and writes the day file.
    for (const char* at : {"2024-11-05 10:00:01", "2024-11-05 10:00:04", "2024-11-05 10:00:05"}) {
        clock.set(at);
        counter->process(people);
    }
    ASSERT_TRUE(std::filesystem::exists(dayFile("2024-11-05")));
    std::filesystem::remove(dayFile("2024-11-05"));
    clock.set("2024-11-05 10:00:05");
    counter->process(people);  // same mark: no second point, no second write
    EXPECT_FALSE(std::filesystem::exists(dayFile("2024-11-05")));
    // Nobody saw second 10; at 11 nothing; at 15 the next mark.
    for (const char* at : {"2024-11-05 10:00:11", "2024-11-05 10:00:15"}) {
        clock.set(at);
        counter->process(people);
    }
    const json& hour = counter->getHourRecord();
    EXPECT_EQ(10, hour["Hour"]);
    EXPECT_EQ(15, hour["Sec"]);
    ASSERT_EQ(2U, hour["Data"].size());
    EXPECT_EQ("2024-11-05 10:00:05", hour["Data"][0]["DateTime"]);
    EXPECT_EQ(1, hour["Data"][0]["Count"]);
    EXPECT_EQ(1, hour["Data"][0]["QueueHead"]);
    const json day = json::parse(readText(dayFile("2024-11-05")));
    ASSERT_EQ(1U, day.size());
    EXPECT_EQ(2U, day[0]["Data"].size());

    // Slots: opened at init (10:00:00), at :05 and at :15; each new one publishes the one before.
    ASSERT_EQ(2U, messages.size());
    for (const auto& [topic, text] : messages) {
        EXPECT_EQ("qzr-occupancydata", topic);
        const json slot = json::parse(text);
        EXPECT_EQ("Queue", slot["MetricType"]);
        EXPECT_EQ(0, slot["DateTimeData"]["RegionData"][0]["PeopleTypeData"][0]["ObjectCount"]);
        EXPECT_TRUE(slot["DateTimeData"]["RegionData"][0]["PeopleTypeData"][0]["ObjectData"].is_null());
    }
    EXPECT_EQ("2024-11-05 10:00:00", json::parse(messages[0].second)["LocalDateTime"]);

    // A person leaving after 4 s in the queue is listed with its path in the
    // slot it left in, published when the next slot opens.
    member->queueTime = 4.0F;
    member->deletable = true;
    clock.set("2024-11-05 10:00:17");
    counter->process(people);
    clock.set("2024-11-05 10:00:20");
    counter->process({});
    ASSERT_EQ(3U, messages.size());
    const json types = json::parse(messages[2].second)["DateTimeData"]["RegionData"][0]["PeopleTypeData"][0];
    EXPECT_EQ(1, types["ObjectCount"]);
    EXPECT_EQ(4, types["ObjectData"][0]["ObjectID"]);
    EXPECT_EQ(json::array({json::array({50, 50}), json::array({50, 50})}), types["ObjectData"][0]["PathXY"]);
    const json live = json::parse(readText(liveFile("2024-11-05 10")));
    EXPECT_EQ(4U, live["Data"].size());
}

TEST_F(QueueCountingCounterTest, FilesAreIndentedWithSortedKeys)
{
    auto counter = makeCounter();
    counter->init();
    clock.set("2024-11-05 10:00:05");
    counter->process({});
    // Four-space indentation and alphabetical keys, checked byte for byte, with no trailing
    // newline.
    const std::string expected = "[\n"
                                 "    {\n"
                                 "        \"Data\": [\n"
                                 "            {\n"
                                 "                \"Child\": 0,\n"
                                 "                \"Count\": 0,\n"
                                 "                \"DateTime\": \"2024-11-05 10:00:05\",\n"
                                 "                \"Parent\": 0,\n"
                                 "                \"QueueHead\": 0\n"
                                 "            }\n"
                                 "        ],\n"
                                 "        \"DateTime\": \"2024-11-05 10:00:00\",\n"
                                 "        \"Hour\": 10,\n"
                                 "        \"Min\": 0,\n"
                                 "        \"Sec\": 5\n"
                                 "    }\n"
                                 "]";
    EXPECT_EQ(expected, readText(dayFile("2024-11-05")));
    const std::string live = readText(liveFile("2024-11-05 10"));
    EXPECT_EQ(0U, live.find("{\n    \"Data\": [\n        {\n            \"DateTimeData\": {"));
    EXPECT_NE(std::string::npos, live.find("\"LocalDateTime\": \"2024-11-05 10:00:00\",\n            \"UtcDateTime\""));
    // Writes go through temporary files, and none may remain in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(bench.root.path()))
        EXPECT_EQ(std::string::npos, entry.path().string().find("-temp-")) << "no temporary file left behind";
}

TEST_F(QueueCountingCounterTest, HourChangeClosesTheHourAndItsLastSlot)
{
    auto counter = makeCounter();
    counter->init();
    // The :55 mark opens a new slot, and with it the slot opened at init is published.
    clock.set("2024-11-05 10:59:55");
    counter->process({});
    ASSERT_EQ(1U, messages.size());
    // 11:00:02 is not a mark, but the hour change closes hour 10 into the day file with Sec 55,
    // publishes the :55 slot and starts hour 11 with a point at once.
    clock.set("2024-11-05 11:00:02");
    counter->process({});

    const json day = json::parse(readText(dayFile("2024-11-05")));
    ASSERT_EQ(1U, day.size());
    EXPECT_EQ(10, day[0]["Hour"]);
    EXPECT_EQ(55, day[0]["Sec"]);
    const json& hour = counter->getHourRecord();
    EXPECT_EQ(11, hour["Hour"]);
    EXPECT_EQ(0, hour["Sec"]);
    EXPECT_EQ(1U, hour["Data"].size()) << "the new hour gets its first point at once";

    // The last slot of hour 10 went into its file and onto the bus.
    const json oldLive = json::parse(readText(liveFile("2024-11-05 10")));
    ASSERT_EQ(2U, oldLive["Data"].size());
    ASSERT_EQ(2U, messages.size());
    EXPECT_EQ("2024-11-05 10:59:55", json::parse(messages[1].second)["LocalDateTime"]);

    // Hour 11's first slot has no earlier slot in its hour to publish, so the message count stays
    // at 2.
    clock.set("2024-11-05 11:00:05");
    counter->process({});
    EXPECT_EQ(2U, messages.size()) << "the first slot of the hour publishes nothing";
    EXPECT_EQ(1U, json::parse(readText(liveFile("2024-11-05 11")))["Data"].size());
}

TEST_F(QueueCountingCounterTest, DayRollsOverOnTheDate)
{
    struct Case {
        const char* name;
        const char* next;
        int firstHour;
    };
    // In each case the day ends after one point at 23:59:55. The new hour record takes the hour of
    // the first frame of the new date, whichever hour that is.
    for (const Case& c : {Case{"first frame in hour 0", "2024-11-06 00:00:03", 0},
                          Case{"no frame in hour 0", "2024-11-06 01:00:00", 1},
                          Case{"same hour a day later", "2024-11-06 23:00:00", 23}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dayFile("2024-11-05"));
        std::filesystem::remove(dayFile("2024-11-06"));
        clock.set("2024-11-05 23:00:00");
        auto counter = makeCounter();
        counter->init();
        clock.set("2024-11-05 23:59:55");
        counter->process({});
        clock.set(c.next);
        counter->process({});
        const json previous = json::parse(readText(dayFile("2024-11-05")));
        ASSERT_EQ(1U, previous.size());
        EXPECT_EQ(23, previous[0]["Hour"]);
        EXPECT_EQ(1U, previous[0]["Data"].size());
        EXPECT_EQ(c.firstHour, counter->getHourRecord()["Hour"]);
        EXPECT_TRUE(counter->getDayDocument().empty());
        // The first 17 characters keep date, hour and minute, and 05 replaces the second, so
        // 01:00:00 becomes 01:00:05, the next mark in the new day.
        clock.set(std::string(c.next).substr(0, 17) + "05");
        counter->process({});
        const json today = json::parse(readText(dayFile("2024-11-06")));
        ASSERT_EQ(1U, today.size());
        EXPECT_EQ(c.firstHour, today[0]["Hour"]);
    }
}

TEST_F(QueueCountingCounterTest, RestartWithinTheHourContinuesBothDocuments)
{
    {
        auto counter = makeCounter();
        counter->init();
        for (const char* at : {"2024-11-05 10:00:05", "2024-11-05 10:00:10"}) {
            clock.set(at);
            counter->process({});
        }
    }
    clock.set("2024-11-05 10:00:12");
    auto restarted = makeCounter();
    // On restart the counter reloads the hour's two points from the day file while its own day
    // document stays empty. The live file had three slots (:00, :05 and :10) and gains a fourth at
    // 10:00:12 straight away.
    restarted->init();
    EXPECT_EQ(2U, restarted->getHourRecord()["Data"].size());
    EXPECT_TRUE(restarted->getDayDocument().empty());
    const json live = json::parse(readText(liveFile("2024-11-05 10")));
    ASSERT_EQ(4U, live["Data"].size()) << "three slots before, a new one opened at once";
    EXPECT_EQ("2024-11-05 10:00:12", live["Data"][3]["LocalDateTime"]);

    clock.set("2024-11-05 10:00:15");
    restarted->process({});
    EXPECT_EQ(3U, restarted->getHourRecord()["Data"].size());
}

TEST_F(QueueCountingCounterTest, UnreadableDayFileIsKeptAsideAndReported)
{
    // Truncated JSON that cannot parse.
    std::ofstream(dayFile("2024-11-05")) << "[{\"Hour\": 9, \"Data\": [";
    auto counter = makeCounter();
    counter->init();
    // A fresh hour record starts at the clock's hour, with Sec -1 as no mark yet.
    EXPECT_EQ(10, counter->getHourRecord()["Hour"]);
    EXPECT_EQ(-1, counter->getHourRecord()["Sec"]);
    bool keptAside = false;
    for (const auto& entry : std::filesystem::directory_iterator(bench.root.path()))
        if (entry.path().filename().string().rfind("QueueCountData_2024-11-05.json.unreadable-", 0) == 0) {
            keptAside = true;
            EXPECT_EQ("[{\"Hour\": 9, \"Data\": [", readText(entry.path().string()));
        }
    EXPECT_TRUE(keptAside);
    ASSERT_EQ(1U, reports.size());
    EXPECT_NE(std::string::npos, reports[0].find("kept as"));

    // Files that parse but are not documents of ours are kept aside as well,
    // and the counter goes on with fresh documents.
    for (const char* text : {"{\"Hour\": 9}", "[{\"Hour\": \"9\"}]", "[{\"Hour\": 10, \"Data\": {}}]"}) {
        SCOPED_TRACE(text);
        reports.clear();
        std::ofstream(dayFile("2024-11-05")) << text;
        std::ofstream(liveFile("2024-11-05 10")) << "{\"Data\": [1]}";
        auto strange = makeCounter();
        strange->init();
        EXPECT_EQ(-1, strange->getHourRecord()["Sec"]);
        EXPECT_EQ(2U, reports.size());
        EXPECT_FALSE(std::filesystem::exists(dayFile("2024-11-05")));
        clock.set("2024-11-05 10:00:05");
        strange->process({});
        EXPECT_EQ(1U, strange->getHourRecord()["Data"].size());
        // Resets the clock so the next counter starts again at 10:00:00.
        clock.set("2024-11-05 10:00:00");
    }
    // Starting from one entry, three entries at the end mean exactly two new reports.
    reports.assign(1, "first");

    // A folder that cannot take the file is reported once, not on every mark.
    auto stray = std::make_unique<QueueCountingCounter>(
        bench.params.getEnvironment(), bench.params.getScaledSetting(), nullptr, mapPath(),
        bench.root.path() + "/no-such-folder/QueueCountData", bench.root.path() + "/no-such-folder/Live",
        clock.clock(), [this](const std::string& message) { reports.push_back(message); });
    // A null publisher is passed. The folder does not exist, so the writes at :05 and :10 fail,
    // and each of the two files is reported only once.
    stray->init();
    for (const char* at : {"2024-11-05 10:00:05", "2024-11-05 10:00:10"}) {
        clock.set(at);
        stray->process({});
    }
    EXPECT_EQ(3U, reports.size()) << "the day file and the live file, once each";
}

}
