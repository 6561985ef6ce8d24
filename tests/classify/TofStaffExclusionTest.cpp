/*
 * Tests TofStaffExclusion, which maps ToF zones with a strong signal onto a grid of tiles laid
 * over an image footprint and credits nearby tracked heads with hits. ScriptedTof hands out the
 * JSON records a test pushes into the fixture's deque and empty objects once they run out.
 * record() builds a full 64-zone record around the zones of interest. Cases cover zone-to-tile
 * rotation, the ceiling-height quad table, tile geometry, excluded tiles, record validation,
 * local-maximum candidates, the frame delay queue, distance limits, projecting heads to the floor,
 * and turning hits into staff.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <vector>

#include "classify/IoBoard.h"
#include "classify/TofControllerInterface.h"
#include "classify/TofStaffExclusion.h"
#include "platform/InMemoryGpio.h"
#include "tracking/People3d.h"

namespace {

using Frame = std::map<int, int>;  // zone -> signal rate

// A sensor controller that hands out the records a test queues, then empty ones.
class ScriptedTof : public TofControllerInterface {
public:
    // The base is given an in-memory board and a no-op wait. `records` is a reference, so the
    // fixture's deque must outlive the controller, and it does.
    explicit ScriptedTof(std::deque<nlohmann::json>& records)
        : TofControllerInterface(GPIO_QZR_API(std::make_shared<IoBoard>(IoBoard::Setup{
                                     std::make_shared<InMemoryGpio>(), "", "", [](std::chrono::milliseconds) {},
                                     "mpg123"})),
                                 [](std::chrono::milliseconds) {}),
          records(records)
    {
    }
    // Every call is counted, including the empty ones after the deque is drained. This lets tests
    // check how many reads each process() call makes.
    nlohmann::json getFrameData() override
    {
        ++reads;
        if (records.empty())
            return nlohmann::json::object();
        nlohmann::json next = records.front();
        records.pop_front();
        return next;
    }
    void printModelName() override {}
    void convertResultsToJson() override {}
    void pollRangingData() override {}
    void initSensor() override {}

    std::deque<nlohmann::json>& records;
    int reads = 0;
};

// Every zone is at 3000. Zones not listed get signal 20 and status 5. Listed zones get their own
// signal and the given `status`, so one call can build both valid and invalid strong zones.
nlohmann::json record(const Frame& strong, int status = 5)
{
    nlohmann::json pixels = nlohmann::json::array();
    for (int zone = 0; zone < 64; ++zone) {
        const auto found = strong.find(zone);
        pixels.push_back({{"DistanceValue", 3000},
                          {"PixelNo", zone},
                          {"SignalRate", found == strong.end() ? 20 : found->second},
                          {"Status", found == strong.end() ? 5 : status}});
    }
    return {{"DistancePixel", pixels}, {"Timestamp", "2026-03-01_12:00:00.050"}};
}

// The zone that lies on tile (row, column).
int zoneOnTile(int row, int column)
{
    // This is the inverse of zoneToTile. For example, tile (0, 0) is zone 56 and tile (2, 2) is
    // zone 42.
    return (7 - column) * 8 + row;
}

// No StaffExclusion record is attached. The odd colour lets tests see whether crediting repainted
// the person.
std::shared_ptr<tckPpl::People3d> personAt(cv::Point pixel, float height = 0.0F)
{
    tckCmn::humanPoint head;
    head.pixel = pixel;
    head.height = height;
    auto person = std::make_shared<tckPpl::People3d>(head, 1, nullptr);
    person->color = {200, 240, 160};
    return person;
}

// A footprint of 80 x 64 pixels at (100, 100): tiles of 10 x 8, tile
// (row, column) centred on (105 + 10 column, 104 + 8 row). Heads at height 0
// lie on the floor point they are seen at.
class TofStaffExclusionTest : public ::testing::Test {
protected:
    // `controller` points into the component that now owns the ScriptedTof, so it is valid only
    // while that component lives. storeZone copies every named zone the component stores into
    // `stored`.
    std::unique_ptr<TofStaffExclusion> exclusion(TofStaffExclusion::Settings settings = defaults())
    {
        auto tof = std::make_unique<ScriptedTof>(records);
        controller = tof.get();
        TofStaffExclusion::Live live;
        live.enabled = [] { return true; };
        live.mountingHeight = [] { return 3.0F; };
        live.storeZone = [this](const std::vector<cv::Point>& points, const std::string& name) {
            stored[name] = points;
        };
        auto made = std::make_unique<TofStaffExclusion>(settings, live, std::move(tof));
        made->placeFootprint(footprint);
        return made;
    }
    static TofStaffExclusion::Settings defaults()
    {
        TofStaffExclusion::Settings settings;
        // A delay of 1 lets a frame read in a call be matched in that same call.
        settings.delayFrameMappingCycle = 1;
        return settings;
    }
    void run(TofStaffExclusion& component, const TrackingInterface::PeopleList& people)
    {
        component.process(people, cv::Mat(), cv::Mat(), 3.0F, cv::Mat(), cv::Mat(), cv::Mat());
    }

    const std::vector<cv::Point> footprint{{100, 100}, {180, 100}, {180, 164}, {100, 164}};
    std::deque<nlohmann::json> records;
    ScriptedTof* controller = nullptr;
    std::map<std::string, std::vector<cv::Point>> stored;
};

TEST(TofStaffExclusionGridTest, ZonesTurnAQuarterOntoTiles)
{
    const std::vector<std::pair<int, int>> corners = {{0, 7}, {7, 63}, {56, 0}, {63, 56}, {9, 14}};
    // Zone 0 lands on tile 7 and zone 56 on tile 0. For zone 9, which is 1*8 + 1, the result is
    // column 6, row 1, which is tile 14.
    for (const auto& [zone, tile] : corners)
        EXPECT_EQ(tile, TofStaffExclusion::zoneToTile(zone)) << zone;
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            EXPECT_EQ(row * 8 + column, TofStaffExclusion::zoneToTile(zoneOnTile(row, column)));
}

TEST(TofStaffExclusionGridTest, CeilingHeightsClampToTheTableAndTakeTheNearestRow)
{
    using Quad = TofStaffExclusion::Quad;
    // Heights below the table clamp to its first row. Others take the nearest row, so 2.54 picks
    // the 2.5 row and 2.56 picks the 2.6 row. NaN uses the 3.0 row.
    const auto row = [](float height) { return TofStaffExclusion::zoneRow(height, false); };
    EXPECT_EQ((Quad{{{418, 331}, {538, 331}, {537, 438}, {420, 439}}}), row(2.5F));
    EXPECT_EQ(row(2.5F), row(2.4F));
    EXPECT_EQ(row(2.5F), row(2.54F));
    EXPECT_EQ(row(2.6F), row(2.56F));
    EXPECT_EQ((Quad{{{362, 279}, {592, 279}, {589, 483}, {368, 485}}}), row(3.7F));
    EXPECT_EQ(row(3.0F), row(std::nanf("")));
    EXPECT_EQ((Quad{{{318, 214}, {636, 215}, {629, 535}, {328, 539}}}), TofStaffExclusion::zoneRow(3.0F, true));
}

// The 80 x 64 footprint gives 10 x 8 tiles, so tile 18 (row 2, column 2) centres on (125, 120). At
// resolution 4 the tiles double to 20 x 16. The grid stays 8 x 8 and reaches (260, 228), past the
// footprint.
TEST_F(TofStaffExclusionTest, TilesAtResolutionEightAndFour)
{
    auto eight = exclusion();
    ASSERT_EQ(64U, eight->getTiles().size());
    EXPECT_EQ(cv::Point(100, 100), eight->getTiles()[0].topLeft);
    EXPECT_EQ(cv::Point(125, 120), eight->getTiles()[2 * 8 + 2].centre);
    EXPECT_EQ(cv::Point(180, 164), eight->getTiles()[63].bottomRight);

    TofStaffExclusion::Settings settings = defaults();
    settings.tofResolution = 4;
    auto four = exclusion(settings);
    ASSERT_EQ(64U, four->getTiles().size());
    EXPECT_EQ(cv::Point(120, 116), four->getTiles()[9].topLeft);
    EXPECT_EQ(cv::Point(260, 228), four->getTiles()[63].bottomRight);
}

TEST_F(TofStaffExclusionTest, AFootprintWithoutAreaOrResolutionMatchesNobody)
{
    // An empty footprint or resolution 0 leaves no tiles, so even a strong zone under the head
    // gives no hit.
    for (int resolution : {8, 0}) {
        TofStaffExclusion::Settings settings = defaults();
        settings.tofResolution = resolution;
        auto component = exclusion(settings);
        if (resolution == 8)
            component->placeFootprint({});
        EXPECT_TRUE(component->getTiles().empty());
        auto person = personAt({105, 104});
        records.push_back(record({{zoneOnTile(0, 0), 400}}));
        run(*component, {person});
        EXPECT_EQ(0, person->tofStaffHits);
    }
}

TEST_F(TofStaffExclusionTest, ExcludedTilesAreRebuiltNotAppended)
{
    TofStaffExclusion::Settings settings = defaults();
    // The band from y 100 to 106 covers only the first tile row, whose centres are at y = 104.
    settings.exclusionZone = {{100, 100}, {180, 100}, {180, 106}, {100, 106}};  // the first tile row
    auto component = exclusion(settings);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}), component->getExcludedTiles());
    component->placeFootprint(footprint);
    // Placing the footprint again rebuilds the excluded list, so it still holds 8 tiles and not
    // 16.
    EXPECT_EQ(8U, component->getExcludedTiles().size());

    // A candidate on an excluded tile credits nobody; one beside it does.
    auto onExcluded = personAt({105, 104});
    auto below = personAt({125, 120});
    records.push_back(record({{zoneOnTile(0, 0), 400}, {zoneOnTile(2, 2), 400}}));
    run(*component, {onExcluded, below});
    EXPECT_EQ(0, onExcluded->tofStaffHits);
    EXPECT_EQ(1, below->tofStaffHits);
}

// A signal of 149 is dropped and 150 is kept. Status 255 on the only strong zone leaves nothing,
// and a record with no strong zone yields no frame. Any structural fault rejects the whole record.
// A zone number outside 0 to 63 drops only that zone.
TEST_F(TofStaffExclusionTest, RecordsKeepStrongValidZonesAndRefuseBrokenOnes)
{
    auto component = exclusion();
    auto frame = component->parseFrame(record({{3, 149}, {4, 150}, {5, 900}}));
    ASSERT_TRUE(frame);
    ASSERT_EQ(2U, frame->pixels.size());
    EXPECT_EQ(4, frame->pixels[0].pixelNo);
    EXPECT_EQ(150.0F, frame->pixels[0].signalRate);
    EXPECT_FALSE(component->parseFrame(record({{4, 900}}, 255)));
    EXPECT_FALSE(component->parseFrame(record({})));  // nothing strong: not queued

    struct Broken {
        const char* why;
        std::function<void(nlohmann::json&)> spoil;
    };
    const std::vector<Broken> broken = {
        {"no timestamp", [](nlohmann::json& r) { r.erase("Timestamp"); }},
        {"timestamp not text", [](nlohmann::json& r) { r["Timestamp"] = 12; }},
        {"no zones", [](nlohmann::json& r) { r.erase("DistancePixel"); }},
        {"short record", [](nlohmann::json& r) { r["DistancePixel"].erase(63); }},
        {"zone not an object", [](nlohmann::json& r) { r["DistancePixel"][10] = 7; }},
        {"missing key", [](nlohmann::json& r) { r["DistancePixel"][10].erase("Status"); }},
        {"signal as text", [](nlohmann::json& r) { r["DistancePixel"][5]["SignalRate"] = "900"; }},
        {"fractional zone number", [](nlohmann::json& r) { r["DistancePixel"][5]["PixelNo"] = 5.5; }},
        {"not an object", [](nlohmann::json& r) { r = nlohmann::json::array({1, 2}); }},
    };
    for (const Broken& b : broken) {
        nlohmann::json spoilt = record({{5, 900}});
        b.spoil(spoilt);
        EXPECT_FALSE(component->parseFrame(spoilt)) << b.why;
    }

    // A zone number outside the grid is skipped; the rest of the record counts.
    nlohmann::json outside = record({{5, 900}, {6, 900}});
    outside["DistancePixel"][6]["PixelNo"] = 64;
    frame = component->parseFrame(outside);
    ASSERT_TRUE(frame);
    ASSERT_EQ(1U, frame->pixels.size());
    EXPECT_EQ(5, frame->pixels[0].pixelNo);
}

TEST(TofStaffExclusionCandidatesTest, LocalMaximaOnTheGrid)
{
    using Pixels = std::vector<TofStaffExclusion::TofPixel>;
    // Neighbours are the 8 grid cells around a zone, with row = zone / 8 and column = zone % 8. A
    // zone is a candidate when no neighbour is stronger, and equal neighbours survive together.
    // Zones 7 and 8, and zones 15 and 16, are on different rows at opposite edges, so they do not
    // touch. Candidates keep their input order.
    struct Case {
        const char* name;
        Pixels pixels;
        std::vector<int> candidates;
    };
    const std::vector<Case> cases = {
        {"equal neighbours are both candidates", {{300, 10}, {300, 11}}, {10, 11}},
        {"a stronger neighbour outshines", {{300, 10}, {400, 19}}, {19}},
        {"diagonal neighbours count", {{300, 10}, {400, 1}}, {1}},
        {"the end of a row is no neighbour of the next row's start", {{300, 7}, {400, 8}}, {7, 8}},
        {"the first column is no neighbour of the last", {{300, 16}, {400, 15}}, {16, 15}},
        {"a lone zone", {{200, 63}}, {63}},
    };
    for (const Case& c : cases) {
        std::vector<int> found;
        for (const auto& pixel : TofStaffExclusion::candidates(c.pixels))
            found.push_back(pixel.pixelNo);
        EXPECT_EQ(c.candidates, found) << c.name;
    }
}

TEST_F(TofStaffExclusionTest, AFrameIsMatchedAfterItsDelay)
{
    struct Case {
        int delay;
        int matchedInCall;  // counting the reading call as 1
    };
    // With delay 15, the frame read in call 1 is matched in call 15.
    for (const Case& c : {Case{1, 1}, Case{15, 15}}) {
        TofStaffExclusion::Settings settings = defaults();
        settings.delayFrameMappingCycle = c.delay;
        auto component = exclusion(settings);
        auto person = personAt({125, 120});
        records.push_back(record({{zoneOnTile(2, 2), 400}}));
        int matchedIn = 0;
        // Calls stop at the first hit, so matchedIn is the call that matched the frame.
        for (int call = 1; call <= 20 && matchedIn == 0; ++call) {
            run(*component, {person});
            if (person->tofStaffHits > 0)
                matchedIn = call;
        }
        EXPECT_EQ(c.matchedInCall, matchedIn) << c.delay;
        EXPECT_TRUE(component->getFrameQueue().empty()) << c.delay;
        // Empty reads are retried five times per call.
        EXPECT_EQ(1 + 6 * (matchedIn - 1), controller->reads) << c.delay;
    }
}

// With a delay of 0, forty strong records produce no queued frame and no hit.
TEST_F(TofStaffExclusionTest, WithoutADelayNothingIsQueued)
{
    TofStaffExclusion::Settings settings = defaults();
    settings.delayFrameMappingCycle = 0;
    auto component = exclusion(settings);
    auto person = personAt({125, 120});
    for (int call = 0; call < 40; ++call) {
        records.push_back(record({{zoneOnTile(2, 2), 400}}));
        run(*component, {person});
    }
    EXPECT_TRUE(component->getFrameQueue().empty());
    EXPECT_EQ(0, person->tofStaffHits);
}

// Both heads are within 20 px of their tile centres: (90, 104) is 15 px from (105, 104) and (89,
// 136) is 16 px from (105, 136). What separates them is how far they lie left of the footprint
// edge at x 100, which is 10 px against 11 px.
TEST_F(TofStaffExclusionTest, HeadsTenPixelsOutsideTheFootprintCountElevenDoNot)
{
    TofStaffExclusion::Settings settings = defaults();
    settings.staffMatchingMaxDistance = 20;
    auto component = exclusion(settings);
    auto tenOutside = personAt({90, 104});
    auto elevenOutside = personAt({89, 136});
    records.push_back(record({{zoneOnTile(0, 0), 400}, {zoneOnTile(4, 0), 400}}));
    run(*component, {tenOutside, elevenOutside});
    EXPECT_EQ(1, tenOutside->tofStaffHits);
    EXPECT_EQ(0, elevenOutside->tofStaffHits);
}

TEST_F(TofStaffExclusionTest, TheHeadIsProjectedToTheFloorBelowIt)
{
    // Without a calibration the image centre is the footprint's centre (140, 132).
    auto component = exclusion();
    // Seen at (170, 162), 1.5 m tall under a 3 m ceiling: the floor below is (155, 147).
    auto tall = personAt({170, 162}, 1.5F);
    // A head at height 0 is not moved. It stays 30 px right of the (5, 5) tile centre and gets no
    // hit.
    auto onFloor = personAt({185, 168});
    records.push_back(record({{zoneOnTile(5, 5), 400}}));  // centre (155, 144)
    run(*component, {tall, onFloor});
    EXPECT_EQ(1, tall->tofStaffHits);
    EXPECT_EQ(0, onFloor->tofStaffHits);
}

// Four strong zones are given. The first head lies 5 px across and 4 px down from both tile (0, 1)
// centre (115, 104) and tile (1, 1) centre (115, 112), so it gets two hits. The second sits
// exactly on tile (6, 6). The third sits on tile (3, 4) and was already staff.
TEST_F(TofStaffExclusionTest, CreditsMakeStaff)
{
    auto component = exclusion();
    auto twice = personAt({120, 108});  // between tiles (0,1) and (1,1)
    auto once = personAt({165, 152});
    auto already = personAt({145, 128});
    already->PeopleTypeID = 2;
    already->tofStaffHits = 5;
    records.push_back(record({{zoneOnTile(0, 1), 400}, {zoneOnTile(1, 1), 400}, {zoneOnTile(6, 6), 400},
                              {zoneOnTile(3, 4), 400}}));
    run(*component, {twice, once, already});

    // Two hits make staff, with type 2, CombineObjectTypeID 21 and black paint. A single hit
    // leaves type 1 and 11.
    EXPECT_EQ(2, twice->tofStaffHits);
    EXPECT_EQ(2, twice->PeopleTypeID);
    EXPECT_EQ(21, twice->CombineObjectTypeID);
    EXPECT_EQ((std::array<unsigned char, 3>{0, 0, 0}), twice->color);

    EXPECT_EQ(1, once->tofStaffHits);
    EXPECT_EQ(1, once->PeopleTypeID);
    EXPECT_EQ(11, once->CombineObjectTypeID);

    // A person already of type 2 still gains a hit but keeps CombineObjectTypeID 11 and its
    // colour.
    EXPECT_EQ(6, already->tofStaffHits);
    EXPECT_EQ(11, already->CombineObjectTypeID);
    EXPECT_EQ((std::array<unsigned char, 3>{200, 240, 160}), already->color);
}

TEST_F(TofStaffExclusionTest, WithoutANearbyHeadTheDeepestBodyRectangleIsCredited)
{
    // No head is near the tile centre, so the hit goes to the body rectangle that contains the
    // centre most deeply. The depth is the smallest distance from the centre to the rectangle's
    // edges: 2 px for `shallow` and 10 px for `deep`.
    auto component = exclusion();
    // Heads inside the footprint but far from the tile centre (105, 104).
    auto shallow = personAt({130, 140});
    shallow->path.back().bodyRect = {100, 96, 10, 10};  // holds the centre 2 px deep
    auto deep = personAt({132, 142});
    deep->path.back().bodyRect = {95, 94, 20, 20};      // 10 px deep
    auto apart = personAt({134, 144});
    apart->path.back().bodyRect = {0, 0, 10, 10};       // far from the centre
    records.push_back(record({{zoneOnTile(0, 0), 400}}));
    run(*component, {shallow, deep, apart});
    EXPECT_EQ(0, shallow->tofStaffHits);
    EXPECT_EQ(1, deep->tofStaffHits);
    EXPECT_EQ(0, apart->tofStaffHits);
}

}
