/*
 * Tests that ParamTrackerEnvironment gives the tracker its settings from the parameter groups and
 * the scaled zones, and connects it to the program's stores. The fixture builds every store under
 * a temporary root and resets process-wide state in SetUp and TearDown. It also builds one
 * environment from those sources. The tests then drive TrackPeople frame by frame. Afterwards they
 * read back, by SQL, the event database, the hourly path log file, the log database and a heat-map
 * database, and they inspect the LED calls recorded by a fake IO board.
 */
#include <atomic>
#include <filesystem>
#include <sstream>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "net/RabbitMq.h"
#include "params/BlockMatchingParam.h"
#include "params/CalibrationParam.h"
#include "params/CameraParam.h"
#include "params/EnvironmentParam.h"
#include "params/GreenNoiseParam.h"
#include "params/IdealSetting.h"
#include "params/ScaledSetting.h"
#include "params/TrackingParam.h"
#include "params/ZoneParam.h"
#include "storage/BasicTable.h"
#include "storage/CountingTable.h"
#include "storage/DatabaseLogger.h"
#include "storage/PathLogTable.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TrackingFakes.h"
#include "tests/support/WaitUntil.h"
#include "tracking/ParamTrackerEnvironment.h"
#include "tracking/StaffCallBoardInterface.h"
#include "tracking/StaffExclusionButton.h"
#include "tracking/TrackPeople.h"
#include "util/Debug.h"
#include "util/HostKind.h"

namespace {

using namespace sqlDatabase::ParamTableElement;
using testsupport::queryRows;

// The program's own stores in a temporary root: parameter groups and scaled
// settings, the event database behind the counting table (its bus messages go
// to a loopback bridge), the hourly path log on a fixed clock, and the logger.
class ParamTrackerEnvironmentTest : public ::testing::Test {
protected:
    // Points the registry at files under the root, then creates the logger. The path log's id and
    // row counters and the staff button's static state are reset, so every test starts from path
    // id 1 with no rows.
    void SetUp() override
    {
        // Pinned to a non-development host here and returned to unset, nullopt, in TearDown.
        hostKind::setDevelopmentHost(false);
        // The shared table names are cleared on both ends, so one test's names do not carry into
        // the next.
        sqlDatabase::BasicTable::resetSharedNamesForTesting();
        std::filesystem::create_directories(root.file("/home/pi/Kestrine"));
        registry.setMainDatabase(root.file("/home/pi/Kestrine/kestrine"));
        registry.setLogDatabase(logDb);
        registry.setPathLogFolder(pathFolder);
        registry.setEventRawDatabase(eventDb);
        // logLevels is reached through the class, so every test shares it; each category goes back
        // to the default in case an earlier test changed it.
        for (auto& entry : DatabaseLogger::logLevels)
            entry.second = DatabaseLogger::defaultLevel;
        // Debug output is captured in console until TearDown detaches it with nullptr.
        Debug::getInstance().setOutputForTesting(&console, true);
        logger.create();
        // The walker's path rows are expected with id 1, which depends on this reset.
        sqlDatabase::PathLogTable::setPathId(1);
        sqlDatabase::PathLogTable::setRowCount(0);
        tckPpl::StaffExclusionButton::resetForTesting();
        // Both settings are rebuilt from the groups, and scaled starts from an empty list of zone
        // rows; tests that need zones refresh it again with rows.
        ideal.refresh();
        scaled.refresh({});
    }
    void TearDown() override
    {
        tckPpl::StaffExclusionButton::resetForTesting();
        Debug::getInstance().setOutputForTesting(nullptr, false);
        sqlDatabase::BasicTable::resetSharedNamesForTesting();
        hostKind::setDevelopmentHost(std::nullopt);
    }

    // A fixed clock for the path log: now is always the same instant and the local hour is always
    // 5, which is why the hour file is path_5.db.
    sqlDatabase::PathLogTable::Clock clock() const
    {
        sqlDatabase::PathLogTable::Clock clock;
        clock.now = [] { return std::time_t{1700000000}; };
        clock.localHour = [](std::time_t) { return 5; };
        return clock;
    }

    testsupport::TempRoot root;
    sqlDatabase::BasicTable registry;
    // These paths are built from root in member initializers, and members are built in declaration
    // order, so root must stay declared above them.
    const std::string logDb = root.file("/home/pi/Kestrine/kestrineLog.db");
    const std::string pathFolder = root.file("/home/pi/Kestrine/pathLog");
    const std::string eventDb = root.file("/home/pi/Kestrine/eventRaw.db");
    std::ostringstream console;
    DatabaseLogger logger;

    EnvironmentParam environment;
    CameraParam camera;
    BlockMatchingParam blockMatching;
    TrackingParam tracking;
    CalibrationParam calibration;
    GreenNoiseParam greenNoise;
    sqlDatabase::IdealSetting ideal{nullptr, environment, camera, blockMatching, tracking};
    // ideal and scaled take the groups declared above them, and scaled also takes ideal, so they
    // must stay below those members.
    sqlDatabase::ScaledSetting scaled{environment, camera, ideal, blockMatching, calibration};

    testsupport::LoopbackHttpServer bridge;
    // The bus poster sends to the loopback server's queue path, so messages from the counting
    // table stay inside the test.
    RabbitMq poster{[this] {
        RabbitMq::Settings settings;
        settings.url = bridge.url("/queueRabbitMQ");
        return settings;
    }()};
    sqlDatabase::CountingTable counting{poster};
    // The path log writes through logger and uses the fixed clock above.
    sqlDatabase::PathLogTable pathLog{logger, clock()};

    // Built with the fixture, before SetUp runs; the settings test changes the groups after this
    // point and still sees the changes, so the environment reads the groups when asked.
    std::shared_ptr<ParamTrackerEnvironment> trackerEnvironment = std::make_shared<ParamTrackerEnvironment>(
        ParamTrackerEnvironment::Sources{environment, tracking, greenNoise, scaled, counting, pathLog, logger});
};

TEST_F(ParamTrackerEnvironmentTest, SettingsComeFromTheGroupsAndTheScaledZones)
{
    // The groups are changed only after the environment was built.
    environment.getMultipleLineCounting() = true;
    environment.getMaxMissingFrame() = 4;
    environment.getMaxMissingFrameValidZone() = {{10, 10}, {60, 10}, {60, 50}};
    tracking.getSpeed() = 3;
    auto row = std::make_shared<ZoneParam>();
    row->update("cameraId", "2");
    // Points are x,y pairs split by |, so this queue-head zone has four points.
    row->update("queueHeadZone", "10,10|20,10|20,20|10,20");
    scaled.refresh({row});

    // One zone row gives zoneCount 1 and a four-point queue head; the valid zone is compared with
    // scaled's own copy, three points here.
    const tckPpl::TrackerSettings settings = trackerEnvironment->settings();
    EXPECT_TRUE(settings.multipleLineCounting);
    EXPECT_EQ(settings.speed, 3);
    EXPECT_EQ(settings.maxMissingFrameValidZone, scaled.getMaxMissingFrameValidZone());
    EXPECT_EQ(settings.maxMissingFrameValidZone.size(), 3U);
    EXPECT_EQ(settings.zoneCount, 1U);
    EXPECT_EQ(settings.firstQueueHeadZonePoints, 4U);
    // The event database is the one registered in SetUp.
    EXPECT_EQ(trackerEnvironment->eventDatabase(), eventDb);

    // refreshSetting pulls the same settings into a tracker, so it ends with 4 missing frames.
    tckPpl::TrackPeople tracker(trackerEnvironment, 0);
    tracker.refreshSetting();
    EXPECT_EQ(tracker.getMaxMissingFrames(), 4);
}

// A person walks, leaves and is deleted: its event lands in the event
// database with the next PeopleID, its path in the hour file of the path log.
TEST_F(ParamTrackerEnvironmentTest, TrackedPersonReachesTheEventTableAndThePathLog)
{
    greenNoise.getGreenNoise() = false;
    sqlDatabase::CountingTable::createEventRawTable();
    // A row with PeopleID 41 is already there, so the tracked person is written with 42; the query
    // below leaves that seed row out.
    testsupport::execSql(eventDb, "INSERT INTO EventRaw (RegionID, MetricID, PeopleTypeID, CombineObjectTypeID, "
                                  "PeopleID, EventStartTimeStamp, EventEndTimeStamp) VALUES (1, 1, 1, 11, 41, 5, 5);");
    // Tracking starts only after the path log has rotated once.
    pathLog.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return pathLog.getRotationCount() >= 1; }));

    std::vector<testsupport::RecordingCounter::Call> calls;
    // The tracker gets one recording counter, and that counter's calls are collected in calls.
    tckPpl::TrackPeople tracker(trackerEnvironment, {std::make_shared<testsupport::RecordingCounter>(1, calls, true)}, 0);
    auto mats = std::make_shared<TrackingInterface::TrackMats>();
    // Each detection is one person at floor x with pixel x 80 + 40x truncated: x 0, 0.05 and 0.1
    // give 80, 82 and 84.
    auto point = [](float x) {
        tckCmn::humanPoint p;
        p.position = {x, 0.0F};
        p.height = 1.7F;
        p.pixel = {80 + static_cast<int>(x * 40.0F), 60};
        return std::vector<tckCmn::humanPoint>{p};
    };
    // frame is pre-incremented, so the walk and the two misses use frames 1 to 5.
    unsigned short frame = 0;
    for (float x : {0.0F, 0.05F, 0.1F}) {
        auto detections = point(x);
        tracker.process(100.0F, 0.1F, detections, mats, ++frame);
    }
    std::vector<tckCmn::humanPoint> none;
    tracker.process(100.0F, 0.1F, none, mats, ++frame); // missed: deletable, path logged
    tracker.process(100.0F, 0.1F, none, mats, ++frame); // deleted: event written
    EXPECT_TRUE(tracker.getPeople().empty());

    const auto events = queryRows(eventDb, "SELECT RegionID, MetricID, PeopleTypeID, CombineObjectTypeID, PeopleID "
                                           "FROM EventRaw WHERE PeopleID <> 41;");
    // Only the tracked person's row is expected: region 3, metric 1, type 1, combine 11 and
    // PeopleID 42.
    EXPECT_EQ(events, (std::vector<std::vector<std::string>>{{"3", "1", "1", "11", "42"}}));

    const std::string hourFile = pathFolder + "/path_5.db";
    // The path rows appear later than the tracker calls, so the test waits for four of them before
    // reading.
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::queryValue(hourFile, "SELECT COUNT(*) FROM person;") == "4"; }));
    // The rows logged are frames 2 to 5; the missed frame 5 repeats x 84.
    EXPECT_EQ(queryRows(hourFile, "SELECT id, frame, x FROM person ORDER BY frame;"),
              (std::vector<std::vector<std::string>>{{"1", "2", "80"}, {"1", "3", "82"}, {"1", "4", "84"}, {"1", "5", "84"}}));

    // The button is never pressed in this test, yet exactly one activation message is expected in
    // the log.
    const auto messages = queryRows(logDb, "SELECT logMessage FROM kestrineLog WHERE objectName = 'StaffExclusionButton';");
    EXPECT_EQ(messages, (std::vector<std::vector<std::string>>{{"Bluetooth staff exclusion button is activated"}}));
}

}

namespace {

// The board's red LED as the staff-call board drives it.
class LedBoard : public tckPpl::StaffCallBoardInterface {
public:
    // Only the LED calls are recorded: the board reports type 2 and no call button, and its alarm
    // calls do nothing.
    int boardType() const override { return 2; }
    bool hasCallButton() const override { return false; }
    void registerCallButton(std::function<void()>) override {}
    void releaseCallButton() override {}
    bool playAlarm() override { return false; }
    void stopAlarm() override {}
    bool isAlarmPlaying() const override { return false; }
    // lit keeps the seconds passed to each showRedLed call, and blinks counts blinkRedLed calls.
    void showRedLed(int seconds) override { lit.push_back(seconds); }
    void blinkRedLed() override { ++blinks; }

    int blinks = 0;
    std::vector<int> lit;
};

// The button's feedback reaches the IO board: a blink for the press taken,
// five seconds of red for the walker it excludes.
TEST_F(ParamTrackerEnvironmentTest, TheStaffButtonsFeedbackLightsTheBoardsRedLed)
{
    greenNoise.getGreenNoise() = false;
    environment.getMultipleLineCounting() = true;
    auto board = std::make_shared<LedBoard>();
    // A second environment that also has a board source: the eighth source is null, and the ninth
    // returns the same shared board each time it is called.
    auto withBoard = std::make_shared<ParamTrackerEnvironment>(ParamTrackerEnvironment::Sources{
        environment, tracking, greenNoise, scaled, counting, pathLog, logger, nullptr, [board] { return board; }});
    tckPpl::TrackPeople tracker(withBoard, 0);
    auto mats = std::make_shared<TrackingInterface::TrackMats>();
    unsigned short frame = 0;
    auto step = [&](float x) {
        tckCmn::humanPoint p;
        p.position = {x, 0.0F};
        p.height = 1.7F;
        p.pixel = {80 + static_cast<int>(x * 40.0F), 60};
        std::vector<tckCmn::humanPoint> detections{p};
        tracker.process(100.0F, 0.1F, detections, mats, ++frame);
    };
    // Eleven frames walk x from 0 to 1.0 in steps of 0.1 before the press.
    for (int k = 0; k <= 10; ++k)
        step(0.1F * static_cast<float>(k));
    // press is static, and the LED calls are checked only after one more frame has been processed.
    tckPpl::StaffExclusionButton::press();
    step(1.1F);
    // Exactly one of each is expected: one blink and one showRedLed call with 5.
    EXPECT_EQ(board->blinks, 1);
    EXPECT_EQ(board->lit, (std::vector<int>{5}));
}

// An hour's heat map is stored once, however often it is handed over.
TEST_F(ParamTrackerEnvironmentTest, HourlyHeatRowsOfAnHourReplaceEarlierOnes)
{
    // A heat database is registered, and its table is created by hand.
    const std::string heatDb = root.file("/home/pi/Kestrine/heatMapCounting.db");
    registry.setHeatDatabase(heatDb);
    testsupport::execSql(heatDb, "CREATE TABLE HeatZoneHourly (timestamp INTEGER, x INTEGER, y INTEGER, value REAL,"
                                 " width INTEGER, cellCount INTEGER);");
    // A 2 by 3 map filled with -1 except one cell at 2 and one at 0; each hour stores two rows, so
    // the -1 cells are left out while 0 is kept.
    cv::Mat map(2, 3, CV_32FC1, cv::Scalar(-1));
    map.at<float>(0, 1) = 2.0F;
    map.at<float>(1, 2) = 0.0F;
    trackerEnvironment->writeHeatZoneHourly(map, 1700002800);
    // Writing the same hour again still leaves two rows for it; the next hour, 3600 s later, adds
    // its own two, four rows in all.
    trackerEnvironment->writeHeatZoneHourly(map, 1700002800);
    trackerEnvironment->writeHeatZoneHourly(map, 1700006400);
    EXPECT_EQ(testsupport::queryValue(heatDb, "SELECT COUNT(*) FROM HeatZoneHourly WHERE timestamp = 1700002800;"), "2");
    EXPECT_EQ(testsupport::queryValue(heatDb, "SELECT COUNT(*) FROM HeatZoneHourly;"), "4");
}

}
