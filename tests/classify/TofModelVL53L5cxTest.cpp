/*
 * Tests TofModelVL53L5cx on in-memory GPIO with a SimulatedTofSensor. The test drives the sensor's
 * clock through `seconds`. The controller's settling waits are recorded in `waits` rather than
 * slept, and its wall clock is fixed at noonAnd(50), so every record timestamp is known. The tests
 * cover the enable pin chosen per board type, the JSON layout and rate of frames, timestamp
 * formatting, failure and retry of each start call, and stopping the sensor on destruction.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <vector>

#include "classify/IoBoard.h"
#include "classify/TofModelVL53L5cx.h"
#include "platform/InMemoryGpio.h"
#include "platform/SimulatedTofSensor.h"
#include "tests/support/TempRoot.h"

namespace {

using std::chrono::milliseconds;

// A controller on an in-memory board (of the given type through its
// database row) and a simulated sensor whose clock the test moves.
class TofModelVL53L5cxTest : public ::testing::Test {
protected:
    // An empty row leaves the database path empty, so the board keeps its default type. Otherwise
    // one cameraSetting row names the board type.
    std::shared_ptr<IoBoard> board(const std::string& row = "")
    {
        std::string database;
        if (!row.empty()) {
            // The row is replaced through SQL: the program keeps the file open,
            // so it is not emptied behind its back.
            std::filesystem::create_directories(root.file("/home/pi/Kestrine"));
            database = root.file("/home/pi/Kestrine/kestrine");
            testsupport::execSql(database, "CREATE TABLE IF NOT EXISTS cameraSetting (param TEXT, value TEXT);"
                                           "DELETE FROM cameraSetting;"
                                           "INSERT INTO cameraSetting VALUES ('IoBoard', '" + row + "');");
        }
        return std::make_shared<IoBoard>(IoBoard::Setup{gpio, "", database, [](milliseconds) {}, "mpg123"});
    }

    // The simulated scene is one target at the centre with signal 500, the same at every time.
    // `simulated` keeps a raw pointer to the sensor, which stays valid only while the returned
    // controller owns it.
    std::unique_ptr<TofModelVL53L5cx> controller(SimulatedTofSensor::Settings settings = {},
                                                 const std::string& boardRow = "")
    {
        auto sensor = std::make_unique<SimulatedTofSensor>(
            settings,
            [](double) {
                return std::vector<SimulatedTofSensor::Target>{{{0.0, 0.0}, 1.8, 500}};
            },
            [this] { return seconds; });
        simulated = sensor.get();
        // Each requested wait is recorded instead of slept, so the tests can check settling delays
        // without real time passing.
        tofSensorLayer::Connection connection{std::move(sensor), [this](milliseconds wait) { waits.push_back(wait); }};
        return std::make_unique<TofModelVL53L5cx>(std::move(connection), GPIO_QZR_API(board(boardRow)),
                                                  [] { return noonAnd(50); });
    }

    // 12:00:00 local time on 1 March 2026 plus some milliseconds.
    static std::chrono::system_clock::time_point noonAnd(int millis)
    {
        // tm_year counts from 1900 and tm_mon from zero. tm_isdst -1 lets mktime work out daylight
        // saving, so the local hour stays 12.
        std::tm local{};
        local.tm_year = 126;
        local.tm_mon = 2;
        local.tm_mday = 1;
        local.tm_hour = 12;
        local.tm_isdst = -1;
        return std::chrono::system_clock::from_time_t(std::mktime(&local)) + milliseconds(millis);
    }

    testsupport::TempRoot root;
    std::shared_ptr<InMemoryGpio> gpio = std::make_shared<InMemoryGpio>();
    SimulatedTofSensor* simulated = nullptr;
    double seconds = 0.0;
    std::vector<milliseconds> waits;
};

TEST_F(TofModelVL53L5cxTest, TheEnablePinFollowsTheBoard)
{
    {
        // The inner block destroys this controller before the second board is built on the same
        // GPIO.
        auto onV10a = controller({}, "v10a");
        EXPECT_TRUE(onV10a->isPinConfigured());
        EXPECT_EQ("OUT", gpio->pinModeName(14));
        EXPECT_EQ(0, gpio->digitalRead(14));
    }
    // Pin 42 starts as an input, so the test sees the controller switch it to an output driven
    // high.
    gpio->setPin(42, "IN", 0);
    auto onV8 = controller({}, "v8");
    EXPECT_TRUE(onV8->isPinConfigured());
    EXPECT_EQ("OUT", gpio->pinModeName(42));
    EXPECT_EQ(1, gpio->digitalRead(42));
    // One settling wait per board; no real sleep.
    EXPECT_EQ((std::vector<milliseconds>{milliseconds(2000), milliseconds(2000)}), waits);
}

// nlohmann::json objects keep their keys sorted, so the dump lists DistancePixel before Timestamp
// and each zone's keys in alphabetical order. PixelNo must run 0 to 63 in array order.
TEST_F(TofModelVL53L5cxTest, AFrameIsSixtyFourZonesWithSortedKeysAndOneTimestamp)
{
    auto tof = controller();
    ASSERT_TRUE(tof->isSensorOk());
    const nlohmann::json record = tof->getFrameData();
    ASSERT_TRUE(record.is_object());
    ASSERT_EQ(64U, record["DistancePixel"].size());
    EXPECT_EQ(TofModelVL53L5cx::timestampOf(noonAnd(50)), record["Timestamp"]);
    EXPECT_EQ("2026-03-01_12:00:00.050", record["Timestamp"]);
    for (int zone = 0; zone < 64; ++zone)
        EXPECT_EQ(zone, record["DistancePixel"][zone]["PixelNo"]);

    const std::string text = record.dump();
    EXPECT_LT(text.find("\"DistancePixel\""), text.find("\"Timestamp\""));
    const std::string first = record["DistancePixel"][0].dump();
    EXPECT_LT(first.find("DistanceValue"), first.find("PixelNo"));
    EXPECT_LT(first.find("PixelNo"), first.find("SignalRate"));
    EXPECT_LT(first.find("SignalRate"), first.find("Status"));

    // The head under the sensor's centre: zone 36, 1.2 m away.
    EXPECT_EQ(1200, record["DistancePixel"][36]["DistanceValue"]);
    EXPECT_EQ(500, record["DistancePixel"][36]["SignalRate"]);

    // No new ranging period yet: an empty record.
    EXPECT_TRUE(tof->getFrameData().empty());
    seconds = 1.0 / 15.0 + 0.001;
    EXPECT_EQ(64U, tof->getFrameData()["DistancePixel"].size());
}

// Milliseconds are truncated, not rounded: 999600 µs prints .999 and never carries into the next
// second. Values below 100 are zero-padded to three digits.
TEST(TofTimestampTest, MillisecondsAreZeroPaddedFromOneClockReading)
{
    const auto second = std::chrono::system_clock::from_time_t(1700000000);
    const auto text = [&](std::chrono::microseconds offset) {
        const std::string whole = TofModelVL53L5cx::timestampOf(second + offset);
        return whole.substr(whole.find('.'));
    };
    EXPECT_EQ(".005", text(std::chrono::microseconds(5000)));
    EXPECT_EQ(".050", text(std::chrono::microseconds(50000)));
    EXPECT_EQ(".999", text(std::chrono::microseconds(999600)));
    EXPECT_EQ(".000", text(std::chrono::microseconds(0)));
}

TEST_F(TofModelVL53L5cxTest, AFailingStartIsReportedAndRetriedOnTheNextInit)
{
    // Each start call fails in turn. A failed start leaves the sensor not ranging and makes
    // getFrameData return null, not an empty object. After the failure is cleared, retryInit
    // starts ranging.
    for (const char* call : {"isAlive", "init", "setResolution", "setRangingFrequencyHz", "setTargetOrder",
                             "getIntegrationTimeMs", "startRanging"}) {
        SimulatedTofSensor::Settings settings;
        settings.failingCall = call;
        auto tof = controller(settings);
        EXPECT_FALSE(tof->isSensorOk()) << call;
        EXPECT_FALSE(simulated->isRanging()) << call;
        EXPECT_TRUE(tof->getFrameData().is_null()) << call;

        simulated->clearFailure();
        EXPECT_TRUE(tof->retryInit()) << call;
        EXPECT_TRUE(simulated->isRanging()) << call;
        EXPECT_EQ(64U, tof->getFrameData()["DistancePixel"].size()) << call;
    }

    SimulatedTofSensor::Settings absent;
    // With no sensor present, retryInit also fails.
    absent.present = false;
    auto tof = controller(absent);
    EXPECT_FALSE(tof->isSensorOk());
    EXPECT_TRUE(tof->getFrameData().is_null());
    EXPECT_FALSE(tof->retryInit());
}

TEST_F(TofModelVL53L5cxTest, DestructionStopsRanging)
{
    // A sensor that reports its stop to the test.
    class WatchedSensor : public SimulatedTofSensor {
    public:
        // The sensor has no scene function and a clock fixed at zero. It only records whether
        // stopRanging was called and then passes the call on.
        WatchedSensor(bool& stopped) : SimulatedTofSensor({}, nullptr, [] { return 0.0; }), stopped(stopped) {}
        int stopRanging() override
        {
            stopped = true;
            return SimulatedTofSensor::stopRanging();
        }
        bool& stopped;
    };
    bool stopped = false;
    auto tof = std::make_unique<TofModelVL53L5cx>(
        tofSensorLayer::Connection{std::make_unique<WatchedSensor>(stopped), [](milliseconds) {}},
        GPIO_QZR_API(board()));
    ASSERT_TRUE(tof->isSensorOk());
    EXPECT_FALSE(stopped);
    tof.reset();
    EXPECT_TRUE(stopped);
}

}
