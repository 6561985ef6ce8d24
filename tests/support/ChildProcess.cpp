/*
 * Starts an external program with posix_spawn and tracks it until it ends. spawn() lays the
 * caller's variables over this process's environment, reads stdin from /dev/null and sends stdout
 * and stderr to files or to a given descriptor. wait() polls waitpid without blocking and keeps
 * the first exit status in `ended`, which signal() and the destructor check so a reaped pid is not
 * signalled or waited on again. output() and errorOutput() reread their files on each call, and
 * waitForOutput() polls them until text appears, the child ends or time runs out.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

// Stderr goes to `errors`, or joins stdout in `output` when `errors` is empty.
ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment, const std::string& output,
                           const std::string& errors)
    : outputFile(output), errorFile(errors)
{
    spawn(arguments, environment, -1);
}

// Stdout goes to the descriptor and stderr to `errors`, kept in outputFile, so output() returns
// stderr and errorOutput() returns an empty string.
ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment, int standardOutput,
                           const std::string& errors)
    : outputFile(errors)
{
    spawn(arguments, environment, standardOutput);
}

void ChildProcess::spawn(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment, int standardOutput)
{
    std::map<std::string, std::string> variables;
    // Entries without '=' are dropped; overrides then replace same-named values, and the map emits
    // all of them sorted by name.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment)
        variables[name] = value;
    std::vector<std::string> envTexts;
    for (const auto& [name, value] : variables)
        envTexts.push_back(name + "=" + value);
    // envp and argv point into envTexts and argTexts, which must outlive the posix_spawn call.
    std::vector<char*> envp;
    for (auto& text : envTexts)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    // Copied because the spawn call takes non-const char*.
    std::vector<std::string> argTexts = arguments;
    std::vector<char*> argv;
    for (auto& text : argTexts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const auto openOutput = [&actions](int fd, const std::string& file) {
        // Each spawn truncates the file and creates it with mode 0644.
        posix_spawn_file_actions_addopen(&actions, fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    };
    if (standardOutput >= 0) {
        posix_spawn_file_actions_adddup2(&actions, standardOutput, STDOUT_FILENO);
        openOutput(STDERR_FILENO, outputFile);
    } else {
        openOutput(STDOUT_FILENO, outputFile);
        // Actions run in order, so this dup2, queued after stdout is opened, makes stderr share
        // the output file.
        if (errorFile.empty())
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        else
            openOutput(STDERR_FILENO, errorFile);
    }
    // The child starts with no signal blocked, whatever the test's threads block.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    // A nonzero rc is an errno value, turned into text for the exception.
    const int rc = posix_spawn(&childPid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + arguments.front() + ": " + std::strerror(rc));
}

ChildProcess::~ChildProcess()
{
    // A child never reaped is killed and then waited for, so no zombie stays behind.
    if (!ended) {
        kill(childPid, SIGKILL);
        int status = 0;
        waitpid(childPid, &status, 0);
    }
}

namespace {

std::string contentOf(const std::string& file)
{
    if (file.empty())
        return "";
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}

std::string ChildProcess::output() const
{
    return contentOf(outputFile);
}

std::string ChildProcess::errorOutput() const
{
    return contentOf(errorFile);
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto holds = [&] {
        return output().find(text) != std::string::npos || errorOutput().find(text) != std::string::npos;
    };
    for (;;) {
        if (holds())
            return true;
        // After the child ends or the deadline passes, one last look catches text written just
        // before.
        if (wait(std::chrono::milliseconds(0)) || std::chrono::steady_clock::now() >= deadline)
            return holds();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::optional<ChildProcess::Exit> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    // A zero timeout makes one non-blocking check; once `ended` is set, later calls return it
    // without calling waitpid.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ended) {
        int status = 0;
        const pid_t done = waitpid(childPid, &status, WNOHANG);
        if (done == childPid) {
            // Exit holds the exit code for a normal exit, otherwise the number of the signal that
            // ended the child.
            ended = WIFEXITED(status) ? Exit{true, WEXITSTATUS(status)} : Exit{false, WTERMSIG(status)};
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ended;
}

void ChildProcess::signal(int number) const
{
    // No signal is sent once the child is reaped, since its pid may then belong to another
    // process.
    if (!ended)
        kill(childPid, number);
}

int occurrences(const std::string& text, const std::string& what)
{
    int count = 0;
    // Counts non-overlapping matches: "aaaa" holds "aa" twice.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

}
