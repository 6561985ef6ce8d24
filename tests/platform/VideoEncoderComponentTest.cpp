#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "platform/Mmal.h"
#include "platform/MmalStandIn.h"
#include "platform/StreamEncoder.h"
#include "platform/Vcos.h"
#include "tests/platform/CameraRig.h"
#include "tests/support/CameraSource.h"
#include "tests/support/TempRoot.h"

namespace {

// What the encoder's output callback collects: the stream bytes and, per buffer
// that ends a frame, where the frame ended.
struct Output {
    // The output pool the callback takes fresh buffers from, to send back to the port after each
    // delivery.
    MMAL_POOL_T* pool = nullptr;
    std::mutex lock;
    std::vector<uint8_t> bytes;
    // The byte offset into bytes after each buffer flagged as ending a frame; consecutive offsets
    // bound one frame, which the MJPEG test slices apart.
    std::vector<size_t> frameEnds;
};

// Counts input buffers handed back; it is atomic because the callback runs on another thread, and
// SetUp resets it.
std::atomic<int> inputReturns{0};

void outputCallback(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer)
{
    auto* output = reinterpret_cast<Output*>(port->userdata);
    {
        std::lock_guard<std::mutex> guard(output->lock);
        output->bytes.insert(output->bytes.end(), buffer->data + buffer->offset, buffer->data + buffer->offset + buffer->length);
        if (buffer->flags & MMAL_BUFFER_HEADER_FLAG_FRAME_END)
            output->frameEnds.push_back(output->bytes.size());
    }
    mmal_buffer_header_release(buffer);
    // A refill only happens while the output is enabled, so no buffer is sent to a port that stop
    // has already disabled.
    if (port->is_enabled) {
        if (auto* fresh = mmal_queue_get(output->pool->queue))
            mmal_port_send_buffer(port, fresh);
    }
}

void inputCallback(MMAL_PORT_T*, MMAL_BUFFER_HEADER_T* buffer)
{
    ++inputReturns;
    mmal_buffer_header_release(buffer);
}

// An encoder set up as a recording sets it up: RGB24 pictures fed by the caller,
// the stream written from the output callback.
class EncoderRig {
public:
    // Follows a recording's setup order: input format, output format, parameters, component
    // enable, pools, port enables, then priming the output.
    EncoderRig(MMAL_FOURCC_T encoding, cv::Size size)
    {
        EXPECT_EQ(MMAL_SUCCESS, mmal_component_create(MMAL_COMPONENT_DEFAULT_VIDEO_ENCODER, &encoder));
        EXPECT_EQ(1u, encoder->input_num);
        EXPECT_EQ(1u, encoder->output_num);
        input = encoder->input[0];
        MMAL_ES_FORMAT_T* format = input->format;
        format->encoding = MMAL_ENCODING_RGB24;
        format->encoding_variant = 0;
        // Width is aligned up to 32 and height to 16, while crop keeps the real size; for example,
        // 96x36 gives a 96x48 port with a 96x36 crop, and 48x32 gives 64x32.
        format->es->video.width = VCOS_ALIGN_UP(size.width, 32);
        format->es->video.height = VCOS_ALIGN_UP(size.height, 16);
        format->es->video.crop = {0, 0, size.width, size.height};
        format->es->video.frame_rate = {30, 1};
        EXPECT_EQ(MMAL_SUCCESS, mmal_port_format_commit(input));
        MMAL_PORT_T* out = encoder->output[0];
        // The output starts from the input's committed format, then changes only the encoding and
        // bitrate before its own commit; buffer size and count are taken from the recommendations
        // that commit produces.
        mmal_format_copy(out->format, input->format);
        out->format->encoding = encoding;
        out->format->bitrate = 2000000;
        EXPECT_EQ(MMAL_SUCCESS, mmal_port_format_commit(out));
        out->buffer_size = out->buffer_size_recommended;
        out->buffer_num = out->buffer_num_recommended;
        MMAL_PARAMETER_VIDEO_PROFILE_T profile = {{MMAL_PARAMETER_PROFILE, sizeof(profile)}, {}};
        profile.profile[0].profile = MMAL_VIDEO_PROFILE_H264_HIGH;
        profile.profile[0].level = MMAL_VIDEO_LEVEL_H264_4;
        EXPECT_EQ(MMAL_SUCCESS, mmal_port_parameter_set(out, &profile.hdr));
        // Marks the input immutable and turns inline headers off, then enables the component
        // before any pool is created.
        EXPECT_EQ(MMAL_SUCCESS, mmal_port_parameter_set_boolean(input, MMAL_PARAMETER_VIDEO_IMMUTABLE_INPUT, 1));
        EXPECT_EQ(MMAL_SUCCESS, mmal_port_parameter_set_boolean(out, MMAL_PARAMETER_VIDEO_ENCODE_INLINE_HEADER, 0));
        EXPECT_EQ(MMAL_SUCCESS, mmal_component_enable(encoder));
        inputPool = mmal_port_pool_create(input, input->buffer_num, input->buffer_size);
        output.pool = mmal_port_pool_create(out, out->buffer_num, out->buffer_size);
        // userdata holds the address of this rig's own Output, so the rig must stay where it is
        // while the output port is enabled.
        out->userdata = reinterpret_cast<MMAL_PORT_USERDATA_T*>(&output);
        EXPECT_EQ(MMAL_SUCCESS, mmal_port_enable(input, inputCallback));
        EXPECT_EQ(MMAL_SUCCESS, mmal_port_enable(out, outputCallback));
        // Every output buffer is handed to the port up front, and the callback keeps them
        // circulating.
        while (auto* buffer = mmal_queue_get(output.pool->queue))
            EXPECT_EQ(MMAL_SUCCESS, mmal_port_send_buffer(out, buffer));
    }

    ~EncoderRig() { stop(); }

    // Sends one picture (BGR) as RGB24 rows of the port's width.
    void feed(const cv::Mat& bgr)
    {
        // Waits up to 5 s for a free input buffer and fails the test if none comes back.
        MMAL_BUFFER_HEADER_T* buffer = mmal_queue_timedwait(inputPool->queue, 5000);
        ASSERT_NE(nullptr, buffer);
        const int width = static_cast<int>(input->format->es->video.width);
        // Wraps the buffer memory as rows of the port's aligned width and zeroes the padding. The
        // picture is converted into the left part, so length is width x rows x 3: a 48x32 picture
        // on a 64-wide port gives 64 x 32 x 3 = 6144.
        cv::Mat rows(bgr.rows, width, CV_8UC3, buffer->data);
        rows.setTo(cv::Scalar::all(0));
        cv::cvtColor(bgr, rows(cv::Rect(0, 0, bgr.cols, bgr.rows)), cv::COLOR_BGR2RGB);
        buffer->length = static_cast<uint32_t>(width * bgr.rows * 3);
        ASSERT_EQ(MMAL_SUCCESS, mmal_port_send_buffer(input, buffer));
    }

    // Ends the stream as a recording's stop does: output, input, pools, component.
    void stop()
    {
        // Calling stop again is a no-op, so the destructor can call it after a test has already
        // stopped the rig.
        if (!encoder)
            return;
        MMAL_PORT_T* out = encoder->output[0];
        if (out->is_enabled)
            mmal_port_disable(out);
        if (input->is_enabled)
            mmal_port_disable(input);
        mmal_port_pool_destroy(out, output.pool);
        mmal_port_pool_destroy(input, inputPool);
        mmal_component_destroy(encoder);
        encoder = nullptr;
    }

    // Returns a copy taken under the lock, because the callback may still append while the rig
    // runs.
    std::vector<uint8_t> bytes()
    {
        std::lock_guard<std::mutex> guard(output.lock);
        return output.bytes;
    }

    MMAL_COMPONENT_T* encoder = nullptr;
    MMAL_PORT_T* input = nullptr;
    MMAL_POOL_T* inputPool = nullptr;
    Output output;
};

cv::Mat colouredPicture(cv::Size size, cv::Scalar bgr, int frame)
{
    cv::Mat picture(size, CV_8UC3, bgr);
    // An 8x8 white square moves right one pixel per frame and wraps at width - 8; for example, on
    // a 64-wide picture, frame 60 puts it at x = 60 % 56 = 4.
    cv::rectangle(picture, cv::Rect(frame % (size.width - 8), 4, 8, 8), cv::Scalar(255, 255, 255), cv::FILLED);
    return picture;
}

// Decodes a stream file; the mean colour of each frame.
std::vector<cv::Scalar> decodedMeans(const std::string& path, cv::Size& size)
{
    std::vector<cv::Scalar> means;
    // Decodes the raw stream file frame by frame; size ends up holding the size of the last frame
    // read.
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    cv::Mat frame;
    while (capture.read(frame)) {
        size = frame.size();
        means.push_back(cv::mean(frame));
    }
    return means;
}

void expectColour(const cv::Scalar& actual, const cv::Scalar& expected)
{
    // A tolerance of 25 per channel allows for lossy coding.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(expected[c], actual[c], 25) << "channel " << c;
}

class VideoEncoderComponentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mmalStandIn::clearRecords();
        mmalStandIn::resetEncoderCounters();
        before = mmalStandIn::liveObjects();
        inputReturns = 0;
    }
    void TearDown() override
    {
        const auto after = mmalStandIn::liveObjects();
        EXPECT_EQ(before.components, after.components);
        EXPECT_EQ(before.pools, after.pools);
        EXPECT_EQ(before.queues, after.queues);
        EXPECT_EQ(before.connections, after.connections);
    }

    // With append set, the bytes are added to an existing file, which is how two recordings end up
    // in one file.
    std::string writeStream(const std::string& name, const std::vector<uint8_t>& bytes, bool append = false)
    {
        const std::string path = root.path() + "/" + name;
        std::ofstream file(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    testsupport::TempRoot root;
    mmalStandIn::LiveObjects before;
};

TEST_F(VideoEncoderComponentTest, H264StreamHoldsEveryPictureInItsColours)
{
    const cv::Size size(64, 48);
    const cv::Scalar colour(50, 100, 200);
    EncoderRig rig(MMAL_ENCODING_H264, size);
    for (int i = 0; i < 12; ++i)
        rig.feed(colouredPicture(size, colour, i));
    rig.stop();
    const auto bytes = rig.bytes();
    ASSERT_GT(bytes.size(), 4u);
    // A raw elementary stream: it starts with a start code.
    EXPECT_EQ(0, bytes[0]);
    EXPECT_EQ(0, bytes[1]);
    // An H.264 start code is either 00 00 01 or 00 00 00 01.
    EXPECT_TRUE((bytes[2] == 0 && bytes[3] == 1) || bytes[2] == 1);
    EXPECT_EQ(12, inputReturns.load());
    const auto counters = mmalStandIn::encoderCounters();
    EXPECT_EQ(12u, counters.framesEncoded);
    // All encoded bytes reached the callback and none were dropped.
    EXPECT_EQ(bytes.size(), counters.bytesDelivered);
    EXPECT_EQ(0u, counters.bytesLost);

    cv::Size decodedSize;
    const auto means = decodedMeans(writeStream("one.h264", bytes), decodedSize);
    ASSERT_EQ(12u, means.size());
    EXPECT_EQ(size, decodedSize);
    // A middle frame is compared with the fill colour; the small white square moves the mean only
    // slightly.
    expectColour(means[5], colour);
}

TEST_F(VideoEncoderComponentTest, RecordingsAppendedToOneFileAllPlay)
{
    const cv::Size size(64, 48);
    const cv::Scalar first(200, 40, 40);
    const cv::Scalar second(40, 200, 40);
    std::string path;
    // Two recordings of 6 and 4 pictures, each made by a fresh rig and appended to the same file,
    // must decode as 10 frames, first colour first and second colour last.
    for (const auto& [colour, count] : {std::pair{first, 6}, std::pair{second, 4}}) {
        EncoderRig rig(MMAL_ENCODING_H264, size);
        for (int i = 0; i < count; ++i)
            rig.feed(colouredPicture(size, colour, i));
        rig.stop();
        path = writeStream("appended.h264", rig.bytes(), true);
    }
    cv::Size decodedSize;
    const auto means = decodedMeans(path, decodedSize);
    ASSERT_EQ(10u, means.size());
    expectColour(means[0], first);
    expectColour(means[9], second);
}

// The stream's temporary file: under the device root, bounded while the
// stream goes on, removed when it ends; files of processes gone are removed.
TEST_F(VideoEncoderComponentTest, TheTemporaryStreamFileStaysUnderTheRootBoundedAndGoes)
{
    const std::string folder = root.file(mmalStandIn::StreamEncoder::temporaryFolder);
    std::filesystem::create_directories(folder);
    // No process can have pid_max + 1, so that file counts as left by a process that is gone. This
    // process and pid 1 exist, and other.h264 doesn't match the name pattern, so those three files
    // must stay.
    std::ifstream pidMax("/proc/sys/kernel/pid_max");
    long deadPid = 0;
    pidMax >> deadPid;
    ASSERT_GT(deadPid, 0);
    const std::string mine = "kestrine-encoder-" + std::to_string(::getpid()) + "-abcdef.h264";
    const std::vector<std::string> planted = {"kestrine-encoder-" + std::to_string(deadPid + 1) + "-abcdef.h264",
        mine, "kestrine-encoder-1-abcdef.h264", "other.h264"};
    for (const auto& name : planted)
        std::ofstream(folder + "/" + name) << "left";
    mmalStandIn::StreamEncoder::removeLeftovers();
    EXPECT_FALSE(std::filesystem::exists(folder + "/" + planted[0])) << "its process is gone";
    for (std::size_t i = 1; i < planted.size(); ++i)
        EXPECT_TRUE(std::filesystem::exists(folder + "/" + planted[i])) << planted[i];
    // The remaining planted files are removed so the folder starts empty, which the emptiness
    // check after stop relies on.
    for (std::size_t i = 1; i < planted.size(); ++i)
        std::filesystem::remove(folder + "/" + planted[i]);

    // The codec holds back many pictures, its writer a buffer of bytes: the
    // first bytes reach the file after a few hundred small pictures.
    const std::uint64_t limit = 16 * 1024;
    const int pictures = 400;
    // A 16 KiB limit makes the stream roll over into fresh files during 400 pictures.
    mmalStandIn::StreamEncoder::setMaxFileBytes(limit);
    const cv::Size size(64, 48);
    const cv::Scalar colour(60, 160, 90);
    std::uintmax_t largest = 0;
    std::set<std::string> names;
    {
        EncoderRig rig(MMAL_ENCODING_H264, size);
        for (int i = 0; i < pictures; ++i) {
            cv::Mat picture = colouredPicture(size, colour, i);
            // randn overwrites the whole picture with noise around the colour, standard deviation
            // 30.
            cv::randn(picture, colour, cv::Scalar::all(30)); // noise: every picture costs bytes
            rig.feed(picture);
            // After each picture, every file name seen in the folder and the largest file size are
            // recorded.
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                names.insert(entry.path().filename().string());
                largest = std::max(largest, entry.file_size());
            }
        }
        rig.stop();
        // The maximum file size is restored here, because otherwise it would carry over into later
        // tests in the process.
        mmalStandIn::StreamEncoder::setMaxFileBytes(mmalStandIn::StreamEncoder::defaultMaxFileBytes);
        EXPECT_GT(names.size(), 1u) << "the stream went on in a fresh file";
        // The writer adds to its file a buffer at a time (a few hundred kilobytes).
        EXPECT_LT(largest, limit + (1U << 20));
        // Once stopped, the encoder leaves no temporary file behind.
        EXPECT_TRUE(std::filesystem::is_empty(folder));

        cv::Size decodedSize;
        const auto means = decodedMeans(writeStream("bounded.h264", rig.bytes()), decodedSize);
        // All 400 pictures must decode from the collected bytes, with none lost at file changes.
        EXPECT_EQ(static_cast<std::size_t>(pictures), means.size()) << "no picture lost across the files";
        ASSERT_FALSE(means.empty());
        expectColour(means.back(), colour);
    }
    for (const auto& name : names)
        EXPECT_EQ(0u, name.rfind("kestrine-encoder-" + std::to_string(::getpid()) + "-", 0)) << name;
}

TEST_F(VideoEncoderComponentTest, MjpegGivesOneJpegPerPicture)
{
    const cv::Size size(48, 32);
    const cv::Scalar colour(30, 160, 90);
    EncoderRig rig(MMAL_ENCODING_MJPEG, size);
    for (int i = 0; i < 3; ++i)
        rig.feed(colouredPicture(size, colour, i));
    rig.stop();
    std::vector<uint8_t> bytes;
    std::vector<size_t> ends;
    {
        // Both vectors are copied under the lock so the bytes and frame ends are consistent with
        // each other.
        std::lock_guard<std::mutex> guard(rig.output.lock);
        bytes = rig.output.bytes;
        ends = rig.output.frameEnds;
    }
    ASSERT_EQ(3u, ends.size());
    size_t start = 0;
    for (const size_t end : ends) {
        // Each JPEG covers the bytes from the previous frame end up to this one.
        const std::vector<uint8_t> jpeg(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(end));
        const cv::Mat picture = cv::imdecode(jpeg, cv::IMREAD_COLOR);
        ASSERT_FALSE(picture.empty());
        EXPECT_EQ(size, picture.size());
        // The bottom half, rows 16 to 31, lies below the white square at rows 4 to 11, so its mean
        // is the fill colour.
        expectColour(cv::mean(picture(cv::Rect(0, 16, 48, 16))), colour);
        start = end;
    }
}

TEST_F(VideoEncoderComponentTest, InputShorterThanThePictureIsHandedBackUnencoded)
{
    EncoderRig rig(MMAL_ENCODING_H264, {64, 48});
    MMAL_BUFFER_HEADER_T* buffer = mmal_queue_timedwait(rig.inputPool->queue, 5000);
    ASSERT_NE(nullptr, buffer);
    // 100 bytes is far short of a 64 x 48 x 3 = 9216-byte picture. The buffer must come back
    // unencoded, with one log line and no stream bytes.
    buffer->length = 100;
    ASSERT_EQ(MMAL_SUCCESS, mmal_port_send_buffer(rig.input, buffer));
    rig.stop();
    EXPECT_EQ(1, inputReturns.load());
    EXPECT_EQ(0u, mmalStandIn::encoderCounters().framesEncoded);
    EXPECT_TRUE(rig.bytes().empty());
    const auto lines = mmalStandIn::logLines();
    EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(),
                     [](const std::string& line) { return line.find("does not hold a 64x48 picture") != std::string::npos; }));
}

TEST_F(VideoEncoderComponentTest, TunnelledCameraOutputIsEncoded)
{
    // Five 96x36 frames, where frame i is filled with (40i, 90, 160) in BGR, are given to the
    // camera source with the "fast" option.
    testsupport::CameraSourceEnvironment environment(
        testsupport::writePngFrames(root.path() + "/frames", 5, {96, 36},
            [](int i) { return cv::Mat(36, 96, CV_8UC3, cv::Scalar(40 * i, 90, 160)); }),
        "fast");
    camerarig::CameraRig camera;
    ASSERT_EQ(MMAL_SUCCESS, camera.create(camerarig::Options{}));
    EncoderRig rig(MMAL_ENCODING_H264, {96, 36});
    // The encoder's own input feed is replaced by the tunnel from the camera's preview output.
    mmal_port_disable(rig.input);
    MMAL_CONNECTION_T* connection = nullptr;
    ASSERT_EQ(MMAL_SUCCESS, mmal_connection_create(&connection, camera.camera->output[0], rig.input,
                                MMAL_CONNECTION_FLAG_TUNNELLING | MMAL_CONNECTION_FLAG_ALLOCATION_ON_INPUT));
    // A second connection on ports that are already connected fails with MMAL_EISCONN.
    EXPECT_EQ(MMAL_EISCONN, mmal_connection_create(&connection, camera.camera->output[0], rig.input, 0));
    ASSERT_EQ(MMAL_SUCCESS, mmal_connection_enable(connection));
    // Polls for up to 500 x 10 ms = 5 s until five frames have been encoded.
    for (int i = 0; i < 500 && mmalStandIn::encoderCounters().framesEncoded < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The connection is destroyed before the rig and the camera stop, so both ports are free of it
    // at teardown.
    EXPECT_EQ(MMAL_SUCCESS, mmal_connection_destroy(connection));
    rig.stop();
    camera.stop();
    EXPECT_EQ(5u, mmalStandIn::encoderCounters().framesEncoded);
    cv::Size decodedSize;
    const auto means = decodedMeans(writeStream("tunnel.h264", rig.bytes()), decodedSize);
    ASSERT_EQ(5u, means.size());
    EXPECT_EQ(cv::Size(96, 36), decodedSize);
    // The last frame, i = 4, is (160, 90, 160).
    expectColour(means[4], cv::Scalar(160, 90, 160));
}

}
