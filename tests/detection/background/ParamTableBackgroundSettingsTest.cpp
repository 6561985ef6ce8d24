/*
 * Exercises ParamTableBackgroundSettings, which answers the background settings from the live
 * ParamTable and OperateHourTable, and a multiLayerFactory built straight from those tables. The
 * fixture fills a temporary database with one opening-hour row and drives the hour table with a
 * settable clock. refresh() replaces every param row and reloads the table, and the settings see
 * the new values on their next call without being rebuilt.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "detection/background/MultiLayerFactory.h"
#include "detection/background/ParamTableBackgroundSettings.h"
#include "params/ParamTable.h"
#include "storage/OperateHourTable.h"
#include "tests/support/FixedLocalClock.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using sqlDatabase::OperateHourTable;
using sqlDatabase::ParamTable;

namespace {

// The live parameter table and the opening hours of a temporary main database.
class ParamTableBackgroundSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        Debug::getInstance().setOutputForTesting(&console, true);
        ParamTable::resetLoadedForTesting();
        // Opening hours 08:00 to 20:00 on day 2 only.
        testsupport::execSql(db.path(), "CREATE TABLE operatehour (dayofweek INTEGER, start TEXT, end TEXT, "
                                        "isdayon TEXT);"
                                        "INSERT INTO operatehour VALUES (2, '08:00', '20:00', '1');");
        // The clock is attached before read() and set afterwards; isOperating consults it at each
        // call.
        hours.setClock(clock.clock());
        ASSERT_EQ(0, hours.read());
        clock.set("2024-03-05 08:30:00");  // a Tuesday, first opening hour
    }
    void TearDown() override
    {
        // Empties the hours and rereads them so no opening hour outlives this test.
        testsupport::execSql(db.path(), "DELETE FROM operatehour;");
        hours.read();
        ParamTable::resetLoadedForTesting();
        Debug::getInstance().setOutputForTesting(nullptr, false);
        hostKind::setDevelopmentHost(std::nullopt);
    }

    void refresh(const std::map<std::string, std::string>& rows)
    {
        // All rows are deleted first, so a name missing from rows is not carried over from an
        // earlier refresh.
        testsupport::execSql(db.path(), "DELETE FROM param;");
        for (const auto& [name, value] : rows)
            db.put(name, value);
        table.refresh(ParamTable::RefreshKind::Light, {});
    }

    testsupport::TempRoot root;
    testsupport::ParamDatabase db{root};
    testsupport::FixedLocalClock clock{3600};
    OperateHourTable hours;
    ParamTable table{nullptr};
    std::ostringstream console;
};

TEST_F(ParamTableBackgroundSettingsTest, ReadsTheLiveValuesOnEveryCall)
{
    ParamTableBackgroundSettings settings(hours, table);
    refresh({{"BackgroundEnable", "1"},
             {"BackgroundType", "1"},
             {"DetectionMode", "3"},
             {"queueCounting", "3"},
             {"environmentChangeDetection", "1"},
             {"FloorSpace", "10,20|100,20|100,90|10,90"}});
    // 8:30 falls in the first opening hour and gives 2; at 12:00, still open, the answer is 1.
    EXPECT_EQ(settings.isOperating(), 2);
    EXPECT_EQ(settings.getBackgroundEnable(), 1);
    EXPECT_EQ(settings.getBackgroundType(), 1);
    EXPECT_EQ(settings.getDetectionMode(), 3);
    EXPECT_EQ(settings.getQueueCounting(), 3);
    EXPECT_TRUE(settings.getEnvironmentChangeDetection());
    const std::vector<cv::Point> floor = settings.getScaledFloorSpace();
    const auto& scaled = table.getScaledSetting().getFloorSpace();
    EXPECT_EQ(floor, std::vector<cv::Point>(scaled.begin(), scaled.end()));
    // x from 10 to 100 and y from 20 to 90 give a 91x71 bounding box.
    EXPECT_EQ(cv::boundingRect(floor), cv::Rect(10, 20, 91, 71));
    EXPECT_EQ(settings.getScaledSADWindow(), table.getScaledSetting().getSGBMSADWindow());

    refresh({{"BackgroundEnable", "0"}, {"environmentChangeDetection", "0"}});
    clock.set("2024-03-05 12:00:00");
    EXPECT_EQ(settings.getBackgroundEnable(), 0);
    EXPECT_FALSE(settings.getEnvironmentChangeDetection());
    EXPECT_EQ(settings.isOperating(), 1);
}

TEST_F(ParamTableBackgroundSettingsTest, FrontEndBuiltFromTheTablesFollowsThem)
{
    std::filesystem::create_directories(root.file("/home/pi/projects/Ombrevale"));
    refresh({{"BackgroundEnable", "0"}, {"FloorSpace", "10,20|100,20|100,90|10,90"}});
    multiLayerFactory factory(hours, table, multiLayerFactory::defaultConfigPath, multiLayerFactory::defaultModelPath,
                              0.5f, clock.clock());
    factory.init();
    // Built at 8:30: schedule state 2 and model hour 8.
    EXPECT_EQ(factory.getScheduleState(), 2);
    EXPECT_EQ(factory.getModelHour(), 8);
    short level = 0;
    short changed = 0;
    const cv::Mat image(120, 160, CV_8UC3, cv::Scalar(90, 90, 90));
    const cv::Mat mask = factory.process(0.1f, image, level, changed);
    EXPECT_EQ(mask.size(), cv::Size(91, 71));
    // Disabled, so the mask is the 91x71 box cut from the 160x120 frame with every pixel set.
    EXPECT_EQ(cv::countNonZero(mask), 91 * 71);

    refresh({{"BackgroundEnable", "1"}, {"BackgroundType", "1"}, {"FloorSpace", "10,20|100,20|100,90|10,90"}});
    // Enabling with type 1 takes effect at this init, which writes that type's configuration file.
    factory.init();
    EXPECT_TRUE(factory.hasModel());
    EXPECT_TRUE(root.exists("/home/pi/projects/Ombrevale/PixelBasedAdaptiveSegmenter.xml"));
}

}
