/*
 * Tests for the stereo image analyzer's per-frame loop. ScriptedAnalyzer overrides makeCounter so
 * that every detection mode gets a ScriptedCounter, which returns counts and constant-coloured
 * views from a script and records how the analyzer drives it; AnalyzerWithoutKind builds the
 * program's own counters except for one kind. Each test builds an analyzer on an AnalyzerTestBed,
 * calls init, and then feeds frames through frameAfter, which moves the bench clock forward before
 * each analyze call so that time-based outputs fire predictably. The tests cover
 * re-initialisation, error reporting, counting rows, frame-period statistics, timed files, image
 * requests, overlays, recording views, demo mode and failure handling.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include <opencv2/imgcodecs.hpp>

#include "counting/BeamCounter.h"
#include "counting/LiveViewOverlayInterface.h"
#include "counting/NormalCounter.h"
#include "counting/TwoDCounter.h"
#include "counting/StereoImageAnalyzer.h"
#include "tests/support/AnalyzerTestBed.h"
#include "util/Debug.h"

using testsupport::AnalyzerTestBed;
using namespace std::chrono_literals;

namespace {

// A counter that reports scripted counts and fixed views and records how it
// is driven.
class ScriptedCounter : public Counter {
public:
    // One frame's scripted crossings. Both counts default to zero, which is what a frame past the
    // end of the script reports.
    struct Counts {
        int in = 0;
        int out = 0;
    };

    // Each view gets a distinct constant colour so a test can tell which one reached a file or
    // stream. For example, (10,20,30) marks the live view, 77 marks the depth view, and (40,50,60)
    // marks the second live view.
    ScriptedCounter(std::shared_ptr<ThreeDCalculation::Camera>& camera, int kind) : Counter(camera), kind(kind)
    {
        view0 = cv::Mat(120, 160, CV_8UC3, cv::Scalar(10, 20, 30));
        depth = cv::Mat(120, 160, CV_8UC1, cv::Scalar(77));
        view2 = cv::Mat(120, 160, CV_8UC3, cv::Scalar(40, 50, 60));
        // Twice as wide as the other three views.
        whole = cv::Mat(120, 320, CV_8UC3, cv::Scalar(1, 2, 3));
    }

    void init() override
    {
        // The count goes up before the possible throw, so a failed init is still counted.
        ++inits;
        if (failInit)
            throw std::runtime_error("scripted init failure");
    }
    void process(const cv::Mat&, const int& fps, const float& dt, const bool& recordingView,
                 unsigned int frameNumber) override
    {
        // The throw comes before any bookkeeping, so a failing frame leaves frames, current and
        // the last-call fields as they were; the next good frame takes the script entry the failed
        // one would have taken.
        if (failProcess)
            throw cv::Exception(cv::Error::StsBadArg, "scripted frame failure", "process", __FILE__, __LINE__);
        // The script is indexed by the number of frames processed so far. For example, with script
        // {{0,0},{2,1}}, the second call reports in 2 and out 1.
        current = frames < script.size() ? script[frames] : Counts{};
        ++frames;
        lastFps = fps;
        lastDt = dt;
        lastRecordingView = recordingView;
        lastFrameNumber = frameNumber;
        // The k-th processed frame reports start + k seconds, which is why the counting rows
        // expected below carry start + 2 and start + 4.
        countTime = AnalyzerTestBed::start + static_cast<std::time_t>(frames);
    }
    int getInCount() override { return current.in; }
    int getOutCount() override { return current.out; }
    int getQueueCount() override { return 0; }
    int getNonQueueCount() override { return 0; }
    int getGroupCount() override { return 0; }
    std::vector<unsigned int> getQueueZoneCounts() override { return {}; }
    std::time_t getCountTime() override { return countTime; }
    // The views come back in the order live, depth, second live, whole. Each is a clone, so a
    // caller that draws on or frees a view leaves the stored one intact; viewRequests shows
    // whether the analyzer asked for views on a frame.
    std::vector<cv::Mat> getView(bool) override
    {
        ++viewRequests;
        return {view0.clone(), depth.clone(), view2.clone(), whole.clone()};
    }
    PeopleList* getPersons() override { return &people; }

    // The kind the analyzer asked makeCounter for, so tests can check which detection mode picked
    // this counter.
    const int kind;
    bool failInit = false;
    bool failProcess = false;
    std::vector<Counts> script;
    Counts current;
    std::size_t frames = 0;
    int inits = 0;
    int viewRequests = 0;
    int lastFps = 0;
    float lastDt = 0.0F;
    bool lastRecordingView = false;
    unsigned int lastFrameNumber = 0;
    std::time_t countTime = 0;
    cv::Mat view0, depth, view2, whole;
    PeopleList people;
};

// The analyzer with scripted counters of every kind.
class ScriptedAnalyzer : public StereoImageAnalyzer {
public:
    using StereoImageAnalyzer::StereoImageAnalyzer;

    // Returns null when there is no counter or the counter in place is not scripted.
    ScriptedCounter* scripted() { return dynamic_cast<ScriptedCounter*>(getNormalCounter().get()); }
    // How many counters this analyzer has created; a rise between two frames means the counter was
    // replaced.
    int made = 0;

protected:
    // Every kind, valid or not, gets a ScriptedCounter carrying the requested kind, so the tests
    // see exactly which kind the analyzer chose.
    std::unique_ptr<Counter> makeCounter(int kind) override
    {
        ++made;
        return std::make_unique<ScriptedCounter>(counterCamera, kind);
    }

private:
    // Handed by reference to every ScriptedCounter this analyzer makes.
    std::shared_ptr<ThreeDCalculation::Camera> counterCamera;
};

// The program's analyzer in a build that cannot make the counter of one kind.
class AnalyzerWithoutKind : public StereoImageAnalyzer {
public:
    // missing names the one detection mode this analyzer cannot build a counter for.
    AnalyzerWithoutKind(CountingServices services, Verification& verification,
                        std::shared_ptr<ThreeDCalculation::Camera>& camera, int missing)
        : StereoImageAnalyzer(std::move(services), verification, camera), missing(missing)
    {
    }

protected:
    // A null counter for the missing kind makes the analyzer take its fallback path; every other
    // kind gets the program's real counter.
    std::unique_ptr<Counter> makeCounter(int kind) override
    {
        return kind == missing ? nullptr : StereoImageAnalyzer::makeCounter(kind);
    }

private:
    const int missing;
};

// A uniform 1920×720 colour frame, handed to analyze by every test that does not build its own
// image.
const cv::Mat frame(720, 1920, CV_8UC3, cv::Scalar(90, 60, 30));

class StereoImageAnalyzerTest : public ::testing::Test {
protected:
    // Routes Debug output into console so that consoleHas can search it.
    void SetUp() override { Debug::getInstance().setOutputForTesting(&console, true); }
    // Detaches the stream before the fixture's members, console among them, are destroyed, so
    // Debug is not left writing to a dead stream.
    void TearDown() override { Debug::getInstance().setOutputForTesting(nullptr, false); }

    // The analyzer is initialised here, so its first counter exists before any frame is analysed.
    std::unique_ptr<ScriptedAnalyzer> makeScripted()
    {
        auto analyzer = std::make_unique<ScriptedAnalyzer>(bench.services(), bench.verification, bench.geometry);
        analyzer->init();
        return analyzer;
    }
    // A frame `step` after the previous one, handed with that step as its
    // period, as a steady camera hands it, or with the period given.
    float frameAfter(StereoImageAnalyzer& analyzer, std::chrono::duration<double> step, int number = 1,
                     std::optional<float> period = std::nullopt)
    {
        // The clock moves first so that analyze sees the new time. The return value is what the
        // frame-period test treats as the running average period.
        bench.advance(step);
        return analyzer.analyze(frame, number, period.value_or(static_cast<float>(step.count())));
    }
    bool consoleHas(const std::string& text) const { return console.str().find(text) != std::string::npos; }

    std::ostringstream console;
    AnalyzerTestBed bench;
};

TEST_F(StereoImageAnalyzerTest, CounterFollowsDetectionModeAndMultipleLineCounting)
{
    // One re-initialisation: the settings it applies and what the counter should look like
    // afterwards.
    struct Step {
        bool multiple;
        int mode;
        int kind;      // counter kind after the re-initialisation
        bool replaced; // a new counter object
        int inits;     // init calls of the counter in place
    };
    // Traced: mode 0 builds kind 0 with one init. Re-initialising with mode 0 keeps the same
    // counter and inits it a second time. Mode 1 builds kind 1. Multiple-line counting with mode 2
    // gives kind 0 again, a new counter. Mode 3 with multiple-line counting, mode 5 and mode -1
    // all keep that kind 0 counter and re-init it. Mode 3 alone builds kind 3, and mode 2 builds
    // kind 2.
    const Step steps[] = {
        {false, 0, 0, true, 1},  {false, 0, 0, false, 2}, {false, 1, 1, true, 1}, {true, 2, 0, true, 1},
        {true, 3, 0, false, 2},  {false, 5, 0, false, 2}, {false, -1, 0, false, 2}, {false, 3, 3, true, 1},
        {false, 2, 2, true, 1},
    };
    auto& environment = bench.params().getEnvironment();
    std::unique_ptr<ScriptedAnalyzer> analyzer;
    int made = 0;
    int frameNumber = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("MultipleLineCounting " + std::to_string(step.multiple) + ", DetectionMode " +
                     std::to_string(step.mode));
        environment.getMultipleLineCounting() = step.multiple;
        environment.getDetectionMode() = step.mode;
        // The counter in place before the change is captured, so replacement can be judged by
        // object identity.
        const ScriptedCounter* before = analyzer ? analyzer->scripted() : nullptr;
        if (!analyzer) {
            analyzer = makeScripted();
        } else {
            // A requested re-initialisation happens on the next analyzed frame, so the request
            // flag is checked before that frame and again after it.
            analyzer->requestReinit();
            EXPECT_TRUE(analyzer->isReinitRequested());
            frameAfter(*analyzer, 100ms, ++frameNumber);
        }
        EXPECT_FALSE(analyzer->isReinitRequested());
        // Running total of expected creations, compared with the analyzer's own count.
        made += step.replaced ? 1 : 0;
        EXPECT_EQ(made, analyzer->made);
        EXPECT_EQ(step.kind, analyzer->getCounterKind());
        ScriptedCounter* now = analyzer->scripted();
        ASSERT_NE(nullptr, now);
        EXPECT_EQ(step.kind, now->kind);
        EXPECT_EQ(step.replaced, now != before);
        EXPECT_EQ(step.inits, now->inits);
        // The frame that triggers the re-initialisation is processed by the new counter, so that
        // counter has seen exactly one frame.
        if (before != nullptr && step.replaced) {
            EXPECT_EQ(1U, now->frames) << "the re-initialising frame goes to the new counter";
        }
    }
    // Printed for one of the out-of-range detection modes in the table.
    EXPECT_TRUE(consoleHas("error reading mode from database"));
}

TEST_F(StereoImageAnalyzerTest, ModeWithoutACounterKeepsTheStereoCounterAndSaysSo)
{
    auto& environment = bench.params().getEnvironment();
    // A calibration and two opposite counting lines are written so the real stereo counter can be
    // built; refreshScaled applies them before the analyzer reads them.
    bench.writeCalibration();
    environment.getInLine() = {{0, 60}, {159, 60}};
    environment.getOutLine() = {{159, 60}, {0, 60}};
    bench.counting.refreshScaled();
    environment.getDetectionMode() = 2;
    // Mode 2 is both the configured mode and the missing kind, so init must fall back to kind 0
    // and say so.
    AnalyzerWithoutKind analyzer(bench.services(), bench.verification, bench.geometry, 2);
    analyzer.init();
    EXPECT_EQ(0, analyzer.getCounterKind());
    EXPECT_NE(nullptr, dynamic_cast<NormalCounter*>(analyzer.getNormalCounter().get()));
    EXPECT_TRUE(consoleHas(
        "No counter of detection mode 2 in this build; counting goes on with the counter of detection mode 0"));
    // Exactly one refresh comes from the single init.
    EXPECT_EQ(1, bench.refreshCalls);

    // Frames are counted, and image requests are served.
    EXPECT_EQ(1, analyzer.refreshImageToWrite(AnalyzerInterface::RawFrame, "-"));
    frameAfter(analyzer, 100ms);
    EXPECT_EQ("", analyzer.getRequestedFile(AnalyzerInterface::RawFrame));
    EXPECT_TRUE(bench.counting.root.exists(StereoImageAnalyzer::rawImageFile));

    // Going back to mode 0 needs no fallback, so the error file returns to its no-error text.
    environment.getDetectionMode() = 0;
    analyzer.requestReinit();
    frameAfter(analyzer, 100ms);
    EXPECT_EQ(0, analyzer.getCounterKind());
    EXPECT_EQ("no error\n", bench.counting.root.readFile("/home/pi/projects/Ombrevale/cameraError.txt"));
}

// Every detection mode but the heat map has its counter; each answers the
// rectifier for marker detection and the overlay, and updates the views.
TEST_F(StereoImageAnalyzerTest, EachDetectionModeMakesItsCounter)
{
    auto& environment = bench.params().getEnvironment();
    bench.writeCalibration();
    environment.getInLine() = {{0, 60}, {159, 60}};
    environment.getOutLine() = {{159, 60}, {0, 60}};
    bench.counting.refreshScaled();
    // With the live stream marked active, every frame produces live and depth views.
    bench.params().getCamera().getLiveStreamActive() = 1;
    StereoImageAnalyzer analyzer(bench.services(), bench.verification, bench.geometry);
    analyzer.init();
    struct Case {
        int mode;
        std::function<bool(Counter*)> isItsKind;
    } cases[] = {
        {1, [](Counter* c) { return dynamic_cast<BeamCounter*>(c) != nullptr; }},
        {2, [](Counter* c) { return dynamic_cast<twoDCounter*>(c) != nullptr; }},
        {0, [](Counter* c) { return dynamic_cast<NormalCounter*>(c) != nullptr; }},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("DetectionMode " + std::to_string(c.mode));
        environment.getDetectionMode() = c.mode;
        analyzer.requestReinit();
        // The blue channel is 20 + 40 × mode: 60, 100 and 20 for the three cases. Neighbouring
        // cases differ by at least 40, more than the tolerance of 25, so a stale view from the
        // previous mode would fail.
        cv::Mat shade(720, 1920, CV_8UC3, cv::Scalar(20 + 40 * c.mode, 90, 30));
        bench.advance(100ms);
        analyzer.analyze(shade, ++number, 1.0F / 15.0F);
        EXPECT_EQ(c.mode, analyzer.getCounterKind());
        EXPECT_TRUE(c.isItsKind(analyzer.getNormalCounter().get()));
        ASSERT_NE(nullptr, analyzer.getNormalCounter()->findRectifier());
        EXPECT_TRUE(analyzer.getNormalCounter()->findRectifier()->isCalibrated());
        cv::Mat live;
        cv::Mat depth;
        analyzer.getStream(live, AnalyzerInterface::LiveView);
        analyzer.getStream(depth, AnalyzerInterface::DepthView);
        ASSERT_FALSE(live.empty());
        ASSERT_FALSE(depth.empty());
        // The live view shows this frame's left image (red and blue swapped).
        const cv::Scalar mean = cv::mean(live(cv::Rect(live.cols / 4, live.rows / 4, live.cols / 2, live.rows / 2)));
        EXPECT_NEAR(20 + 40 * c.mode, mean[2], 25.0);
    }
    EXPECT_EQ("no error\n", bench.counting.root.readFile("/home/pi/projects/Ombrevale/cameraError.txt"));
}

// Settings that would leave the program counting nothing: each is reported
// once in the log and stays in the camera error file until it is mended.
TEST_F(StereoImageAnalyzerTest, SettingsThatCountNothingAreReportedOnce)
{
    const std::string calibrationFile = "/home/pi/projects/Ombrevale/scaled rectification parameter.xml";
    using Setup = std::function<void(AnalyzerTestBed&)>;
    // Builds a setup that overwrites the calibration file with the given text, truncating whatever
    // was there.
    const auto writeCalibrationText = [calibrationFile](const std::string& text) {
        return [calibrationFile, text](AnalyzerTestBed& bed) {
            std::ofstream(bed.counting.root.file(calibrationFile), std::ios::trunc) << text;
        };
    };
    const std::string noCalibration = "The stereo calibration is not usable";
    struct Case {
        const char* name;
        Setup setup;
        std::string says;
        int kind;
    } cases[] = {
        {"garbage calibration file", writeCalibrationText("\x01\x02 not a calibration <<<"), noCalibration, 0},
        {"empty calibration file", writeCalibrationText(""), noCalibration, 0},
        {"truncated calibration file",
         [calibrationFile](AnalyzerTestBed& bed) {
             const std::string whole = bed.counting.root.readFile(calibrationFile);
             std::ofstream(bed.counting.root.file(calibrationFile), std::ios::trunc) << whole.substr(0, whole.size() / 2);
         },
         noCalibration, 0},
        {"InLine of one point",
         [](AnalyzerTestBed& bed) { bed.params().getEnvironment().getInLine() = {{20, 60}}; },
         "InLine is not a counting line (two distinct points or more); its direction is not counted", 0},
        {"InLine and OutLine of zero length",
         [](AnalyzerTestBed& bed) {
             bed.params().getEnvironment().getInLine() = {{20, 60}, {20, 60}};
             bed.params().getEnvironment().getOutLine() = {{30, 60}};
         },
         "Neither InLine nor OutLine is a counting line", 0},
        {"DetectionMode 7", [](AnalyzerTestBed& bed) { bed.params().getEnvironment().getDetectionMode() = 7; },
         "DetectionMode 7 is not a detection mode; counting goes on with the counter of detection mode 0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bed for each case keeps the log database and error file of one case from
        // counting toward another.
        AnalyzerTestBed bed;
        bed.writeCalibration();
        bed.params().getEnvironment().getInLine() = {{0, 60}, {159, 60}};
        bed.params().getEnvironment().getOutLine() = {{159, 60}, {0, 60}};
        c.setup(bed);
        bed.counting.refreshScaled();
        StereoImageAnalyzer analyzer(bed.services(), bed.verification, bed.geometry);
        analyzer.init();
        EXPECT_EQ(c.kind, analyzer.getCounterKind());
        const std::string errorFile = "/home/pi/projects/Ombrevale/cameraError.txt";
        // The whole error file is printed on failure to show what was reported instead.
        EXPECT_NE(std::string::npos, bed.counting.root.readFile(errorFile).find(c.says))
            << bed.counting.root.readFile(errorFile);
        // A second initialisation, on a frame, must keep the message in the error file but must
        // not add a second log row.
        analyzer.requestReinit();
        bed.advance(100ms);
        analyzer.analyze(frame, 1, 1.0F / 15.0F);
        EXPECT_NE(std::string::npos, bed.counting.root.readFile(errorFile).find(c.says)) << "still in the file";
        // Log rows are matched on the first 30 characters of the expected text.
        const auto logged = testsupport::queryRows(bed.counting.root.path() + "/kestrineLog.db",
                                                   "SELECT logLevel FROM kestrineLog WHERE logMessage LIKE '%" +
                                                       c.says.substr(0, 30) + "%';");
        EXPECT_EQ(1U, logged.size()) << "logged once over two initialisations";
    }
}

TEST_F(StereoImageAnalyzerTest, CountingRowsOnlyForCountedFramesWithCountingEnabled)
{
    struct Case {
        const char* name;
        bool enable;
        bool multiple;
        std::vector<std::vector<long long>> rows;
        bool notCounting;
    } cases[] = {
        {"counting enabled", true, false, {{AnalyzerTestBed::start + 2, 2, 1}, {AnalyzerTestBed::start + 4, 0, 3}}, false},
        {"counting disabled", false, false, {}, true},
        {"multiple-region counting", true, true, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalyzerTestBed local;
        std::ostringstream output;
        // Per-case output replaces the fixture console until the end of the loop, so "Not
        // Counting" is judged for this case alone.
        Debug::getInstance().setOutputForTesting(&output, true);
        local.params().getCamera().getEnable() = c.enable;
        local.params().getEnvironment().getMultipleLineCounting() = c.multiple;
        // The verification log records counted frames; its inCount entry appears exactly when rows
        // were written.
        local.verification.createLogFile("run", false);
        ScriptedAnalyzer analyzer(local.services(), local.verification, local.geometry);
        analyzer.init();
        analyzer.scripted()->script = {{0, 0}, {2, 1}, {0, 0}, {0, 3}};
        for (int number = 1; number <= 4; ++number) {
            local.advance(100ms);
            analyzer.analyze(frame, number, 0.1F);
        }
        EXPECT_EQ(c.rows, local.counting.countingRows());
        EXPECT_EQ(c.notCounting, output.str().find("Not Counting") != std::string::npos);
        const std::string log = local.counting.root.readFile(Verification::recordingPath + "run.txt");
        const bool logged = log.find("\"inCount\":2") != std::string::npos;
        EXPECT_EQ(!c.rows.empty(), logged) << log;
        // A steady 0.1 s period gives an integer rate of 10.
        EXPECT_EQ(10, analyzer.scripted()->lastFps) << "fps is the integer rate of the camera's period";
        EXPECT_FLOAT_EQ(0.1F, analyzer.scripted()->lastDt);
        EXPECT_EQ(4U, analyzer.scripted()->lastFrameNumber);
        Debug::getInstance().setOutputForTesting(&console, true);
    }
}

TEST_F(StereoImageAnalyzerTest, FramePeriodRateAndTheirWindow)
{
    // The first frame comes 4 s after construction; at over 3 s the period and rate are reported
    // as 1 and the window gets 0.1. Then 200 ms gives period 0.2 and rate 5. Then 390 ms is stored
    // as its real period but enters the window as 0.1, giving {0.1, 0.2, 0.1}.
    auto analyzer = makeScripted();
    // More than 3 s since construction: period and rate 1, window entry 0.1.
    EXPECT_FLOAT_EQ(0.1F, frameAfter(*analyzer, 4s));
    EXPECT_DOUBLE_EQ(1.0, analyzer->getFramePeriod());
    EXPECT_DOUBLE_EQ(1.0, analyzer->getFrameRate());

    frameAfter(*analyzer, 200ms);
    EXPECT_NEAR(0.2, analyzer->getFramePeriod(), 1e-7);
    EXPECT_NEAR(5.0, analyzer->getFrameRate(), 1e-5);
    frameAfter(*analyzer, 390ms);
    EXPECT_NEAR(0.39, analyzer->getFramePeriod(), 1e-7);
    EXPECT_EQ((std::vector<float>{0.1F, 0.2F, 0.1F}), analyzer->getFramePeriodWindow())
        << "periods of 0.39 s or more enter the window as 0.1";

    // 25 frames of 50 ms overflow the 20-entry window, pushing every older entry out, so the
    // average returned is exactly 0.05.
    float average = 0.0F;
    for (int i = 0; i < 25; ++i)
        average = frameAfter(*analyzer, 50ms);
    EXPECT_EQ(20U, analyzer->getFramePeriodWindow().size());
    EXPECT_NEAR(0.05F, average, 1e-6);

    EXPECT_NEAR(0.05F, analyzer->getAverageFramePeriod(), 1e-6);
    // With the live stream active, the same window reports 0.035 instead of 0.05.
    bench.params().getCamera().setLiveStreamActive(1);
    EXPECT_NEAR(0.035F, analyzer->getAverageFramePeriod(), 1e-6);
    bench.params().getCamera().setLiveStreamActive(0);

    // A frame analysed 1.3 s after the previous one on a busy host, but
    // captured 1/15 s after it: the period and rate are the camera's.
    frameAfter(*analyzer, 1300ms, 1, 1.0F / 15.0F);
    // Period, rate and the newest window entry all follow the given 1/15 s rather than the
    // measured 1.3 s.
    EXPECT_NEAR(1.0 / 15.0, analyzer->getFramePeriod(), 1e-6);
    EXPECT_NEAR(15.0, analyzer->getFrameRate(), 1e-4);
    EXPECT_NEAR(1.0F / 15.0F, analyzer->getFramePeriodWindow().back(), 1e-7);
}

TEST_F(StereoImageAnalyzerTest, FrameRateLogAtTheFullAndHalfMinute)
{
    // The log is written once per full and half minute. The half-second frame falls in the same
    // second and adds nothing, a later second re-arms the log, and neither second 29 nor second 45
    // is a mark.
    auto analyzer = makeScripted();
    // 10:00:00 (written), 10:00:00.5 (same second), 10:00:01 (re-armed),
    // 10:00:29, 10:00:30 (written), 10:00:45.
    frameAfter(*analyzer, 0ms);
    frameAfter(*analyzer, 500ms);
    frameAfter(*analyzer, 500ms);
    frameAfter(*analyzer, 28s);
    frameAfter(*analyzer, 1s);
    frameAfter(*analyzer, 15s);
    const std::string log = bench.counting.root.readFile("/mnt/mmcblk0p4/fpsLog/fpsLog_2024-05-01.txt");
    EXPECT_EQ("2024-05-01_10:00:00 1.000000\n2024-05-01_10:00:30 1.000000\n", log);
}

TEST_F(StereoImageAnalyzerTest, TwoSampleFramesInTheThirteenthHour)
{
    // The step of 3 h − 1 s leaves the clock at 12:59:59, one second before the hour in which
    // sample frames are taken.
    auto analyzer = makeScripted();
    const std::string a = "/mnt/mmcblk0p4/consecutiveFrames/frameA.jpg";
    const std::string b = "/mnt/mmcblk0p4/consecutiveFrames/frameB.jpg";
    frameAfter(*analyzer, 3h - 1s);  // 12:59:59
    EXPECT_FALSE(bench.counting.root.exists(a));
    // The frames at 13:00:00 and 0.1 s later become the first and second sample.
    frameAfter(*analyzer, 1s);
    frameAfter(*analyzer, 100ms);
    EXPECT_TRUE(bench.counting.root.exists(a));
    EXPECT_TRUE(bench.counting.root.exists(b));
    EXPECT_TRUE(consoleHas("Created directory: /mnt/mmcblk0p4/consecutiveFrames/"));

    // With both samples taken, deleting one and analysing another frame in the same hour writes
    // nothing.
    std::filesystem::remove(bench.counting.root.file(a));
    frameAfter(*analyzer, 100ms);
    EXPECT_FALSE(bench.counting.root.exists(a)) << "two frames per day";
    // Passing 14:00 resets the sample index, so 13:00 on the next day writes the first sample
    // again.
    frameAfter(*analyzer, 1h);  // 14:00: the index starts again
    frameAfter(*analyzer, 23h);
    EXPECT_TRUE(bench.counting.root.exists(a));
    // The folder the analyzer creates must give its owner full access.
    EXPECT_EQ(1, (std::filesystem::status(bench.counting.root.file("/mnt/mmcblk0p4/consecutiveFrames")).permissions() &
                  std::filesystem::perms::owner_all) == std::filesystem::perms::owner_all);
}

TEST_F(StereoImageAnalyzerTest, ImageRequestsAreImageFilesInTheRequestFolder)
{
    auto analyzer = makeScripted();
    struct Case {
        AnalyzerInterface::Streaming which;
        std::string path;
        int accepted;
    } cases[] = {
        {AnalyzerInterface::LiveView, "-", 1},
        {AnalyzerInterface::DepthView, "/home/pi/depth.png", 1},
        {AnalyzerInterface::RawFrame, "/home/pi/capture/raw.JPG", 1},
        {AnalyzerInterface::LiveViewSecond, "-", 0},
        {static_cast<AnalyzerInterface::Streaming>(3), "-", 0},
        {AnalyzerInterface::RecordView, "-", 0},
        {AnalyzerInterface::RawFrame, "/home/pi/raw.txt", 0},
        {AnalyzerInterface::RawFrame, "/home/pi/raw", 0},
        {AnalyzerInterface::RawFrame, "/etc/raw.jpg", 0},
        {AnalyzerInterface::RawFrame, "/home/pi/../../etc/raw.jpg", 0},
        {AnalyzerInterface::RawFrame, "raw.jpg", 0},
        {AnalyzerInterface::RawFrame, "/home/pi/", 0},
        {AnalyzerInterface::RawFrame, "/home/pilot/raw.jpg", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.accepted, analyzer->refreshImageToWrite(c.which, c.path)) << c.which << " " << c.path;
    EXPECT_TRUE(consoleHas("Image request refused: \"/etc/raw.jpg\""));
    // The refused requests after the accepted raw-frame request leave the accepted path in place.
    EXPECT_EQ("/home/pi/capture/raw.JPG", analyzer->getRequestedFile(AnalyzerInterface::RawFrame))
        << "a refused request leaves the accepted one in place";

    frameAfter(*analyzer, 100ms);
    // Views are prepared for this frame only because of the live-view request; the live stream is
    // off.
    EXPECT_EQ(1, analyzer->scripted()->viewRequests) << "a live-view file request prepares the views";
    const cv::Mat live = cv::imread(bench.counting.root.file(StereoImageAnalyzer::liveViewImageFile));
    ASSERT_FALSE(live.empty());
    // The live file shows the live view's colour (10,20,30) at its centre, and the depth file
    // shows the depth view's 77.
    EXPECT_EQ(cv::Vec3b(10, 20, 30), live.at<cv::Vec3b>(60, 80));
    const cv::Mat depth = cv::imread(bench.counting.root.file("/home/pi/depth.png"), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(depth.empty());
    EXPECT_EQ(77, depth.at<unsigned char>(0, 0));
    // The accepted raw path points into a folder that does not exist, and no file is created
    // there.
    EXPECT_FALSE(bench.counting.root.exists("/home/pi/capture/raw.JPG")) << "the folder does not exist";
    for (auto which : {AnalyzerInterface::LiveView, AnalyzerInterface::DepthView, AnalyzerInterface::RawFrame})
        EXPECT_EQ("", analyzer->getRequestedFile(which)) << "served requests are cleared";

    frameAfter(*analyzer, 100ms);
    // With no stream active and no request pending, the counter is not asked for views.
    EXPECT_EQ(1, analyzer->scripted()->viewRequests) << "no viewer and no request: no views";
}

TEST_F(StereoImageAnalyzerTest, ImageRequestsAreConfirmedOnceHandled)
{
    auto analyzer = makeScripted();
    using Streaming = AnalyzerInterface::Streaming;
    // Each accepted request returns a nonzero ticket that waitImageFile can later be asked about;
    // a refused request returns 0.
    const unsigned long long live = analyzer->requestImageFile(Streaming::LiveView, "/home/pi/live-a.jpg");
    const unsigned long long raw = analyzer->requestImageFile(Streaming::RawFrame, "/home/pi/missing/raw.jpg");
    ASSERT_NE(0u, live);
    ASSERT_NE(0u, raw);
    EXPECT_EQ(0u, analyzer->requestImageFile(Streaming::RawFrame, "/etc/x.jpg"));
    // A zero timeout makes waitImageFile report the current state without waiting; before any
    // frame nothing has been handled.
    EXPECT_FALSE(analyzer->waitImageFile(Streaming::LiveView, live, 0ms)) << "no frame analysed yet";

    frameAfter(*analyzer, 100ms);
    EXPECT_TRUE(analyzer->waitImageFile(Streaming::LiveView, live, 0ms));
    EXPECT_TRUE(bench.counting.root.exists("/home/pi/live-a.jpg"));
    // A request that was handled but could not be written is reported as not confirmed.
    EXPECT_FALSE(analyzer->waitImageFile(Streaming::RawFrame, raw, 0ms)) << "a file that cannot be written is a failure";

    // A heat capture: the live view is written grey and the state returns to 0.
    auto& facility = bench.params().getFacility();
    // Heat capture state 1 makes the next live-view file grey; handling it resets the state to 0.
    facility.setHeatCaptureState(1);
    const unsigned long long heat = analyzer->requestImageFile(Streaming::LiveView, "/home/pi/heat.jpg");
    frameAfter(*analyzer, 100ms, 2);
    ASSERT_TRUE(analyzer->waitImageFile(Streaming::LiveView, heat, 0ms));
    EXPECT_EQ(0, facility.getHeatCaptureState());
    const cv::Mat grey = cv::imread(bench.counting.root.file("/home/pi/heat.jpg"));
    ASSERT_FALSE(grey.empty());
    const cv::Vec3b pixel = grey.at<cv::Vec3b>(60, 80);
    // In a grey pixel the three channels agree within 2.
    EXPECT_NEAR(pixel[0], pixel[1], 2);
    EXPECT_NEAR(pixel[1], pixel[2], 2);
}

// A live view captured while the smooth style is on is drawn a second time
// in plain style, with the highlight of the frame's crossings: the crossing
// is highlighted for its second in the live view, with or without captures.
TEST_F(StereoImageAnalyzerTest, CapturedLiveViewsDoNotProlongTheCrossingHighlight)
{
    struct Drawn {
        int burnColour;
        bool liveviewSmooth;
    };
    // An overlay that records the burn colour and style of each draw and passes the image through
    // unchanged.
    class BurnRecorder : public LiveViewOverlayInterface {
    public:
        explicit BurnRecorder(std::vector<Drawn>& drawn) : drawn(drawn) {}
        void init() override {}
        void setMarkerDetectionMode(bool) override {}
        void process(const Frame& frame, cv::Mat& liveOut, cv::Mat&) override
        {
            drawn.push_back({frame.burnColour, frame.liveviewSmooth});
            liveOut = frame.image.clone();
        }

    private:
        std::vector<Drawn>& drawn;
    };
    struct Case {
        const char* name;
        bool smooth;
        bool capture;
    } cases[] = {{"no capture", true, false}, {"a capture every frame", true, true},
                 {"plain style, a capture every frame", false, true}};
    for (const Case& c : cases) {
        std::vector<Drawn> drawn;
        auto analyzer = std::make_unique<ScriptedAnalyzer>(bench.services(), bench.verification, bench.geometry);
        analyzer->setOverlay(std::make_unique<BurnRecorder>(drawn));
        analyzer->init();
        // A single in-crossing on the first frame and nothing after it.
        analyzer->scripted()->script = {{1, 0}};
        bench.params().getCamera().setLiveStreamActive(1);
        bench.params().getDisplayControl().getLiveviewSmooth() = c.smooth;
        int highlighted = 0;
        for (int number = 1; number <= 12; ++number) {
            if (c.capture)
                ASSERT_EQ(1, analyzer->refreshImageToWrite(AnalyzerInterface::LiveView, "-"));
            drawn.clear();
            // Twelve frames of 0.125 s span 1.5 s. A highlight lasting one second covers the first
            // 8 of them, and captures must not stretch that.
            frameAfter(*analyzer, 125ms, number, 0.125F);
            ASSERT_FALSE(drawn.empty()) << c.name;
            // Only the first draw of each frame is counted, so the plain second draw does not add
            // to the highlight count.
            highlighted += drawn.front().burnColour == 1 ? 1 : 0;
            ASSERT_EQ(c.capture && c.smooth ? 2U : 1U, drawn.size()) << c.name;
            if (drawn.size() == 2) {
                EXPECT_FALSE(drawn[1].liveviewSmooth) << c.name;
                // The plain redraw must carry the same highlight as the smooth draw of the same
                // frame.
                EXPECT_EQ(drawn[0].burnColour, drawn[1].burnColour) << c.name << ", frame " << number;
            }
        }
        EXPECT_EQ(8, highlighted) << c.name;
    }
    // The camera and display settings are put back for the rest of the fixture.
    bench.params().getCamera().setLiveStreamActive(0);
    bench.params().getDisplayControl().getLiveviewSmooth() = false;
}

TEST_F(StereoImageAnalyzerTest, ViewsForTheLiveStreamAndTheRecording)
{
    auto analyzer = makeScripted();
    cv::Mat untouched(2, 2, CV_8UC1, cv::Scalar(5));
    // Stream value 3 is not a stream, so the target Mat is left untouched.
    analyzer->getStream(untouched, static_cast<AnalyzerInterface::Streaming>(3));
    EXPECT_EQ(5, untouched.at<unsigned char>(0, 0));

    bench.params().getCamera().setLiveStreamActive(1);
    frameAfter(*analyzer, 100ms);
    cv::Mat live;
    cv::Mat again;
    analyzer->getStream(live, AnalyzerInterface::LiveView);
    analyzer->getStream(again, AnalyzerInterface::LiveView);
    ASSERT_FALSE(live.empty());
    EXPECT_EQ(live.data, again.data) << "views are shared, not copied";
    cv::Mat second;
    analyzer->getStream(second, AnalyzerInterface::LiveViewSecond);
    // The second live view is the counter's third view, coloured (40,50,60).
    EXPECT_EQ(cv::Vec3b(40, 50, 60), second.at<cv::Vec3b>(0, 0));
    cv::Mat record;
    analyzer->getStream(record, AnalyzerInterface::RecordView);
    EXPECT_EQ(live.size(), record.size()) << "without a recording the recording frame is the live view";
    EXPECT_FALSE(analyzer->scripted()->lastRecordingView);

    // A recording on schedule with the depth view beside the live view.
    sqlDatabase::RecordScheduleTable::beginRead();
    char start[] = "09:00";
    char end[] = "11:00";
    char startName[] = "start";
    char endName[] = "end";
    char* values[] = {start, end};
    char* names[] = {startName, endName};
    sqlDatabase::RecordScheduleTable::callback(nullptr, 2, values, names);
    sqlDatabase::RecordScheduleTable::publish();
    bench.params().getCamera().setLiveStreamActive(0);
    auto& recording = sqlDatabase::ParamTable::getRecording();
    recording.getRecording() = true;
    struct Case {
        int current;
        cv::Size size;
        cv::Vec3b right;
    } cases[] = {{1, {320, 120}, {77, 77, 77}}, {2, {320, 120}, {0, 0, 0}}, {0, {160, 120}, {}}};
    for (const Case& c : cases) {
        recording.getRecordPlusDepthCurrent() = c.current;
        frameAfter(*analyzer, 100ms);
        EXPECT_TRUE(analyzer->isRecordingView());
        analyzer->getStream(record, AnalyzerInterface::RecordView);
        EXPECT_EQ(c.size, record.size()) << c.current;
        if (c.size.width == 320) {
            EXPECT_EQ(c.right, record.at<cv::Vec3b>(60, 200)) << c.current;
        }
    }
    // The counter receives the recording flag decided on the frame before, so it only turns true
    // after the first recording frame.
    EXPECT_TRUE(analyzer->scripted()->lastRecordingView) << "the counter gets the flag of the frame before";
    recording.getRecordPlusDepth() = 3;
    frameAfter(*analyzer, 100ms);
    // Recording kind 3 records without views, so the recording-view flag goes off.
    EXPECT_FALSE(analyzer->isRecordingView()) << "kind 3 records without views";
    // The recording settings and schedule are reached through static calls, so they are cleared
    // here to keep them from leaking into later tests.
    recording.getRecording() = false;
    recording.getRecordPlusDepth() = 0;
    recording.getRecordPlusDepthCurrent() = 0;
    sqlDatabase::RecordScheduleTable::beginRead();
    sqlDatabase::RecordScheduleTable::publish();
}

TEST_F(StereoImageAnalyzerTest, PinkPatchDemoSwitchesTheGrowthModeOffOnce)
{
    // The parameter rows are seeded in the database so that the demo switch-off can be seen in the
    // stored values.
    testsupport::execSql(bench.counting.root.path() + "/kestrine", "CREATE TABLE param (param TEXT, value TEXT);"
                                                      "INSERT INTO param VALUES ('PinkPatchGrowthRate', '600');"
                                                      "INSERT INTO param VALUES ('PinkPatch', '0');"
                                                      "INSERT INTO param VALUES ('PinkPatchDrawLive', '0');");
    bench.params().getPinkPatch().getPinkPatchGrowthRate() = 600.0F;
    auto analyzer = makeScripted();
    const auto value = [this](const char* name) {
        return testsupport::queryValue(bench.counting.root.path() + "/kestrine",
                                       std::string("SELECT value FROM param WHERE param = '") + name + "';");
    };
    // Three seconds of frames leave the growth rate untouched.
    for (int i = 0; i < 3; ++i)
        frameAfter(*analyzer, 1s);
    EXPECT_EQ("600", value("PinkPatchGrowthRate")) << "3 s of frames, not more";
    // By the fifth second the demo has switched growth off once: the stored rate becomes 1, and
    // PinkPatch and PinkPatchDrawLive become 1.
    frameAfter(*analyzer, 1s);
    frameAfter(*analyzer, 1s);
    EXPECT_EQ("1", value("PinkPatchGrowthRate"));
    EXPECT_EQ("1", value("PinkPatch"));
    EXPECT_EQ("1", value("PinkPatchDrawLive"));
    EXPECT_TRUE(consoleHas("[Demo Mode] Pink Patch growth mode off"));
}

}

namespace {

TEST_F(StereoImageAnalyzerTest, AFailingStepIsReportedAndTheWorkerGoesOn)
{
    auto analyzer = makeScripted();
    ScriptedCounter* counter = analyzer->scripted();
    // Every scripted frame has one in-crossing; while processing fails, none of them is consumed.
    counter->script = {{1, 0}, {1, 0}, {1, 0}, {1, 0}};
    counter->failProcess = true;
    // The failing frames must not raise an exception out of analyze.
    for (int number = 1; number <= 3; ++number)
        EXPECT_NO_THROW(frameAfter(*analyzer, 100ms, number));
    const auto logged = testsupport::queryRows(bench.counting.root.path() + "/kestrineLog.db",
                                               "SELECT objectName, logLevel, logMessage FROM kestrineLog "
                                               "WHERE logMessage LIKE 'Frame analysis%';");
    // Three failures within a minute produce a single ERROR row, naming the analyzer and carrying
    // the exception text with no trailing newline.
    ASSERT_EQ(1U, logged.size()) << "reported once a minute";
    EXPECT_EQ("StereoImageAnalyzer", logged[0][0]);
    EXPECT_EQ("ERROR", logged[0][1]);
    EXPECT_NE(std::string::npos, logged[0][2].find("scripted frame failure")) << logged[0][2];
    EXPECT_NE('\n', logged[0][2].back());
    EXPECT_TRUE(bench.counting.countingRows().empty());

    counter->failProcess = false;
    // The failures consumed no script entries, so this frame takes the first entry, {1,0}, and
    // writes one row.
    frameAfter(*analyzer, 100ms, 4);
    EXPECT_EQ(1U, bench.counting.countingRows().size()) << "the next frame is counted";

    // A failing init during re-initialisation is reported on the console. The refresh still runs,
    // the same counter object stays in place, and the request is cleared rather than retried.
    counter->failInit = true;
    const int refreshes = bench.refreshCalls;
    analyzer->requestReinit();
    EXPECT_NO_THROW(frameAfter(*analyzer, 100ms, 5));
    EXPECT_TRUE(consoleHas("Counter initialisation failed: scripted init failure"));
    EXPECT_EQ(refreshes + 1, bench.refreshCalls) << "the refresh still runs";
    EXPECT_EQ(counter, analyzer->scripted());
    EXPECT_FALSE(analyzer->isReinitRequested());
}

}
