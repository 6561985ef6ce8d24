/*
 * Tests the occupancy counter by feeding it lists of people frame by frame while a clock that the
 * test sets stands in for time. Each test checks which people are counted, when bus messages start
 * and how often they repeat, and the once-per-minute rows in the occupancy table. The fixture must
 * set the database path before it creates the table. It must set the zone and the minimum track
 * period before refreshScaled and before it builds and initialises the counter, so the counter
 * sees the scaled zone.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "counting/OccupancyCounter.h"
#include "storage/OccupancyCountTable.h"
#include "tests/support/CountingBench.h"

using testsupport::CountingBench;

namespace {

// Because start falls on second 30, start + 30 begins a minute: a row written at start + 61 is
// stamped start + 30, and one written at start + 95 is stamped start + 90.
constexpr std::time_t start = 1730800830;  // a minute's 30th second

// The counter on a counting bench with its occupancy database, the zone
// x 40..120, y 20..100 and a clock the test moves.
class OccupancyCounterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bench.registry.setOccupancyCountDatabase(bench.root.path() + "/occupancyCount.db");
        table.create();
        bench.params.getEnvironment().getOccupancyZone() = {{40, 20}, {120, 20}, {120, 100}, {40, 100}};
        bench.params.getEnvironment().getMinTrackPeriodForValidOccupancyCount() = 1.0F;
        bench.refreshScaled();
        // The clock lambda reads the member now through this, so a test moves time just by
        // assigning now.
        counter = std::make_unique<OccupancyCounter>(bench.params.getEnvironment(), bench.params.getScaledSetting(),
                                                     bench.counting, table, [this] { return now; });
        counter->init();
    }

    // The default tracked time of 2.0 s is above the 1.0 s minimum set in SetUp, and the default
    // type 11 is the one messageCounts expects in every message.
    static std::shared_ptr<tckPpl::People3d> at(cv::Point pixel, float tracked = 2.0F, int combine = 11)
    {
        auto person = CountingBench::person({pixel});
        person->trackedTime = tracked;
        person->CombineObjectTypeID = combine;
        return person;
    }

    // settlePoster runs first so queued posts reach the bus. busMessages keeps every message since
    // SetUp, so a later call returns the earlier counts too, which is why the message count only
    // grows.
    std::vector<int> messageCounts()
    {
        bench.settlePoster();
        std::vector<int> counts;
        for (const auto& [topic, data] : bench.busMessages()) {
            EXPECT_EQ("qzr-occupancyrawdata", topic);
            const auto message = nlohmann::json::parse(data);
            EXPECT_EQ(1, message["RoiId"]);
            EXPECT_EQ(11, message["CombineObjectTypeId"]);
            EXPECT_EQ(1, message["OccupancyTypeId"]);
            counts.push_back(message["ObjectCount"].get<int>());
        }
        return counts;
    }

    std::vector<std::vector<std::string>> rows() const
    {
        // Reads the database file directly, in a fixed column order that the tests compare field
        // by field.
        return testsupport::queryRows(bench.root.path() + "/occupancyCount.db",
                                      "SELECT Timestamp, RoiId, CombineObjectTypeId, ObjectCount, OccupancyTypeId, "
                                      "ObjectCountUnit FROM OccupancyCount;");
    }

    CountingBench bench;
    OccupancyCountTable table;
    std::time_t now = start;
    std::unique_ptr<OccupancyCounter> counter;
};

TEST_F(OccupancyCounterTest, CountsValidPeopleInsideOrOnTheZone)
{
    // Three of the six are counted. Inside the zone, a point on its border counts, so x = 40 is
    // in. Type 21 is left out, and a tracked time equal to the minimum is left out too.
    const OccupancyCounter::PeopleList people = {
        at({80, 60}),              // counted
        at({40, 60}),              // on the border: counted
        at({30, 60}),              // outside
        at({80, 60}, 2.0F, 21),    // staff
        at({80, 60}, 1.0F),        // tracked exactly the minimum
        at({80, 61}, 1.01F, 311),  // digit 1 is 1: a person of a height class
    };
    // Sixty-one seconds after construction, so the minute row is due during these frames.
    now = start + 61;
    for (int frame = 0; frame < 30; ++frame)
        counter->process(people);
    EXPECT_EQ(std::vector<int>{3}, messageCounts());
    const auto written = rows();
    ASSERT_EQ(1U, written.size());
    EXPECT_EQ((std::vector<std::string>{std::to_string(start + 30), "1", "11", "3", "1", "1"}), written[0]);
}

TEST_F(OccupancyCounterTest, ReportsFromThe30thFrameWithTheTruncatedMean)
{
    const OccupancyCounter::PeopleList three = {at({50, 50}), at({60, 50}), at({70, 50})};
    OccupancyCounter::PeopleList four = three;
    four.push_back(at({80, 50}));

    now = start + 5;
    for (int frame = 0; frame < 29; ++frame)
        counter->process(frame % 2 == 0 ? three : four);
    EXPECT_TRUE(messageCounts().empty()) << "29 frames: nothing yet";
    // Thirty frames, half with 3 people and half with 4, average 3.5, and the report is truncated
    // to 3.
    counter->process(four);  // 15 x 3 and 15 x 4
    EXPECT_EQ(std::vector<int>{3}, messageCounts());
    EXPECT_TRUE(rows().empty()) << "less than a minute after construction";

    // Three seconds after the first message no new one is sent. Five seconds after it, one is.
    now += 3;  // within 4 s of the last message
    counter->process(three);
    EXPECT_EQ(1U, messageCounts().size());
    now += 2;
    counter->process(three);
    EXPECT_EQ(2U, messageCounts().size());
    EXPECT_EQ(31U, counter->getZones()[0].samples.size()) << "the last 31 frames";

    now = start + 95;
    counter->process(three);
    ASSERT_EQ(1U, rows().size());
    EXPECT_EQ(std::to_string(start + 90), rows()[0][0]);
    now = start + 140;
    counter->process(three);
    EXPECT_EQ(1U, rows().size()) << "one row per minute";
}

TEST_F(OccupancyCounterTest, MultiRegionCountingHasNoZone)
{
    bench.params.getEnvironment().getMultipleLineCounting() = true;
    counter->init();
    EXPECT_TRUE(counter->getZones().empty());
}

}
