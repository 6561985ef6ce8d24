/*
 * Exercises TrackHeat on HeatTrackerBed with a fixed local clock. Building the floor grid of 0.3 m
 * cells from the real-world point map creates a per-pixel heat map, where floor pixels start at 0
 * and the rest at -1. The grid can also come from a floor-grid file, whose bad step makes it
 * rebuild. Moves of people at status 2 or above add the frame period to their cell's pixel. The
 * map is saved on a timer and on destruction, reloaded by the next tracker, and written to the
 * hourly rows when its hour ends. Deleted people become heat rows and dwell events by a
 * classification table.
 */
#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/FixedLocalClock.h"
#include "tests/support/HeatTrackerBed.h"
#include "tracking/PeopleHeat.h"
#include "tracking/TrackHeat.h"

namespace {

using testsupport::HeatEnvironment;
using tckPpl::PeopleHeat;
using tckPpl::TrackHeat;

// Re-exports the inherited constructor and the protected deletion rule.
struct ExposedHeatTracker : TrackHeat {
    using TrackHeat::TrackHeat;
    using TrackHeat::setDelectableBasedOnMissingDuration;
};

class TrackHeatTest : public ::testing::Test, protected testsupport::HeatTrackerBed {
protected:
    std::unique_ptr<ExposedHeatTracker> makeTracker()
    {
        // setClock comes before refreshSetting, so everything refreshSetting does already sees the
        // fixed local time.
        auto tracker = std::make_unique<ExposedHeatTracker>(environment, camera, files(), 0);
        tracker->setClock(localClock.clock());
        tracker->refreshSetting();
        return tracker;
    }

    static float heatSum(const cv::Mat& map)
    {
        // Negative cells are the -1 marks of non-floor pixels; clamping them to 0 keeps them from
        // cancelling real heat.
        float sum = 0.0F;
        for (int r = 0; r < map.rows; ++r)
            for (int c = 0; c < map.cols; ++c)
                sum += std::max(0.0F, map.at<float>(r, c));
        return sum;
    }

    // Exact float equality, used for the markers 0 and -1 and for a sum that a single cell holds
    // bit for bit.
    static int cellsAt(const cv::Mat& map, float value)
    {
        int n = 0;
        for (int r = 0; r < map.rows; ++r)
            for (int c = 0; c < map.cols; ++c)
                n += map.at<float>(r, c) == value ? 1 : 0;
        return n;
    }

    void writeFloorFile(const std::string& offsetAndStep) const
    {
        // Writes an OpenCV XML storage with a 1 x 1 two-channel float floorSpace3D matrix, then
        // the offset and step nodes the caller passes.
        std::ofstream(files().floorSpace3D) << "<?xml version=\"1.0\"?>\n<opencv_storage>\n"
                                            << "<floorSpace3D type_id=\"opencv-matrix\"><rows>1</rows><cols>1</cols>"
                                            << "<dt>\"2f\"</dt><data>5. 6.</data></floorSpace3D>\n"
                                            << offsetAndStep << "</opencv_storage>\n";
    }

    testsupport::FixedLocalClock localClock;
};

// The floor grid of the point map: cells of 0.3 m over the floor pixels
// (the shelf columns left out), each pointing at a floor pixel inside it.
TEST_F(TrackHeatTest, FloorGridAndEmptyHeatMapAreBuiltFromTheRealWorldPoints)
{
    // At 09:40 the map's hour starts at 09:00.
    localClock.set("2026-03-05 09:40:00");
    writeRealWorld();
    auto tracker = makeTracker();

    const cv::Mat& grid = tracker->getFloorMap();
    // x from -3.5 to 3.95 m, y from -3.0 to 2.95 m.
    EXPECT_EQ(grid.cols, 25);
    EXPECT_EQ(grid.rows, 20);
    EXPECT_FLOAT_EQ(tracker->getFloorOffset()[0], 3.5F);
    EXPECT_FLOAT_EQ(tracker->getFloorOffset()[1], 3.0F);
    int mapped = 0;
    for (int r = 0; r < grid.rows; ++r)
        for (int c = 0; c < grid.cols; ++c) {
            const cv::Vec2f pixel = grid.at<cv::Vec2f>(r, c);
            // A negative x marks a cell that points at no pixel.
            if (pixel[0] < 0)
                continue;
            ++mapped;
            // The grid holds (x = column, y = row) of a floor pixel, while Mat::at takes row
            // first.
            const cv::Vec3f point = realWorld().at<cv::Vec3f>(static_cast<int>(pixel[1]), static_cast<int>(pixel[0]));
            EXPECT_GE(pixel[0], shelfColumns);
            // The pixel lies in the cell (up to float rounding on a cell border).
            EXPECT_NEAR(point[0] + 3.5F, (c + 0.5F) * 0.3F, 0.15F + 1e-4F) << r << "," << c;
            EXPECT_NEAR(point[1] + 3.0F, (r + 0.5F) * 0.3F, 0.15F + 1e-4F) << r << "," << c;
        }
    EXPECT_EQ(mapped, 25 * 20);
    // The far edge (x 3.95 m, column 159) lies in the last cell.
    bool farEdge = false;
    for (int r = 0; r < grid.rows; ++r)
        farEdge |= grid.at<cv::Vec2f>(r, 24)[0] == 159.0F;
    EXPECT_TRUE(farEdge);

    const cv::Mat& heatMap = tracker->getHeatMap();
    ASSERT_EQ(heatMap.size(), cv::Size(160, 120));
    // Only the 500 pixels a cell points at start at 0; every other pixel of the 160 x 120 map is
    // -1.
    EXPECT_EQ(cellsAt(heatMap, 0.0F), mapped);
    EXPECT_EQ(cellsAt(heatMap, -1.0F), 160 * 120 - mapped);
    EXPECT_TRUE(std::filesystem::exists(files().floorSpace3D));
    EXPECT_TRUE(std::filesystem::exists(files().heatMapData));
    // The map is saved without leaving its temporary file behind.
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/HeatMapData-temp.xml"));
    EXPECT_EQ(tracker->getHeatHourStart(), localClock.instant("2026-03-05 09:00:00"));

    // Without real-world points nothing is built and no heat accumulates.
    std::filesystem::remove(files().realWorld);
    std::filesystem::remove(files().floorSpace3D);
    std::filesystem::remove(files().heatMapData);
    // Built with its files removed and no injected clock: no heat map is made and no heat file
    // written.
    auto blind = std::make_unique<ExposedHeatTracker>(environment, camera, files(), 0);
    blind->refreshSetting();
    EXPECT_TRUE(blind->getHeatMap().empty());
    EXPECT_FALSE(std::filesystem::exists(files().heatMapData));
}

TEST_F(TrackHeatTest, FloorGridEdgeCases)
{
    struct Case {
        const char* name;
        std::vector<float> xs;
        std::vector<unsigned char> mask;
        int columns;
        std::vector<float> cellOfPixel; // column of each pixel's cell, -1 when not placed
    };
    const float nan = std::nanf("");
    // With 0.3 m cells: 0, 0.3, 0.6 span two cells, and 0.6 on the far edge goes into cell 1, not
    // a third. 1.0, 1.1, 1.5 are shifted by their minimum, so 1.5 is 0.5 m in and lands in cell 1.
    // NaN and an unmasked 9.0 are left out, -0.6 and 0.0 span two cells. One pixel gives one cell,
    // and no masked pixel gives no grid.
    const Case cases[] = {
        {"exact far edge goes into the last cell", {0.0F, 0.3F, 0.6F}, {1, 1, 1}, 2, {0, 1, 1}},
        {"positive minimum starts at cell 0", {1.0F, 1.1F, 1.5F}, {1, 1, 1}, 2, {0, 0, 1}},
        {"unselected and non-finite pixels are left out", {-0.6F, nan, 0.0F, 9.0F}, {1, 1, 1, 0}, 2, {0, -1, 1, -1}},
        {"a single floor pixel makes one cell", {2.0F}, {1}, 1, {0}},
        {"no floor pixel: no grid", {1.0F, 2.0F}, {0, 0}, 0, {}},
    };
    for (const Case& c : cases) {
        // These Mat headers wrap the vectors' storage without copying; Mat takes a non-const
        // pointer, hence the const_cast. The vectors outlive the headers within the loop.
        const cv::Mat xs(1, static_cast<int>(c.xs.size()), CV_32FC1, const_cast<float*>(c.xs.data()));
        const cv::Mat ys = cv::Mat::zeros(xs.size(), CV_32FC1);
        const cv::Mat mask(xs.size(), CV_8UC1, const_cast<unsigned char*>(c.mask.data()));
        cv::Mat grid;
        cv::Vec2f offset;
        TrackHeat::buildFloorGrid(xs, ys, mask, 0.3F, grid, offset);
        EXPECT_EQ(grid.cols, c.columns) << c.name;
        for (std::size_t i = 0; i < c.cellOfPixel.size(); ++i) {
            int found = -1;
            for (int k = 0; k < grid.cols; ++k)
                if (grid.at<cv::Vec2f>(0, k)[0] == static_cast<float>(i))
                    found = k;
            // When the next pixel shares the cell it overwrote this one, e.g. 1.0 and 1.1 both in
            // cell 0 leave pixel 1 there, so pixel 0 is not looked for.
            if (c.cellOfPixel[i] >= 0 && i + 1 < c.cellOfPixel.size() && c.cellOfPixel[i] == c.cellOfPixel[i + 1])
                continue; // a later pixel of the same cell overwrites it
            EXPECT_EQ(found, static_cast<int>(c.cellOfPixel[i])) << c.name << " pixel " << i;
        }
    }
    cv::Mat grid;
    cv::Vec2f offset;
    TrackHeat::buildFloorGrid(cv::Mat::zeros(1, 2, CV_32FC1), cv::Mat::zeros(1, 2, CV_32FC1),
                              cv::Mat::ones(1, 2, CV_8UC1), 0.0F, grid, offset);
    EXPECT_TRUE(grid.empty()) << "a cell size of 0";
}

// A floor-grid file without a usable step is refused and rebuilt from the
// point map; an offset of other than two values reads as 0, 0.
TEST_F(TrackHeatTest, FloorGridFileWithoutUsableStepIsRebuilt)
{
    localClock.set("2026-03-05 09:40:00");
    writeRealWorld();
    struct Case {
        const char* nodes;
        bool refused;
        cv::Vec2f offset;
    };
    // A missing, zero or negative step is refused with one tracking error, and the grid is rebuilt
    // from the point map (25 columns, 0.3 m, offset 3.5, 3.0). A step of 0.5 is kept with the
    // file's single 1 x 1 cell, and a three-value offset reads as 0, 0.
    const Case cases[] = {
        {"<offset>1. 2.</offset>\n", true, {3.5F, 3.0F}},
        {"<offset>1. 2.</offset>\n<step>0.</step>\n", true, {3.5F, 3.0F}},
        {"<offset>1. 2.</offset>\n<step>-0.3</step>\n", true, {3.5F, 3.0F}},
        {"<offset>1. 2. 3.</offset>\n<step>0.5</step>\n", false, {0.0F, 0.0F}},
        {"<offset>1. 2.</offset>\n<step>0.5</step>\n", false, {1.0F, 2.0F}},
    };
    for (const Case& c : cases) {
        writeFloorFile(c.nodes);
        heat->trackingErrors.clear();
        auto tracker = makeTracker();
        EXPECT_EQ(heat->trackingErrors.size(), c.refused ? 1U : 0U) << c.nodes;
        EXPECT_EQ(tracker->getFloorOffset(), c.offset) << c.nodes;
        EXPECT_EQ(tracker->getFloorMap().cols, c.refused ? 25 : 1) << c.nodes;
        EXPECT_FLOAT_EQ(tracker->getFloorCellSize(), c.refused ? 0.3F : 0.5F) << c.nodes;
        // Destroying the tracker saves its heat; removing the file makes each case start without a
        // saved map.
        tracker.reset();
        std::filesystem::remove(files().heatMapData);
    }
}

// One move of a heat person: which cell gets the frame period.
TEST_F(TrackHeatTest, MoveAddsHeatToTheFloorCellFromStatusTwoOn)
{
    // A 2 x 2 grid of 1 m cells from (0, 0); cell (0, 1) points nowhere.
    cv::Mat grid(2, 2, CV_32FC2, cv::Scalar(-1, -1));
    // Grid values are (x, y) in the 10 x 10 heat map, so cell (row 0, column 0) points at
    // heatMap.at(4, 3).
    grid.at<cv::Vec2f>(0, 0) = {3, 4};
    grid.at<cv::Vec2f>(1, 1) = {7, 8};
    grid.at<cv::Vec2f>(1, 0) = {50, 50}; // outside the heat map
    struct Case {
        const char* name;
        int status;
        cv::Point2f position;
        bool detected;
        float start;
        cv::Point heated; // (-1, -1): nowhere
        float after;
    };
    // Position (x, y) in metres picks column floor(x) and row floor(y) with 1 m cells and a zero
    // offset. At status 2, (0.5, 0.5) adds dt 0.1 to pixel (3, 4), 0.2 to 0.3. A pixel at -1
    // counts from 0, giving 0.1. Status 1, nowhere or off-map pointers, positions outside the
    // grid, NaN and a missing detection change nothing.
    const Case cases[] = {
        {"status 1 leaves no heat", 1, {0.5F, 0.5F}, true, 0.0F, {-1, -1}, 0.0F},
        {"status 2 heats its cell", 2, {0.5F, 0.5F}, true, 0.2F, {3, 4}, 0.3F},
        {"a cell at -1 restarts from 0", 2, {1.5F, 1.5F}, true, -1.0F, {7, 8}, 0.1F},
        {"a cell pointing nowhere", 4, {1.5F, 0.5F}, true, 0.0F, {-1, -1}, 0.0F},
        {"a cell pointing off the heat map", 4, {0.5F, 1.5F}, true, 0.0F, {-1, -1}, 0.0F},
        {"beyond the grid", 4, {2.5F, 0.5F}, true, 0.0F, {-1, -1}, 0.0F},
        {"before the grid", 4, {-0.1F, 0.5F}, true, 0.0F, {-1, -1}, 0.0F},
        {"not a number", 4, {std::nanf(""), 0.5F}, true, 0.0F, {-1, -1}, 0.0F},
        {"no detection", 4, {0.5F, 0.5F}, false, 0.0F, {-1, -1}, 0.0F},
    };
    for (const Case& c : cases) {
        cv::Mat heatMap(10, 10, CV_32FC1, cv::Scalar(0));
        if (c.heated.x >= 0)
            heatMap.at<float>(c.heated.y, c.heated.x) = c.start;
        const tckCmn::humanPoint point = at(c.position.x, c.position.y);
        PeopleHeat person(at(0.5F, 0.5F), 1);
        // Predict runs before the move, in the same order as the clone test of the area counter.
        person.predict(0.1F);
        person.status = c.status;
        const float before = heatSum(heatMap);
        // Arguments: dt 0.1, the grid, the heat map, 1 m cells, offset (0, 0), and the detection
        // or nullptr.
        person.moveWithHeatCounting(0.1F, grid, heatMap, 1.0F, {0.0F, 0.0F}, c.detected ? &point : nullptr, false, 0);
        if (c.heated.x >= 0)
            EXPECT_NEAR(heatMap.at<float>(c.heated.y, c.heated.x), c.after, 1e-6) << c.name;
        else
            EXPECT_FLOAT_EQ(heatSum(heatMap), before) << c.name;
    }
}

// Heat of a person standing still, kept across a settings refresh and
// across a new tracker reading the file.
TEST_F(TrackHeatTest, StandingPersonHeatsItsCellAndTheHeatSurvivesRefreshAndRestart)
{
    localClock.set("2026-03-05 09:10:00");
    writeRealWorld();
    // About 30 heated frames of 0.1 s give roughly 3 s, hence the 2.5 to 3.1 window.
    heat->current.floorSpace = {{10, 10}, {150, 10}, {150, 110}, {10, 110}};
    auto tracker = makeTracker();
    for (int i = 0; i < 40; ++i)
        frame(*tracker, {floorPoint(0.0F, 0.0F)});
    // Status 2 after more than 1 s of tracking: about 30 of the 40 frames heat.
    const float gathered = heatSum(tracker->getHeatMap());
    EXPECT_GT(gathered, 2.5F);
    EXPECT_LT(gathered, 3.1F);
    EXPECT_EQ(cellsAt(tracker->getHeatMap(), gathered), 1) << "one cell holds all of it";

    tracker->refreshSetting();
    // A settings refresh must keep the gathered heat rather than rebuild an empty map.
    EXPECT_FLOAT_EQ(heatSum(tracker->getHeatMap()), gathered);
    tracker.reset(); // saves
    auto again = makeTracker();
    EXPECT_FLOAT_EQ(heatSum(again->getHeatMap()), gathered);
    // Still within the 09:00 hour, so nothing has been written to the hourly rows.
    EXPECT_TRUE(heat->hourlyRows.empty());
}

// The hour of a map is its own: when it ends, or when a map of another hour
// (or day) is loaded, the map goes to the hourly rows under its own hour.
TEST_F(TrackHeatTest, EndedHourIsWrittenOnceUnderItsOwnHour)
{
    localClock.set("2026-03-05 09:40:00");
    writeRealWorld();
    auto tracker = makeTracker();
    for (int i = 0; i < 30; ++i)
        frame(*tracker, {floorPoint(1.0F, 1.0F)});
    const float gathered = heatSum(tracker->getHeatMap());
    ASSERT_GT(gathered, 0.5F);

    localClock.set("2026-03-05 10:15:00");
    // The first frame past 10:00 writes the 09:00 map, clears the map and moves its hour to 10:00.
    frame(*tracker, {});
    ASSERT_EQ(heat->hourlyRows.size(), 1U);
    EXPECT_EQ(heat->hourlyRows[0].hourStart, localClock.instant("2026-03-05 09:00:00"));
    // The row may hold a little less or more than the earlier sum, within 0.15.
    EXPECT_NEAR(heatSum(heat->hourlyRows[0].map), gathered, 0.15F);
    EXPECT_EQ(heatSum(tracker->getHeatMap()), 0.0F);
    EXPECT_EQ(tracker->getHeatHourStart(), localClock.instant("2026-03-05 10:00:00"));
    frame(*tracker, {});
    // Another frame and a refresh in the same new hour must not write the 09:00 map again.
    tracker->refreshSetting();
    EXPECT_EQ(heat->hourlyRows.size(), 1U) << "no second row for the same hour";
    for (int i = 0; i < 30; ++i)
        frame(*tracker, {floorPoint(1.0F, 1.0F)});
    tracker.reset();

    // The 10-o'clock file read on the next day at 10:20 is not today's map.
    localClock.set("2026-03-06 10:20:00");
    auto nextDay = makeTracker();
    // The file saved at 10:xx on the previous day is written under that day's 10:00, and the next
    // day starts from an empty map.
    ASSERT_EQ(heat->hourlyRows.size(), 2U);
    EXPECT_EQ(heat->hourlyRows[1].hourStart, localClock.instant("2026-03-05 10:00:00"));
    EXPECT_GT(heatSum(heat->hourlyRows[1].map), 0.5F);
    EXPECT_EQ(nextDay->getHeatHourStart(), localClock.instant("2026-03-06 10:00:00"));
    EXPECT_EQ(heatSum(nextDay->getHeatMap()), 0.0F);
}

// The heat file is rewritten at most once per save interval while heat grows.
TEST_F(TrackHeatTest, HeatFileIsSavedOncePerInterval)
{
    localClock.set("2026-03-05 09:00:10");
    writeRealWorld();
    auto tracker = makeTracker();
    tracker->setSaveInterval(std::chrono::seconds(2));
    auto savedHeat = [this] {
        cv::FileStorage storage(files().heatMapData, cv::FileStorage::READ);
        cv::Mat map;
        storage["heatMap"] >> map;
        return heatSum(map);
    };
    std::vector<float> saved;
    for (int i = 0; i < 60; ++i) {
        frame(*tracker, {floorPoint(0.0F, 0.0F)});
        saved.push_back(savedHeat());
    }
    // 6 s of frames: the file changes about every 2 s, not every frame.
    int changes = 0;
    for (std::size_t i = 1; i < saved.size(); ++i)
        changes += saved[i] != saved[i - 1] ? 1 : 0;
    EXPECT_GE(changes, 2);
    EXPECT_LE(changes, 3);
}

// How a deleted person's visit becomes heat rows.
TEST_F(TrackHeatTest, VisitClassificationTable)
{
    struct Case {
        const char* name;
        float zoneDwell, zoneDistance, areaTime;
        int zoneFrames;
        float areaRatio;
        std::vector<HeatEnvironment::HeatRow> rows;
        bool dwellEvent;
    };
    // frameCounted 5 s, floor area 10 m².
    const Case cases[] = {
        {"eight frames write nothing", 6.0F, 0.0F, 0.0F, 8, 1.0F, {}, false},
        {"a second of dwell writes nothing", 1.0F, 3.0F, 0.0F, 20, 1.0F, {}, false},
        {"nine frames and 1.2 s walking by", 1.2F, 2.0F, 0.0F, 9, 1.0F,
         {{1, 0, 1.2F, 0, 0, 0.0F}, {1, 0, 1.2F, 0, 0, 0.0F}}, false},
        {"engaged in the tracking zone only", 6.0F, 0.2F, 0.0F, 60, 1.0F,
         {{0, 1, 6.0F, 0, 0, 0.0F}, {0, 1, 6.0F, 0, 0, 0.0F}}, false},
        {"engaged both", 8.0F, 0.2F, 6.0F, 80, 1.0F, {{0, 1, 8.0F, 0, 1, 6.0F}, {0, 1, 8.0F, 0, 1, 6.0F}}, true},
        {"engaged track, passed by area", 8.0F, 0.2F, 2.0F, 80, 1.0F,
         {{0, 1, 8.0F, 1, 0, 2.0F}, {0, 1, 8.0F, 1, 0, 2.0F}}, true},
        {"a small area ratio makes 2 s engaged", 4.0F, 3.0F, 2.0F, 40, 0.2F,
         {{1, 0, 4.0F, 0, 1, 2.0F}, {1, 0, 4.0F, 0, 1, 2.0F}}, true},
        {"passed by both", 4.0F, 3.0F, 2.0F, 40, 1.0F, {{1, 0, 4.0F, 1, 0, 2.0F}, {1, 0, 4.0F, 1, 0, 2.0F}}, true},
        {"half the floor area in metres passes by", 4.0F, 0.9F, 0.0F, 40, 1.0F, {{0, 0, 4.0F, 0, 0, 0.0F}}, false},
        {"standing briefly: only the first row", 3.0F, 0.2F, 1.0F, 40, 1.0F, {{0, 0, 3.0F, 1, 0, 1.0F}}, true},
    };
    // Rows are judged with frameCounted 5 s and the floor area of 10 passed to recordHeatAction
    // below.
    heat->frameCountedSeconds = 5.0F;
    for (const Case& c : cases) {
        heat->heatRows.clear();
        heat->rows.clear();
        PeopleHeat person(at(0, 0), 42);
        person.PeopleTypeID = 2;
        person.CombineObjectTypeID = 21;
        person.deletable = true;
        person.zoneDwell = c.zoneDwell;
        person.zoneDistance = c.zoneDistance;
        person.zoneFrames = c.zoneFrames;
        person.areaTime = c.areaTime;
        person.areaEntryTime = 1000;
        person.areaExitTime = 1009;
        person.recordHeatAction(*heat, 10.0, c.areaRatio);
        EXPECT_EQ(heat->heatRows, c.rows) << c.name;
        if (c.dwellEvent) {
            ASSERT_EQ(heat->rows.size(), 1U) << c.name;
            // The event carries the person's PeopleTypeID 2, CombineObjectTypeID 21, id 42 and its
            // area entry and exit times 1000 and 1009.
            EXPECT_EQ(heat->rows[0], (testsupport::EventRow{1, 3, 2, 21, 42, 1000, 1009})) << c.name;
        } else {
            EXPECT_TRUE(heat->rows.empty()) << c.name;
        }
    }
    PeopleHeat kept(at(0, 0), 1);
    kept.zoneDwell = 9.0F;
    kept.zoneFrames = 90;
    // The first call's rows are cleared, so only the second call is checked; neither may write
    // while the person is not deletable.
    kept.recordHeatAction(*heat, 10.0, 1.0F);
    heat->heatRows.clear();
    kept.recordHeatAction(*heat, 10.0, 1.0F);
    EXPECT_TRUE(heat->heatRows.empty()) << "a person not deletable writes nothing";
}

// A tracked visitor who leaves: deletion, its rows and its dwell event.
TEST_F(TrackHeatTest, DeletedVisitorWritesItsRows)
{
    localClock.set("2026-03-05 09:10:00");
    writeRealWorld();
    heat->frameCountedSeconds = 2.0F;
    heat->current.areaCountingZone = {{60, 40}, {100, 40}, {100, 80}, {60, 80}};
    auto tracker = makeTracker();
    // A 40 x 40 px zone over a 140 x 100 px floor space gives an area ratio of 1600 / 14000, about
    // 0.114.
    EXPECT_NEAR(tracker->getAreaRatio(), 1600.0 / (140.0 * 100.0), 1e-6);
    EXPECT_GT(tracker->getFloorArea(), 0.0);
    // Walks in from the left border to the zone, stands for 3 s, walks back.
    std::vector<tckCmn::humanPoint> walk;
    // 31 points from -2.8 m to 0.2 m, 0.1 m apart; then 30 frames standing at the last point, the
    // walk back, and 15 empty frames for the deletion.
    for (int i = 0; i <= 30; ++i)
        walk.push_back(floorPoint(-2.8F + 0.1F * static_cast<float>(i), 0.0F));
    for (const auto& p : walk)
        frame(*tracker, {p});
    for (int i = 0; i < 30; ++i)
        frame(*tracker, {walk.back()});
    for (auto it = walk.rbegin(); it != walk.rend(); ++it)
        frame(*tracker, {*it});
    for (int i = 0; i < 15; ++i)
        frame(*tracker, {});
    EXPECT_TRUE(tracker->getPeople().empty());
    ASSERT_EQ(heat->heatRows.size(), 2U);
    EXPECT_EQ(heat->heatRows[0].engagedZone, 1U);
    EXPECT_EQ(heat->heatRows[0].engagedArea, 1U);
    EXPECT_GT(heat->heatRows[0].areaDwell, 2.0F);
    ASSERT_EQ(heat->rows.size(), 1U);
    EXPECT_EQ(heat->rows[0].metricId, 3);
    // The dwell event belongs to the last id the tracker handed out, and spans the 3 s of standing
    // or more.
    EXPECT_EQ(heat->rows[0].peopleId, tracker->getNextPeopleId() - 1);
    EXPECT_GE(heat->rows[0].end - heat->rows[0].start, 3);
}

}
