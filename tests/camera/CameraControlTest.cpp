#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>

#include "camera/CameraControl.h"
#include "platform/MmalStandIn.h"
#include "tests/support/CameraSource.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"

namespace {

// The camera control with the side-by-side RGB set-up of the program, at a
// small capture size.
class SmallStereoCamera : public CameraControl {
public:
    bool setCameraSetting() override
    {
        // default_status resets the shared state first, so values from an earlier case do not leak
        // into this one.
        default_status(&state);
        state.width = 64;
        state.height = 32;
        state.rawOutputFmt = 2;
        state.cameraParameters.stereoMode.mode = MMAL_STEREOSCOPIC_MODE_SIDE_BY_SIDE;
        // Sensor mode 2 is the value the creation test expects in the custom sensor configuration
        // call.
        state.sensorMode = 2;
        return true;
    }
};

int countLog(const std::string& text)
{
    const auto lines = mmalStandIn::logLines();
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

class CameraControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mmalStandIn::clearFailures();
        mmalStandIn::clearRecords();
        // This snapshot is what TearDown compares against to catch leaked components and pools.
        before = mmalStandIn::liveObjects();
        CameraControl::errorMsgs.clear();
        CameraControl::status = MMAL_SUCCESS;
        Debug::getInstance().setOutputForTesting(&debug, true);
    }

    void TearDown() override
    {
        Debug::getInstance().setOutputForTesting(nullptr, false);
        mmalStandIn::clearFailures();
        const auto after = mmalStandIn::liveObjects();
        EXPECT_EQ(before.components, after.components);
        EXPECT_EQ(before.pools, after.pools);
    }

    testsupport::TempRoot root;
    // Two 64 × 32 PNG frames serve as the camera input.
    testsupport::CameraSourceEnvironment source{testsupport::writePngFrames(root.path() + "/frames", 2, {64, 32})};
    mmalStandIn::LiveObjects before;
    std::ostringstream debug;
};

TEST_F(CameraControlTest, CreationConfiguresTheCameraAndItsOutputs)
{
    struct Case {
        const char* name;
        std::function<void()> change;
        uint32_t frames;           // preview-and-video frames of the camera configuration
        int frameRate;             // committed on the video port
        int32_t previewLowest;     // frame-rate range of a long shutter (0: none set)
        int32_t videoLowest;
    };
    // At 60 frames/s the configuration asks for 6 frames instead of 3. With the long shutters no
    // frame rate is committed on the video port, and two FPS-range calls are expected with the
    // lowest values listed.
    const std::vector<Case> cases = {
        {"defaults", [] {}, 3, 30, 0, 0},
        {"60 frames/s", [] { CameraControl::state.framerate = 60; }, 6, 60, 0, 0},
        {"2 s shutter", [] { CameraControl::state.cameraParameters.shutterSpeed = 2000000; }, 3, 0, 166, 167},
        {"8 s shutter", [] { CameraControl::state.cameraParameters.shutterSpeed = 8000000; }, 3, 0, 50, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mmalStandIn::clearRecords();
        SmallStereoCamera camera;
        // The settings are applied before the case's change, so the change overrides the defaults.
        camera.setCameraSetting();
        c.change();
        ASSERT_TRUE(camera.createCamera());
        EXPECT_EQ(MMAL_SUCCESS, CameraControl::status);
        ASSERT_NE(nullptr, CameraControl::camera_video_port);
        // Output 0 is the preview port, 1 the video port and 2 the still port.
        EXPECT_EQ(CameraControl::state.cameraComponent->output[1], CameraControl::camera_video_port);
        EXPECT_EQ(CameraControl::state.cameraComponent->output[0], CameraControl::camera_preview_port);
        EXPECT_EQ(CameraControl::state.cameraComponent->output[2], CameraControl::camera_still_port);
        EXPECT_NE(nullptr, CameraControl::state.previewParameters.previewComponent);

        // The stereo mode is set exactly once on each of the three output ports.
        for (const char* port : {"vc.ril.camera:out:0", "vc.ril.camera:out:1", "vc.ril.camera:out:2"}) {
            const auto stereo = mmalStandIn::parameterCalls(MMAL_PARAMETER_STEREOSCOPIC_MODE, port);
            ASSERT_EQ(1u, stereo.size()) << port;
            EXPECT_EQ(MMAL_STEREOSCOPIC_MODE_SIDE_BY_SIDE, stereo[0].as<MMAL_PARAMETER_STEREOSCOPIC_MODE_T>().mode);
        }
        const auto sensor = mmalStandIn::parameterCalls(MMAL_PARAMETER_CAMERA_CUSTOM_SENSOR_CONFIG);
        ASSERT_EQ(1u, sensor.size());
        EXPECT_EQ(2u, sensor[0].as<MMAL_PARAMETER_UINT32_T>().value);
        const auto config = mmalStandIn::parameterCalls(MMAL_PARAMETER_CAMERA_CONFIG);
        ASSERT_EQ(1u, config.size());
        const auto configuration = config[0].as<MMAL_PARAMETER_CAMERA_CONFIG_T>();
        EXPECT_EQ(64u, configuration.max_preview_video_w);
        EXPECT_EQ(32u, configuration.max_preview_video_h);
        EXPECT_EQ(c.frames, configuration.num_preview_video_frames);
        EXPECT_EQ(MMAL_PARAM_TIMESTAMP_MODE_RAW_STC, configuration.use_stc_timestamp);

        const auto ranges = mmalStandIn::parameterCalls(MMAL_PARAMETER_FPS_RANGE);
        if (c.previewLowest == 0) {
            EXPECT_TRUE(ranges.empty());
        } else {
            // The preview range is set before the video range.
            ASSERT_EQ(2u, ranges.size());
            EXPECT_EQ("vc.ril.camera:out:0", ranges[0].port);
            EXPECT_EQ(c.previewLowest, ranges[0].as<MMAL_PARAMETER_FPS_RANGE_T>().fps_low.num);
            EXPECT_EQ(c.videoLowest, ranges[1].as<MMAL_PARAMETER_FPS_RANGE_T>().fps_low.num);
        }

        const MMAL_PORT_T* video = CameraControl::camera_video_port;
        EXPECT_EQ(MMAL_ENCODING_RGB24, video->format->encoding);
        EXPECT_EQ(64u, video->format->es->video.width);
        EXPECT_EQ(32u, video->format->es->video.height);
        EXPECT_EQ(c.frameRate, video->format->es->video.frame_rate.num);
        EXPECT_EQ(MMAL_ENCODING_RGB24, CameraControl::camera_preview_port->format->encoding);
        EXPECT_EQ(MMAL_ENCODING_OPAQUE, CameraControl::camera_still_port->format->encoding);
        EXPECT_GE(video->buffer_num, 3u);
        ASSERT_NE(nullptr, CameraControl::state.videoPool);
        // The video pool has one header per buffer on the video port.
        EXPECT_EQ(video->buffer_num, CameraControl::state.videoPool->headers_num);
        EXPECT_TRUE(CameraControl::state.cameraComponent->is_enabled);
        // The picture settings follow the component's creation.
        EXPECT_EQ(1u, mmalStandIn::parameterCalls(MMAL_PARAMETER_BRIGHTNESS).size());
        EXPECT_NE(std::string::npos, debug.str().find("Camera component done"));
    }
    // No case, including those with long shutters, records an error.
    EXPECT_EQ("", CameraControl::errorMsgs);
}

TEST_F(CameraControlTest, EveryFailedStepIsRecordedAndTearsTheCameraDown)
{
    struct Case {
        mmalStandIn::FailureRule rule;
        std::string recorded; // text recorded in errorMsgs
        std::string logged;   // text of the stack log or the debug stream
    };
    const std::string camera = "vc.ril.camera";
    const std::string control = "vc.ril.camera:ctr:0";
    const std::vector<Case> cases = {
        {{"mmal_component_create", camera, 0, MMAL_ENOMEM, 1}, "Failed to create camera component",
            "Failed to create camera component"},
        {{"mmal_port_parameter_set", "vc.ril.camera:out:1", MMAL_PARAMETER_STEREOSCOPIC_MODE, MMAL_EINVAL, 1},
            "Could not set stereo mode", "Could not set stereo mode : error"},
        {{"mmal_port_parameter_set", control, MMAL_PARAMETER_CAMERA_NUM, MMAL_ENOENT, 1}, "Could not select camera ",
            "Could not select camera : error 5"},
        {{"mmal_port_parameter_set", control, MMAL_PARAMETER_CAMERA_CUSTOM_SENSOR_CONFIG, MMAL_EIO, 1},
            "Could not set sensor mode", "Could not set sensor mode : error 7"},
        {{"mmal_port_enable", control, 0, MMAL_ENOSPC, 1}, "Unable to enable control port ",
            "Unable to enable control port : error 2"},
        {{"mmal_port_format_commit", "vc.ril.camera:out:0", 0, MMAL_EINVAL, 1},
            "camera viewfinder format couldn't be set ", "camera viewfinder format couldn't be set"},
        {{"mmal_port_format_commit", "vc.ril.camera:out:1", 0, MMAL_EINVAL, 1},
            "camera video format couldn't be set ", "camera video format couldn't be set"},
        {{"mmal_port_format_commit", "vc.ril.camera:out:2", 0, MMAL_EINVAL, 1},
            "camera still format couldn't be set ", "camera still format couldn't be set"},
        {{"mmal_component_enable", camera, 0, MMAL_ENOTREADY, 1}, "camera component couldn't be set ",
            "camera component couldn't be enabled"},
        {{"mmal_component_create", "vc.ril.video_render", 0, MMAL_ENOMEM, 1}, "Failed to create preview component",
            "createCamera: Failed to create preview component"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recorded);
        CameraControl::errorMsgs.clear();
        mmalStandIn::clearRecords();
        debug.str("");
        mmalStandIn::injectFailure(c.rule);
        {
            SmallStereoCamera cameraControl;
            cameraControl.setCameraSetting();
            EXPECT_FALSE(cameraControl.createCamera());
            EXPECT_NE(MMAL_SUCCESS, CameraControl::status);
            // Exactly one line is recorded per failed step.
            EXPECT_EQ(c.recorded + "\n", CameraControl::errorMsgs);
            EXPECT_TRUE(countLog(c.logged) == 1 || debug.str().find(c.logged) != std::string::npos)
                << c.logged;
            // Everything the failed creation made is gone, the handles too.
            EXPECT_EQ(nullptr, CameraControl::state.cameraComponent);
            EXPECT_EQ(nullptr, CameraControl::state.videoPool);
            EXPECT_EQ(nullptr, CameraControl::camera_video_port);
            const auto live = mmalStandIn::liveObjects();
            EXPECT_EQ(before.pools, live.pools);
            EXPECT_EQ(before.components, live.components);
        }
        // Cleared so the next case fails only at its own step.
        mmalStandIn::clearFailures();
    }

    // A failure the creation ignores: the camera configuration.
    mmalStandIn::injectFailure({"mmal_port_parameter_set", control, MMAL_PARAMETER_CAMERA_CONFIG, MMAL_EINVAL, 1});
    SmallStereoCamera cameraControl;
    cameraControl.setCameraSetting();
    CameraControl::errorMsgs.clear();
    // The creation still succeeds and records nothing.
    EXPECT_TRUE(cameraControl.createCamera());
    EXPECT_EQ("", CameraControl::errorMsgs);
}

TEST_F(CameraControlTest, UnknownRawFormatFailsTheCreation)
{
    SmallStereoCamera camera;
    camera.setCameraSetting();
    // Raw format 0 is not recognised, so creation stops with MMAL_EINVAL.
    CameraControl::state.rawOutputFmt = 0;
    EXPECT_FALSE(camera.createCamera());
    EXPECT_EQ(MMAL_EINVAL, CameraControl::status);
    EXPECT_EQ("unknown raw output format\n", CameraControl::errorMsgs);
}

TEST_F(CameraControlTest, RepeatedCreationKeepsOnePreviewComponent)
{
    SmallStereoCamera camera;
    camera.setCameraSetting();
    for (int i = 0; i < 4; ++i) {
        // Destroying before each creation should leave exactly the camera and one preview
        // component alive.
        CameraControl::destroy_camera_component(&CameraControl::state);
        ASSERT_TRUE(camera.createCamera());
        // The camera and its one preview companion.
        EXPECT_EQ(before.components + 2, mmalStandIn::liveObjects().components);
    }
    CameraControl::destroy_camera_component(&CameraControl::state);
    // The preview is freed separately, so TearDown's leak check passes.
    camparam_preview_destroy(&CameraControl::state.previewParameters);
}

TEST_F(CameraControlTest, SportAndFlickerModes)
{
    SmallStereoCamera camera;
    // The modes only set fields of the shared state; no camera has to be created.
    camera.setSportMode(false);
    EXPECT_EQ(MMAL_PARAM_EXPOSUREMODE_AUTO, CameraControl::state.cameraParameters.exposureMode);
    camera.setSportMode(true);
    EXPECT_EQ(MMAL_PARAM_EXPOSUREMODE_SPORTS, CameraControl::state.cameraParameters.exposureMode);
    camera.setFlickerMode(true);
    EXPECT_EQ(MMAL_PARAM_FLICKERAVOID_AUTO, CameraControl::state.cameraParameters.flickerAvoidMode);
    camera.setFlickerMode(false);
    EXPECT_EQ(MMAL_PARAM_FLICKERAVOID_OFF, CameraControl::state.cameraParameters.flickerAvoidMode);
}

TEST_F(CameraControlTest, ControlPortEventsAreLogged)
{
    SmallStereoCamera camera;
    camera.setCameraSetting();
    // With settings at 1, the parameter-changed event is expected to log exposure and AWB lines.
    CameraControl::state.settings = 1;
    ASSERT_TRUE(camera.createCamera());
    mmalStandIn::clearRecords();
    ASSERT_TRUE(mmalStandIn::sendControlEvent(CameraControl::state.cameraComponent, MMAL_EVENT_PARAMETER_CHANGED));
    ASSERT_TRUE(mmalStandIn::sendControlEvent(CameraControl::state.cameraComponent, MMAL_EVENT_ERROR));
    ASSERT_TRUE(mmalStandIn::sendControlEvent(CameraControl::state.cameraComponent, MMAL_EVENT_EOS));
    // Events are handled asynchronously, so the test polls for up to 500 × 5 ms = 2.5 s until the
    // line for the last event appears.
    for (int i = 0; i < 500 && countLog("Received unexpected camera control callback event") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(1, countLog("Exposure now 0, analog gain 1/1, digital gain 1/1"));
    EXPECT_EQ(1, countLog("AWB R="));
    EXPECT_EQ(1, countLog("No data received from sensor. Check all connections, including the Sunny one on the camera board"));
    EXPECT_EQ(1, countLog("Received unexpected camera control callback event, 0x534f4545"));
}

TEST_F(CameraControlTest, OutputFilesAreAppendedTo)
{
    const std::string path = root.path() + "/out.h264";
    for (const char* part : {"first ", "second"}) {
        // Each open appends, so the second write follows the first.
        std::FILE* file = CameraControl::open_filename(&CameraControl::state, path.c_str());
        ASSERT_NE(nullptr, file);
        std::fputs(part, file);
        std::fclose(file);
    }
    EXPECT_EQ("first second", root.readFile("/out.h264"));
    // A path with a missing directory gives null instead of a stream.
    EXPECT_EQ(nullptr, CameraControl::open_filename(&CameraControl::state, (root.path() + "/no/such/x").c_str()));
}

TEST_F(CameraControlTest, TcpOutputStreamsToTheListener)
{
    // Binding to port 0 lets the system choose a free port, which getsockname then reads back.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, listen(listener, 1));
    socklen_t size = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    const std::string name = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    std::FILE* stream = CameraControl::open_filename(&CameraControl::state, name.c_str());
    ASSERT_NE(nullptr, stream);
    std::fputs("h264 bytes", stream);
    // The connection waits in the listen backlog, so accepting after fclose still works, and the
    // close makes recv return 0, which ends the loop.
    std::fclose(stream);
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    std::string received;
    char buffer[64];
    ssize_t got;
    while ((got = recv(peer, buffer, sizeof(buffer), 0)) > 0)
        received.append(buffer, static_cast<size_t>(got));
    EXPECT_EQ("h264 bytes", received);
    close(peer);
    close(listener);
}

TEST_F(CameraControlTest, MalformedNetworkOutputsEndTheProcess)
{
    struct Case {
        const char* name;
        int listen;
        int exitStatus;
        const char* text;
    };
    // Each malformed name ends the process with its own exit status and a message on standard
    // error.
    const std::vector<Case> cases = {
        {"udp://127.0.0.1", 0, 132, "127.0.0.1 is not a valid IPv4:port"},
        {"tcp://127.0.0.1:port", 0, 133, "Port parse failed. 127.0.0.1:port is not a valid network file name"},
        {"tcp://127.0.0.1:70000", 0, 133, "Port parse failed."},
        {"tcp://999.1.1.1:80", 0, 134, "inet_aton failed. 999.1.1.1 is not a valid IPv4 address"},
        {"udp://127.0.0.1:5000", 1, 131, "No support for listening in UDP mode"},
    };
    // The threadsafe style runs each death check in a freshly re-executed test process instead of
    // a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraControl::state.netListen = c.listen;
        EXPECT_EXIT(CameraControl::open_filename(&CameraControl::state, c.name), ::testing::ExitedWithCode(c.exitStatus),
            c.text);
    }
    // netListen is shared state, so it is set back for later tests.
    CameraControl::state.netListen = 0;
}

}
