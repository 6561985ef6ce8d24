/*
 * Tests the deep stereo analyser against a rendered stereo rig: ceiling-height estimation from a
 * floor frame, the walk test that gathers head points of tracked people in the calibration zone,
 * ceiling calibration from those points, making and reading back the real-world point map,
 * post-processing of 3D points, floor-line setup and trimming of analysis logs. The fixture
 * installs a device root, writes the rig's calibration into the parameters, sets stereo and zone
 * parameters and builds the analyser. Each case sets request flags on the facility settings and
 * drives frames through `frame`. That helper processes under the parameter read lock, then
 * refreshes the handler and re-initialises the analyser when asked. In these cases a progress of 2
 * follows a finished run and 3 a refused or failed one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "counting/StereoImageDeepAnalyzer.h"
#include "params/ParamHandler.h"
#include "sim/SceneScript.h"
#include "sim/StereoRig.h"
#include "sim/StereoSceneRenderer.h"
#include "stereo/StereoCalibrationSet.h"
#include "storage/DeviceInstaller.h"
#include "tests/support/HandlerRoot.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"
#include "tracking/People3d.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/ThreeDCalculationCamera.h"

using testsupport::queryValue;

namespace {

// Project folder the analyser's files are named under; every use passes it through devicePath or
// root.root.file first.
const std::string project = "/home/pi/projects/Ombrevale/";

// A parameter handler on a temporary root holding the calibration of a
// rendered stereo rig (2.6 m above the floor), a deep analyser built on it,
// and frames of the rig's empty floor.
class StereoImageDeepAnalyzerTest : public ::testing::Test {
protected:
    // The rig is rendered at this height, and the estimation cases expect it back within 0.1 m.
    static constexpr double ceiling = 2.6;

    void SetUp() override
    {
        // Debug output goes into `console`, so cases can search the logged text.
        Debug::getInstance().setOutputForTesting(&console, true);
        ASSERT_TRUE(deviceInstaller::install().ok());
        // Loads the installed parameters before the rig's calibration is written over them.
        handler().refresh();
        stereoSim::StereoRig::Settings settings;
        settings.ceilingHeight = ceiling;
        rig = stereoSim::StereoRig(settings);
        const std::string file = devicePath(project + "scaled rectification parameter.xml");
        // The calibration is written and read back with the same node set 10; writeParams then
        // stores the matrices as parameters.
        rig.writeCalibrationFile(file, {10});
        cv::FileStorage storage(file, cv::FileStorage::READ);
        StereoCalibrationSet set;
        set.readFile(storage, StereoCalibrationSet::nodeNames(10));
        set.writeParams();
        setParameter("SGBMMode", "1");
        setParameter("SGBMSADWindow", "5");
        setParameter("Disparity", "16");
        // insidePoints depends on this zone, and the walk-test cases depend on insidePoints.
        setParameter("ceilingHeightCalibrationZone", "40,30|120,30|120,90|40,90");
        setParameter("FloorSpace", "30,20|130,20|130,100|30,100");
        // One operatehour row per day, 00:00 to 00:00 and 'on'; the map case counts operating
        // frames.
        for (int day = 0; day < 7; ++day)
            testsupport::execSql(mainDatabase(), "INSERT INTO operatehour VALUES (" + std::to_string(day) +
                                                     ", '00:00', '00:00', 'on');");
        // The SQL updates above reach the handler only through this refresh, which must come
        // before makeAnalyzer.
        handler().refresh();
        makeAnalyzer();
    }
    void TearDown() override
    {
        // The analyser is released while Debug still writes into `console`.
        deep.reset();
        Debug::getInstance().setOutputForTesting(nullptr, false);
    }

    ParamHandler& handler() { return root.handler(); }
    sqlDatabase::ParamTable& params() { return handler().getParamTable(); }
    std::string mainDatabase() const { return root.mainDatabase(); }
    void setParameter(const std::string& name, const std::string& value) const
    {
        // Writes straight to the main database; the handler sees the value only after refresh().
        testsupport::execSql(mainDatabase(), "UPDATE param SET value = '" + value + "' WHERE param = '" + name + "';");
    }
    std::string stored(const std::string& name) const
    {
        // Returns the stored text, so cases can check formatting such as "3.10".
        return queryValue(mainDatabase(), "SELECT value FROM param WHERE param = '" + name + "';");
    }
    void makeAnalyzer()
    {
        CountingServices services = CountingServices::fromHandler(handler());
        // The analyser's clock always returns `now`, so hour-based checks give the same answer on
        // every run.
        services.clock = [this] { return now; };
        deep = std::make_unique<StereoImageDeepAnalyzer>(services, camera);
        deep->init();
    }
    // One frame as the frame analyzer runs it: the step under the read lock,
    // then the refresh it asked for.
    void frame(const cv::Mat& image, const TrackingInterface::PeopleList* persons = nullptr)
    {
        {
            // The lock is held only for process(); it is released before the refresh below.
            const auto reading = sqlDatabase::ParamTable::lockForReading();
            deep->process(image, persons);
        }
        // When the analyser asks for a refresh, it is re-initialised afterwards so it works on the
        // refreshed values.
        if (deep->takeRefreshRequest()) {
            handler().refresh();
            deep->init();
        }
    }
    cv::Mat floorFrame() const
    {
        const stereoSim::StereoSceneRenderer renderer(rig, {cv::Size(640, 240)}, 5);
        // Always the same empty scene at time 0 and frame 0, so every call gives the same image.
        return renderer.render(stereoSim::SceneScript::named("empty", 5, ceiling), 0.0, 0);
    }
    std::shared_ptr<tckPpl::People3d> walker(const std::vector<cv::Point>& path, float height, bool human = true)
    {
        auto person = std::make_shared<tckPpl::People3d>(tckCmn::humanPoint(path.front().x, path.front().y), 1,
                                                         nullptr);
        // Drops the constructor's starting point, so `path` holds exactly the given points, each
        // with `height`.
        person->path.clear();
        for (const auto& p : path) {
            tckCmn::humanPoint point(p.x, p.y);
            point.height = height;
            person->path.push_back(point);
        }
        // Digit 0 set to 1 for a human and 0 otherwise; the walk test ignores non-humans.
        person->setCombineObjectTypeIDDigit(0, human ? 1 : 0);
        return person;
    }
    // Points strictly inside the scaled calibration zone.
    std::vector<cv::Point> insidePoints(int count)
    {
        const cv::Rect box = cv::boundingRect(params().getScaledSetting().getCeilingHeightCalibrationZone());
        std::vector<cv::Point> points;
        for (int i = 0; i < count; ++i)
            points.emplace_back(box.x + 5 + i % (box.width - 10), box.y + 5 + (i / (box.width - 10)) % (box.height - 10));
        return points;
    }

    testsupport::HandlerRoot root;
    std::ostringstream console;
    stereoSim::StereoRig rig;
    std::shared_ptr<ThreeDCalculation::Camera> camera;
    // Fixed Unix time used by the analyser clock in every case.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::from_time_t(1714557600);
    std::unique_ptr<StereoImageDeepAnalyzer> deep;
};

TEST_F(StereoImageDeepAnalyzerTest, EstimationRunsWithinOneFrameAndStoresTheMountingHeight)
{
    auto& facility = params().getFacility();
    // No estimation has run yet.
    EXPECT_EQ(0, facility.getCeilingHeightEstimationProgress().load());
    facility.setCeilingHeightEstimationRequest(true);
    frame(floorFrame());
    // The request flag is cleared once the frame has handled it.
    EXPECT_FALSE(facility.getCeilingHeightEstimationRequest().load());
    EXPECT_EQ(2, facility.getCeilingHeightEstimationProgress().load());
    EXPECT_NEAR(ceiling, facility.getEstimatedCeilingHeight().load(), 0.1);
    EXPECT_EQ(devicePath(project + "realWorld.xml"), facility.getRealWorldPath());
    EXPECT_NEAR(ceiling, std::stod(stored("CeilingHeight")), 0.1);
    // Both parameters hold the same text, digit for digit.
    EXPECT_EQ(stored("CeilingHeight"), stored("detectedCeilingHeight"));
    // The refresh after the frame brought it into the live set.
    EXPECT_NEAR(ceiling, params().getEnvironment().getCeilingHeight(), 0.1);

    cv::FileStorage file(root.root.file(project + "CeilingHeight.xml"), cv::FileStorage::READ);
    EXPECT_NEAR(ceiling, static_cast<double>(file["CeilingHeight"]), 0.1);
    // Estimation also leaves the real-world map loaded.
    EXPECT_TRUE(deep->isMapLoaded());
}

TEST_F(StereoImageDeepAnalyzerTest, AnEstimateWithoutFloorFailsAndStoresNothing)
{
    auto& facility = params().getFacility();
    const std::string before = stored("CeilingHeight");
    facility.setCeilingHeightEstimationRequest(true);
    frame(cv::Mat(240, 640, CV_8UC3, cv::Scalar(128, 128, 128)));  // no texture: no depth
    EXPECT_EQ(3, facility.getCeilingHeightEstimationProgress().load());
    // A failed estimate leaves the stored ceiling untouched.
    EXPECT_EQ(before, stored("CeilingHeight"));
}

TEST_F(StereoImageDeepAnalyzerTest, WalkTestCollectsOnlyLongPathsInsideTheZoneOnce)
{
    auto& facility = params().getFacility();
    facility.setWalkTestRequest(true);
    const auto inside = insidePoints(6);
    TrackingInterface::PeopleList people{
        walker({inside[0], inside[1], inside[2], inside[3], inside[4], {0, 0}}, 1.7F),  // 5 inside
        walker({inside[0], inside[1], inside[2], inside[3], {0, 0}}, 1.6F),            // 4 inside: nothing
        walker(inside, 1.5F, false),                                                    // noise: nothing
    };
    // The walk test only needs the people list; the empty image is not used for it.
    frame(cv::Mat(), &people);
    EXPECT_EQ(1, facility.getWalkTestProgress().load());
    // Only the first walker counts: its 5 points lie in the zone, the second has 4 and the third
    // is not human.
    EXPECT_EQ(5, facility.getWalkTestPointCount().load());
    frame(cv::Mat(), &people);  // the same points again
    // Feeding the same points again adds no duplicates.
    EXPECT_EQ(5U, deep->getWalkTestPoints().size());

    params().getDisplayControl().setShowCeilingHeightCalibrationZone(true);
    facility.setWalkTestStopRequest(true);
    frame(cv::Mat(), &people);
    EXPECT_EQ(2, facility.getWalkTestProgress().load());
    // Stopping the walk test also turns off the zone display.
    EXPECT_FALSE(params().getDisplayControl().getShowCeilingHeightCalibrationZone());

    // Human 1.8 m, heads measured at 1.7 m: the ceiling is 0.1 m higher.
    facility.setCalibrationHumanHeight(1.8F);
    facility.setCeilingHeightCalibrationRequest(true);
    frame(cv::Mat(), &people);
    EXPECT_EQ(2, facility.getCeilingHeightCalibrationProgress().load());
    // 1.8 − 1.7 + 3.0, where 3.0 is the installed ceiling ("3", as the refusal case shows); the
    // result is stored with two decimals.
    EXPECT_NEAR(3.1F, facility.getCalibratedCeilingHeight().load(), 1e-4);
    EXPECT_EQ("3.10", stored("CeilingHeight"));
    EXPECT_EQ("3.10", stored("actualCeilingHeight"));
}

TEST_F(StereoImageDeepAnalyzerTest, TheWalkTestStopsItselfPastTwoThousandPoints)
{
    auto& facility = params().getFacility();
    facility.setWalkTestRequest(true);
    TrackingInterface::PeopleList people{walker(insidePoints(2001), 1.7F)};
    frame(cv::Mat(), &people);
    // All 2001 points are kept. Going past 2000 ends the walk test (progress 2) without setting
    // the stop request.
    EXPECT_EQ(2001, facility.getWalkTestPointCount().load());
    EXPECT_EQ(2, facility.getWalkTestProgress().load());
    EXPECT_FALSE(facility.getWalkTestStopRequest().load());
}

TEST_F(StereoImageDeepAnalyzerTest, CalibrationWithoutWalkTestPointsIsRefused)
{
    auto& facility = params().getFacility();
    facility.setCalibrationHumanHeight(1.8F);
    facility.setCeilingHeightCalibrationRequest(true);
    frame(cv::Mat());
    EXPECT_EQ(3, facility.getCeilingHeightCalibrationProgress().load());
    // Without walk-test points the installed "3" is not rewritten.
    EXPECT_EQ("3", stored("CeilingHeight"));
}

TEST_F(StereoImageDeepAnalyzerTest, CalibrationWinsWhenBothRunInOneFrame)
{
    auto& facility = params().getFacility();
    facility.setWalkTestRequest(true);
    TrackingInterface::PeopleList people{walker(insidePoints(10), 1.5F)};
    frame(cv::Mat(), &people);
    facility.setCalibrationHumanHeight(1.8F);
    facility.setCeilingHeightEstimationRequest(true);
    facility.setCeilingHeightCalibrationRequest(true);
    frame(floorFrame(), &people);
    EXPECT_EQ(2, facility.getCeilingHeightEstimationProgress().load());
    EXPECT_EQ(2, facility.getCeilingHeightCalibrationProgress().load());
    // The base is the installed 3.0, not the 2.6 estimated in the same frame, and
    // detectedCeilingHeight keeps the estimate.
    EXPECT_EQ("3.30", stored("CeilingHeight"));  // 1.8 - 1.5 + 3.0
    EXPECT_NE(stored("CeilingHeight"), stored("detectedCeilingHeight"));
}

TEST_F(StereoImageDeepAnalyzerTest, MapIsMadeOffTheFrameOnThe101stOperatingFrameAndReadBack)
{
    // With counting lines set, making the map also yields 3D floor lines.
    setParameter("InLine", "40,60|120,60");
    setParameter("OutLine", "120,60|40,60");
    handler().refresh();
    makeAnalyzer();
    const cv::Mat image = floorFrame();
    for (int i = 0; i < 100; ++i)
        frame(image);
    EXPECT_FALSE(deep->isRegenerating());
    frame(image);
    EXPECT_TRUE(deep->isRegenerating());
    // Map making runs on the worker thread; this waits up to 60 s for it to finish.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !deep->getWorker().isBusy(); }, std::chrono::seconds(60)));
    // The next frame takes up the finished map.
    frame(image);
    EXPECT_FALSE(deep->isRegenerating());
    EXPECT_TRUE(deep->isMapLoaded());
    EXPECT_TRUE(root.root.exists(project + "realWorld.xml"));
    // The recreate flag is reset once the map is written.
    EXPECT_EQ("0", stored("recreateRealWorldPoint"));
    // The floor lines lie on the floor below the drawn lines: y at the middle row is about 0.
    ASSERT_EQ(2U, params().getEnvironment().getInLine3D().size());
    EXPECT_NEAR(0.0, params().getEnvironment().getInLine3D()[0].y, 0.3);
    EXPECT_LT(params().getEnvironment().getInLine3D()[0].x, params().getEnvironment().getInLine3D()[1].x);

    // Cloned so the comparison does not depend on the analyser being replaced below.
    const cv::Mat made = deep->getRealWorldPoint().clone();
    makeAnalyzer();
    ASSERT_TRUE(deep->isMapLoaded());
    // An infinity norm of 0 means the map read back equals the one made, element for element.
    EXPECT_EQ(0.0, cv::norm(made, deep->getRealWorldPoint(), cv::NORM_INF));

    // A corrupt file is reported and not used.
    root.root.writeFile(project + "realWorld.xml", "<?xml version=\"1.0\"?>\n<opencv_storage><realWorldPoint>");
    makeAnalyzer();
    EXPECT_FALSE(deep->isMapLoaded());
    EXPECT_NE(std::string::npos, console.str().find("Real World Point Set Failed"));
}

TEST_F(StereoImageDeepAnalyzerTest, PostProcessingMarksInvalidAndUncoveredPoints)
{
    camera = std::make_shared<ThreeDCalculation::Camera>(cv::Mat(), 16, 5, 1.0F, cv::Point(80, 60), cv::Size(160, 120));
    camera->fovX = 90.0;
    camera->fovY = 70.0;
    // Full floor coverage of this camera at 3.0 m; pixel 0 sits at its centre with depth 2.9.
    const cv::Rect2f coverage = camera->generateCameraFullCoverage(camera->generateCameraHalfCoverage(3.0F));
    cv::Mat image(1, 4, CV_32FC3);
    const float inside = coverage.x + coverage.width / 2;
    image.at<cv::Vec3f>(0, 0) = {inside, coverage.y + coverage.height / 2, 2.9F};
    // Pixels 1 to 3: x half a metre past the right edge, infinite depth, and NaN y.
    image.at<cv::Vec3f>(0, 1) = {coverage.x + coverage.width + 0.5F, 0.0F, 2.9F};
    image.at<cv::Vec3f>(0, 2) = {inside, 0.0F, std::numeric_limits<float>::infinity()};
    image.at<cv::Vec3f>(0, 3) = {inside, std::nanf(""), 2.0F};
    deep->postProcessRealWorldPoint(image, false);
    EXPECT_EQ(2.9F, image.at<cv::Vec3f>(0, 0)[2]);
    for (int c = 1; c < 4; ++c)
        EXPECT_EQ(cv::Vec3f(10000, 10000, 10000), image.at<cv::Vec3f>(0, c)) << "pixel " << c;
}

TEST_F(StereoImageDeepAnalyzerTest, AFloorLinePointWithoutDepthIsReportedNotStored)
{
    setParameter("InLine", "40,60|120,60");
    setParameter("OutLine", "120,60|40,60");
    handler().refresh();
    makeAnalyzer();
    // Every point carries the 10000 mark, so no line point finds valid depth nearby.
    cv::Mat image(120, 160, CV_32FC3, cv::Scalar(10000, 10000, 10000));
    deep->setupThreeDCountingLine(image);
    EXPECT_EQ("", stored("inLine3D"));
    EXPECT_NE(std::string::npos, console.str().find("No valid depth near InLine point"));
}

TEST_F(StereoImageDeepAnalyzerTest, AnalysisLogsAreCutAndBrokenLogsCountAsNotDone)
{
    const std::string path = project + "floorSpace.txt";
    nlohmann::json runs = nlohmann::json::array();
    // 200 runs with hours cycling 0–23; the last one has hour 199 % 24 = 7.
    for (int i = 0; i < 200; ++i)
        runs.push_back({{"Time", i % 24}, {"Error", 0}});
    root.root.writeFile(path, runs.dump());
    int doneHour = -1;
    EXPECT_FALSE(deep->checkDetectionDone(path, doneHour));  // last entry hour 7, clock at 10:00 UTC
    EXPECT_EQ(199 % 24, doneHour);
    const nlohmann::json cut = nlohmann::json::parse(root.root.readFile(path));
    // The log is cut to its newest 167 entries, so the first kept entry is run 33.
    ASSERT_EQ(167U, cut.size());
    EXPECT_EQ(runs[33], cut[0]);

    // Broken JSON, an entry without "Error", and an empty array: each is reported not done and
    // leaves the hour at -1.
    for (const char* text : {"{not json", "{\"Time\": 3}", "[]"}) {
        root.root.writeFile(path, text);
        int hour = -1;
        EXPECT_FALSE(deep->checkDetectionDone(path, hour)) << text;
        EXPECT_EQ(-1, hour) << text;
    }
}

}
