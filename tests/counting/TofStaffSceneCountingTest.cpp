#include <gtest/gtest.h>

#include <sstream>

#include "storage/DeviceInstaller.h"
#include "classify/IoBoard.h"
#include "classify/TofStaffExclusion.h"
#include "counting/NormalCounter.h"
#include "counting/StereoImageAnalyzer.h"
#include "params/ParamHandler.h"
#include "platform/GpioLayer.h"
#include "sim/SceneGroundTruth.h"
#include "sim/SceneScript.h"
#include "platform/SimulatedTofSensor.h"
#include "sim/StereoRig.h"
#include "sim/StereoSceneRenderer.h"
#include "platform/TofSensorLayer.h"
#include "storage/CountingTable.h"
#include "counting/Verification.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/HostKind.h"
#include "net/RabbitMq.h"

using testsupport::queryRows;
using testsupport::queryValue;

namespace {

constexpr double fps = 15.0;
constexpr int staffId = 1;
const std::string kestrine = "/home/pi/Kestrine/";

// A recorded scene with a time-of-flight sensor beside the camera, turned a
// quarter against it (its zone rows run along the camera's -x, its zone
// columns along +y), seeing the floor area whose raw-image outline the
// footprint table gives for a 3 m ceiling. One walker wears a reflective
// staff tag; everybody else returns a weak signal. The frames go through the
// analyzer with the time-of-flight staff exclusion on, and the sensor's clock
// is the scene time of the frame being analysed.
class TofStaffSceneCountingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        Debug::getInstance().setOutputForTesting(&console, false);
        gpioLayer::setShared(nullptr);
        IoBoard::setProcess(nullptr);
        ASSERT_TRUE(deviceInstaller::install().ok());
        rig.writeCalibrationFile(devicePath("/home/pi/projects/Ombrevale/scaled rectification parameter.xml"), {10});
        stereoSim::StereoRig::writeFovFile(devicePath("/home/pi/projects/Ombrevale/fov.txt"), 10);

        handler = std::make_unique<ParamHandler>();
        handler->init("", "", "", "", "", "", "", "", "", "", "", "", "", "");
        setParameter("InLine", "0,60|159,60");
        setParameter("OutLine", "159,60|0,60");
        setParameter("TofStaffExclusion", "1");
        setParameter("TofDelayFrameMappingCycle", "1");
        setParameter("scaledLeftIntrinsicRect", matrixText(rig.calibrationSet(10).leftIntrinsicRect));
        handler->refresh();

        RabbitMq::Settings settings;
        settings.url = bridge.url("/queueRabbitMQ");
        poster = std::make_unique<RabbitMq>(settings);
        counting = std::make_unique<sqlDatabase::CountingTable>(*poster);
        sqlDatabase::CountingTable::setReset(true);
        verification = std::make_unique<Verification>(handler->getParamTable().getEnvironment(),
                                                      sqlDatabase::ParamTable::getRecording());
    }
    void TearDown() override
    {
        analyzer.reset();
        tofSensorLayer::setConnector(nullptr);
        IoBoard::setProcess(nullptr);
        gpioLayer::setShared(nullptr);
        verification.reset();
        counting.reset();
        poster.reset();
        handler.reset();
        Debug::getInstance().setOutputForTesting(nullptr, false);
        hostKind::setDevelopmentHost(std::nullopt);
    }

    void setParameter(const std::string& name, const std::string& value) const
    {
        testsupport::execSql(root.file(kestrine + "kestrine"),
                             "UPDATE param SET value = '" + value + "' WHERE param = '" + name + "';");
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

    CountingServices services()
    {
        const CountingServices fromHandler = CountingServices::fromHandler(*handler);
        return CountingServices{fromHandler.params,       fromHandler.logger,      *counting,
                                fromHandler.operateHours, fromHandler.recordSchedule, fromHandler.brightnessLog,
                                fromHandler.pathLog,      fromHandler.refresh,     {}};
    }

    std::pair<int, int> countedTotals() const
    {
        std::pair<int, int> totals{0, 0};
        for (const auto& row : queryRows(root.file(kestrine + "counting.db"), "SELECT invalue, outvalue FROM counting;")) {
            totals.first += std::stoi(row[0]);
            totals.second += std::stoi(row[1]);
        }
        return totals;
    }
    int eventRows(int type) const
    {
        return std::stoi(queryValue(root.file(kestrine + "eventRaw.db"),
                                    "SELECT COUNT(*) FROM EventRaw WHERE PeopleTypeID = " + std::to_string(type) + ";"));
    }

    testsupport::TempRoot root;
    std::ostringstream console;
    const stereoSim::StereoRig rig;
    std::unique_ptr<ParamHandler> handler;
    testsupport::LoopbackHttpServer bridge;
    std::unique_ptr<RabbitMq> poster;
    std::unique_ptr<sqlDatabase::CountingTable> counting;
    std::unique_ptr<Verification> verification;
    std::shared_ptr<ThreeDCalculation::Camera> geometry;
    std::unique_ptr<StereoImageAnalyzer> analyzer;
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

    analyzer = std::make_unique<StereoImageAnalyzer>(services(), *verification, geometry);
    analyzer->init();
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
