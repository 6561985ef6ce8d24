#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/DemoDevice.h"
#include "tests/support/FastCGIClient.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempRoot.h"

using namespace std::chrono_literals;
using testsupport::FastCGIClient;
using testsupport::ProgramRun;

namespace {

constexpr std::uint8_t stdoutRecord = 6;
// Bounds that only catch a hang of a sanitised build on a busy machine.
constexpr auto startTimeout = 60s;

// The program on a short rendered recording (stereo-sim's "spaced" scene)
// played once, its captures asked of its web API's responder while frames
// arrive and after the recording has ended.
class WebApiCaptureRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(ProgramRun::programPath("kestrine"))) << "build the kestrine program first";
        ASSERT_TRUE(ProgramRun::prepare(recording()));
    }
    void TearDown() override { run.reset(); }

    static const demoDevice::Recording& recording() { return ProgramRun::recording("spaced", {640, 240}, 48); }

    void start()
    {
        ProgramRun::Options options;
        options.pacing = "realtime";
        run = std::make_unique<ProgramRun>(root, recording(), options);
        webApiPort = run->webApiPort();
        ASSERT_TRUE(run->waitForOutput(ProgramRun::analysedLine, startTimeout)) << run->output();
    }

    testsupport::TempRoot root;
    std::unique_ptr<ProgramRun> run;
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

    ASSERT_TRUE(run->waitForOutput(ProgramRun::endLine, startTimeout)) << run->output();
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
        const std::string output = run->output();
        std::cerr << output.substr(output.size() > 6000 ? output.size() - 6000 : 0) << std::endl;
    }
}

}
