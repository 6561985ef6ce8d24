/*
 * Exercises FloorAnalyzer's floor-space statistics. The tests cover the order of its validation
 * messages, how a single floor point is counted against the nearer in or out line by distance
 * class, and the noise area that needs at least two contours. A fixture runs whole passes over
 * synthetic scenes whose top share of rows is raised. It then reads back the JSON log the analyzer
 * appends to, with one entry per analyzer and a "Try" record per failed pass.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "detection/FloorAnalyzer.h"
#include "tests/support/DetectionSettings.h"
#include "tests/support/FlatPointImage.h"
#include "tests/support/TempRoot.h"

namespace {

using Floor = FloorAnalyzer::FloorSpace;

// Builds a floor space with only the existed count and the class-0 line counts set, which are the
// inputs the validation cases vary.
Floor withCounts(unsigned int existed, int in0, int out0)
{
    Floor floor;
    floor.existedCount = existed;
    floor.inCounts[0] = in0;
    floor.outCounts[0] = out0;
    return floor;
}

TEST(FloorAnalyzerTest, ValidationTestsRunInOrder)
{
    struct Case {
        unsigned int area;
        unsigned int existed;
        int in0;
        int out0;
        const char* message;
    };
    // The cases show the first failing check decides the message. Area 1000 needs at least 400
    // existed points, so 399 fails. Out-class counts need at least 10, so 9 fails. An in count of
    // 200 against an out count of 10 fails the last ratio while 100 against 10 passes.
    const Case cases[] = {
        {1000, 399, 100, 100, "tz to count ratio not enough\n"},
        {1000, 400, 100, 100, ""},
        {0, 9, 100, 100, "existed count not enough\n"},  // no area: the ratio test cannot fail
        {1000, 500, 12, 9, "floor count not enough\n"},
        {1000, 500, 100, 9, "floor count not enough\n"},
        {1000, 500, 100, 10, ""},
        {1000, 500, 200, 10, "ratio not enough\n"},
    };
    for (const auto& c : cases) {
        const Floor floor = withCounts(c.existed, c.in0, c.out0);
        nlohmann::json entry = {{"Time", 3}};
        EXPECT_EQ(c.message, floor.validationMessage(c.area)) << c.existed << " " << c.in0 << " " << c.out0;
        // Validation succeeds exactly when the message is empty, and only a failure adds a "Try"
        // record to the entry.
        EXPECT_EQ(std::string(c.message).empty(), floor.validateFloorSpace(c.area, entry));
        EXPECT_EQ(std::string(c.message).empty(), !entry.contains("Try"));
    }
}

TEST(FloorAnalyzerTest, AFloorPointCountsForTheNearerLineInFrontOfIt)
{
    // Positive side of the in line (left to right at y = 0): y > 0; of the
    // out lines drawn right to left: y below them.
    const std::vector<cv::Point2f> in{{-5, 0}, {5, 0}};
    struct Case {
        cv::Point2f point;
        float outY;
        int inClass;   // -1: not counted for the in line
        int outClass;  // -1: not counted for the out line
    };
    const Case cases[] = {
        {{0, 0.3F}, 0.5F, 0, -1},  // 0.3 from in, 0.2 from out: the in line wins at the same class
        {{0, 0.5F}, 0.8F, -1, 0},  // 0.5 from in, 0.3 from out
        {{0, 0.9F}, 0.5F, 2, -1},  // behind the out line, 0.9 from in: class 3
        {{0, -0.3F}, 5.0F, -1, -1}, // behind the in line, 5.3 from out: no class
    };
    for (const auto& c : cases) {
        Floor floor;
        // One point is one region pixel, so each case yields one existed point and at most one
        // class count per line.
        floor.regions.push_back(cv::Mat(1, 1, CV_32FC3, cv::Scalar(c.point.x, c.point.y, 2.9)));
        floor.calculateFloorSpace(in, {{5, c.outY}, {-5, c.outY}});
        EXPECT_EQ(1U, floor.existedCount);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(k == c.inClass ? 1 : 0, floor.inCounts[k]) << c.point << " class " << k;
            EXPECT_EQ(k == c.outClass ? 1 : 0, floor.outCounts[k]) << c.point << " class " << k;
        }
    }
}

TEST(FloorAnalyzerTest, NoiseAreaNeedsTwoContours)
{
    cv::Mat mask = cv::Mat::zeros(60, 60, CV_8UC1);
    // The contour runs through the outer pixel centres, so a 7 x 7 block encloses 6 x 6.
    mask(cv::Rect(5, 5, 7, 7)).setTo(1);  // contour area 6 x 6 = 36
    EXPECT_EQ(0U, FloorAnalyzer::noiseArea(mask));
    mask(cv::Rect(30, 30, 5, 6)).setTo(1);  // 4 x 5 = 20
    // With a second contour both areas count: 36 + 20 = 56.
    EXPECT_EQ(56U, FloorAnalyzer::noiseArea(mask));
}

class FloorAnalyzerRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings.environment.getCeilingHeight() = 3.0F;
        settings.environment.getInLine3D() = {{-1.6F, 0.0F}, {1.6F, 0.0F}};
        settings.environment.getOutLine3D() = {{1.6F, 0.2F}, {-1.6F, 0.2F}};
        // The floor space covers the whole 160 x 120 grid.
        settings.scaled.floorSpace = {{0, 0}, {159, 0}, {159, 119}, {0, 119}};
        std::filesystem::create_directories(root.file("/home/pi/projects/Ombrevale"));
    }
    cv::Mat scene(float raisedShare) const
    {
        cv::Mat heights(120, 160, CV_32F, cv::Scalar(0.0F));
        // The top rows, raisedShare of the 120, are lifted 1.2 above the floor. At 0.8 that is 96
        // rows, hiding most floor points.
        heights(cv::Rect(0, 0, 160, static_cast<int>(120 * raisedShare))).setTo(1.2F);
        return testsupport::flatPointImage(heights, 3.0F, 0.02F);
    }

    testsupport::TempRoot root;
    testsupport::DetectionSettings settings;
    std::string logPath = root.file("/home/pi/projects/Ombrevale/floorSpace.txt");
};

TEST_F(FloorAnalyzerRunTest, FailedPassesAreCountedAndRecorded)
{
    {
        FloorAnalyzer analyzer(settings.params(), nullptr, logPath, 7);
        analyzer.init();
        for (int pass = 0; pass < 3; ++pass)
            ASSERT_TRUE(analyzer.gatherFloorSpace(scene(0.0F)));
        // Most of the floor hidden: too few floor points for the zone.
        for (int pass = 0; pass < 2; ++pass)
            ASSERT_TRUE(analyzer.gatherFloorSpace(scene(0.8F)));
        // After five passes the next call returns false. Two of those passes, the raised scenes,
        // failed.
        EXPECT_FALSE(analyzer.gatherFloorSpace(scene(0.0F)));
        EXPECT_EQ(2U, analyzer.getFailedPasses());
    }
    // The log is read only after the analyzer's scope has ended.
    const nlohmann::json log = nlohmann::json::parse(root.readFile("/home/pi/projects/Ombrevale/floorSpace.txt"));
    ASSERT_EQ(1U, log.size());
    EXPECT_EQ(7, log[0]["Time"]);
    EXPECT_EQ(2U, log[0]["Error"].get<unsigned int>());
    ASSERT_EQ(2U, log[0]["Try"].size());
    EXPECT_EQ("tz to count ratio not enough\n", log[0]["Try"][0]["ErrorMsg"]);
    // The zone area is the floor polygon's area, 159 x 119 = 18921, not the pixel count of 160 x
    // 120.
    EXPECT_EQ(159U * 119U, log[0]["Try"][0]["TrackZoneArea"].get<unsigned int>());
    // "In" holds one count per distance class, three in all.
    EXPECT_EQ(3U, log[0]["Try"][0]["In"].size());

    // Five good passes: no "Try" at all.
    {
        FloorAnalyzer analyzer(settings.params(), nullptr, logPath, 8);
        analyzer.init();
        while (analyzer.gatherFloorSpace(scene(0.0F))) {
        }
    }
    const nlohmann::json second = nlohmann::json::parse(root.readFile("/home/pi/projects/Ombrevale/floorSpace.txt"));
    // The second analyzer appends an entry with Time 8 after the first.
    ASSERT_EQ(2U, second.size());
    EXPECT_EQ(0, second[1]["Error"]);
    EXPECT_FALSE(second[1].contains("Try"));
}

}
