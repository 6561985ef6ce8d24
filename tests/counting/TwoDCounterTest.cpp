#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "counting/TwoDCounter.h"
#include "params/ParamTable.h"
#include "tests/support/AnalyzerTestBed.h"
#include "tracking/People2d.h"
#include "tracking/People3d.h"

using testsupport::AnalyzerTestBed;

namespace {

// Side-by-side frames of 320 x 120 without a calibration: the left image is
// the left half as it is. A textured floor, the same every run, and a bright
// 20 x 20 square whose top-left corner is at `square`.
cv::Mat frameWith(std::optional<cv::Point> square)
{
    cv::Mat frame(120, 320, CV_8UC3);
    cv::RNG random(3);
    random.fill(frame, cv::RNG::UNIFORM, cv::Scalar::all(60), cv::Scalar::all(140));
    cv::GaussianBlur(frame, frame, cv::Size(5, 5), 0);
    if (square)
        cv::rectangle(frame, cv::Rect(*square, cv::Size(20, 20)), cv::Scalar(250, 240, 230), cv::FILLED);
    return frame;
}

}

// No stereo calibration: the image-only counter still counts, as it needs
// no depth. A square walking down the image over the counting line is one
// out; its record is a two-dimensional person.
TEST(TwoDCounterTest, CountsWithoutCalibration)
{
    AnalyzerTestBed bench;
    auto& environment = bench.params().getEnvironment();
    environment.getInLine() = {{0, 60}, {159, 60}};
    environment.getOutLine() = {{159, 60}, {0, 60}};
    bench.counting.refreshScaled();
    twoDCounter counter(bench.services(), bench.geometry, twoDCounter::DataFiles{});
    counter.init();
    EXPECT_FALSE(counter.getRectifier().isCalibrated());
    EXPECT_TRUE(counter.getSetupProblems().empty());
    EXPECT_EQ(&counter.getRectifier(), counter.findRectifier());

    int ins = 0;
    int outs = 0;
    bool sawPerson = false;
    auto run = [&](std::optional<cv::Point> square) {
        counter.process(frameWith(square), 15, 1.0F / 15.0F, false, 0);
        ins += counter.getInCount();
        outs += counter.getOutCount();
        for (const auto& person : *counter.getPersons()) {
            sawPerson = true;
            EXPECT_NE(nullptr, dynamic_cast<People2d*>(person.get()));
            EXPECT_EQ(nullptr, dynamic_cast<tckPpl::People3d*>(person.get()));
        }
    };
    for (int i = 0; i < 30; ++i)
        run(std::nullopt);
    for (int y = 5; y < 95; y += 3)
        run(cv::Point(70, y));
    for (int i = 0; i < 10; ++i)
        run(std::nullopt);
    EXPECT_TRUE(sawPerson);
    EXPECT_EQ(0, ins);
    EXPECT_EQ(1, outs);
    EXPECT_TRUE(counter.getQueueZoneCounts().empty());
    EXPECT_EQ(0, counter.getGroupCount());

    const auto views = counter.getView(false);
    ASSERT_EQ(4U, views.size());
    EXPECT_EQ(cv::Size(160, 120), views[0].size());
    EXPECT_EQ(cv::Size(160, 120), views[1].size());
    EXPECT_EQ(CV_8UC3, views[1].type());
}
