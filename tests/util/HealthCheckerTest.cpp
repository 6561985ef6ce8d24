/*
 * Tests HealthChecker, a watchdog that must be updated regularly. While no updates come, it writes
 * a timestamped "is blocked" line to its alert file and standard output and hands the message to
 * the ERROR sink. Past the exit limit it prints an auto-exit line, hands it to the CRITICAL sink
 * and aborts. Each test gets a temporary root and a sink that appends level-tagged lines to a
 * file. CapturedStdout swaps cout's buffer, and the abort tests run in a forked child whose output
 * goes to a file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"
#include "util/Debug.h"
#include "util/HealthChecker.h"

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

// Splits on newlines; a trailing newline yields no empty last entry.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

// Standard output captured into a string for the object's lifetime.
class CapturedStdout {
public:
    // buffer is declared before previous, so it exists when the initializer hands its buffer to
    // cout; the destructor puts the saved buffer back.
    CapturedStdout() : previous(std::cout.rdbuf(buffer.rdbuf())) {}
    ~CapturedStdout() { std::cout.rdbuf(previous); }
    std::string text() const { return buffer.str(); }

private:
    std::ostringstream buffer;
    std::streambuf* previous;
};

// A temporary root and an alert sink that appends "<LEVEL>|<message>" lines
// to a file there, so that what a forked child hands it survives the child.
class HealthCheckerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(root.file("/home/pi"));
        // The debug stream goes to console, switched off, so the last check can show alerts do not
        // pass through it.
        Debug::getInstance().setOutputForTesting(&console, false);
    }
    void TearDown() override { Debug::getInstance().setOutputForTesting(nullptr, false); }

    HealthChecker::AlertSink sink() const
    {
        // The path is captured by value, and the file is reopened in append mode for each message,
        // so nothing stays buffered between calls.
        const auto append = [file = sinkFile](const char* level) {
            return [file, level](const std::string& message) {
                std::ofstream(file, std::ios::app) << level << "|" << message << "\n";
            };
        };
        return {append("ERROR"), append("CRITICAL")};
    }

    std::vector<std::string> alertLines() const
    {
        return root.exists(HealthChecker::alertFile) ? lines(root.readFile(HealthChecker::alertFile))
                                                     : std::vector<std::string>{};
    }
    std::vector<std::string> sunk() const
    {
        return root.exists("/sink.txt") ? lines(root.readFile("/sink.txt")) : std::vector<std::string>{};
    }

    testsupport::TempRoot root;
    const std::string sinkFile = root.file("/sink.txt");
    std::ostringstream console;
};

// An alert line is a date and time, " : ", the checker's name and " is blocked."
const std::regex blockedLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d : Camera object constructor is blocked\.)");

}

TEST_F(HealthCheckerTest, NoAlertWhileUpdated)
{
    CapturedStdout out;
    {
        // Updating every 5ms for 400ms keeps the checker fresh, so no alert may appear anywhere.
        HealthChecker checker("StereoImageAnalyzer", sink(), {20ms, 100ms, 1h});
        const auto end = std::chrono::steady_clock::now() + 400ms;
        while (std::chrono::steady_clock::now() < end) {
            checker.Update();
            std::this_thread::sleep_for(5ms);
        }
    }
    EXPECT_TRUE(alertLines().empty());
    EXPECT_EQ("", out.text());
    EXPECT_TRUE(sunk().empty());
}

TEST_F(HealthCheckerTest, AlertsWhileBlockedAndStopsAlertingOnceUpdated)
{
    CapturedStdout out;
    std::size_t alertsWhenResumed = 0;
    {
        HealthChecker checker("Camera object constructor", sink(), {30ms, 50ms, 1h});
        // No updates at first: wait until at least three alerts have been written before updates
        // start.
        ASSERT_TRUE(waitUntil([&] { return alertLines().size() >= 3; }));

        std::atomic<bool> updating{true};
        std::thread updater([&] {
            while (updating) {
                checker.Update();
                std::this_thread::sleep_for(5ms);
            }
        });
        std::this_thread::sleep_for(100ms);  // an alert under way when the updates resumed may still land
        alertsWhenResumed = alertLines().size();
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(alertsWhenResumed, alertLines().size()) << "no further alerts";
        updating = false;
        updater.join();
    }

    // After destruction the file must hold exactly the count taken once updates resumed; every
    // line matches the pattern, standard output shows the same lines and the sink got one ERROR
    // per line.
    const auto fileLines = alertLines();
    ASSERT_EQ(alertsWhenResumed, fileLines.size());
    for (const auto& line : fileLines)
        EXPECT_TRUE(std::regex_match(line, blockedLine)) << line;
    EXPECT_EQ(fileLines, lines(out.text())) << "standard output receives the same lines";
    const auto logged = sunk();
    ASSERT_EQ(fileLines.size(), logged.size());
    for (const auto& line : logged)
        EXPECT_EQ("ERROR|Camera object constructor is blocked.", line);
    EXPECT_EQ("", console.str()) << "the alert does not depend on the debug stream";
}

TEST_F(HealthCheckerTest, StoppedOrDestroyedWatchdogEndsWithinOnePeriod)
{
    // With these 30s limits, Stop or the destructor alone must end the watchdog well before 30s,
    // and no alert is written in its 20ms life.
    for (bool stopFirst : {true, false}) {
        const auto begin = std::chrono::steady_clock::now();
        {
            HealthChecker checker("StereoImageAnalyzer", sink(), {30s, 10s, 60s});
            std::this_thread::sleep_for(20ms);
            if (stopFirst)
                checker.Stop();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s) << stopFirst;
    }
    EXPECT_TRUE(alertLines().empty());
}

TEST_F(HealthCheckerTest, ProcessAbortsAfterTheExitLimit)
{
    struct Case {
        const char* name;
        HealthChecker::Limits limits;
        // Stop is called this long after construction (0: never).
        std::chrono::milliseconds stopAfter;
        bool alerts;
    };
    const Case cases[] = {
        {"never updated", {50ms, 100ms, 300ms}, 0ms, true},
        // Stopped once the exit limit has passed: the process still ends.
        {"stopped too late", {200ms, 1h, 300ms}, 350ms, false},
    };
    // Each case runs the checker in a forked child, because the abort must end that process, not
    // the test runner.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(root.file(HealthChecker::alertFile));
        const std::string outFile = root.file("/stdout.txt");
        // Flushing before fork stops buffered output from being written twice, once by each
        // process.
        std::cout.flush();
        const pid_t pid = fork();
        ASSERT_NE(-1, pid);
        if (pid == 0) {
            // The child's standard output is sent to a file that the parent reads after the child
            // has ended.
            const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, STDOUT_FILENO);
            {
                HealthChecker checker("Camera object constructor", sink(), c.limits);
                if (c.stopAfter > 0ms) {
                    std::this_thread::sleep_for(c.stopAfter);
                    checker.Stop();
                } else {
                    // Sleeps far past the exit limit so only the abort ends the child; _exit skips
                    // destructors and atexit handlers.
                    std::this_thread::sleep_for(30s);
                }
            }
            ::_exit(0);
        }
        int status = 0;
        // Polls without blocking for up to 20s; a child still running is killed and reaped before
        // the failure is recorded.
        const bool ended = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20s);
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "the process did not end";
        }
        // The child must have ended by SIGABRT, not by reaching _exit.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(SIGABRT, WTERMSIG(status));

        const auto out = lines(root.readFile("/stdout.txt"));
        ASSERT_FALSE(out.empty());
        EXPECT_EQ("Auto exit after timeout on Camera object constructor...", out.back());
        const auto alerts = alertLines();
        EXPECT_EQ(c.alerts, !alerts.empty());
        // Standard output holds every alert line plus the final auto-exit line, so it is one line
        // longer than the alert file.
        EXPECT_EQ(alerts.size() + 1, out.size());
        const auto logged = sunk();
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ("CRITICAL|Auto exit after timeout on Camera object constructor...", logged.back());
        // The sink file is removed so the next case counts only its own lines.
        std::filesystem::remove(sinkFile);
    }
}
