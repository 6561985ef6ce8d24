/*
 * Runs the built kestrine program as a child process inside a temporary device root and checks it
 * only from outside: its exit status, console output, the files and SQLite rows it leaves, its
 * POSIX timers under /proc and whether its TCP ports accept connections. Every test goes through
 * start or runToEnd. These put the program path ahead of the options, point KESTRINE_ROOT at the
 * fixture's root, clear the camera source and board type unless the test sets them, and hand out
 * loopback ports for the live view and web API. Each child's output goes to its own numbered file
 * in an output folder beside the root, which TearDown removes. withCamera adds a four-frame PNG
 * recording set to loop, for tests that keep the program running until they signal it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "storage/DeviceInstaller.h"
#include "tests/support/CameraSource.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FastCGIClient.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::queryRows;
using testsupport::queryValue;

namespace {

// Absolute path of the program under test, built from the KESTRINE_BINARY_DIR the build passes in.
const std::string program = std::string(KESTRINE_BINARY_DIR) + "/kestrine";
// The exact output expected from --version, compared whole, so any extra or missing line fails the
// version test.
const std::string versionLines = "Kestrine Built Version: 3.4.1-208\n"
                                 "Kestrine Built Date:  Tue Nov 5 12:19:09 2024\n"
                                 "Kestrine built for: Compute Module 3\n";
// Paths inside the device root; the tests turn them into real paths through root.file or
// root.readFile.
const std::string mainDatabase = "/home/pi/Kestrine/kestrine";
const std::string cameraErrorFile = "/home/pi/projects/Ombrevale/cameraError.txt";

// Start-up, the camera and the teardown of a sanitised build take a few seconds.
constexpr auto startTimeout = 60s;

bool acceptsConnections(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return connected;
}

// Lines of the process's POSIX timers naming SIGRTMIN as their signal.
int resetTimersOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/timers");
    std::string line;
    int count = 0;
    // rfind starting at position 0 can only match at the start of the line, so this is a prefix
    // test. SIGRTMIN is a runtime value, so the prefix is built again for each line. A missing
    // file yields no lines and a count of 0.
    while (std::getline(file, line))
        if (line.rfind("signal: " + std::to_string(SIGRTMIN) + "/", 0) == 0)
            ++count;
    return count;
}

// Every file and folder below the folder, recursively, as full paths. The iterator is used without
// an error_code, so a missing folder throws std::filesystem::filesystem_error.
std::vector<std::string> filesUnder(const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        files.push_back(entry.path().string());
    return files;
}

class KestrineProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(program)) << "build the kestrine program first";
        // The output folder sits beside the root, not inside it. That way the child's output files
        // never show up in filesUnder(root.path()).
        outputFolder = root.path() + "-output";
        std::filesystem::create_directories(outputFolder);
    }
    // Removes the run logs kept beside the root.
    void TearDown() override { std::filesystem::remove_all(outputFolder); }

    // The program in the temporary root; extra variables on top of the test's environment.
    std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments,
                                        std::map<std::string, std::string> environment = {})
    {
        // The program path goes first, ahead of the test's own options.
        arguments.insert(arguments.begin(), program);
        // emplace keeps any value the caller already set, so a test can override these. Examples
        // are withCamera's source, a board type, or a live-view port that is already taken.
        environment.emplace("KESTRINE_ROOT", root.path());
        environment.emplace("KESTRINE_CAMERA_SOURCE", "");
        environment.emplace("KESTRINE_IO_BOARD_TYPE", "");
        // Picked again on every start and kept in the fields, so the test probes the same ports
        // the child was told to use. A caller's own port variable still wins, because emplace does
        // not replace it.
        liveViewPort = testsupport::freeLoopbackPort();
        webApiPort = testsupport::freeLoopbackPort();
        environment.emplace("KESTRINE_LIVE_VIEW_PORT", std::to_string(liveViewPort));
        environment.emplace("KESTRINE_WEB_API_PORT", std::to_string(webApiPort));
        // The files are run-1.txt, run-2.txt and so on, one for each start within a test.
        const std::string output = outputFolder + "/run-" + std::to_string(++runs) + ".txt";
        return std::make_unique<ChildProcess>(arguments, environment, output);
    }

    // Starts the program, waits up to startTimeout for it to end and keeps its output in
    // lastOutput. If it does not end, a failure is added and a value-initialized Exit is returned,
    // so the caller's checks still run and report.
    ChildProcess::Exit runToEnd(const std::vector<std::string>& arguments,
                                const std::map<std::string, std::string>& environment = {})
    {
        auto child = start(arguments, environment);
        const auto exit = child->wait(startTimeout);
        lastOutput = child->output();
        if (!exit) {
            ADD_FAILURE() << "the program did not end:\n" << lastOutput;
            return {};
        }
        return *exit;
    }

    // A looping recording for the camera stand-in.
    std::map<std::string, std::string> withCamera(std::map<std::string, std::string> environment = {})
    {
        // Writes four 64x24 frames under the root's /frames. The returned string is what
        // KESTRINE_CAMERA_SOURCE takes.
        const std::string frames = testsupport::writePngFrames(root.file("/frames"), 4, cv::Size(64, 24));
        environment["KESTRINE_CAMERA_SOURCE"] = frames;
        environment["KESTRINE_CAMERA_LOOP"] = "1";
        return environment;
    }

    testsupport::TempRoot root;
    std::string outputFolder;
    std::string lastOutput;
    int runs = 0;
    int liveViewPort = 0;
    int webApiPort = 0;
};

}

TEST_F(KestrineProgramTest, VersionPrintsTheBuildAndTouchesNothing)
{
    const struct {
        std::vector<std::string> arguments;
        std::string output;
    } cases[] = {
        {{"--version"}, versionLines},
        {{"--verbose", "--version"}, "Debug mode enabled\n" + versionLines},
        // Options after it are not looked at.
        {{"--version", "--verbose"}, versionLines},
        {{"--stereo", "-brightness", "5", "--bogus", "--version", "-awbMode"}, versionLines},
    };
    // All cases share one root, so each case checks afresh that the program created nothing in it.
    for (const auto& c : cases) {
        const auto exit = runToEnd(c.arguments);
        EXPECT_TRUE(exit.exited);
        EXPECT_EQ(0, exit.status);
        EXPECT_EQ(c.output, lastOutput);
        // gtest builds the message only when the check fails. front() then names the first path
        // the program created.
        EXPECT_TRUE(filesUnder(root.path()).empty()) << "created: " << filesUnder(root.path()).front();
    }
}

TEST_F(KestrineProgramTest, WithoutACameraTheErrorIsRecordedAndTheProgramEnds)
{
    // Lays out the device root before the first start.
    ASSERT_TRUE(deviceInstaller::install().ok());
    // State files left in a state the program cannot read: it starts with empty recording state.
    root.writeFile("/home/pi/projects/Ombrevale/recordFrameCount.txt", "many\n");
    std::filesystem::create_directories(root.file("/home/pi/projects/Ombrevale/recordStartTime.txt"));

    // Unknown options are passed over, a camera option without its value too.
    const auto exit = runToEnd({"--verbose", "--observePerformance", "--bogus", "-x", "-brightness"});
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(0, exit.status) << lastOutput;
    // With KESTRINE_CAMERA_SOURCE empty, no camera is found. The program writes that to the camera
    // error file and still ends with status 0.
    EXPECT_EQ("Failed to detect camera\n", root.readFile(cameraErrorFile));
    EXPECT_NE(std::string::npos, lastOutput.find("Unknown model: \n")) << "no model file";
    EXPECT_NE(std::string::npos, lastOutput.find("\ndone\n")) << "torn down in order";

    const std::string main = root.file(mainDatabase);
    EXPECT_EQ("1", queryValue(main, "SELECT COUNT(*) FROM startup;"));
    EXPECT_EQ("202", queryValue(main, "SELECT COUNT(*) FROM param WHERE param <> 'LastUpdate';"));
    const auto log = queryRows(root.file("/home/pi/Kestrine/kestrineLog.db"),
                               "SELECT objectName, logLevel FROM kestrineLog WHERE logMessage = 'Kestrine starting up.';");
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ("System", log[0][0]);
    // Both web files exist after the run, and both are empty.
    for (const char* placeholder : {"/var/www/pi-cgi/count.cgi", "/var/www/pi-cgi/detectMarker.cgi"}) {
        EXPECT_TRUE(root.exists(placeholder)) << placeholder;
        EXPECT_EQ("", root.readFile(placeholder));
    }

    // A second start records its start too.
    EXPECT_EQ(0, runToEnd({}).status);
    // The startup table gains one row for each start.
    EXPECT_EQ("2", queryValue(main, "SELECT COUNT(*) FROM startup;"));
}

TEST_F(KestrineProgramTest, TheModelLineNamesTheComputeModule)
{
    ASSERT_TRUE(deviceInstaller::install().ok());
    // The explicit lengths keep the NUL bytes after the text in the model file. The expected lines
    // show a 3 Plus reported as a Compute Module 3. An unknown model prints only its first line.
    const struct {
        std::string model;
        std::string line;
    } cases[] = {
        {std::string("Raspberry Pi Compute Module 4 Rev 1.0\0", 39), "This is a Raspberry Pi Compute Module 4.\n"},
        {std::string("Raspberry Pi Compute Module 3 Plus Rev 1.0\0", 44), "This is a Raspberry Pi Compute Module 3.\n"},
        {"Raspberry Pi 4 Model B Rev 1.4\nsecond line", "Unknown model: Raspberry Pi 4 Model B Rev 1.4\n"},
    };
    for (const auto& c : cases) {
        // Each case overwrites the model file under the root before its own start.
        root.writeFile("/proc/device-tree/model", c.model);
        const auto exit = runToEnd({});
        EXPECT_EQ(0, exit.status);
        EXPECT_NE(std::string::npos, lastOutput.find(c.line)) << lastOutput;
    }
}

TEST_F(KestrineProgramTest, ARunningProgramResetsItsCameraOnTheTimerSignalAndStopsWith130)
{
    ASSERT_TRUE(deviceInstaller::install().ok());
    // Sets a reset period of 7 before the start. The program reports it in minutes and arms one
    // POSIX timer signalling SIGRTMIN.
    testsupport::execSql(root.file(mainDatabase), "INSERT INTO param VALUES ('CameraResetPeriod', '7');");
    const auto environment = withCamera();
    auto child = start({"--verbose"}, environment);
    // The timer ID line comes after the timer is created, so the /proc count below sees it armed.
    ASSERT_TRUE(child->waitForOutput("timer ID is 0x", startTimeout)) << child->output();
    EXPECT_NE(std::string::npos, child->output().find("Camera Reset at: 7 mins\n"));
    EXPECT_EQ(1, resetTimersOf(child->pid()));
    EXPECT_TRUE(testsupport::waitUntil([&] { return acceptsConnections(webApiPort); }, startTimeout)) << "web API";
    EXPECT_TRUE(testsupport::waitUntil([&] { return acceptsConnections(liveViewPort); }, startTimeout)) << "live view";
    EXPECT_NE(std::string::npos, root.readFile(cameraErrorFile).find("The stereo calibration is not usable"))
        << "the analyzer's start says what keeps this uncalibrated device from counting";

    // Sending SIGRTMIN by hand triggers the reset without waiting for the timer.
    child->signal(SIGRTMIN);
    EXPECT_TRUE(child->waitForOutput("reset done", startTimeout)) << child->output();

    // SIGTERM makes the program tear down in order and exit with status 130, printing the signal
    // line checked below.
    child->signal(SIGTERM);
    const auto exit = child->wait(startTimeout);
    ASSERT_TRUE(exit) << child->output();
    EXPECT_TRUE(exit->exited) << "signal " << exit->status;
    EXPECT_EQ(130, exit->status) << child->output();
    const std::string output = child->output();
    EXPECT_NE(std::string::npos, output.find("kestrine is killed by signal killall\n"));
    EXPECT_NE(std::string::npos, output.find("\ndone\n"));
    const std::string logDatabase = root.file("/home/pi/Kestrine/kestrineLog.db");
    // Each of these components logs its ready line exactly once in the run.
    for (const char* message : {"RecordVideoController ready", "HTTP Handler ready"})
        EXPECT_EQ("1", queryValue(logDatabase, std::string("SELECT COUNT(*) FROM kestrineLog WHERE logMessage = '") +
                                                   message + "';"))
            << message;
}

TEST_F(KestrineProgramTest, OnTheV7BoardNoResetTimerIsArmed)
{
    ASSERT_TRUE(deviceInstaller::install().ok());
    // With KESTRINE_IO_BOARD_TYPE set to 1, the program prints the v7 line and arms no reset
    // timer.
    auto child = start({"--verbose"}, withCamera({{"KESTRINE_IO_BOARD_TYPE", "1"}}));
    ASSERT_TRUE(child->waitForOutput("Camera Reset function turned off based on v7 board kernel version and not "
                                     "pi3(until pi3 v7 board release)",
                                     startTimeout))
        << child->output();
    EXPECT_EQ(0, resetTimersOf(child->pid()));
    EXPECT_EQ(std::string::npos, child->output().find("Camera Reset at:"));

    // SIGINT ends the program with the same 130 as SIGTERM.
    child->signal(SIGINT);
    const auto exit = child->wait(startTimeout);
    ASSERT_TRUE(exit) << child->output();
    EXPECT_TRUE(exit->exited);
    EXPECT_EQ(130, exit->status) << child->output();
}

TEST_F(KestrineProgramTest, LiveViewThatCannotListenEndsTheProgramInOrderWithStatus1)
{
    ASSERT_TRUE(deviceInstaller::install().ok());
    // Another process holds the live-view port.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Binding port 0 on any address lets the kernel choose a free port. getsockname reads it back,
    // so the program is told to use a port that is already listening.
    ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, listen(holder, 1));
    socklen_t length = sizeof(address);
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));

    // The caller's port takes the place of the fresh one, because start uses emplace.
    const auto exit = runToEnd({"--verbose"}, withCamera({{"KESTRINE_LIVE_VIEW_PORT", port}}));
    // Closed only after the program ended, so the port stays taken for the whole run.
    close(holder);
    EXPECT_TRUE(exit.exited) << "signal " << exit.status << "\n" << lastOutput;
    // A failed listen gives status 1 rather than the 130 of a signal stop, but the teardown still
    // reaches its end.
    EXPECT_EQ(1, exit.status) << lastOutput;
    EXPECT_NE(std::string::npos, lastOutput.find("server: failed to bind\n")) << lastOutput;
    EXPECT_NE(std::string::npos, lastOutput.find("Live view cannot listen on port " + port)) << lastOutput;
    EXPECT_NE(std::string::npos, lastOutput.find("\ndone\n")) << "the teardown ran to its end";
    EXPECT_EQ("1", queryValue(root.file("/home/pi/Kestrine/kestrineLog.db"),
                              "SELECT COUNT(*) FROM kestrineLog WHERE logMessage = 'Live view cannot listen on port " +
                                  port + "; the program ends';"));
}

// A stop while the web API's workers write year-long data documents (a
// dashboard pulling a year) lets them finish before the databases they read
// go: the program ends with the stop status every time, with nothing for the
// sanitizers to report.
TEST_F(KestrineProgramTest, AStopDuringYearLongDataDocumentsEndsInOrder)
{
    ASSERT_TRUE(deviceInstaller::install().ok());
    const auto environment = withCamera();
    // Three delays, so the SIGTERM arrives after the six requests have been in flight for
    // different lengths of time.
    const std::chrono::milliseconds inFlight[] = {200ms, 700ms, 1500ms};
    for (const auto delay : inFlight) {
        SCOPED_TRACE(delay.count());
        auto child = start({"--verbose"}, environment);
        ASSERT_TRUE(testsupport::waitUntil([&] { return acceptsConnections(webApiPort); }, startTimeout))
            << child->output();
        // More documents than the workers take at once: some wait in their queue.
        std::vector<std::unique_ptr<testsupport::FastCGIClient>> dashboards;
        // Six FastCGI clients, alternating JSON and XML documents, each asking for the date range
        // 20240101-20241231.
        for (int i = 0; i < 6; ++i) {
            dashboards.push_back(std::make_unique<testsupport::FastCGIClient>(webApiPort));
            dashboards.back()->send(testsupport::FastCGIClient::getRequest(
                1, i % 2 == 0 ? "/pi-cgi/data.json" : "/pi-cgi/data.xml", "date=20240101-20241231"));
        }
        std::this_thread::sleep_for(delay);
        child->signal(SIGTERM);
        const auto exit = child->wait(startTimeout);
        ASSERT_TRUE(exit) << child->output();
        const std::string output = child->output();
        EXPECT_TRUE(exit->exited) << "signal " << exit->status;
        // Only the last 6000 characters of the output go into the failure message.
        EXPECT_EQ(130, exit->status) << output.substr(output.size() > 6000 ? output.size() - 6000 : 0);
        // Neither an AddressSanitizer report nor an UndefinedBehaviorSanitizer "runtime error:"
        // line may appear in the output.
        EXPECT_EQ(std::string::npos, output.find("AddressSanitizer"));
        EXPECT_EQ(std::string::npos, output.find("runtime error:"));
        EXPECT_NE(std::string::npos, output.find("\ndone\n"))
            << "torn down in order\n" << output.substr(output.size() > 6000 ? output.size() - 6000 : 0);
    }
}
