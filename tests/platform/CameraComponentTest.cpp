#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <opencv2/videoio.hpp>

#include "platform/FramePlayback.h"
#include "platform/RecordedFrameSource.h"
#include "tests/platform/CameraRig.h"
#include "tests/support/CameraSource.h"
#include "tests/support/TempRoot.h"

using camerarig::CameraRig;
using camerarig::Options;

namespace {

// A recording whose every frame, read or passed over, takes `cost`: a host that
// decodes slower than the recording's rate.
class SlowDecodingSource : public mmalStandIn::FrameSource {
public:
    // Takes ownership of the wrapped source. The cost is paid on every read and every skip, so
    // passing over a frame takes as long as decoding it.
    SlowDecodingSource(std::unique_ptr<mmalStandIn::FrameSource> source, std::chrono::milliseconds cost)
        : source(std::move(source)), cost(cost)
    {
    }

    bool read(cv::Mat& frame) override
    {
        std::this_thread::sleep_for(cost);
        return source->read(frame);
    }
    bool skip() override
    {
        std::this_thread::sleep_for(cost);
        return source->skip();
    }
    // Rewinding, rate, path and position pass straight through with no delay, so only access to
    // frames is slowed.
    bool rewind() override { return source->rewind(); }
    double frameRate() const override { return source->frameRate(); }
    const std::string& path() const override { return source->path(); }
    uint64_t position() const override { return source->position(); }

private:
    std::unique_ptr<mmalStandIn::FrameSource> source;
    std::chrono::milliseconds cost;
};

class CameraComponentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Records and failure rules are cleared first so that counts and injected failures from an
        // earlier test cannot leak in. The live-object snapshot is taken after that, as the
        // baseline TearDown compares against.
        mmalStandIn::clearRecords();
        mmalStandIn::clearFailures();
        before = mmalStandIn::liveObjects();
    }

    void TearDown() override
    {
        // Rules are cleared before counting so that one still armed cannot interfere. Any mismatch
        // below means a component, pool, queue or connection outlived its test.
        mmalStandIn::clearFailures();
        const auto after = mmalStandIn::liveObjects();
        EXPECT_EQ(before.components, after.components);
        EXPECT_EQ(before.pools, after.pools);
        EXPECT_EQ(before.queues, after.queues);
        EXPECT_EQ(before.connections, after.connections);
    }

    // Writes count PNG frames of the given size into a folder called name under the temporary
    // root. Returns what writePngFrames returns, which tests hand to CameraSourceEnvironment as
    // the source.
    std::string frames(int count, cv::Size size = {96, 36}, const std::string& name = "frames")
    {
        return testsupport::writePngFrames(root.path() + "/" + name, count, size);
    }

    // Counts log lines containing part anywhere in them, so a test can require a message to appear
    // exactly once.
    static int countLines(const std::string& part)
    {
        const auto lines = mmalStandIn::logLines();
        return static_cast<int>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; }));
    }

    testsupport::TempRoot root;
    mmalStandIn::LiveObjects before;
};

TEST_F(CameraComponentTest, CreationFailsWithoutReadableSource)
{
    // Five sources that must all fail: an empty path, a missing folder, an empty folder, a folder
    // whose only frame is not an image, and a file that is not a video.
    std::filesystem::create_directories(root.path() + "/empty");
    std::filesystem::create_directories(root.path() + "/broken");
    std::ofstream(root.path() + "/broken/frame-0.png") << "not a picture";
    std::ofstream(root.path() + "/notes.avi") << "not a video";
    const std::vector<std::string> sources = {
        "", root.path() + "/missing", root.path() + "/empty", root.path() + "/broken", root.path() + "/notes.avi"};
    for (const auto& source : sources) {
        SCOPED_TRACE(source);
        testsupport::CameraSourceEnvironment environment(source);
        // Records are cleared after the environment is set, so the single expected "no camera"
        // line is counted for this source alone.
        mmalStandIn::clearRecords();
        // Starts from a non-null placeholder so the check below proves that a failed create writes
        // nullptr rather than leaving the pointer untouched.
        MMAL_COMPONENT_T* camera = reinterpret_cast<MMAL_COMPONENT_T*>(1);
        EXPECT_EQ(MMAL_ENXIO, mmal_component_create(MMAL_COMPONENT_DEFAULT_CAMERA, &camera));
        EXPECT_EQ(nullptr, camera);
        EXPECT_EQ(1, countLines("camera stand-in: no camera"));
        // A failed create must leave no component alive.
        EXPECT_EQ(before.components, mmalStandIn::liveObjects().components);
    }
}

TEST_F(CameraComponentTest, FastPacingDeliversEveryFrameInOrderAndStopsAtTheEnd)
{
    testsupport::CameraSourceEnvironment environment(frames(6), "fast");
    CameraRig rig;
    Options options;
    // Kept pictures let the loop below compare every pixel.
    options.keepPictures = true;
    ASSERT_EQ(MMAL_SUCCESS, rig.create(options));
    // The port's picture buffer is rounded up to 32 x 16 multiples; the crop is the picture.
    EXPECT_EQ(96u, rig.video->format->es->video.width);
    // Example: 36 rounded up to a multiple of 16 is 48, and 96 is already a multiple of 32, so a
    // buffer holds 96 × 48 × 3 = 13824 bytes.
    EXPECT_EQ(48u, rig.video->format->es->video.height);
    EXPECT_EQ(96u * 48u * 3u, rig.video->buffer_size);
    ASSERT_EQ(MMAL_SUCCESS, rig.start());
    ASSERT_TRUE(rig.waitFrames(6));
    // Polls for up to 100 × 10 ms, one second in all, for the playback to report the end of its
    // six frames.
    for (int i = 0; i < 100 && !mmalStandIn::cameraCounters().sourceEnded; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto counters = mmalStandIn::cameraCounters();
    EXPECT_TRUE(counters.sourceEnded);
    EXPECT_EQ(6u, counters.framesDelivered);
    EXPECT_EQ(0u, counters.framesDropped);
    rig.stop();

    const auto received = rig.frames();
    ASSERT_EQ(6u, received.size());
    // Starts below zero so the first frame's pts only has to be non-negative, while each later one
    // must strictly increase.
    int64_t previousPts = -1;
    for (int i = 0; i < 6; ++i) {
        const auto& frame = received[i];
        EXPECT_EQ(i, frame.index);
        EXPECT_EQ(96u * 48u * 3u, frame.length);
        EXPECT_GT(frame.pts, previousPts);
        previousPts = frame.pts;
        // Every pixel of the picture is the source's, in the port's order; the rows below it are black.
        const cv::Mat expected = testsupport::indexedFrame(i, {96, 36});
        EXPECT_EQ(0, cv::norm(frame.picture.rowRange(0, 36), expected, cv::NORM_INF));
        EXPECT_EQ(0, cv::countNonZero(frame.picture.rowRange(36, 48).reshape(1)));
    }
    // The end of the source must be logged once, with no resend failures, even though the callback
    // keeps returning buffers after the last frame.
    EXPECT_EQ(1, countLines("end of the frame source"));
    EXPECT_EQ(0, rig.receiver.resendFailures);
}

TEST_F(CameraComponentTest, PixelOrderFollowsThePortEncoding)
{
    // The same two-frame folder serves every encoding.
    const std::string folder = frames(2);
    struct Case {
        MMAL_FOURCC_T encoding;
        double tolerance;
    };
    // Mean difference per channel value: exact for RGB and BGR, chroma rounding for I420.
    const std::vector<Case> cases = {{MMAL_ENCODING_RGB24, 0}, {MMAL_ENCODING_BGR24, 0}, {MMAL_ENCODING_I420, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        testsupport::CameraSourceEnvironment environment(folder, "fast");
        CameraRig rig;
        Options options;
        options.encoding = c.encoding;
        options.keepPictures = true;
        ASSERT_EQ(MMAL_SUCCESS, rig.create(options));
        ASSERT_EQ(MMAL_SUCCESS, rig.start());
        // Frame 1 is compared below, so waiting for two frames guarantees it is there.
        ASSERT_TRUE(rig.waitFrames(2));
        rig.stop();
        const auto received = rig.frames();
        const cv::Mat expected = testsupport::indexedFrame(1, {96, 36});
        // The receiver reads the buffer by the port's encoding: a wrong channel order shows as a large difference.
        EXPECT_LE(cv::norm(received[1].picture.rowRange(0, 36), expected, cv::NORM_L1) / (expected.total() * 3),
            c.tolerance);
    }
}

TEST_F(CameraComponentTest, SourceOfAnotherHeightIsFittedToThePicture)
{
    struct Case {
        cv::Size source;
        int firstSourceRow; // the source row that lands on the picture's row 0 (negative: black rows first)
    };
    // Example: a 72-row source is centred on the 36-row picture, so picture row 0 shows source row
    // 18. A 24-row source leaves picture rows 0 to 5 and 30 to 35 black, and picture row 6 shows
    // source row 0.
    const std::vector<Case> cases = {{{96, 72}, 18}, {{96, 24}, -6}, {{96, 36}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        testsupport::CameraSourceEnvironment environment(
            frames(1, c.source, "size-" + std::to_string(c.source.height)), "fast");
        CameraRig rig;
        Options options;
        options.keepPictures = true;
        ASSERT_EQ(MMAL_SUCCESS, rig.create(options));
        ASSERT_EQ(MMAL_SUCCESS, rig.start());
        ASSERT_TRUE(rig.waitFrames(1));
        rig.stop();
        const cv::Mat picture = rig.frames()[0].picture;
        for (int row = 0; row < 36; ++row) {
            const int sourceRow = c.firstSourceRow + row;
            // Column 5 is read on every picture row. The expected pixel has blue 0 for frame 0,
            // green 5 for the column and red for the source row, and rows outside the source must
            // be black.
            const cv::Vec3b pixel = picture.at<cv::Vec3b>(row, 5);
            if (sourceRow < 0 || sourceRow >= c.source.height)
                EXPECT_EQ(cv::Vec3b(0, 0, 0), pixel) << row;
            else
                EXPECT_EQ(cv::Vec3b(0, 5, static_cast<uchar>(sourceRow)), pixel) << row;
        }
    }
}

TEST_F(CameraComponentTest, RealTimePacingDropsFramesThatFindNoFreeBuffer)
{
    // At 50 frames/s a frame is due every 20 ms, but the callback holds the only buffer for 100
    // ms, so several frames come due while no buffer is free.
    testsupport::CameraSourceEnvironment environment(frames(60), "realtime");
    CameraRig rig;
    Options options;
    options.frameRate = 50;
    options.buffers = 1;
    options.delay = std::chrono::milliseconds(100);
    ASSERT_EQ(MMAL_SUCCESS, rig.create(options));
    ASSERT_EQ(MMAL_SUCCESS, rig.start());
    ASSERT_TRUE(rig.waitFrames(4));
    rig.stop();
    const auto received = rig.frames();
    // gap becomes true as soon as two consecutive received indices differ by more than one, which
    // means a frame was passed over.
    bool gap = false;
    for (size_t i = 1; i < received.size(); ++i) {
        EXPECT_GT(received[i].index, received[i - 1].index);
        gap = gap || received[i].index > received[i - 1].index + 1;
    }
    EXPECT_TRUE(gap);
    EXPECT_GT(mmalStandIn::cameraCounters().framesDropped, 0u);
}

TEST_F(CameraComponentTest, RealTimePacingKeepsDeliveringWhenTheSourceDecodesSlowerThanItsRate)
{
    // 100 frames/s, every frame 15 ms to decode: real time cannot be kept.
    const std::string folder = frames(120, {32, 16});
    struct Case {
        unsigned int buffers;
        std::chrono::milliseconds delay; // the frame callback's time, holding its buffer
        bool everyFrame;                 // a buffer is always free: once behind, no frame is passed over
    };
    const std::vector<Case> cases = {
        {3, std::chrono::milliseconds(0), true}, {1, std::chrono::milliseconds(10), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buffers);
        testsupport::CameraSourceEnvironment environment(folder, "realtime");
        // Clears the log per case so each case's single "cannot keep up" line is counted on its
        // own.
        mmalStandIn::clearRecords();
        std::string error;
        auto recorded = mmalStandIn::RecordedFrameSource::open(folder, error);
        ASSERT_TRUE(recorded) << error;
        // Starts the playback with the environment's settings but the slow source, so every frame
        // read or skipped costs 15 ms.
        mmalStandIn::FramePlayback::play(mmalStandIn::FrameSourceSettings::fromEnvironment(),
            std::make_unique<SlowDecodingSource>(std::move(recorded), std::chrono::milliseconds(15)));
        CameraRig rig;
        Options options;
        options.size = {32, 16};
        options.frameRate = 100;
        options.buffers = c.buffers;
        options.delay = c.delay;
        ASSERT_EQ(MMAL_SUCCESS, rig.create(options));
        ASSERT_EQ(MMAL_SUCCESS, rig.start());
        // Passing over every overdue frame would use the source up after a handful of frames.
        EXPECT_TRUE(rig.waitFrames(15, std::chrono::seconds(5)));
        rig.stop();
        const auto received = rig.frames();
        // Example: at 100 frames/s, frame index 7 must carry pts 70000, which is 7 × 10000, the 10
        // ms frame period in microseconds.
        for (size_t i = 0; i < received.size(); ++i) {
            // The capture stamp stays the frame's time on the recording, however late it comes.
            EXPECT_EQ(received[i].index * 10000, received[i].pts) << i;
            if (i > 0)
                EXPECT_GT(received[i].index, received[i - 1].index) << i;
        }
        // From the sixth received frame on, indices must run without gaps. For example, if
        // received[5] is frame 12 and 20 frames arrived, the last must be frame 26.
        if (c.everyFrame && received.size() > 5)
            EXPECT_EQ(received[5].index + static_cast<int>(received.size()) - 6, received.back().index);
        // Each case must log the warning exactly once, not once per late frame.
        EXPECT_EQ(1, countLines("cannot keep up"));
    }
}

TEST_F(CameraComponentTest, VideoFileIsPlayedAndLoops)
{
    const std::string path = root.path() + "/recording.avi";
    {
        // Writes four lossless FFV1 frames at 25 frames/s. The writer is scoped so the file is
        // closed before playback opens it.
        cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 25, {96, 36}, true);
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < 4; ++i) {
            cv::Mat frame = testsupport::indexedFrame(i, {96, 36});
            // Each frame is filled entirely with blue i × 60 (0, 60, 120, 180), so the index read
            // from the blue channel identifies the frame.
            frame.setTo(cv::Scalar(i * 60, 0, 0));
            writer.write(frame);
        }
    }
    testsupport::CameraSourceEnvironment environment(path, "realtime", true);
    CameraRig rig;
    ASSERT_EQ(MMAL_SUCCESS, rig.create(Options{}));
    ASSERT_EQ(MMAL_SUCCESS, rig.start());
    ASSERT_TRUE(rig.waitFrames(9));
    rig.stop();
    // Frame i carries blue i * 60; the sequence starts again after the fourth frame.
    const auto received = rig.frames();
    int wraps = 0;
    for (size_t i = 0; i < received.size(); ++i) {
        // Rounds the blue value to the nearest frame number. For example, 178 gives (178 + 30) /
        // 60 = 3, and the check allows a difference of up to 3 from the written value.
        const int index = (received[i].index + 30) / 60;
        EXPECT_NEAR(index * 60, received[i].index, 3);
        // A drop in frame number, such as 3 followed by 0, means the video started again.
        if (i > 0 && index < (received[i - 1].index + 30) / 60)
            ++wraps;
    }
    EXPECT_GE(wraps, 1);
    EXPECT_EQ(1, countLines("playing it again"));
    // A looping source never reports its end.
    EXPECT_FALSE(mmalStandIn::cameraCounters().sourceEnded);
}

TEST_F(CameraComponentTest, RepeatedResetsWhileFramesFlowContinueThePlayback)
{
    // One 200-frame source is shared by all eight cameras created in the loop.
    testsupport::CameraSourceEnvironment environment(frames(200, {32, 16}), "fast");
    std::vector<int> indices;
    for (int cycle = 0; cycle < 8; ++cycle) {
        SCOPED_TRACE(cycle);
        CameraRig rig;
        Options options;
        options.size = {32, 16};
        // Odd cycles hold each buffer 15 ms in the callback, so stop often lands while a callback
        // is still running.
        options.delay = std::chrono::milliseconds(cycle % 2 ? 15 : 0);
        ASSERT_EQ(MMAL_SUCCESS, rig.create(options));
        ASSERT_EQ(MMAL_SUCCESS, rig.start());
        ASSERT_TRUE(rig.waitFrames(3));
        // Torn down while the callback may still be running with a buffer.
        rig.stop();
        // Sending a fresh buffer must not fail, even when the port is disabled in the middle of a
        // callback.
        EXPECT_EQ(0, rig.receiver.resendFailures);
        for (const auto& frame : rig.frames())
            indices.push_back(frame.index);
        // Components and pools are checked in every cycle, not only at TearDown, so a leak shows
        // up in the cycle that caused it.
        const auto live = mmalStandIn::liveObjects();
        EXPECT_EQ(before.components, live.components);
        EXPECT_EQ(before.pools, live.pools);
    }
    // Each new camera goes on where the previous one stopped.
    for (size_t i = 1; i < indices.size(); ++i)
        EXPECT_GT(indices[i], indices[i - 1]);
}

TEST_F(CameraComponentTest, ParametersAreRecordedStoredAndChecked)
{
    testsupport::CameraSourceEnvironment environment(frames(1), "fast");
    MMAL_COMPONENT_T* camera = nullptr;
    ASSERT_EQ(MMAL_SUCCESS, mmal_component_create(MMAL_COMPONENT_DEFAULT_CAMERA, &camera));
    // Clears the records of the creation itself so that exactly the five calls below are counted.
    mmalStandIn::clearRecords();

    EXPECT_EQ(MMAL_SUCCESS, mmal_port_parameter_set_rational(camera->control, MMAL_PARAMETER_BRIGHTNESS, {50, 100}));
    MMAL_PARAMETER_EXPOSUREMODE_T exposure = {
        {MMAL_PARAMETER_EXPOSURE_MODE, sizeof(exposure)}, MMAL_PARAM_EXPOSUREMODE_SPORTS};
    EXPECT_EQ(MMAL_SUCCESS, mmal_port_parameter_set(camera->control, &exposure.hdr));
    EXPECT_EQ(MMAL_SUCCESS, mmal_port_parameter_set_int32(camera->output[2], MMAL_PARAMETER_ROTATION, 90));
    // A record of the wrong size, and a camera that does not exist.
    MMAL_PARAMETER_EXPOSUREMODE_T shortRecord = {{MMAL_PARAMETER_EXPOSURE_MODE, 8}, MMAL_PARAM_EXPOSUREMODE_AUTO};
    EXPECT_EQ(MMAL_EINVAL, mmal_port_parameter_set(camera->control, &shortRecord.hdr));
    // Camera number 1 is refused with MMAL_ENOENT.
    EXPECT_EQ(MMAL_ENOENT, mmal_port_parameter_set_uint32(camera->control, MMAL_PARAMETER_CAMERA_NUM, 1));

    const auto calls = mmalStandIn::parameterCalls();
    // Failed calls are recorded too, together with their status, which is why there are five.
    ASSERT_EQ(5u, calls.size());
    EXPECT_EQ("vc.ril.camera:ctr:0", calls[0].port);
    EXPECT_EQ(static_cast<uint32_t>(MMAL_PARAMETER_BRIGHTNESS), calls[0].id);
    EXPECT_EQ(50, calls[0].as<MMAL_PARAMETER_RATIONAL_T>().value.num);
    EXPECT_EQ(100, calls[0].as<MMAL_PARAMETER_RATIONAL_T>().value.den);
    EXPECT_EQ(MMAL_PARAM_EXPOSUREMODE_SPORTS, calls[1].as<MMAL_PARAMETER_EXPOSUREMODE_T>().value);
    EXPECT_EQ("vc.ril.camera:out:2", calls[2].port);
    EXPECT_EQ(MMAL_EINVAL, calls[3].status);
    EXPECT_EQ(MMAL_ENOENT, calls[4].status);
    // Filtering by parameter id and port name finds the single rotation call.
    ASSERT_EQ(1u, mmalStandIn::parameterCalls(MMAL_PARAMETER_ROTATION, "vc.ril.camera:out:2").size());

    // What was set is read back; what failed or was never set is not there.
    MMAL_RATIONAL_T brightness{};
    EXPECT_EQ(MMAL_SUCCESS, mmal_port_parameter_get_rational(camera->control, MMAL_PARAMETER_BRIGHTNESS, &brightness));
    EXPECT_EQ(50, brightness.num);
    MMAL_PARAMETER_EXPOSUREMODE_T readBack = {{MMAL_PARAMETER_EXPOSURE_MODE, sizeof(readBack)}, {}};
    EXPECT_EQ(MMAL_SUCCESS, mmal_port_parameter_get(camera->control, &readBack.hdr));
    EXPECT_EQ(MMAL_PARAM_EXPOSUREMODE_SPORTS, readBack.value);
    // The camera number was never set successfully, so reading it fails with MMAL_ENOSYS and
    // leaves the preset 7 untouched.
    uint32_t cameraNumber = 7;
    EXPECT_EQ(MMAL_ENOSYS, mmal_port_parameter_get_uint32(camera->control, MMAL_PARAMETER_CAMERA_NUM, &cameraNumber));
    EXPECT_EQ(7u, cameraNumber);
    // The component is destroyed by hand because no CameraRig owns it.
    EXPECT_EQ(MMAL_SUCCESS, mmal_component_destroy(camera));
}

TEST_F(CameraComponentTest, InjectedFailuresHitOnlyTheirCall)
{
    testsupport::CameraSourceEnvironment environment(frames(1), "fast");
    struct Case {
        mmalStandIn::FailureRule rule;
        MMAL_STATUS_T expected;
    };
    // Each rule names a function, a target component or port, a parameter id, the status to return
    // and a count. Every case here uses a count of 1 and expects create to return that status.
    const std::vector<Case> cases = {
        {{"mmal_component_create", "vc.ril.camera", 0, MMAL_ENOMEM, 1}, MMAL_ENOMEM},
        {{"mmal_port_parameter_set", "vc.ril.camera:ctr:0", MMAL_PARAMETER_CAMERA_CUSTOM_SENSOR_CONFIG, MMAL_EIO, 1},
            MMAL_EIO},
        {{"mmal_port_parameter_set", "vc.ril.camera:out:1", MMAL_PARAMETER_STEREOSCOPIC_MODE, MMAL_EINVAL, 1},
            MMAL_EINVAL},
        {{"mmal_port_enable", "vc.ril.camera:ctr:0", 0, MMAL_ENOSPC, 1}, MMAL_ENOSPC},
        {{"mmal_port_format_commit", "vc.ril.camera:out:1", 0, MMAL_EINVAL, 1}, MMAL_EINVAL},
        {{"mmal_port_pool_create", "vc.ril.camera:out:1", 0, MMAL_ENOMEM, 1}, MMAL_ENOMEM},
        {{"mmal_component_enable", "vc.ril.camera", 0, MMAL_ENOTREADY, 1}, MMAL_ENOTREADY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule.function + " " + c.rule.target);
        mmalStandIn::injectFailure(c.rule);
        {
            CameraRig rig;
            EXPECT_EQ(c.expected, rig.create(Options{}));
        }
        // Used up: the same set-up succeeds now.
        CameraRig rig;
        EXPECT_EQ(MMAL_SUCCESS, rig.create(Options{}));
    }
    // With a count of -1 the rule does not wear off: both rigs below are created normally but fail
    // to start with MMAL_EIO.
    mmalStandIn::injectFailure({"mmal_port_enable", "vc.ril.camera:out:1", 0, MMAL_EIO, -1});
    for (int i = 0; i < 2; ++i) {
        CameraRig rig;
        ASSERT_EQ(MMAL_SUCCESS, rig.create(Options{}));
        EXPECT_EQ(MMAL_EIO, rig.start());
    }
}

TEST_F(CameraComponentTest, BuffersTooSmallForThePictureArriveEmpty)
{
    testsupport::CameraSourceEnvironment environment(frames(3), "fast");
    CameraRig rig;
    Options options;
    // 1000 bytes is far less than the 13824 a 96 × 48 RGB picture needs.
    options.bufferSize = 1000;
    ASSERT_EQ(MMAL_SUCCESS, rig.create(options));
    ASSERT_EQ(MMAL_SUCCESS, rig.start());
    ASSERT_TRUE(rig.waitFrames(3));
    rig.stop();
    for (const auto& frame : rig.frames()) {
        // Buffers that cannot hold the picture come back with length 0 but keep their 1000-byte
        // allocation, so the callback reads no picture from them.
        EXPECT_EQ(0u, frame.length);
        EXPECT_EQ(1000u, frame.allocSize);
    }
    // The warning is logged once, not once per frame.
    EXPECT_EQ(1, countLines("cannot hold a"));
}

TEST_F(CameraComponentTest, ControlPortReportsSettingsAndErrors)
{
    testsupport::CameraSourceEnvironment environment(frames(3), "fast", true);
    // The event log is shared by every rig, so it is emptied under its lock before this camera is
    // created.
    auto& log = camerarig::eventLog();
    {
        std::lock_guard<std::mutex> guard(log.lock);
        log.events.clear();
    }
    CameraRig rig;
    Options options;
    // Requests camera-settings change events, which then arrive on the control port.
    options.settingsEvents = true;
    ASSERT_EQ(MMAL_SUCCESS, rig.create(options));
    // Shutter speed 8000 is set before start so it can be checked in the reported settings below.
    ASSERT_EQ(MMAL_SUCCESS, mmal_port_parameter_set_uint32(rig.camera->control, MMAL_PARAMETER_SHUTTER_SPEED, 8000));
    ASSERT_EQ(MMAL_SUCCESS, rig.start());
    ASSERT_TRUE(rig.waitFrames(1));
    // Injects an error event into the control port; the wait below then expects at least two
    // events, the settings and the error.
    EXPECT_TRUE(mmalStandIn::sendControlEvent(rig.camera, MMAL_EVENT_ERROR));
    {
        std::unique_lock<std::mutex> guard(log.lock);
        ASSERT_TRUE(log.arrived.wait_for(guard, std::chrono::seconds(10), [&] { return log.events.size() >= 2; }));
        const auto settings = std::find_if(log.events.begin(), log.events.end(),
            [](const camerarig::Event& event) { return event.cmd == MMAL_EVENT_PARAMETER_CHANGED; });
        ASSERT_NE(log.events.end(), settings);
        MMAL_PARAMETER_CAMERA_SETTINGS_T reported{};
        // The payload is copied into a settings record only after its size has been checked to
        // match exactly.
        ASSERT_EQ(sizeof(reported), settings->data.size());
        std::memcpy(&reported, settings->data.data(), sizeof(reported));
        EXPECT_EQ(static_cast<uint32_t>(MMAL_PARAMETER_CAMERA_SETTINGS), reported.hdr.id);
        EXPECT_EQ(8000u, reported.exposure);
        EXPECT_EQ(1, std::count_if(log.events.begin(), log.events.end(),
                         [](const camerarig::Event& event) { return event.cmd == MMAL_EVENT_ERROR; }));
    }
    rig.stop();
}

}
