#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/DemoDevice.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::ProgramRun;

namespace {

const std::string mainDatabase = "/home/pi/Kestrine/kestrine";
const std::string realWorldFile = "/home/pi/projects/Ombrevale/realWorld.xml";

// Bounds that only catch a hang of a sanitised build on a busy machine.
constexpr auto startTimeout = 60s;
constexpr auto jobTimeout = 120s;

const std::string notStarted = "Not started: the analysis did not take the request in time; try again";

std::string fixedTwo(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", value);
    return text;
}

// The program as the device runs it, on the first part of stereo-sim's
// "spaced" scene (one walker crossing the view), played in a loop by the
// camera stand-in, with the installer's ceiling-height jobs asked of it
// through nginx and its web API. The analysis worker of the program takes
// the jobs; the answers are checked against the rendered rig and walker.
class CeilingHeightJobsRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(ProgramRun::programPath("kestrine"))) << "build the kestrine program first";
        ASSERT_NO_FATAL_FAILURE(readGroundTruth());
        // The configured height is 0.2 m below the rig's (the walker still
        // looks tall enough to count): the calibration corrects it. The zone
        // covers the middle of the view.
        ASSERT_TRUE(ProgramRun::prepare(recording(),
                                        {{"CeilingHeight", fixedTwo(rigHeight - 0.2)},
                                         {"ceilingHeightCalibrationZone", "30,15|130,15|130,105|30,105"}}));
    }
    void TearDown() override
    {
        nginx.reset();
        run.reset();
    }

    // The first walker only.
    static const demoDevice::Recording& recording() { return ProgramRun::recording("spaced", {640, 240}, 64); }

    // The rig's mounting height and the height of the one person in view.
    void readGroundTruth()
    {
        std::ifstream file(recording().folder + "/" + stereoSim::SceneRecordingWriter::groundTruthFileName);
        const json truth = json::parse(file);
        rigHeight = truth.at("rig").at("ceilingHeight").get<double>();
        std::set<int> seen;
        for (const auto& frame : truth.at("frames"))
            for (const auto& person : frame.at("people"))
                if (person.at("inGrid").get<bool>())
                    seen.insert(person.at("id").get<int>());
        ASSERT_EQ(1U, seen.size()) << "one walker in the recording";
        for (const auto& person : truth.at("people"))
            if (person.at("id").get<int>() == *seen.begin())
                walkerHeight = person.at("height").get<double>();
        ASSERT_GT(walkerHeight, 1.0);
    }

    void start()
    {
        ProgramRun::Options options;
        options.loop = true;
        run = std::make_unique<ProgramRun>(root, recording(), options);
        ASSERT_TRUE(run->waitForOutput(ProgramRun::analysedLine, startTimeout)) << run->output();
        nginx = std::make_unique<testsupport::NginxServer>(
            testsupport::NginxServer::Options{run->webApiPort(), root.file("/var/www"), false});
    }

    json call(const std::string& target) const
    {
        const auto response = nginx->get(target);
        EXPECT_EQ(200, response.status) << target;
        const json answer = json::parse(response.body, nullptr, false);
        EXPECT_FALSE(answer.is_discarded()) << target << ": " << response.body;
        return answer;
    }
    // A job start: taken by the analysis at its next frame. A frame longer
    // than the start's bounded wait withdraws the request; the page asks again.
    void startJob(const std::string& target) const
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const json answer = call(target);
            const std::string message = answer.value("message", "");
            if (answer.value("status_code", -1) == 1 && message == notStarted)
                continue;
            EXPECT_EQ(0, answer.value("status_code", -1)) << target;
            EXPECT_EQ("OK", message) << target;
            return;
        }
        ADD_FAILURE() << target << " was never taken";
    }
    // Polls a result endpoint until its progress leaves 1 (or `until` holds).
    json pollResult(const std::string& target, const std::function<bool(const json&)>& until) const
    {
        json data;
        testsupport::waitUntil(
            [&] {
                data = call(target).at("data");
                return until(data);
            },
            jobTimeout);
        return data;
    }
    // The program's last lines but the web API's request log, for a failure.
    std::string outputTail() const
    {
        std::istringstream lines(run->output());
        std::deque<std::string> kept;
        for (std::string line; std::getline(lines, line);)
            if (line.find("Received request: ") == std::string::npos) {
                kept.push_back(line);
                if (kept.size() > 40)
                    kept.pop_front();
            }
        std::string tail;
        for (const auto& line : kept)
            tail += line + "\n";
        return tail;
    }
    int analysedFrames() const { return run->analysed(); }
    std::string stored(const std::string& name) const
    {
        return testsupport::queryValue(root.file(mainDatabase), "SELECT value FROM param WHERE param = '" + name + "';");
    }

    testsupport::TempRoot root;
    std::unique_ptr<ProgramRun> run;
    std::unique_ptr<testsupport::NginxServer> nginx;
    double rigHeight = 0;
    double walkerHeight = 0;
};

bool progressIs(const json& data, int progress)
{
    return data.value("progress", -1) == progress;
}

TEST_F(CeilingHeightJobsRunTest, TheAnalysisWorkerRunsTheJobsOfTheWebApi)
{
    if (!testsupport::NginxServer::available())
        GTEST_SKIP() << "nginx is not installed";
    start();
    ASSERT_FALSE(HasFatalFailure());

    const std::string estimation = "/pi-cgi/getCeilingHeightEstimationResult.cgi";
    const std::string walkTest = "/pi-cgi/getCeilingHeightCalibrationWalkTestProgress.cgi";
    const std::string calibration = "/pi-cgi/getCeilingHeightCalibrationResult.cgi";
    const json notRunning{{"progress", 0}, {"message", "Process is not running"}, {"result", json::object()}};
    for (const auto& target : {estimation, walkTest, calibration})
        EXPECT_EQ(notRunning, call(target).at("data")) << target;

    // Walk test: head points of the walker inside the zone are collected
    // while it runs; a second start meanwhile is refused.
    startJob("/pi-cgi/startCeilingHeightCalibrationWalkTest.cgi");
    json walk = pollResult(walkTest, [](const json& data) {
        return progressIs(data, 1) && data.at("result").value("num_points", 0) >= 30;
    });
    ASSERT_TRUE(progressIs(walk, 1)) << walk.dump() << "\n" << outputTail();
    EXPECT_EQ("Processing in progress", walk.at("message"));
    EXPECT_EQ(json({{"status_code", 0}, {"message", "Request ignored. Ceiling height calibration in progress"},
                    {"data", json::object()}}),
              call("/pi-cgi/startCeilingHeightCalibrationWalkTest.cgi"));

    // Stopped: the count stays as it was while the frames go on.
    startJob("/pi-cgi/stopCeilingHeightCalibrationWalkTest.cgi");
    walk = pollResult(walkTest, [](const json& data) { return !progressIs(data, 1); });
    ASSERT_TRUE(progressIs(walk, 2)) << walk.dump();
    EXPECT_EQ("Process completed", walk.at("message"));
    const int points = walk.at("result").at("num_points").get<int>();
    EXPECT_GE(points, 30);
    const int framesAtStop = analysedFrames();
    ASSERT_TRUE(testsupport::waitUntil([&] { return analysedFrames() >= framesAtStop + 20; }, jobTimeout));
    EXPECT_EQ(points, call(walkTest).at("data").at("result").at("num_points"));

    // Calibration with a human height that puts the ceiling below the
    // setting's range: failed, nothing stored.
    const std::string configured = stored("CeilingHeight");
    startJob("/pi-cgi/startCeilingHeightCalibration.cgi?humanHeight=0.3");
    json calibrated = pollResult(calibration, [](const json& data) { return !progressIs(data, 0) && !progressIs(data, 1); });
    EXPECT_EQ(json({{"progress", 3}, {"message", "Process failed"}, {"result", json::object()}}), calibrated);
    EXPECT_EQ(configured, stored("CeilingHeight"));

    // Calibration with the walker's height: the mounting height of the rig,
    // though the configured one was 0.2 m off.
    startJob("/pi-cgi/startCeilingHeightCalibration.cgi?humanHeight=" + fixedTwo(walkerHeight));
    calibrated = pollResult(calibration, [](const json& data) { return progressIs(data, 2); });
    ASSERT_TRUE(progressIs(calibrated, 2)) << calibrated.dump();
    EXPECT_EQ("Process completed", calibrated.at("message"));
    const double calibratedHeight = calibrated.at("result").at("calibrated_ceiling_height").get<double>();
    EXPECT_NEAR(rigHeight, calibratedHeight, 0.15);
    EXPECT_EQ(fixedTwo(calibratedHeight), stored("CeilingHeight"));
    EXPECT_EQ(fixedTwo(calibratedHeight), stored("actualCeilingHeight"));

    // Estimation from one frame of the real-world point map of the zone.
    startJob("/pi-cgi/startCeilingHeightEstimation.cgi");
    const json estimated = pollResult(estimation, [](const json& data) { return progressIs(data, 2) || progressIs(data, 3); });
    ASSERT_TRUE(progressIs(estimated, 2)) << estimated.dump();
    EXPECT_EQ("Process completed", estimated.at("message"));
    const double estimatedHeight = estimated.at("result").at("estimated_ceiling_height").get<double>();
    EXPECT_NEAR(rigHeight, estimatedHeight, 0.1);
    EXPECT_EQ(root.file(realWorldFile), estimated.at("result").at("real_world_path"));
    EXPECT_TRUE(std::filesystem::exists(root.file(realWorldFile)));
    EXPECT_EQ(fixedTwo(estimatedHeight), stored("CeilingHeight"));
    EXPECT_EQ(fixedTwo(estimatedHeight), stored("detectedCeilingHeight"));
}

}
