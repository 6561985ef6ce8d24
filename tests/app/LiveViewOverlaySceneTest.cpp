/*
 * Drives the analysis path in-process on rendered stereo frames and checks what the live view
 * draws. Each test first clears shared static state: the debug output, table names, loaded
 * parameters and zone list. It then installs a device root and writes the simulated rig's
 * calibration and field-of-view files, builds a ParamHandler, edits param or zone rows directly in
 * SQLite and refreshes the handler. The StereoImageAnalyzer takes CountingServices copied from the
 * handler. Two services are replaced: a counting table that posts to a loopback HTTP server, and a
 * clock the test moves forward with each frame. Scene ground truth gives where each scripted head
 * should appear, and the decoded pictures and the overlay's queue people are compared against it.
 */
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

#include "counting/LiveViewOverlayInterface.h"
#include "counting/NormalCounter.h"
#include "counting/StereoImageAnalyzer.h"
#include "counting/Verification.h"
#include "net/RabbitMq.h"
#include "params/ParamHandler.h"
#include "params/ParamTable.h"
#include "params/ZoneTable.h"
#include "sim/SceneGroundTruth.h"
#include "sim/SceneScript.h"
#include "sim/StereoRig.h"
#include "sim/StereoSceneRenderer.h"
#include "storage/CountingTable.h"
#include "storage/DeviceInstaller.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/MjpegViewer.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"
#include "tracking/EventTriggerClassInterface.h"
#include "tracking/MultiClassEventCounterInterface.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/HostKind.h"
#include "web/Drawing.h"
#include "web/Server.h"

using namespace std::chrono_literals;

namespace {

// Frame rate of the first test; each frame's time and the frame count follow from it.
constexpr double fps = 15.0;
const std::string kestrine = "/home/pi/Kestrine/";

// Whether a decoded pixel shows a colour drawn at 70 % over any background:
// every channel between 0.7 of the colour and that plus 0.3 of white, with
// room for the JPEG coding.
bool tintedWith(const cv::Vec3b& pixel, const cv::Vec3b& colour)
{
    // Worked example: for a colour channel of 200, the pixel passes when pixel + 25 >= 140 and
    // pixel <= 140 + 76.5 + 25. That accepts values from 115 to 241, and the same must hold on all
    // three channels.
    for (int c = 0; c < 3; ++c)
        if (pixel[c] + 25 < 0.7 * colour[c] || pixel[c] > 0.7 * colour[c] + 0.3 * 255 + 25)
            return false;
    return true;
}

// The renderer of the live view as the analyzer drives it, keeping the queue
// people the last drawing was handed.
class RecordingOverlay : public LiveViewOverlayInterface {
public:
    // The overlay owns its Drawing and forwards every call to it. drawing is declared after owned,
    // so it binds to an object that already exists.
    explicit RecordingOverlay(ParamHandler& handler) : owned(std::make_unique<Drawing>(handler)), drawing(*owned) {}

    void init() override { drawing.init(); }
    void setMarkerDetectionMode(bool on) override { drawing.setMarkerDetectionMode(on); }
    void process(const Frame& frame, cv::Mat& liveOut, cv::Mat& secondOut) override
    {
        drawing.process(frame, liveOut, secondOut);
        // Copied after drawing, so it always holds what the latest process call received.
        queuePersons = frame.queuePersons;
    }

    std::unique_ptr<Drawing> owned;
    Drawing& drawing;
    std::vector<QueuePerson> queuePersons;
};

}

// The program's analysis road on a rendered walk across the counting line:
// the analyzer with its overlay, the live-view server and a viewer on
// "/mjpg/video.mjpg" that decodes every frame. The counting line shows in
// the in-line colour and the walker's marker sits at its head, where the
// ground truth puts it.
TEST(LiveViewOverlaySceneTest, ViewerSeesTheCountingLineAndTheWalkersMarker)
{
    testsupport::TempRoot root;
    std::ostringstream console;
    // The host kind and debug output set here are put back at the end of the test.
    hostKind::setDevelopmentHost(false);
    Debug::getInstance().setOutputForTesting(&console, false);
    // Clears static state that earlier tests in the process left behind, before install and the
    // handler load the tables again.
    sqlDatabase::BasicTable::resetSharedNamesForTesting();
    sqlDatabase::ParamTable::resetLoadedForTesting();
    sqlDatabase::ZoneTable::clearZoneParamList();
    ASSERT_TRUE(deviceInstaller::install().ok());
    const stereoSim::StereoRig rig;
    rig.writeCalibrationFile(devicePath("/home/pi/projects/Ombrevale/scaled rectification parameter.xml"), {10});
    stereoSim::StereoRig::writeFovFile(devicePath("/home/pi/projects/Ombrevale/fov.txt"), 10);

    auto handler = std::make_unique<ParamHandler>();
    handler->init("", "", "", "", "", "", "", "", "", "", "", "", "", "");
    // The in and out lines both run along row 60 of the 160-wide working image, in opposite
    // directions. They are written straight into the param table, and refresh loads them.
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"InLine", "0,60|159,60"}, {"OutLine", "159,60|0,60"}})
        testsupport::execSql(root.file(kestrine + "kestrine"),
                             "UPDATE param SET value = '" + value + "' WHERE param = '" + name + "';");
    handler->refresh();

    // The counting table's RabbitMq poster sends to this local HTTP server.
    testsupport::LoopbackHttpServer bridge;
    RabbitMq::Settings settings;
    settings.url = bridge.url("/queueRabbitMQ");
    RabbitMq poster(settings);
    sqlDatabase::CountingTable counting(poster);
    Verification verification(handler->getParamTable().getEnvironment(), sqlDatabase::ParamTable::getRecording());
    std::shared_ptr<ThreeDCalculation::Camera> geometry;
    // The clock the services report. The loop sets it to the start plus each frame's scene time,
    // so timed logic follows the scene, not wall time.
    auto clockNow = std::chrono::system_clock::from_time_t(1714557600);
    const CountingServices fromHandler = CountingServices::fromHandler(*handler);
    // Every service is taken from the handler except the counting table and the clock.
    const CountingServices services{fromHandler.params,       fromHandler.logger,         counting,
                                    fromHandler.operateHours, fromHandler.recordSchedule, fromHandler.brightnessLog,
                                    fromHandler.pathLog,      fromHandler.refresh,        [&] { return clockNow; }};
    {
        // The analyzer and server live in this block, so they are destroyed before the debug
        // output and host kind are restored.
        StereoImageAnalyzer analyzer(services, verification, geometry);
        analyzer.setOverlay(std::make_unique<Drawing>(*handler));
        analyzer.init();

        Server server;
        std::atomic<int>& liveStreamActive = handler->getParamTable().getCamera().getLiveStreamActive();
        // Port "0" lets the system choose; the test waits for boundPort to report it before
        // connecting.
        std::thread loop([&] { server.serve("127.0.0.1", "0", &liveStreamActive); });
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.boundPort() != 0; }, 10s));
        testsupport::MjpegViewer viewer(server.boundPort());
        ASSERT_TRUE(viewer.request("/mjpg/video.mjpg"));
        // Waits until the server has recorded the viewer in liveStreamActive before the first
        // frame is analysed.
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
        // The frames cover the whole scene at fps; for example, a 4 s scene gives 60 frames.
        const int frames = static_cast<int>(scene.duration() * fps);
        for (int index = 0; index < frames; ++index) {
            const double time = index / fps;
            // The clock reads the fixed start plus the frame's time, so frame 15 is one second
            // after the start.
            clockNow = std::chrono::system_clock::from_time_t(1714557600) +
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(
                           std::chrono::duration<double>(time));
            // Frame numbers start at 1; the last argument is the seconds between frames.
            analyzer.analyze(renderer.render(scene, time, index), index + 1, static_cast<float>(1.0 / fps));
            cv::Mat view;
            analyzer.getStream(view, AnalyzerInterface::LiveView);
            ASSERT_FALSE(view.empty());
            // Each frame is pushed and read back before the next one, so decoded pictures pair up
            // with analysed frames one to one.
            server.write_data_live(view);
            const cv::Mat picture = viewer.readPart();
            ASSERT_EQ(cv::Size(160, 120), picture.size()) << "frame " << index;

            // The in line across the middle, away from the arrow and the
            // walker: green over the grey floor (the JPEG coding spreads it
            // over the rows next to it).
            int greenness = 0;
            // Takes green minus the larger of blue and red, over rows 59 to 61 at column 130. A
            // pixel of (60,140,70) gives 70, which passes the threshold of 40.
            for (int y = 59; y <= 61; ++y) {
                const cv::Vec3b p = picture.at<cv::Vec3b>(y, 130);
                greenness = std::max(greenness, p[1] - std::max(p[0], p[2]));
            }
            const cv::Vec3b floor = picture.at<cv::Vec3b>(90, 130);
            // A frame counts only if the floor at row 90 is not green as well, so a green picture
            // as a whole does not pass.
            if (greenness >= 40 && floor[1] - std::max(floor[0], floor[2]) < 20)
                ++lineFrames;

            // The walker's marker: a box in the person's colour around its
            // newest point, which lies at the walker's head.
            auto* counterPeople = analyzer.getNormalCounter()->getPersons();
            const auto heads = truth.frame(scene, time);
            // Frames with no tracked people, or where the walker's head is outside the grid, count
            // neither as walker frames nor as marked frames.
            if (!counterPeople || heads.empty() || !heads[0].inGrid)
                continue;
            for (const auto& person : *counterPeople) {
                // Only tracks with more than five path points count, which leaves out tracks that
                // are just starting.
                if (!person || person->path.size() <= 5)
                    continue;
                ++walkerFrames;
                const cv::Point point = person->getLastPathPoint().pixel;
                const cv::Point2d head = heads[0].headWorking;
                // A track more than 6 pixels from the true head still counts as a walker frame,
                // but never as a marked one.
                if (std::hypot(point.x - head.x, point.y - head.y) > 6.0)
                    continue;
                const cv::Vec3b colour(person->color[0], person->color[1], person->color[2]);
                // The box's lower corners, below the height label.
                if (point.x < 5 || point.x > 154 || point.y > 114)
                    continue;
                // Samples 3 pixels below and to each side of the newest point. The bounds check
                // above keeps both samples inside the 160x120 picture, at columns 2 to 157 and
                // rows up to 117.
                if (tintedWith(picture.at<cv::Vec3b>(point.y + 3, point.x - 3), colour) &&
                    tintedWith(picture.at<cv::Vec3b>(point.y + 3, point.x + 3), colour))
                    ++markedFrames;
            }
        }
        // More than half of all frames must show the line, and more than half of the walker frames
        // must show the marker.
        EXPECT_GT(lineFrames, frames / 2) << "of " << frames;
        EXPECT_GT(walkerFrames, 5);
        EXPECT_GT(markedFrames, walkerFrames / 2) << "of " << walkerFrames;

        // In the smooth style the live view is grey; a captured live view
        // still gets the plain overlay in colour.
        {
            // The write lock is held only while the flag is set in memory; the database is not
            // changed.
            const auto writing = sqlDatabase::ParamTable::lockForWriting();
            handler->getParamTable().getDisplayControl().getLiveviewSmooth() = true;
        }
        // Requests a capture of the live view. The next analyze writes it to liveViewImageFile,
        // which is read back below.
        ASSERT_EQ(1, analyzer.refreshImageToWrite(AnalyzerInterface::LiveView, "-"));
        // Scene time 0 again, with the next frame number.
        analyzer.analyze(renderer.render(scene, 0.0, frames), frames + 1, static_cast<float>(1.0 / fps));
        cv::Mat view;
        analyzer.getStream(view, AnalyzerInterface::LiveView);
        const cv::Vec3b floor = view.at<cv::Vec3b>(90, 130);
        // Equal channels at the floor point show the smooth style's grey rendering.
        EXPECT_TRUE(floor[0] == floor[1] && floor[1] == floor[2]) << "the smooth style's grey picture: " << floor;
        const cv::Mat captured = cv::imread(devicePath(StereoImageAnalyzer::liveViewImageFile));
        ASSERT_EQ(cv::Size(160, 120), captured.size());
        int greenness = 0;
        for (int y = 59; y <= 61; ++y) {
            const cv::Vec3b p = captured.at<cv::Vec3b>(y, 130);
            greenness = std::max(greenness, p[1] - std::max(p[0], p[2]));
        }
        EXPECT_GE(greenness, 40) << "the capture shows the in line in colour";
        // stop ends serve, so the loop thread can be joined before server is destroyed.
        server.stop();
        loop.join();
    }
    Debug::getInstance().setOutputForTesting(nullptr, false);
    hostKind::setDevelopmentHost(std::nullopt);
}

// Multi-region counting of stereo-sim's "queue" scene: a counter whose queue
// head zone is drawn on the second zone row (the first has only a counting
// line, which the served person crosses on the way in). The analyzer hands
// the queue estimator's people to the live view: the served one in the head
// zone with serving seconds, the waiting one in zone 2 with waiting seconds,
// whose label the smooth style draws in the zone's colour beside them.
TEST(LiveViewOverlaySceneTest, QueuedPeopleShowTheirZoneAndWaitingSeconds)
{
    testsupport::TempRoot root;
    std::ostringstream console;
    hostKind::setDevelopmentHost(false);
    Debug::getInstance().setOutputForTesting(&console, false);
    sqlDatabase::BasicTable::resetSharedNamesForTesting();
    sqlDatabase::ParamTable::resetLoadedForTesting();
    sqlDatabase::ZoneTable::clearZoneParamList();
    ASSERT_TRUE(deviceInstaller::install().ok());
    const stereoSim::StereoRig rig;
    rig.writeCalibrationFile(devicePath("/home/pi/projects/Ombrevale/scaled rectification parameter.xml"), {10});
    stereoSim::StereoRig::writeFovFile(devicePath("/home/pi/projects/Ombrevale/fov.txt"), 10);

    // Half the first test's rate; the frame count follows from the scene's duration at this rate.
    constexpr double queueFps = 7.5;
    const stereoSim::SceneScript scene = stereoSim::SceneScript::named("queue", 3);
    stereoSim::StereoSceneRenderer::Settings renderSettings;
    renderSettings.frameSize = {640, 240};
    const stereoSim::StereoSceneRenderer renderer(rig, renderSettings, 7);
    const stereoSim::SceneGroundTruth truth(renderer, {});
    cv::Point2d served;
    cv::Point2d waiting;
    // At 6 s, person 1 is taken as the served one and the other as the waiting one. Their head
    // positions on the grid place the zones.
    for (const auto& person : truth.frame(scene, 6.0))
        (person.id == 1 ? served : waiting) = person.headGrid;
    // The zones below assume the waiting head lies more than 10 grid units below the served one.
    ASSERT_GT(waiting.y, served.y + 10.0);
    // Builds a four-corner polygon string, cutting each coordinate to an int. For example,
    // box(10.7, 20, 30, 40) gives "10,20|30,20|30,40|10,40".
    const auto box = [](double x0, double y0, double x1, double y1) {
        const auto corner = [](double x, double y) {
            return std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y));
        };
        return corner(x0, y0) + "|" + corner(x1, y0) + "|" + corner(x1, y1) + "|" + corner(x0, y1);
    };
    // The head zone is 18 by 18 around the served head. The queue zone reaches 12 either side of
    // it and runs from 12 above it to 12 below the waiting head, so it holds both people.
    const std::string headZone = box(served.x - 9, served.y - 9, served.x + 9, served.y + 9);
    const std::string queueZone = box(served.x - 12, served.y - 12, served.x + 12, waiting.y + 12);

    auto handler = std::make_unique<ParamHandler>();
    handler->init("", "", "", "", "", "", "", "", "", "", "", "", "", "");
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"MultipleLineCounting", "1"}, {"LiveviewSmooth", "1"}, {"QueueMode", "1"}})
        testsupport::execSql(root.file(kestrine + "kestrine"),
                             "UPDATE param SET value = '" + value + "' WHERE param = '" + name + "';");
    // ZoneTable is created if needed and emptied. It then gets two rows: cameraId 1 with only the
    // in and out lines, and cameraId 2 with the queue counter zone and head zone.
    testsupport::execSql(root.file(kestrine + "multiZone.db"),
                         sqlDatabase::ZoneTable().createStatement() + "DELETE FROM ZoneTable;" +
                             "INSERT INTO ZoneTable (cameraId, zone, uTurnZone, inLine, inLine3D, outLine, "
                             "outLine3D, exclusionLine, areaCountingZone, staffExclusionZone, queueCounterZone, "
                             "queueHeadZone, crossQueueParent, crossQueueChild) VALUES "
                             "('1', '', '', '0,60|159,60', '', '159,60|0,60', '', '', '', '', '', '', '', ''), "
                             "('2', '', '', '', '', '', '', '', '', '', '" +
                             queueZone + "', '" + headZone + "', '', '');");
    handler->refresh();
    // Refresh must load both rows as multi-tracker zones.
    ASSERT_EQ(2U, handler->getParamTable().getScaledSetting().getMultiTrackerZoneParams().size());

    testsupport::LoopbackHttpServer bridge;
    RabbitMq::Settings settings;
    settings.url = bridge.url("/queueRabbitMQ");
    RabbitMq poster(settings);
    sqlDatabase::CountingTable counting(poster);
    Verification verification(handler->getParamTable().getEnvironment(), sqlDatabase::ParamTable::getRecording());
    std::shared_ptr<ThreeDCalculation::Camera> geometry;
    auto clockNow = std::chrono::system_clock::from_time_t(1714557600);
    const CountingServices fromHandler = CountingServices::fromHandler(*handler);
    const CountingServices services{fromHandler.params,       fromHandler.logger,         counting,
                                    fromHandler.operateHours, fromHandler.recordSchedule, fromHandler.brightnessLog,
                                    fromHandler.pathLog,      fromHandler.refresh,        [&] { return clockNow; }};
    {
        StereoImageAnalyzer analyzer(services, verification, geometry);
        // The analyzer takes ownership. The reference stays valid as long as the analyzer lives,
        // which is until the end of the block.
        auto recording = std::make_unique<RecordingOverlay>(*handler);
        RecordingOverlay& overlay = *recording;
        analyzer.setOverlay(std::move(recording));
        analyzer.init();
        auto* counter = dynamic_cast<NormalCounter*>(analyzer.getNormalCounter().get());
        ASSERT_NE(nullptr, counter);
        ASSERT_NE(nullptr, counter->getQueueEstimator()) << "the head zone of the second row makes a queue";
        // Set directly, because no server or viewer runs in this test.
        handler->getParamTable().getCamera().setLiveStreamActive(1);

        const int frames = static_cast<int>(scene.duration() * queueFps);
        cv::Mat view;
        // Only analyses here; the picture is checked once, after the last frame.
        for (int index = 0; index < frames; ++index) {
            clockNow = std::chrono::system_clock::from_time_t(1714557600) +
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(
                           std::chrono::duration<double>(index / queueFps));
            analyzer.analyze(renderer.render(scene, index / queueFps, index), index + 1,
                             static_cast<float>(1.0 / queueFps));
        }
        analyzer.getStream(view, AnalyzerInterface::LiveView);
        ASSERT_EQ(cv::Size(160, 120), view.size());

        // The waiting label: the smooth style's grey picture carries text in
        // zone 2's colour to the right of the waiting person's marker.
        const cv::Scalar zoneColour = overlay.drawing.matchBGRwithRGB(overlay.drawing.getZoneColours()[1]);
        const cv::Vec3b labelColour(static_cast<uchar>(zoneColour[0]), static_cast<uchar>(zoneColour[1]),
                                    static_cast<uchar>(zoneColour[2]));
        cv::Point at;
        // The waiting person's head at the time of the last analysed frame.
        for (const auto& person : truth.frame(scene, (frames - 1) / queueFps))
            if (person.id == 2)
                at = person.headWorking;
        int labelPixels = 0;
        // Counts exact-colour pixels in a window from 6 above to 14 below the head and from 12 to
        // 90 columns to its right, clipped to the picture. An exact match is possible because this
        // view is read straight from the analyzer, without JPEG coding.
        for (int y = std::max(0, at.y - 6); y < std::min(view.rows, at.y + 14); ++y)
            for (int x = std::max(0, at.x + 12); x < std::min(view.cols, at.x + 90); ++x)
                labelPixels += view.at<cv::Vec3b>(y, x) == labelColour ? 1 : 0;
        EXPECT_GE(labelPixels, 20) << "the waiting seconds beside the waiting person";

        // The people the overlay was handed in the last frame.
        const LiveViewOverlayInterface::QueuePerson* atHead = nullptr;
        const LiveViewOverlayInterface::QueuePerson* behind = nullptr;
        // Sorted by the head-zone flag. If both share a flag, the later one replaces the earlier,
        // and a null pointer below catches that.
        for (const auto& person : overlay.queuePersons) {
            ASSERT_NE(nullptr, person.person);
            (person.inHeadZone ? atHead : behind) = &person;
        }
        ASSERT_EQ(2U, overlay.queuePersons.size());
        ASSERT_NE(nullptr, atHead);
        ASSERT_NE(nullptr, behind);
        EXPECT_EQ(2, atHead->zoneId);
        EXPECT_GT(atHead->serveTime, 3.0F) << "served for most of the scene";
        EXPECT_EQ(2, behind->zoneId);
        EXPECT_GT(behind->queueTime, 2.0F) << "served " << atHead->serveTime;
        EXPECT_LT(behind->queueTime, static_cast<float>(scene.duration()));
        const cv::Point2d head = behind->person->getLastPathPoint().pixel;
        EXPECT_LT(cv::norm(head - waiting), 6.0) << "the waiting one stands where the scene puts them";

        // The served one's queue events are driven by the estimator.
        bool queueEventStarted = false;
        // The last event with metric 4 in region 2 decides the result; a non-zero current state of
        // its trigger counts as started.
        for (const auto& event : atHead->person->countingEvents)
            if (event.counter && event.trigger && event.counter->MetricID == 4 && event.counter->RegionID == 2)
                queueEventStarted = event.trigger->getCurrentState() != 0;
        EXPECT_TRUE(queueEventStarted);


    }
    // Restores the console output and host kind for the tests that follow.
    Debug::getInstance().setOutputForTesting(nullptr, false);
    hostKind::setDevelopmentHost(std::nullopt);
}
