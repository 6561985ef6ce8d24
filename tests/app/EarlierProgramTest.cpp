#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "app/ProgramOptions.h"
#include "sim/DemoDevice.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"
#include "util/RunProgram.h"

using namespace std::chrono_literals;
using testsupport::ProgramRun;

namespace {

const std::string current = ProgramRun::programPath("kestrine");
const std::string earlier = ProgramRun::programPath("kestrine-earlier");

constexpr auto playTimeout = 120s;
constexpr auto drainTimeout = 60s;

std::vector<char*> argumentsOf(std::vector<std::string>& words)
{
    std::vector<char*> pointers{const_cast<char*>("program")};
    for (auto& word : words)
        pointers.push_back(word.data());
    return pointers;
}

}

TEST(EarlierProgramOptionsTest, OnlyTheEarlierTableKnowsTheEmptyDetector)
{
    std::vector<std::string> words{"--stereo", "--emptyDetector", "-brightness", "50", "--verbose"};
    auto arguments = argumentsOf(words);
    const int count = static_cast<int>(arguments.size());

    const ProgramOptions currentOptions = ProgramOptions::parse(ProgramOptions::commonTable(), count, arguments.data());
    EXPECT_FALSE(currentOptions.emptyDetector) << "the current release ignores the option";
    EXPECT_TRUE(currentOptions.stereo);
    EXPECT_TRUE(currentOptions.verbose);
    EXPECT_FALSE(currentOptions.version);

    ProgramOptions::Table table = ProgramOptions::commonTable();
    table.push_back({"--emptyDetector", [](ProgramOptions& o) { o.emptyDetector = true; }});
    const ProgramOptions earlierOptions = ProgramOptions::parse(table, count, arguments.data());
    EXPECT_TRUE(earlierOptions.emptyDetector);
    EXPECT_TRUE(earlierOptions.stereo);

    std::vector<std::string> late{"--version", "--emptyDetector", "--verbose"};
    auto lateArguments = argumentsOf(late);
    const ProgramOptions stopped = ProgramOptions::parse(table, static_cast<int>(lateArguments.size()), lateArguments.data());
    EXPECT_TRUE(stopped.version);
    EXPECT_FALSE(stopped.emptyDetector) << "nothing after --version is looked at";
    EXPECT_FALSE(stopped.verbose);
}

TEST(EarlierProgramTest, VersionLinesOfBothPrograms)
{
    struct Case {
        std::string program;
        std::string lines;
    };
    const Case cases[] = {
        {current, "Kestrine Built Version: 3.4.1-208\nKestrine Built Date:  Tue Nov 5 12:19:09 2024\n"
                  "Kestrine built for: Compute Module 3\n"},
        {earlier, "Kestrine earlier release Built Version: 3.4.1-208\n"
                  "Kestrine earlier release Built Date:  Tue Nov 5 12:19:09 2024\n"
                  "Kestrine earlier release built for: Compute Module 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        ASSERT_TRUE(std::filesystem::exists(c.program)) << "build both programs first";
        const ProgramResult result = runProgram({c.program, "--emptyDetector", "--version"});
        ASSERT_TRUE(result.started) << result.error;
        EXPECT_EQ(0, result.exitStatus);
        EXPECT_EQ(c.lines, result.output);
    }
}

TEST(EarlierProgramTest, TheEarlierProgramLinksNoMessageBrokerClient)
{
    // ldd would list the broker client anyway: OpenCV's video writer reaches
    // it through FFmpeg. What the program itself links are its NEEDED entries.
    ASSERT_TRUE(std::filesystem::exists(earlier)) << "build the earlier program first";
    const ProgramResult dynamic = runProgram({"readelf", "--dynamic", earlier});
    ASSERT_TRUE(dynamic.started) << dynamic.error;
    ASSERT_EQ(0, dynamic.exitStatus) << dynamic.output;
    EXPECT_NE(std::string::npos, dynamic.output.find("[libsqlite3")) << "the NEEDED list:\n" << dynamic.output;
    EXPECT_EQ(std::string::npos, dynamic.output.find("rabbitmq")) << dynamic.output;
    EXPECT_EQ(std::string::npos, dynamic.output.find("amqp")) << dynamic.output;

    const ProgramResult symbols = runProgram({"nm", "--dynamic", "--undefined-only", earlier});
    ASSERT_TRUE(symbols.started) << symbols.error;
    ASSERT_EQ(0, symbols.exitStatus);
    EXPECT_NE(std::string::npos, symbols.output.find("sqlite3_open")) << "nm lists the imported symbols";
    EXPECT_EQ(std::string::npos, symbols.output.find("amqp_"));
}

namespace {

// The earlier program on a rendered recording of one person walking in and
// one walking out, played as fast as the frame road takes frames.
class EarlierProgramRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(earlier)) << "build the earlier program first";
        ASSERT_EQ(1, recording().truthIn);
        ASSERT_EQ(1, recording().truthOut);
        ASSERT_TRUE(ProgramRun::prepare(recording()));
    }
    void TearDown() override { run.reset(); }

    static const demoDevice::Recording& recording() { return ProgramRun::recording("crossing", {640, 240}, 90); }

    // Plays the whole recording and stops the program as its service manager
    // does. With `apart`, its standard error goes to a file of its own; with
    // a `standardOutput` descriptor, its standard output goes there and its
    // standard error to the output file.
    // `whilePlaying` runs once the program has started, before the end of
    // the recording is awaited.
    void playAndStop(std::vector<std::string> arguments, bool apart = false, int standardOutput = -1,
                     const std::function<void()>& whilePlaying = {})
    {
        ProgramRun::Options options;
        options.program = "kestrine-earlier";
        options.arguments = std::move(arguments);
        options.errorsApart = apart;
        options.standardOutput = standardOutput;
        options.outputSuffix = ".h264";
        started = std::time(nullptr);
        run = std::make_unique<ProgramRun>(root, recording(), options);
        if (standardOutput >= 0)
            close(standardOutput);
        if (whilePlaying)
            whilePlaying();
        ASSERT_TRUE(run->waitForOutput(ProgramRun::endLine, playTimeout)) << run->output();
        EXPECT_TRUE(run->waitUntilAnalysed(recording().frameCount, drainTimeout));
        const auto exit = run->stop(drainTimeout);
        stopped = std::time(nullptr);
        ASSERT_TRUE(exit) << run->output();
        EXPECT_EQ(130, exit->status) << run->output();
        output = run->output();
        errorOutput = run->errorOutput();
    }

    // The local hours of the run, from before its start to after its end.
    std::set<int> hoursOfTheRun() const
    {
        std::set<int> hours;
        for (std::time_t t = started; t < stopped + 3600; t += 3600) {
            std::tm local{};
            localtime_r(t < stopped ? &t : &stopped, &local);
            hours.insert(local.tm_hour);
        }
        return hours;
    }

    testsupport::TempRoot root;
    std::unique_ptr<ProgramRun> run;
    std::time_t started = 0;
    std::time_t stopped = 0;
    std::string output;
    std::string errorOutput;
};

}

TEST_F(EarlierProgramRunTest, WithTheEmptyDetectorNothingIsCounted)
{
    playAndStop({"--emptyDetector"});
    EXPECT_NE(std::string::npos, output.find("Kestrine earlier release Built Version"));
    const auto counted = demoDevice::counted();
    EXPECT_EQ(0, counted.in);
    EXPECT_EQ(0, counted.out);
    EXPECT_EQ(0, counted.countingRows);
    EXPECT_EQ(0, counted.entryEvents + counted.exitEvents + counted.otherEvents);
}

TEST_F(EarlierProgramRunTest, WithTheDepthDetectorItCountsTheGroundTruth)
{
    playAndStop({});
    const auto counted = demoDevice::counted();
    EXPECT_EQ(recording().truthIn, counted.in);
    EXPECT_EQ(recording().truthOut, counted.out);
    EXPECT_EQ(recording().truthIn, counted.entryEvents);
    EXPECT_EQ(recording().truthOut, counted.exitEvents);

    // The earlier parts are wired: the catch-up maps of the start and the
    // recording log table. A run across the top of an hour also makes that
    // hour's maps: one path map per hour the run spanned at most, each a picture.
    const std::set<int> hours = hoursOfTheRun();
    std::set<int> mapHours;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(root.file("/var/www/images/verification"), ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("pathMap", 0) != 0)
            continue;
        const std::string hour = name.substr(7, name.size() - 7 - 4);
        ASSERT_EQ("pathMap" + hour + ".jpg", name);
        ASSERT_TRUE(!hour.empty() && hour.find_first_not_of("0123456789") == std::string::npos) << name;
        EXPECT_TRUE(hours.count(std::stoi(hour))) << name << " is of an hour the run did not span";
        EXPECT_FALSE(cv::imread(entry.path().string()).empty()) << name;
        mapHours.insert(std::stoi(hour));
    }
    EXPECT_GE(mapHours.size(), 1U);
    EXPECT_LE(mapHours.size(), hours.size());
    EXPECT_EQ("0", testsupport::queryValue(root.file("/home/pi/Kestrine/kestrine"),
                                           "SELECT COUNT(*) FROM recordScheduleLog;"));
}

// Recording is off by default, so the program streams the camera's picture as
// H.264 to its standard output from the start; every console line, the
// verbose ones included, goes to the standard error.
TEST_F(EarlierProgramRunTest, StandardOutputCarriesOnlyTheStream)
{
    playAndStop({}, true);

    ASSERT_GE(output.size(), 4u);
    const bool startCode = output.compare(0, 4, std::string("\0\0\0\1", 4)) == 0
        || output.compare(0, 3, std::string("\0\0\1", 3)) == 0;
    EXPECT_TRUE(startCode) << "the stream starts with its first unit, nothing before it";
    for (const char* line : {"Kestrine earlier release Built Version", "Debug mode enabled", "CCTV recording",
                             "cctv video recording type 4", "Analyze duration: ", "end of the frame source"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(std::string::npos, output.find(line));
        EXPECT_NE(std::string::npos, errorOutput.find(line));
    }

    // The camera's whole side-by-side frame: one camera's half is taken only
    // on the board whose frame callback feeds the encoder.
    cv::VideoCapture reader(run->outputFile(), cv::CAP_FFMPEG);
    ASSERT_TRUE(reader.isOpened());
    int decoded = 0;
    cv::Mat picture;
    while (reader.read(picture)) {
        EXPECT_EQ(cv::Size(1920, 720), picture.size());
        ++decoded;
    }
    EXPECT_GE(decoded, 10);
}

// A reader of the stream that goes away (its consumer restarted, a
// "| head -c") ends the stream, not the program: it says so once, and the
// stream's encoder stops with it: the encoder stand-in's stream file goes and
// no encoder comes back while the rest of the recording is counted. The whole
// recording is counted and the program stops in order.
TEST_F(EarlierProgramRunTest, AReaderThatGoesAwayEndsTheStreamNotTheCounting)
{
    int pipeFds[2];
    ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
    std::thread reader([fd = pipeFds[0]] {
        char buffer[1024];
        std::size_t taken = 0;
        while (taken < 8192) {
            const ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            taken += static_cast<std::size_t>(n);
        }
        close(fd);
    });

    const std::string encoderFolder = root.file("/tmp/kestrine-encoder");
    const auto encoderFiles = [&] {
        std::error_code ignored;
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(encoderFolder, ignored))
            files += entry.is_regular_file() ? 1 : 0;
        return files;
    };
    // Polled at a pace that leaves the processor to the program.
    constexpr auto poll = 50ms;
    const std::string failure = "The stream to the standard output stopped: Broken pipe";

    bool encoderCameBack = false;
    playAndStop({}, false, pipeFds[1], [&] {
        ASSERT_TRUE(testsupport::waitUntil([&] { return encoderFiles() > 0; }, playTimeout, poll))
            << "the stream's encoder runs";
        ASSERT_TRUE(run->waitForOutput(failure, playTimeout)) << run->output();
        ASSERT_TRUE(testsupport::waitUntil([&] { return encoderFiles() == 0; }, drainTimeout, poll))
            << "the stream's encoder still runs";
        testsupport::waitUntil(
            [&] {
                encoderCameBack = encoderCameBack || encoderFiles() > 0;
                return run->analysed() >= recording().frameCount;
            },
            playTimeout, poll);
    });
    reader.join();

    EXPECT_FALSE(encoderCameBack) << "an encoder ran again while the recording was counted";
    EXPECT_EQ(1, testsupport::occurrences(output, "::ERROR::" + failure)) << output;
    const auto counted = demoDevice::counted();
    EXPECT_EQ(recording().truthIn, counted.in);
    EXPECT_EQ(recording().truthOut, counted.out);
}
