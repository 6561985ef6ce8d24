#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/DemoDevice.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FastCGIClient.h"
#include "tests/support/TempRoot.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::FastCGIClient;

namespace {

const std::string program = std::string(KESTRINE_BINARY_DIR) + "/kestrine";
const std::string analysedLine = "Analyze duration: ";
const std::string endLine = "end of the frame source";
constexpr std::uint8_t stdoutRecord = 6;
// Bounds that only catch a hang of a sanitised build on a busy machine.
constexpr auto startTimeout = 60s;

// The program on a short rendered recording (stereo-sim's "spaced" scene)
// played once, its captures asked of its web API's responder while frames
// arrive and after the recording has ended.
class WebApiCaptureRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrine-capture-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        recordingFolder = pattern;
        stereoSim::SceneRecordingWriter::Settings settings;
        settings.outputFolder = recordingFolder + "/spaced";
        settings.scene = "spaced";
        settings.render.frameSize = {640, 240};
        settings.frameCount = 48;
        recording = std::make_unique<demoDevice::Recording>(demoDevice::renderOrReuse(settings));
    }
    static void TearDownTestSuite()
    {
        recording.reset();
        std::filesystem::remove_all(recordingFolder);
    }

    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(program)) << "build the kestrine program first";
        ASSERT_NE(nullptr, recording);
        const auto prepared = demoDevice::prepareRoot(*recording, {});
        ASSERT_TRUE(prepared.ok()) << prepared.errors.front();
    }
    void TearDown() override
    {
        child.reset();
        std::filesystem::remove(outputFile);
    }

    void start()
    {
        webApiPort = testsupport::freeLoopbackPort();
        const std::map<std::string, std::string> environment{
            {"KESTRINE_ROOT", root.path()},
            {"KESTRINE_CAMERA_SOURCE", recording->video},
            {"KESTRINE_CAMERA_PACING", "realtime"},
            {"KESTRINE_IO_BOARD_TYPE", ""},
            {"KESTRINE_LIVE_VIEW_PORT", std::to_string(testsupport::freeLoopbackPort())},
            {"KESTRINE_WEB_API_PORT", std::to_string(webApiPort)},
        };
        child = std::make_unique<ChildProcess>(std::vector<std::string>{program, "--verbose"}, environment, outputFile);
        ASSERT_TRUE(child->waitForOutput(analysedLine, startTimeout)) << child->output();
    }

    static inline std::string recordingFolder;
    static inline std::unique_ptr<demoDevice::Recording> recording;

    testsupport::TempRoot root;
    const std::string outputFile = root.path() + "-kestrine.txt";
    std::unique_ptr<ChildProcess> child;
    int webApiPort = 0;
};

TEST_F(WebApiCaptureRunTest, CapturesWithoutFramesDoNotHoldUpTheOtherEndpoints)
{
    start();
    {
        FastCGIClient capture(webApiPort);
        capture.send(FastCGIClient::getRequest(1, "/pi-cgi/captureDepth.cgi", "flowing.jpg"));
        ASSERT_TRUE(capture.waitFor([&] { return capture.hasEnd(1); }, {}, 10s));
        EXPECT_EQ(0U, capture.stream(1, stdoutRecord).rfind("Content-Type: text/image\r\n\r\n", 0))
            << "while frames arrive the capture answers its picture";
        EXPECT_TRUE(root.exists("/home/pi/flowing.jpg"));
    }

    ASSERT_TRUE(child->waitForOutput(endLine, startTimeout)) << child->output();
    std::vector<std::unique_ptr<FastCGIClient>> captures;
    for (int i = 0; i < 8; ++i) {
        captures.push_back(std::make_unique<FastCGIClient>(webApiPort));
        captures.back()->send(
            FastCGIClient::getRequest(1, "/pi-cgi/captureLive.cgi", "late" + std::to_string(i) + ".jpg"));
    }
    FastCGIClient count(webApiPort);
    count.send(FastCGIClient::getRequest(1, "/pi-cgi/count.cgi"));
    // Each capture used to hold the web thread for its full wait: 40 s here.
    EXPECT_TRUE(count.waitFor([&] { return count.hasEnd(1); }, {}, 5s)) << "count.cgi is not held up";
    EXPECT_NE(std::string::npos, count.stream(1, stdoutRecord).find("\"in\"")) << count.stream(1, stdoutRecord);
    // The last frames still on their way may serve the first of them; the
    // others say at once that no picture came.
    int unanswered = 0;
    for (auto& capture : captures) {
        EXPECT_TRUE(capture->waitFor([&] { return capture->hasEnd(1); }, {}, 5s));
        const std::string answer = capture->stream(1, stdoutRecord);
        if (answer.rfind("Status: 504", 0) == 0)
            ++unanswered;
        else
            EXPECT_EQ(0U, answer.rfind("Content-Type: text/image\r\n\r\n", 0)) << answer.substr(0, 80);
    }
    EXPECT_GT(unanswered, 0);
    if (HasFailure()) {
        const std::string output = child->output();
        std::cerr << output.substr(output.size() > 6000 ? output.size() - 6000 : 0) << std::endl;
    }
}

}
