/*
 * Tests the live-view renderer Drawing on the parameter set of a CountingBench. The fixture sets a
 * 320 × 240 working image and in/out lines in parameter coordinates. Each test changes parameters,
 * calls init() so the renderer recomputes its derived lists, then draws grey frames through
 * process and probes pixels at computed positions. Drawing keeps state between frames, such as
 * crossing-burst counts, per-zone counts and flash timers, so several tests draw frames in
 * sequence and compare that state. Free-standing tests cover static helpers directly: point
 * geometry, Gaussian curve smoothing, the overlay-mode table, and label and box formatting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "counting/MarkerDetectorInterface.h"
#include "params/ParamTable.h"
#include "params/ZoneParam.h"
#include "storage/BasicTable.h"
#include "tests/support/CountingBench.h"
#include "tests/support/TempRoot.h"
#include "tracking/EventTriggerClassInterface.h"
#include "tracking/MultiClassEventCounterInterface.h"
#include "tracking/People3d.h"
#include "web/Drawing.h"

namespace {

using Frame = LiveViewOverlayInterface::Frame;
using People = std::vector<std::shared_ptr<tckCmn::People>>;

// Colours are in OpenCV's BGR order: the frame fill, and the colours the in and out lines are
// expected to take on the drawn image.
const cv::Vec3b background(90, 90, 90);
const cv::Vec3b inGreen(49, 202, 49);
const cv::Vec3b outBlue(222, 128, 13);

// A marker detector that reports a fixed result.
class FixedMarkerDetector : public MarkerDetectorInterface {
public:
    void reset() override {}
    void detect(const cv::Mat&, const Rectifier*) override {}
    cv::Mat getMarkedFrame() override { return {}; }
    void setPause(bool) override {}
    // Returns whatever the test stored in result; the other overrides do nothing, so only the
    // stored result affects drawing.
    Result getResult() override { return result; }
    Result result;
};

// The renderer on a live parameter set with a 320 x 240 working image
// (scale 2), an in line across the middle (y 120) and an out line below it
// (y 160), drawn from left to right.
class DrawingTest : public ::testing::Test {
protected:
    DrawingTest()
    {
        // 76800 = 320 × 240. refreshScaled runs last so the scaled settings see both the area and
        // the lines.
        bench.params.getCamera().getMaxArea() = 76800;
        environment().getInLine() = {{20, 60}, {140, 60}};
        environment().getOutLine() = {{20, 80}, {140, 80}};
        bench.refreshScaled();
    }

    sqlDatabase::ParamTableElement::EnvironmentParam& environment() { return bench.params.getEnvironment(); }
    sqlDatabase::ParamTableElement::DisplayControlParam& display() { return bench.params.getDisplayControl(); }

    // Zone rows named by their texts, each with lines and, where asked, a queue-head zone.
    void useZoneRows(const std::vector<std::pair<std::string, bool>>& rows)
    {
        // Multi-line counting makes the renderer take its lines from these rows instead of the
        // environment's single pair, which is why InitDerivesStyleListsAndTables finds no
        // single-zone segments afterwards.
        environment().getMultipleLineCounting() = true;
        std::vector<std::shared_ptr<sqlDatabase::ParamTableElement::ZoneParam>> zones;
        for (const auto& [name, headZone] : rows) {
            auto row = std::make_shared<sqlDatabase::ParamTableElement::ZoneParam>();
            // The zone's text is stored as its camera id; ZoneIdsAreRangeChecked relies on a
            // non-numeric text such as "abc".
            row->getCameraId() = name;
            row->getInLine() = {{20, 40}, {140, 40}};
            row->getOutLine() = {{20, 100}, {140, 100}};
            row->getQueueCounterZone() = {{10, 10}, {150, 10}, {150, 110}, {10, 110}};
            if (headZone)
                row->getQueueHeadZone() = {{60, 20}, {100, 20}, {100, 50}, {60, 50}};
            zones.push_back(row);
        }
        // The rows reach the renderer only through the scaled settings, so callers must still run
        // drawing.init() before drawing.
        bench.params.getScaledSetting().refresh(zones);
    }

    Frame frame(const People* people = nullptr)
    {
        Frame f;
        // Both images use the scaled working size and the background grey, so any pixel that
        // differs from background was drawn.
        f.image = cv::Mat(bench.params.getScaledSetting().getSize(), CV_8UC3, cv::Scalar(90, 90, 90));
        f.secondImage = f.image.clone();
        f.period = 0.1F;
        f.timeText = "Mon Dec 14 10:00:00 2026";
        f.persons = people;
        // The frame's style is copied from the display parameters so that it matches what init
        // read.
        f.liveviewSmooth = display().getLiveviewSmooth();
        return f;
    }

    cv::Mat draw(const Frame& f)
    {
        cv::Mat live;
        cv::Mat second;
        // The second output is discarded; tests that need it call process themselves.
        drawing.process(f, live, second);
        return live;
    }

    // A walker of n points ending at `last`, coloured red.
    static std::shared_ptr<tckPpl::People3d> walker(int n, cv::Point last)
    {
        std::vector<cv::Point> path;
        // Points are 4 pixels apart and run left to right, so `last` is the newest point and the
        // trail lies level to its left.
        for (int i = n - 1; i >= 0; --i)
            path.emplace_back(last.x - 4 * i, last.y);
        auto person = testsupport::CountingBench::person(path);
        person->color = {0, 0, 255};
        return person;
    }

    testsupport::CountingBench bench;
    // Members are built in declaration order, so bench and its parameters exist before Drawing is
    // constructed from bench.params.
    Drawing drawing{bench.params};
};

}

TEST(DrawingGeometryTest, CalculatePointAndFootPoint)
{
    struct Case {
        float angle, r;
        cv::Point p, expected;
    };
    const double pi = 3.14159265358979323846;
    // The cases show that image y points down: the result is p + r · (cos a, -sin a). For example,
    // angle π/2 with r 10 from (5,20) gives (5,10).
    for (const Case& c : std::vector<Case>{{0.0F, 10.0F, {5, 5}, {15, 5}},
                                           {static_cast<float>(pi / 2), 10.0F, {5, 20}, {5, 10}},
                                           {static_cast<float>(pi), 3.0F, {5, 5}, {2, 5}},
                                           {static_cast<float>(-pi / 2), 4.0F, {0, 0}, {0, 4}}})
        EXPECT_EQ(c.expected, Drawing::calculatePoint(c.angle, c.r, c.p)) << c.angle;

    testsupport::CountingBench bench;
    bench.params.getCamera().getMaxArea() = 76800;
    bench.refreshScaled();
    bench.params.getEnvironment().getCeilingHeight() = 3.0F;
    Drawing drawing(bench.params);
    const cv::Point centre(159, 119);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Foot {
        cv::Point p;
        float height;
        cv::Point expected;
    };
    // Points move toward centre (159,119), consistent with the factor (ceiling - height) /
    // ceiling. (309,219) at 1.5 m under 3 m is (150,100) from the centre; halved to (75,50), it
    // gives (234,169). Height 0 or NaN leaves the point where it is.
    for (const Foot& c : std::vector<Foot>{{{300, 200}, 0.0F, {300, 200}},
                                           {centre, 1.7F, centre},
                                           {{309, 219}, 1.5F, {234, 169}},
                                           {{9, 19}, 1.5F, {84, 69}},
                                           {{300, 200}, nan, {300, 200}}})
        EXPECT_EQ(c.expected, drawing.toFootPoint(c.p, c.height)) << c.p << " at " << c.height;
    bench.params.getEnvironment().getCeilingHeight() = 0.0F;
    EXPECT_EQ(cv::Point(300, 200), drawing.toFootPoint({300, 200}, 1.5F)) << "no ceiling height, no move";
}

TEST_F(DrawingTest, ArrowsLieOnTheLeftHandNormalOfEachSegment)
{
    drawing.init();
    const int offset = drawing.getArrowOffset();
    // The arrow offset is a sixteenth of the 240-pixel image height, which is 15.
    ASSERT_EQ(240 / 16, offset);
    struct Case {
        std::vector<cv::Point> line;
        cv::Point anchor, base;
    };
    // The arrow base sits offset pixels from the midpoint on the left-hand normal of the drawing
    // direction in image coordinates. A line drawn rightward gets a base above it, leftward below,
    // downward to its right, and upward to its left.
    for (const Case& c : std::vector<Case>{{{{40, 100}, {200, 100}}, {120, 100}, {120, 100 - offset}},
                                           {{{200, 100}, {40, 100}}, {120, 100}, {120, 100 + offset}},
                                           {{{100, 40}, {100, 200}}, {100, 120}, {100 + offset, 120}},
                                           {{{100, 200}, {100, 40}}, {100, 120}, {100 - offset, 120}}}) {
        Drawing::LineList segments;
        drawing.readLine(c.line, segments, cv::Scalar(49, 202, 49));
        ASSERT_EQ(1U, segments.size());
        EXPECT_EQ(c.anchor, segments[0].anchor);
        EXPECT_EQ(c.base, segments[0].arrowBase) << c.line[0] << " to " << c.line[1];
        // Both arrowheads point away from the line: their tips lie beyond the base.
        const cv::Point outward = c.base - c.anchor;
        for (const auto& head : segments[0].arrowheads)
            EXPECT_GT((head[2] - c.base).dot(outward), 0);
    }
    Drawing::LineList segments;
    drawing.readLine({{10, 10}}, segments, cv::Scalar());
    EXPECT_TRUE(segments.empty()) << "a single point is no line";
    // Three points make two segments. The reference box moves the second segment's anchor to its
    // centre: the box 0..20 × 0..40 centres at (10,20).
    drawing.readLine({{10, 10}, {50, 10}, {50, 60}}, segments, cv::Scalar(), {{0, 0}, {20, 0}, {20, 40}, {0, 40}});
    ASSERT_EQ(2U, segments.size());
    EXPECT_EQ(cv::Point(10, 20), segments[1].anchor) << "the reference box's centre";
}

TEST(TextPropertyTest, TextBoxFollowsTheOrigin)
{
    struct Case {
        int origin;
        bool bottomLeft;
        bool above;
    };
    // The box lies above its origin (y = -height) only when origin is 0 with bottomLeft, or 1
    // without. The fourth constructor argument, 5, is added on each side, so width and height both
    // grow by 10.
    for (const Case& c : std::vector<Case>{{0, false, false}, {0, true, true}, {1, false, true}, {1, true, false}}) {
        const TextProperty text(cv::FONT_HERSHEY_SIMPLEX, 0.5, 1, 5, {}, {}, c.origin, c.bottomLeft, false);
        int baseline = 0;
        const cv::Size size = cv::getTextSize("w: 12sec", cv::FONT_HERSHEY_SIMPLEX, 0.5, 1, &baseline);
        const cv::Rect box = text.getTextBox("w: 12sec");
        EXPECT_EQ(size.width + 10, box.width);
        EXPECT_EQ(size.height + baseline + 10, box.height);
        EXPECT_EQ(c.above ? -box.height : 0, box.y) << c.origin << c.bottomLeft;
    }
}

TEST(DrawingTrailTest, GaussianDerivativesAndCurveSmoothing)
{
    std::vector<double> g, dg, d2g;
    // A 3-tap kernel at sigma 0.2: normalised, symmetric, with an odd first derivative that is
    // zero at the centre.
    Drawing::getGaussianDerivs(0.2, 3, g, dg, d2g);
    ASSERT_EQ(3U, g.size());
    EXPECT_NEAR(1.0, g[0] + g[1] + g[2], 1e-12);
    EXPECT_DOUBLE_EQ(g[0], g[2]);
    EXPECT_DOUBLE_EQ(-dg[0], dg[2]) << "first derivative is odd";
    EXPECT_DOUBLE_EQ(0.0, dg[1]);
    EXPECT_DOUBLE_EQ(-g[1] / 0.04, d2g[1]) << "(0 - sigma^2) / sigma^4 at the centre";

    // With sigma 0.2 the smoothed trail stays within a pixel of the path.
    const std::vector<double> xs{10, 14, 19, 25, 30, 31, 29, 40};
    std::vector<double> gx, dx, d2x;
    // The last argument false gives closed-curve handling here; the smoothed curve keeps the
    // input's length.
    Drawing::getdXcurve(xs, 0.2, gx, dx, d2x, g, dg, d2g, false);
    ASSERT_EQ(xs.size(), gx.size());
    for (std::size_t i = 0; i < xs.size(); ++i)
        EXPECT_LE(std::abs(static_cast<int>(gx[i]) - xs[i]), 1.0) << i;

    // A kernel that picks the left neighbour: the first sample of a closed
    // curve takes the last one, of an open curve its mirror image.
    const std::vector<double> left{0, 0, 1};
    const std::vector<double> zero{0, 0, 0};
    double a = 0, b = 0, c = 0;
    // Index -1 wraps to the last sample, 40, for a closed curve, and mirrors to index 1, 14, for
    // an open one.
    Drawing::getdX(xs, 0, 0.2, a, b, c, left, zero, zero, false);
    EXPECT_EQ(40.0, a);
    Drawing::getdX(xs, 0, 0.2, a, b, c, left, zero, zero, true);
    EXPECT_EQ(14.0, a);
    // Kernels longer than the curve and curves of 0 or 1 point stay inside.
    std::vector<double> wide, wideD1, wideD2;
    // A 9-tap kernel at sigma 2 is wider than every test curve, so the edge handling must keep all
    // indices inside the curve.
    Drawing::getGaussianDerivs(2.0, 9, wide, wideD1, wideD2);
    for (const std::vector<double>& curve : {std::vector<double>{}, std::vector<double>{7}, std::vector<double>{1, 2}})
        for (const bool open : {true, false}) {
            // gx, dx and d2x are reused from above; each call must resize them to the curve's
            // length, which the size assertion checks.
            Drawing::getdXcurve(curve, 2.0, gx, dx, d2x, wide, wideD1, wideD2, open);
            ASSERT_EQ(curve.size(), gx.size());
            for (std::size_t i = 0; i < curve.size(); ++i) {
                EXPECT_GE(gx[i], 0.99 * curve.front());
                EXPECT_LE(gx[i], 1.01 * curve.back());
            }
        }
}

TEST(DrawingModeTest, OverlayModeTable)
{
    struct Case {
        int detection, queue, expected;
    };
    // The third argument is the fallback: detection 7 or -1 matches no row and gives 42. Within
    // detection 0, the queue value picks the mode, and queue values 0 and 4 both give 5.
    for (const Case& c : std::vector<Case>{{0, 1, 0}, {0, 3, 1}, {0, 2, 2}, {0, 0, 5}, {0, 4, 5}, {1, 3, 3},
                                           {2, 0, 4}, {3, 2, 6}, {7, 1, 42}, {-1, 0, 42}})
        EXPECT_EQ(c.expected, Drawing::overlayModeFor(c.detection, c.queue, 42)) << c.detection << "/" << c.queue;
}

TEST_F(DrawingTest, InitDerivesStyleListsAndTables)
{
    display().getPrivacyMode() = 2;
    drawing.init();
    // Privacy mode 2 is read as 0 while the plain style is active, and kept once liveviewSmooth is
    // set.
    EXPECT_EQ(0, drawing.getPrivacyMode()) << "no privacy mode without the smooth style";
    EXPECT_EQ(3, drawing.getKernelSize());
    EXPECT_EQ(5, drawing.getOverlayMode());
    ASSERT_EQ(1U, drawing.getInLineSegments().size());
    // The parameter line starts at (20,60), doubled to (40,120) on the working image.
    EXPECT_EQ(cv::Point(40, 120), drawing.getInLineSegments()[0].start);
    display().getLiveviewSmooth() = true;
    drawing.init();
    // Running init twice must not duplicate the colour tables or the region; the sizes checked
    // below depend on that.
    drawing.init();
    EXPECT_EQ(2, drawing.getPrivacyMode());
    EXPECT_EQ(5U, drawing.getZoneColours().size());
    EXPECT_EQ(20U, drawing.getPersonPalette().size());
    ASSERT_EQ(4U, drawing.getValidRegion().size());
    // The valid region is the image corner projected to floor level, not the image corner itself.
    EXPECT_EQ(cv::Point(69, 52), drawing.getValidRegion()[0]) << "the image corner at floor level";

    // A queue-head zone of three points is not taken, of four it is.
    useZoneRows({{"1", true}, {"2", false}});
    drawing.init();
    ASSERT_EQ(2U, drawing.getZoneOverlays().size());
    EXPECT_EQ(4U, drawing.getZoneOverlays()[0].queueHeadZone.size());
    EXPECT_TRUE(drawing.getZoneOverlays()[1].queueHeadZone.empty());
    EXPECT_TRUE(drawing.getInLineSegments().empty()) << "no single-zone lines in multi-region counting";
}

TEST_F(DrawingTest, MarkerModeSwitchesOnceAndRestoresTheLines)
{
    drawing.init();
    ASSERT_FALSE(drawing.isSmooth());
    drawing.setMarkerDetectionMode(true);
    // A second switch to the same mode must not disturb what switching back restores, as the
    // checks after setMarkerDetectionMode(false) show.
    drawing.setMarkerDetectionMode(true);
    EXPECT_TRUE(drawing.isMarkerMode());
    EXPECT_TRUE(drawing.isSmooth());
    EXPECT_TRUE(drawing.getInLineSegments().empty());
    EXPECT_TRUE(drawing.getValidRegion().empty());
    drawing.setMarkerDetectionMode(false);
    EXPECT_FALSE(drawing.isMarkerMode());
    EXPECT_FALSE(drawing.isSmooth());
    EXPECT_EQ(1U, drawing.getInLineSegments().size());
}

TEST_F(DrawingTest, WritesTheTuningRegionAtHalfScaleOnlyWhenItChanges)
{
    const std::string database = bench.root.path() + "/kestrine";
    // The test creates its own database with a param table and an empty validTuningRegion row,
    // which init then updates.
    bench.registry.setMainDatabase(database);
    testsupport::execSql(database, "CREATE TABLE param (param TEXT, value TEXT);"
                                   "INSERT INTO param VALUES ('validTuningRegion', '');");
    const auto stored = [&] {
        return testsupport::queryValue(database, "SELECT value FROM param WHERE param = 'validTuningRegion';");
    };
    // The image corners at floor level for 1.3 m under a 3 m ceiling, halved.
    drawing.init();
    // The region is stored as "x,y" corners joined by "|", at half the working-image scale:
    // (69,52) becomes (34,26).
    EXPECT_EQ("34,26|124,26|124,93|34,93", stored());
    testsupport::execSql(database, "UPDATE param SET value = 'kept' WHERE param = 'validTuningRegion';");
    drawing.init();
    // After the row is overwritten by hand, init leaves it alone, so the renderer decides against
    // the region it computed last, not against the database content.
    EXPECT_EQ("kept", stored()) << "the same region is not written again";
    environment().getHumanMinHeight() = 0.0F;
    drawing.init();
    // A minimum height of 0 puts the region at the image corners: (319,239) halved and truncated
    // gives (159,119).
    EXPECT_EQ("0,0|159,0|159,119|0,119", stored());
}

TEST_F(DrawingTest, CountingLinesAreDrawnInTheirColoursAtTheirPositions)
{
    drawing.init();
    cv::Mat live = draw(frame());
    // Pixel access is (row, column): the in line at y 120 and the out line at y 160, both at x
    // 160.
    EXPECT_EQ(inGreen, live.at<cv::Vec3b>(120, 160));
    EXPECT_EQ(outBlue, live.at<cv::Vec3b>(160, 160));
    // The arrow stands on the line's left (above a line drawn to the right).
    EXPECT_EQ(inGreen, live.at<cv::Vec3b>(120 - drawing.getArrowOffset() / 2, 160));
    EXPECT_EQ(background, live.at<cv::Vec3b>(120 + drawing.getArrowOffset() / 2, 160));
    // The black band without disparity on the left.
    ASSERT_GT(drawing.getLeftBandWidth(), 6);
    EXPECT_EQ(cv::Vec3b(0, 0, 0), live.at<cv::Vec3b>(100, 5));

    Frame rgb = frame();
    // imageColour 1 makes the renderer swap the channels, so the out colour comes out reversed.
    rgb.imageColour = 1;
    live = draw(rgb);
    EXPECT_EQ(cv::Vec3b(13, 128, 222), live.at<cv::Vec3b>(160, 160)) << "the out line in RGB order";

    // Detection mode 2 drops both the band and the counting lines after init.
    environment().getDetectionMode() = 2;
    drawing.init();
    live = draw(frame());
    EXPECT_EQ(background, live.at<cv::Vec3b>(100, 5)) << "no band in the two-dimensional mode";
    EXPECT_EQ(background, live.at<cv::Vec3b>(120, 160)) << "no counting lines";
}

TEST_F(DrawingTest, GreyPrivacyAndDarkening)
{
    struct Case {
        bool smooth;
        int privacy;
        bool grey, black, blurred;
    };
    // Even columns are black and odd columns coloured. Blurring shows up as colour bleeding into
    // an even column; greying shows up as equal channels in an odd column.
    cv::Mat pattern(bench.params.getScaledSetting().getSize(), CV_8UC3, cv::Scalar(10, 100, 200));
    for (int x = 0; x < pattern.cols; x += 2)
        pattern.col(x).setTo(cv::Scalar(0, 0, 0));
    for (const Case& c : std::vector<Case>{{false, 1, false, false, false},
                                           {true, 0, true, false, false},
                                           {true, 1, true, false, true},
                                           {true, 2, true, true, false}}) {
        display().getLiveviewSmooth() = c.smooth;
        display().getPrivacyMode() = c.privacy;
        drawing.init();
        Frame f = frame();
        f.image = pattern;
        f.secondImage = pattern;
        cv::Mat live;
        cv::Mat second;
        drawing.process(f, live, second);
        // The style and privacy steps are expected to reach the second output as well as the live
        // one.
        for (const cv::Mat& image : {live, second}) {
            const cv::Vec3b odd = image.at<cv::Vec3b>(180, 141);
            const cv::Vec3b even = image.at<cv::Vec3b>(180, 140);
            EXPECT_EQ(c.grey, odd[0] == odd[1] && odd[1] == odd[2]) << c.smooth << c.privacy;
            EXPECT_EQ(c.black, odd == cv::Vec3b(0, 0, 0) && even == cv::Vec3b(0, 0, 0)) << c.smooth << c.privacy;
            EXPECT_EQ(c.blurred, even[1] > 0) << c.smooth << c.privacy;
        }
    }

    // Valid region: outside at half, inside as it was; the marker display's
    // detection zone: outside at 70 %.
    display().getLiveviewSmooth() = false;
    display().getPrivacyMode() = 0;
    display().getShowValidRegion() = true;
    drawing.init();
    cv::Mat live = draw(frame());
    // 45 is half the background 90, outside the valid region. The marker zone below darkens to 63
    // = 0.7 · 90.
    EXPECT_EQ(cv::Vec3b(45, 45, 45), live.at<cv::Vec3b>(120, 314));
    EXPECT_EQ(background, live.at<cv::Vec3b>(100, 200));
    display().getShowValidRegion() = false;

    FixedMarkerDetector detector;
    detector.result.paused = true;
    detector.result.detectionZone = {{100, 50}, {250, 50}, {250, 200}, {100, 200}};
    drawing.setMarkerDetectionMode(true);
    Frame f = frame();
    f.markerDetector = &detector;
    live = draw(f);
    EXPECT_EQ(cv::Vec3b(63, 63, 63), live.at<cv::Vec3b>(120, 314));
    EXPECT_EQ(background, live.at<cv::Vec3b>(100, 200));
    EXPECT_TRUE(drawing.isSmooth()) << "the marker step ends in the smooth style";
}

TEST_F(DrawingTest, CrossingBurstsAddUpWhileHighlightedInBothStyles)
{
    // Both styles must count the same way: bursts add up (1 + 0 + 2 = 3) while burnColour is set,
    // and the first frame without it clears the count.
    for (const bool smooth : {false, true}) {
        display().getLiveviewSmooth() = smooth;
        drawing.init();
        for (const int count : {1, 0, 2}) {
            Frame f = frame();
            f.burnColour = 1;
            f.inCount = static_cast<unsigned short>(count);
            draw(f);
        }
        EXPECT_EQ(3, drawing.getInBurstCount()) << smooth;
        draw(frame());
        EXPECT_EQ(0, drawing.getInBurstCount()) << "the highlight ended";
    }
    // The plain in panel: a box of 3U x 2U at 70 % of the in colour.
    display().getLiveviewSmooth() = false;
    drawing.init();
    Frame f = frame();
    f.burnColour = 1;
    f.inCount = 1;
    const cv::Mat live = draw(f);
    // The panel origin is a tenth of the image size plus a fixed margin: x = 32 + 5 and y = 24 +
    // 14.
    const int x = 320 / 10 + 5;
    const int y = 240 / 10 + 14;
    // The panel is 70 % in colour over 30 % grey: 0.7 · 49 + 0.3 · 90 ≈ 61 and 0.7 · 202 + 0.3 ·
    // 90 ≈ 168. Rows y+1 to y+38 lie inside, y+41 outside.
    EXPECT_EQ(cv::Vec3b(61, 168, 61), live.at<cv::Vec3b>(y + 1, x + 58));
    EXPECT_EQ(cv::Vec3b(61, 168, 61), live.at<cv::Vec3b>(y + 38, x + 58));
    EXPECT_EQ(background, live.at<cv::Vec3b>(y + 41, x + 58));
}

TEST(DrawingLabelTest, SecondsHaveTwoSignificantDigits)
{
    struct Case {
        float seconds;
        const char* text;
    };
    // Two significant digits, as with printf's %.2g: 150 turns into exponent form and 12.34 loses
    // its decimals.
    for (const Case& c : std::vector<Case>{{7.26F, "7.3"}, {150.0F, "1.5e+02"}, {12.34F, "12"}, {3.456F, "3.5"},
                                           {0.0F, "0"}})
        EXPECT_EQ(c.text, Drawing::formatSeconds(c.seconds));
    struct Box {
        cv::Point p;
        int f;
        cv::Rect expected;
    };
    const cv::Size image(320, 240);
    // The box is 2f square around p. Near the top-left it is moved inside at full size; near the
    // bottom-right it is cut at the image edge, giving 7 × 6.
    for (const Box& c : std::vector<Box>{{{100, 100}, 5, {95, 95, 10, 10}},
                                         {{2, 3}, 5, {0, 0, 10, 10}},
                                         {{318, 239}, 5, {313, 234, 7, 6}}})
        EXPECT_EQ(c.expected, Drawing::personBox(c.p, c.f, image)) << c.p;
}

TEST_F(DrawingTest, PersonMarkersFollowStyleAndPathLength)
{
    struct Case {
        bool smooth;
        int points;
        bool dot, box;
    };
    const cv::Point head(200, 150);
    // In the plain style, paths of up to 5 points show a dot and 6 points a box; in the smooth
    // style, 4 points show neither.
    for (const Case& c : std::vector<Case>{{false, 4, true, false},
                                           {false, 5, true, false},
                                           {false, 6, false, true},
                                           {true, 4, false, false},
                                           {true, 6, false, true}}) {
        display().getLiveviewSmooth() = c.smooth;
        drawing.init();
        const People people{walker(c.points, head)};
        const cv::Mat live = draw(frame(&people));
        const int f = drawing.getMarkerRadius();
        ASSERT_GT(f, 2);
        // A pixel just below and right of the head, which the person box covers but the dot and
        // the trail do not.
        const cv::Vec3b corner = live.at<cv::Vec3b>(head.y + 3, head.x + 2);
        const cv::Vec3b plain = c.smooth ? cv::Vec3b(90, 90, 90) : background;
        // The dot covers the pixel above and right of the head; the trail runs level to its left.
        EXPECT_EQ(c.dot, live.at<cv::Vec3b>(head.y - 1, head.x + 1) == cv::Vec3b(0, 0, 255)) << c.smooth << c.points;
        if (c.box)
            EXPECT_GT(corner[2], 150) << "the red person box, " << c.smooth << c.points;
        else
            EXPECT_EQ(plain, corner) << c.smooth << c.points;
    }
}

TEST_F(DrawingTest, PrimitivesOnTheCanvas)
{
    drawing.init();
    // Replacing the canvas lets the primitives be probed on a small black image, independent of
    // process.
    drawing.getCanvas() = cv::Mat(60, 60, CV_8UC3, cv::Scalar(0, 0, 0));
    drawing.setSmooth(false);
    drawing.setFootPointDisplay(false);
    cv::Mat& canvas = drawing.getCanvas();
    // The last argument sets the dot spacing: pixels 0, 10 and 20 are lit, while 5, 15 and 25 stay
    // black.
    drawing.drawDottedLine({0, 10}, {25, 10}, cv::Scalar(255, 255, 255), 1, 10);
    for (const int x : {0, 10, 20})
        EXPECT_EQ(cv::Vec3b(255, 255, 255), canvas.at<cv::Vec3b>(10, x)) << x;
    for (const int x : {5, 15, 25})
        EXPECT_EQ(cv::Vec3b(0, 0, 0), canvas.at<cv::Vec3b>(10, x)) << x;

    canvas.setTo(cv::Scalar(0, 0, 0));
    drawing.drawLine({{5, 30}, {50, 30}}, cv::Scalar(255, 0, 0), 2);
    EXPECT_EQ(0, cv::countNonZero(canvas.reshape(1))) << "a closed region needs three points";
    drawing.drawLine({{5, 30}, {50, 30}}, cv::Scalar(255, 0, 0), 4);
    EXPECT_EQ(cv::Vec3b(255, 0, 0), canvas.at<cv::Vec3b>(30, 25)) << "an open line of two points";

    const cv::Mat before = canvas.clone();
    drawing.transparentRoi({0, 0, 60, 60}, cv::Scalar(0, 255, 0), 0.5, Drawing::openPolyline, {{0, 0}, {59, 59}});
    EXPECT_EQ(0, cv::norm(before, canvas, cv::NORM_INF)) << "no trail polyline in the plain style";
    // Off the canvas nothing is drawn and nothing breaks.
    drawing.transparentRoi({-40, -40, 20, 20}, cv::Scalar(0, 255, 0), 0.3, Drawing::filledRectangle, {});
    drawing.transparentRoi({50, 50, 30, 30}, cv::Scalar(0, 255, 0), 0.3, Drawing::filledRectangle, {});
    // The transparency value is the weight kept by the old pixel: 0.7 · 255 + 0.3 · 0 ≈ 178 on
    // black.
    EXPECT_EQ(cv::Vec3b(0, 178, 0), canvas.at<cv::Vec3b>(59, 59));
}

TEST_F(DrawingTest, EmptyOddAndMissingInputsStillGiveFreshOutputs)
{
    drawing.init();
    cv::Mat live(10, 10, CV_8UC3, cv::Scalar(1, 2, 3));
    cv::Mat second;
    // The 10 × 10 output is replaced by a full 320 × 240 image, so process does not require a
    // pre-sized output.
    drawing.process(frame(nullptr), live, second);
    ASSERT_EQ(cv::Size(320, 240), live.size()) << "a frame without a people list is drawn all the same";
    EXPECT_EQ(inGreen, live.at<cv::Vec3b>(120, 160));

    // People off the canvas, on one point, with unknown heights drawn at
    // floor level: nothing is drawn for what has no place, and nothing breaks.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto unknown = walker(8, {150, 150});
    for (auto& point : unknown->path)
        point.height = nan;
    // The list mixes people off the canvas at both sides, a one-point path, NaN heights and a null
    // entry.
    const People people{walker(8, {-30, -30}), walker(1, {100, 100}), walker(8, {400, 300}), unknown, nullptr};
    for (const bool foot : {false, true}) {
        Frame f = frame(&people);
        f.footPointDisplay = foot;
        // Foot-point display and 3-D counting switch together, so the NaN heights reach the
        // foot-point conversion.
        environment().getThreeDCounting() = foot;
        const cv::Mat drawn = draw(f);
        EXPECT_EQ(cv::Size(320, 240), drawn.size());
    }
    Frame empty;
    cv::Mat untouched(4, 4, CV_8UC3, cv::Scalar(7, 7, 7));
    // A default Frame has no image, so process returns without touching the output.
    drawing.process(empty, untouched, second);
    EXPECT_EQ(cv::Size(4, 4), untouched.size()) << "nothing drawn, the output stays";
}

TEST_F(DrawingTest, ZoneIdsAreRangeCheckedAndQueuePersonsNumberedPerZone)
{
    display().getLiveviewSmooth() = true;
    useZoneRows({{"1", true}, {"2", true}, {"abc", false}, {"0", true}});
    drawing.init();
    const auto a = walker(8, {100, 100});
    const auto b = walker(8, {200, 100});
    const auto c = walker(8, {150, 180});
    const auto d = walker(8, {250, 180});
    Frame f = frame(nullptr);
    // Each entry holds a person, a zone id, a flag and two times. Zone 9 is outside the configured
    // zones, and the null entry must be skipped.
    f.queuePersons = {{a, 2, false, 4.0F, -1.0F}, {b, 2, false, 3.0F, -1.0F}, {c, 9, false, 5.0F, -1.0F},
                      {d, 1, true, -1.0F, 6.0F},  {nullptr, 2, false, 1.0F, 1.0F}};
    const cv::Mat live = draw(f);
    // There is one counter per zone that has a head zone, here "1", "2" and "0". Each starts at 1
    // and rises as persons of that zone are numbered, so zone 2's two waiting persons leave 3.
    ASSERT_EQ(3U, drawing.getQueueNumbers().size()) << "zones with a head zone";
    EXPECT_EQ(1, drawing.getQueueNumbers()[0]);
    EXPECT_EQ(3, drawing.getQueueNumbers()[1]) << "two waiting persons of zone 2, numbered 1 and 2";
    EXPECT_EQ(1, drawing.getQueueNumbers()[2]) << "zone 9 has no number";
    // Zone 9 lies beyond the colour table: drawn in the first zone colour.
    const cv::Vec3b marker = live.at<cv::Vec3b>(180, 150 + drawing.getMarkerRadius() / 2);
    // The marker pixel halfway along the radius must carry the first zone colour's strong green
    // channel.
    EXPECT_GT(marker[1], 130) << marker;
}

TEST_F(DrawingTest, MultiRegionInEventsLightTheLineOnlyForCountedPersons)
{
    useZoneRows({{"1", false}});
    drawing.init();
    // A null services pointer is enough here, since the test only sets the trigger's state by
    // hand.
    auto services = std::shared_ptr<EventTriggerServicesInterface>();
    struct Case {
        short type;
        bool staff;
        int bursts;
    };
    // Only a person of type 1 who is not saved as staff lights the in line; type 2 and staff
    // events add no burst.
    for (const Case& c : std::vector<Case>{{1, false, 1}, {2, false, 0}, {1, true, 0}}) {
        auto person = walker(8, {150, 150});
        person->PeopleTypeID = c.type;
        tckCmn::People::CountingEvent event;
        event.counter = std::make_shared<MultiClassEventCounterInterface>(1, 1, "1");
        event.trigger = std::make_shared<EventTriggerClassInterface>(services, 0.0F);
        // State 4 is the state these tests use to present the event as an in event to the
        // renderer.
        event.trigger->setStateId(4);
        event.saveAsStaff = c.staff;
        person->countingEvents.push_back(event);
        const People people{person};
        const int before = drawing.getInBurstCount();
        draw(frame(&people));
        EXPECT_EQ(c.bursts, drawing.getInBurstCount() - before) << c.type << c.staff;
    }
    ASSERT_EQ(1U, drawing.getInByZone().size());
    // Zone "1" has counted one in crossing across the three frames, so its entry is (1, 1).
    EXPECT_EQ(std::make_pair(1, 1), drawing.getInByZone()[0]);
}

namespace {

// A captured live view is the frame drawn again, in plain style: the
// crossings it shows are those the live view counted, once.
TEST_F(DrawingTest, AFrameDrawnAgainCountsNothingTwice)
{
    struct Case {
        const char* name;
        bool multiRegion;
    };
    for (const Case& c : {Case{"single region", false}, Case{"multi region", true}}) {
        display().getLiveviewSmooth() = true;
        People people;
        if (c.multiRegion) {
            useZoneRows({{"1", false}});
            auto person = walker(8, {150, 150});
            tckCmn::People::CountingEvent event;
            event.counter = std::make_shared<MultiClassEventCounterInterface>(1, 1, "1");
            event.trigger = std::make_shared<EventTriggerClassInterface>(nullptr, 0.0F);
            event.trigger->setStateId(4);
            person->countingEvents.push_back(event);
            people.push_back(person);
        }
        drawing.init();
        Frame live = frame(&people);
        live.burnColour = 1;
        // In multi-region mode the crossing comes from the person's counting event, so inCount
        // stays 0 to avoid counting it a second way.
        live.inCount = c.multiRegion ? 0 : 1;
        const int before = drawing.getInBurstCount();
        draw(live);
        EXPECT_EQ(before + 1, drawing.getInBurstCount()) << c.name;
        Frame again = live;
        again.liveviewSmooth = false;
        again.period = 0.0F;
        // The redraw has period 0 and is marked as again, so it must neither add a burst nor
        // advance timed effects.
        again.again = true;
        draw(again);
        EXPECT_EQ(before + 1, drawing.getInBurstCount()) << c.name;
        if (c.multiRegion) {
            EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 1}}), drawing.getInByZone()) << c.name;
            // The flash value must still be the one left by the live frame, because the redraw did
            // not advance it.
            EXPECT_FLOAT_EQ(1.9F, drawing.getZoneOverlays()[0].inLineSegments.front().inFlash) << c.name;
        }
    }
}

}
