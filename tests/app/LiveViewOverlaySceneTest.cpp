#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "params/ParamTable.h"
#include "sim/SceneGroundTruth.h"
#include "sim/SceneScript.h"
#include "sim/StereoSceneRenderer.h"
#include "tests/support/InstalledDeviceScene.h"
#include "tests/support/MjpegViewer.h"
#include "tests/support/WaitUntil.h"
#include "util/DevicePath.h"
#include "web/Drawing.h"
#include "web/Server.h"

using namespace std::chrono_literals;

namespace {

class LiveViewOverlaySceneTest : public testsupport::InstalledDeviceScene {
protected:
    std::chrono::system_clock::time_point clockNow = std::chrono::system_clock::from_time_t(1714557600);
};

// Whether a decoded pixel shows a colour drawn at 70 % over any background:
// every channel between 0.7 of the colour and that plus 0.3 of white, with
// room for the JPEG coding.
bool tintedWith(const cv::Vec3b& pixel, const cv::Vec3b& colour)
{
    for (int c = 0; c < 3; ++c)
        if (pixel[c] + 25 < 0.7 * colour[c] || pixel[c] > 0.7 * colour[c] + 0.3 * 255 + 25)
            return false;
    return true;
}

}

// The program's analysis road on a rendered walk across the counting line:
// the analyzer with its overlay, the live-view server and a viewer on
// "/mjpg/video.mjpg" that decodes every frame. The counting line shows in
// the in-line colour and the walker's marker sits at its head, where the
// ground truth puts it.
TEST_F(LiveViewOverlaySceneTest, ViewerSeesTheCountingLineAndTheWalkersMarker)
{
    ASSERT_TRUE(install(false, true));
    openHandler();
    setParameter("InLine", "0,60|159,60");
    setParameter("OutLine", "159,60|0,60");
    handler->refresh();
    openCounting(false);
    openVerification();
    {
        analyzer =
            std::make_unique<StereoImageAnalyzer>(services([this] { return clockNow; }), *verification, geometry);
        analyzer->setOverlay(std::make_unique<Drawing>(*handler));
        analyzer->init();

        Server server;
        std::atomic<int>& liveStreamActive = handler->getParamTable().getCamera().getLiveStreamActive();
        std::thread loop([&] { server.serve("127.0.0.1", "0", &liveStreamActive); });
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.boundPort() != 0; }, 10s));
        testsupport::MjpegViewer viewer(server.boundPort());
        ASSERT_TRUE(viewer.request("/mjpg/video.mjpg"));
        ASSERT_TRUE(testsupport::waitUntil([&] { return liveStreamActive.load() != 0; }, 10s));

        stereoSim::SceneScript scene;
        scene.addPerson(stereoSim::SceneScript::walker(1, 1.78, {0.1, 2.6}, {0.1, -2.6}, 0.0, 1.3));
        stereoSim::StereoSceneRenderer::Settings renderSettings;
        renderSettings.frameSize = {640, 240};
        const stereoSim::StereoSceneRenderer renderer(rig, renderSettings, 7);
        const stereoSim::SceneGroundTruth truth(renderer, {});

        int lineFrames = 0;
        int markedFrames = 0;
        int walkerFrames = 0;
        const int frames = static_cast<int>(scene.duration() * fps);
        for (int index = 0; index < frames; ++index) {
            const double time = index / fps;
            clockNow = std::chrono::system_clock::from_time_t(1714557600) +
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(
                           std::chrono::duration<double>(time));
            analyzer->analyze(renderer.render(scene, time, index), index + 1, static_cast<float>(1.0 / fps));
            cv::Mat view;
            analyzer->getStream(view, AnalyzerInterface::LiveView);
            ASSERT_FALSE(view.empty());
            server.write_data_live(view);
            const cv::Mat picture = viewer.readPart();
            ASSERT_EQ(cv::Size(160, 120), picture.size()) << "frame " << index;

            // The in line across the middle, away from the arrow and the
            // walker: green over the grey floor (the JPEG coding spreads it
            // over the rows next to it).
            int greenness = 0;
            for (int y = 59; y <= 61; ++y) {
                const cv::Vec3b p = picture.at<cv::Vec3b>(y, 130);
                greenness = std::max(greenness, p[1] - std::max(p[0], p[2]));
            }
            const cv::Vec3b floor = picture.at<cv::Vec3b>(90, 130);
            if (greenness >= 40 && floor[1] - std::max(floor[0], floor[2]) < 20)
                ++lineFrames;

            // The walker's marker: a box in the person's colour around its
            // newest point, which lies at the walker's head.
            auto* counterPeople = analyzer->getNormalCounter()->getPersons();
            const auto heads = truth.frame(scene, time);
            if (!counterPeople || heads.empty() || !heads[0].inGrid)
                continue;
            for (const auto& person : *counterPeople) {
                if (!person || person->path.size() <= 5)
                    continue;
                ++walkerFrames;
                const cv::Point point = person->getLastPathPoint().pixel;
                const cv::Point2d head = heads[0].headWorking;
                if (std::hypot(point.x - head.x, point.y - head.y) > 6.0)
                    continue;
                const cv::Vec3b colour(person->color[0], person->color[1], person->color[2]);
                // The box's lower corners, below the height label.
                if (point.x < 5 || point.x > 154 || point.y > 114)
                    continue;
                if (tintedWith(picture.at<cv::Vec3b>(point.y + 3, point.x - 3), colour) &&
                    tintedWith(picture.at<cv::Vec3b>(point.y + 3, point.x + 3), colour))
                    ++markedFrames;
            }
        }
        EXPECT_GT(lineFrames, frames / 2) << "of " << frames;
        EXPECT_GT(walkerFrames, 5);
        EXPECT_GT(markedFrames, walkerFrames / 2) << "of " << walkerFrames;

        // In the smooth style the live view is grey; a captured live view
        // still gets the plain overlay in colour.
        {
            const auto writing = sqlDatabase::ParamTable::lockForWriting();
            handler->getParamTable().getDisplayControl().getLiveviewSmooth() = true;
        }
        ASSERT_EQ(1, analyzer->refreshImageToWrite(AnalyzerInterface::LiveView, "-"));
        analyzer->analyze(renderer.render(scene, 0.0, frames), frames + 1, static_cast<float>(1.0 / fps));
        cv::Mat view;
        analyzer->getStream(view, AnalyzerInterface::LiveView);
        const cv::Vec3b floor = view.at<cv::Vec3b>(90, 130);
        EXPECT_TRUE(floor[0] == floor[1] && floor[1] == floor[2]) << "the smooth style's grey picture: " << floor;
        const cv::Mat captured = cv::imread(devicePath(StereoImageAnalyzer::liveViewImageFile));
        ASSERT_EQ(cv::Size(160, 120), captured.size());
        int greenness = 0;
        for (int y = 59; y <= 61; ++y) {
            const cv::Vec3b p = captured.at<cv::Vec3b>(y, 130);
            greenness = std::max(greenness, p[1] - std::max(p[0], p[2]));
        }
        EXPECT_GE(greenness, 40) << "the capture shows the in line in colour";
        server.stop();
        loop.join();
    }
}
