/*
 * Tests the 2D analyzer: its morphology program, blob extraction, the floor-space mask built from
 * the environment's polygon, and whole runs in which a segmenter learns a fixed textured floor and
 * then must find a bright square on it. The fixture captures console output, writes a file under
 * the project path, and sets a program of one erode and one dilate with a blob minimum of 50
 * pixels. Each whole run builds an analyzer, calls init so it reads the floor space, and feeds
 * empty frames through learn. A further analyzer2d call returns the found points and fills the
 * view image.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "detection/TwoDAnalyzer.h"
#include "params/ParamTable.h"
#include "tests/support/ConsoleFixture.h"
#include "tests/support/TempRoot.h"

using OpCode = sqlDatabase::ParamData::OpCode;

namespace {

// A 160 x 120 textured floor, the same every run, with an optional bright
// square of 20 x 20 pixels at `square` (top-left corner).
cv::Mat scene(std::optional<cv::Point> square = std::nullopt)
{
    cv::Mat image(120, 160, CV_8UC3);
    // Seed 7 gives the same texture every call, so the learnt floor matches every later frame.
    cv::RNG random(7);
    random.fill(image, cv::RNG::UNIFORM, cv::Scalar::all(60), cv::Scalar::all(140));
    cv::GaussianBlur(image, image, cv::Size(5, 5), 0);
    if (square)
        cv::rectangle(image, cv::Rect(*square, cv::Size(20, 20)), cv::Scalar(250, 240, 230), cv::FILLED);
    return image;
}

class TwoDAnalyzerTest : public testsupport::ConsoleFixture {
protected:
    void SetUp() override
    {
        ConsoleFixture::SetUp();
        root.writeFile("/home/pi/projects/Ombrevale/.keep", "");
        // Erode once, then dilate once: a lone pixel vanishes while larger shapes come back whole,
        // as the "erode then dilate" case below shows.
        params.getMultiLayer().getBackgroundMorph() = {{'e', 1}, {'d', 1}};
        // Blobs must be larger than 50 pixels; the 20 x 20 square has 400.
        params.getMultiLayer().getBackgroundBlobMinSize() = 50;
    }

    // Frames of the empty floor, so the segmenter learns it.
    void learn(TwoDAnalyzer& analyzer, int frames = 40)
    {
        const cv::Mat floor = scene();
        for (int i = 0; i < frames; ++i)
            analyzer.analyzer2d(floor);
    }

    testsupport::TempRoot root;
    sqlDatabase::ParamTable params{nullptr};
};

}

// The mask starts with 81 + 1 = 82 set pixels. A lower-case step with count 1 is a 3 x 3 step, so
// erode leaves 7 x 7 = 49 and drops the lone pixel. Dilate gives 11 x 11 + 3 x 3 = 130. An
// upper-case step with count 2 is one 5 x 5 pass: 25 after erode, 13 x 13 + 5 x 5 = 194 after
// dilate. Steps with a count below 1 or an unknown code leave the mask alone and warn once each.
TEST_F(TwoDAnalyzerTest, MorphologyProgramRunsEachEntryOnceInOrder)
{
    // A 9 x 9 square and a lone pixel.
    cv::Mat mask = cv::Mat::zeros(40, 40, CV_8UC1);
    mask(cv::Rect(10, 10, 9, 9)).setTo(255);
    mask.at<unsigned char>(35, 35) = 255;
    struct Case {
        const char* name;
        TwoDAnalyzer::OpCodeList program;
        int foreground;
        int warnings;
    };
    const Case cases[] = {
        {"empty program", {}, 82, 0},
        {"erode 1: 3 x 3 square", {{'e', 1}}, 49, 0},
        {"Erode 2: 5 x 5 square, one pass", {{'E', 2}}, 25, 0},
        {"dilate 1", {{'d', 1}}, 121 + 9, 0},
        {"Dilate 2", {{'D', 2}}, 169 + 25, 0},
        {"erode then dilate", {{'e', 1}, {'d', 1}}, 81, 0},
        {"count 0 and an unknown code are skipped", {{'d', 0}, {'x', 3}, {'e', 1}}, 49, 2},
        {"negative count", {{'e', -1}}, 82, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat work = mask.clone();
        takeConsole();
        TwoDAnalyzer::runMorphology(work, c.program);
        EXPECT_EQ(c.foreground, cv::countNonZero(work));
        const std::string text = takeConsole();
        int warnings = 0;
        // Each search restarts one character after the last hit, so every warning is counted once.
        for (std::size_t at = text.find("analyzer2d: Warning!"); at != std::string::npos;
             at = text.find("analyzer2d: Warning!", at + 1))
            ++warnings;
        EXPECT_EQ(c.warnings, warnings) << text;
    }
    TwoDAnalyzer::OpCodeList unknown{{'x', 3}};
    cv::Mat work = mask.clone();
    TwoDAnalyzer::runMorphology(work, unknown);
    EXPECT_NE(std::string::npos, takeConsole().find("analyzer2d: Warning! Unknown morphology operation opcode"));
    TwoDAnalyzer::OpCodeList zero{{'d', 0}};
    TwoDAnalyzer::runMorphology(work, zero);
    EXPECT_NE(std::string::npos,
              takeConsole().find("analyzer2d: Warning! Requesting morphology operation with less than 1 iteration"));
}

// The 10 x 5 rectangle has area 50, and the minimum is exclusive, so at 50 only the 17 x 3 one
// counts. Its centroid is x (40 + 56) / 2 = 48, y (10 + 12) / 2 = 11.
TEST_F(TwoDAnalyzerTest, BlobsLargerThanTheMinimumAtTheirTruncatedCentroid)
{
    cv::Mat mask = cv::Mat::zeros(120, 160, CV_8UC1);
    mask(cv::Rect(10, 10, 10, 5)).setTo(255);   // area 50
    mask(cv::Rect(40, 10, 17, 3)).setTo(255);   // area 51
    // An L of three pixels: centroid (12.67, 40.67).
    mask.at<unsigned char>(41, 12) = 255;
    mask.at<unsigned char>(41, 13) = 255;
    mask.at<unsigned char>(40, 13) = 255;

    const auto atFifty = TwoDAnalyzer::findBlobs(mask, 50);
    ASSERT_EQ(1U, atFifty.size()) << "an area equal to the minimum is not a blob";
    EXPECT_EQ(cv::Point(48, 11), atFifty[0].pixel);

    const auto all = TwoDAnalyzer::findBlobs(mask, 0);
    ASSERT_EQ(3U, all.size());
    // The 10 x 5 rectangle and the 17 x 3 one both start on row 10, and the one at x 10 is met
    // first.
    EXPECT_EQ(cv::Point(14, 12), all[0].pixel);  // (14.5, 12): label order is scan order
    EXPECT_EQ(cv::Point(48, 11), all[1].pixel);
    EXPECT_EQ(cv::Point(12, 40), all[2].pixel) << "truncated, not rounded";
    for (const auto& point : all) {
        // findBlobs fills only the pixel; the 3D fields start as NaN and the class fields as zero
        // and false.
        EXPECT_TRUE(std::isnan(point.position.x) && std::isnan(point.position.y) && std::isnan(point.height));
        EXPECT_EQ(0, point.classValue);
        EXPECT_FALSE(point.classified);
    }
    EXPECT_TRUE(TwoDAnalyzer::findBlobs(cv::Mat::zeros(120, 160, CV_8UC1), 0).empty());
}

// The mask is kept at half size, 80 x 60, and holds 1 outside the floor space and 0 inside it. It
// is all ones before init, and all zeros when the polygon has fewer than 3 points. The triangle
// (0,0), (80,0), (0,60) shrinks to (0,0), (40,0), (0,30) at half size. That covers 40 * 30 / 2 =
// 600 pixels, which leaves about 4200 outside; the 60 allows for pixels on the edge.
TEST_F(TwoDAnalyzerTest, FloorSpaceMaskForms)
{
    TwoDAnalyzer analyzer(params, "MultiLayerBGS.xml");
    EXPECT_EQ(cv::Size(80, 60), analyzer.getFloorSpaceMask().size());
    EXPECT_EQ(80 * 60, cv::countNonZero(analyzer.getFloorSpaceMask())) << "all ones before init";

    auto& floorSpace = params.getEnvironment().getFloorSpace();
    floorSpace = {{0, 0}, {159, 119}};
    analyzer.init();
    EXPECT_EQ(cv::Size(80, 60), analyzer.getFloorSpaceMask().size());
    EXPECT_EQ(0, cv::countNonZero(analyzer.getFloorSpaceMask())) << "fewer than 3 points: the whole image";

    floorSpace = {{0, 0}, {80, 0}, {0, 60}};
    analyzer.init();
    const cv::Mat& mask = analyzer.getFloorSpaceMask();
    EXPECT_EQ(0, mask.at<unsigned char>(5, 5)) << "inside the triangle";
    EXPECT_EQ(1, mask.at<unsigned char>(50, 70)) << "outside";
    const int outside = cv::countNonZero(mask);
    EXPECT_NEAR(80 * 60 - 40 * 30 / 2, outside, 60);
}

// The triangle's corners are (0,0), (159,0) and (0,119). A square at (20,20) has its centre
// (30,30) inside. One at (120,90) has its centre (130,100) outside, since 130/159 + 100/119 > 1.
TEST_F(TwoDAnalyzerTest, MovingSquareIsFoundOnlyInsideTheFloorSpace)
{
    struct Case {
        const char* name;
        std::vector<cv::Point> floorSpace;
        cv::Point square;
        bool found;
    };
    const Case cases[] = {
        {"two points: whole image", {{10, 10}, {150, 110}}, {100, 70}, true},
        {"inside a triangle", {{0, 0}, {159, 0}, {0, 119}}, {20, 20}, true},
        {"outside the triangle", {{0, 0}, {159, 0}, {0, 119}}, {120, 90}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        params.getEnvironment().getFloorSpace() = c.floorSpace;
        TwoDAnalyzer analyzer(params, "MultiLayerBGS.xml");
        analyzer.init();
        learn(analyzer);
        const auto* found = analyzer.analyzer2d(scene(c.square));
        ASSERT_NE(nullptr, found);
        ASSERT_EQ(c.found ? 1U : 0U, found->size());
        if (c.found) {
            // The blob's pixel is the centroid, so it lies near the square's centre, 10 px in from
            // its corner.
            EXPECT_NEAR(c.square.x + 10, (*found)[0].pixel.x, 3);
            EXPECT_NEAR(c.square.y + 10, (*found)[0].pixel.y, 3);
        }
        EXPECT_EQ(cv::Size(160, 120), analyzer.getViewImage().size());
        EXPECT_EQ(CV_8UC3, analyzer.getViewImage().type());
        // The view is black unless something was found.
        EXPECT_EQ(c.found, cv::countNonZero(analyzer.getViewImage().reshape(1)) > 0);
    }
}

TEST_F(TwoDAnalyzerTest, LearntBackgroundSurvivesInit)
{
    TwoDAnalyzer analyzer(params, "MultiLayerBGS.xml");
    // Before init there is no segmenter, and analyzer2d returns an empty list rather than null.
    EXPECT_FALSE(analyzer.isSegmenterCreated());
    EXPECT_TRUE(analyzer.analyzer2d(scene(cv::Point(60, 50)))->empty()) << "no segmenter before init";
    analyzer.init();
    const auto* segmenter = analyzer.getSegmenter();
    learn(analyzer);
    params.getEnvironment().getFloorSpace() = {{0, 0}, {159, 0}, {159, 119}, {0, 119}};
    analyzer.init();
    // A second init keeps the same segmenter and its learnt model.
    EXPECT_EQ(segmenter, analyzer.getSegmenter());
    // The floor is known: the square alone is foreground. A new model sees
    // the whole first frame as foreground.
    const auto* kept = analyzer.analyzer2d(scene(cv::Point(60, 50)));
    ASSERT_EQ(1U, kept->size());
    EXPECT_NEAR(70, (*kept)[0].pixel.x, 2);
    EXPECT_NEAR(60, (*kept)[0].pixel.y, 2);
    // The view stays small, 3 * 1500 values, against the square's 400 pixels. The fresh analyzer
    // below goes past 3 * 15000 of the 3 * 19200 values.
    EXPECT_GT(3 * 1500, cv::countNonZero(analyzer.getViewImage().reshape(1)));

    TwoDAnalyzer fresh(params, "MultiLayerBGS.xml");
    fresh.init();
    fresh.analyzer2d(scene(cv::Point(60, 50)));
    EXPECT_LT(3 * 15000, cv::countNonZero(fresh.getViewImage().reshape(1)));
}

TEST_F(TwoDAnalyzerTest, OtherWorkingSizesAndBadInput)
{
    // The floor space is given in 160 x 120 coordinates and scales with the input.
    params.getEnvironment().getFloorSpace() = {{0, 0}, {159, 0}, {0, 119}};
    TwoDAnalyzer analyzer(params, "MultiLayerBGS.xml");
    analyzer.init();
    EXPECT_TRUE(analyzer.analyzer2d(cv::Mat())->empty());
    // 320 x 240: the floor space scales with the image.
    cv::Mat floor;
    cv::resize(scene(), floor, cv::Size(320, 240));
    for (int i = 0; i < 40; ++i)
        analyzer.analyzer2d(floor);
    for (const auto& [square, found] : {std::pair{cv::Point(40, 40), true}, std::pair{cv::Point(240, 180), false}}) {
        cv::Mat moved;
        // The square is drawn at half its coordinates and scaled up, so (240,180) lands outside
        // the triangle and (40,40) inside.
        cv::resize(scene(cv::Point(square.x / 2, square.y / 2)), moved, cv::Size(320, 240));
        EXPECT_EQ(found ? 1U : 0U, analyzer.analyzer2d(moved)->size()) << square;
        EXPECT_EQ(cv::Size(320, 240), analyzer.getViewImage().size());
        analyzer.analyzer2d(floor);
    }
    // An odd size keeps the view at the input's size.
    cv::Mat odd;
    cv::resize(scene(), odd, cv::Size(161, 121));
    analyzer.analyzer2d(odd);
    EXPECT_EQ(cv::Size(161, 121), analyzer.getViewImage().size());
}
