#include <gtest/gtest.h>

#include <sstream>

#include "classify/IoBoard.h"
#include "classify/TofStaffExclusion.h"
#include "platform/GpioLayer.h"
#include "platform/SimulatedTofSensor.h"
#include "platform/TofSensorLayer.h"
#include "sim/SceneGroundTruth.h"
#include "sim/SceneScript.h"
#include "sim/StereoSceneRenderer.h"
#include "tests/support/InstalledDeviceScene.h"

namespace {

constexpr int staffId = 1;

// A recorded scene with a time-of-flight sensor beside the camera, turned a
// quarter against it (its zone rows run along the camera's -x, its zone
// columns along +y), seeing the floor area whose raw-image outline the
// footprint table gives for a 3 m ceiling. One walker wears a reflective
// staff tag; everybody else returns a weak signal. The frames go through the
// analyzer with the time-of-flight staff exclusion on, and the sensor's clock
// is the scene time of the frame being analysed.
class TofStaffSceneCountingTest : public testsupport::InstalledDeviceScene {
protected:
    void SetUp() override
    {
        gpioLayer::setShared(nullptr);
        IoBoard::setProcess(nullptr);
        ASSERT_TRUE(install(false));
        openHandler();
        setParameter("InLine", "0,60|159,60");
        setParameter("OutLine", "159,60|0,60");
        setParameter("TofStaffExclusion", "1");
        setParameter("TofDelayFrameMappingCycle", "1");
        setParameter("scaledLeftIntrinsicRect", matrixText(rig.calibrationSet(10).leftIntrinsicRect));
        handler->refresh();
        openCounting(true);
        openVerification();
    }
    void TearDown() override
    {
        analyzer.reset();
        tofSensorLayer::setConnector(nullptr);
        IoBoard::setProcess(nullptr);
        gpioLayer::setShared(nullptr);
        InstalledDeviceScene::TearDown();
    }

    static std::string matrixText(const cv::Mat& matrix)
    {
        std::ostringstream text;
        text.precision(17);
        text << "[";
        for (int r = 0; r < matrix.rows; ++r)
            for (int c = 0; c < matrix.cols; ++c)
                text << matrix.at<double>(r, c) << (c + 1 < matrix.cols ? "," : (r + 1 < matrix.rows ? ";" : "]"));
        return text.str();
    }

    // The floor area (rig frame, metres) under the 3 m footprint outline of
    // the raw left image, as the sensor's own rectangle.
    cv::Rect2d sensorFootprint(const stereoSim::StereoSceneRenderer& renderer) const
    {
        const cv::Mat rays = rig.rayMap(renderer.getHalfSize(), renderer.getBandRows(), renderer.getBandTop());
        std::vector<cv::Point2d> floor;
        for (const cv::Point& corner : TofStaffExclusion::zoneRow(3.0F, false)) {
            const cv::Vec3f ray = rays.at<cv::Vec3f>(corner);
            const double reach = rig.getCeilingHeight() / ray[2];
            floor.emplace_back(ray[0] * reach, ray[1] * reach);
        }
        double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
        for (const auto& p : floor) {
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
        // Sensor frame: u = y, v = -x.
        return {y0, -x1, y1 - y0, x1 - x0};
    }

    void connectSensor(const stereoSim::SceneScript& scene, const cv::Rect2d& footprint)
    {
        tofSensorLayer::setConnector([this, &scene, footprint] {
            SimulatedTofSensor::Settings settings;
            settings.footprint = footprint;
            settings.ceilingHeight = rig.getCeilingHeight();
            auto targets = [&scene](double seconds) {
                std::vector<SimulatedTofSensor::Target> seen;
                for (const auto& pose : scene.posesAt(seconds))
                    seen.push_back({{pose.position.y, -pose.position.x},
                                    pose.height,
                                    pose.id == staffId ? 600U : 60U});
                return seen;
            };
            return tofSensorLayer::Connection{
                std::make_unique<SimulatedTofSensor>(settings, targets, [this] { return sceneTime; }),
                [](std::chrono::milliseconds) {}};
        });
    }

    int eventRows(int type) const
    {
        return InstalledDeviceScene::eventRows("PeopleTypeID = " + std::to_string(type));
    }

    double sceneTime = 0.0;
};

TEST_F(TofStaffSceneCountingTest, TheTaggedWalkerIsExcludedAndTheOthersCount)
{
    stereoSim::SceneScript scene("tof-staff", 11);
    // "in" is a walk towards -y; the footprint lies about the image centre.
    scene.addPerson(stereoSim::SceneScript::walker(staffId, 1.76, {0.0, 1.5}, {0.0, -1.5}, 0.0, 1.0));
    scene.addPerson(stereoSim::SceneScript::walker(2, 1.70, {-1.0, -1.5}, {-1.0, 1.5}, 0.3, 1.3));
    // Through the footprint too, but without a tag.
    scene.addPerson(stereoSim::SceneScript::walker(3, 1.82, {0.05, 1.5}, {0.05, -1.5}, 2.6, 1.2));

    const stereoSim::StereoSceneRenderer renderer(rig, stereoSim::StereoSceneRenderer::Settings{}, 11);
    connectSensor(scene, sensorFootprint(renderer));

    makeAnalyzer();
    auto* counter = dynamic_cast<NormalCounter*>(analyzer->getNormalCounter().get());
    ASSERT_NE(nullptr, counter);
    ASSERT_NE(nullptr, counter->getTofStaffExclusion());

    const int frames = static_cast<int>((scene.duration() + 0.5) * fps);
    for (int index = 0; index < frames; ++index) {
        sceneTime = index / fps + 1e-4;
        analyzer->analyze(renderer.render(scene, index / fps, index), index + 1, static_cast<float>(1.0 / fps));
    }

    stereoSim::SceneGroundTruth::Settings truthSettings;
    truthSettings.line = {{0, 60}, {159, 60}};
    const auto truth = stereoSim::SceneGroundTruth(renderer, truthSettings).crossings(scene, frames, fps);
    int staffIn = 0;
    int staffOut = 0;
    for (const auto& event : truth.events) {
        if (event.person == staffId && event.counted) {
            staffIn += event.direction == stereoSim::SceneGroundTruth::in ? 1 : 0;
            staffOut += event.direction == stereoSim::SceneGroundTruth::out ? 1 : 0;
        }
    }
    ASSERT_EQ(1, staffIn + staffOut);
    ASSERT_EQ(3, truth.in + truth.out);

    // The footprint the component placed was stored for the live view.
    EXPECT_EQ(64U, counter->getTofStaffExclusion()->getTiles().size());
    EXPECT_EQ(std::make_pair(truth.in - staffIn, truth.out - staffOut), countedTotals());
    EXPECT_EQ(1, eventRows(2));
    EXPECT_EQ(2, eventRows(1));
}

}
