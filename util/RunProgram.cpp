/*
 * Starts a program with posix_spawnp, with its standard output and error both writing to one
 * close-on-exec pipe. It reads that pipe until end of file, then reaps the child and maps its
 * status. All three runProgram overloads go through runLimited. Only a limit puts the child in its
 * own process group and switches reading to 100 ms polls, so the deadline and the cancel hook are
 * checked between reads.
 */
#include "util/RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

// Owns the spawn settings for the duration of one call.
class SpawnSetup {
public:
    SpawnSetup(int outputFd, bool ownGroup)
    {
        posix_spawn_file_actions_init(&actions);
        // The file actions run in the child in order: standard input from /dev/null, then standard
        // output and error onto the write end. The dup2 copies stay open across exec, while the
        // original pipe descriptors close.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);

        // The child starts with no blocked signal and every signal at its default
        // action, whatever this process has blocked or ignored.
        posix_spawnattr_init(&attributes);
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes, &signals);
        sigfillset(&signals);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (ownGroup) {
            // Its own process group, so that a kill reaches what it started too.
            posix_spawnattr_setpgroup(&attributes, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        posix_spawnattr_setflags(&attributes, flags);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

ProgramResult runLimited(const std::vector<std::string>& arguments, const ChildWatch& watch, const RunLimit* limit)
{
    ProgramResult result;
    if (arguments.empty() || arguments.front().empty()) {
        result.error = "no program given";
        return result;
    }

    // Close-on-exec, so that programs started at the same time by other
    // threads never hold the write end open.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.error = std::strerror(errno);
        return result;
    }

    // argv points into arguments, which outlive the spawn, and ends with the null pointer that
    // posix_spawnp requires.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int spawnResult;
    {
        SpawnSetup setup(pipeFds[1], limit != nullptr);
        spawnResult = posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
    }
    // The parent closes its write end, so read sees end of file once the child and every process
    // holding that end have exited.
    close(pipeFds[1]);
    if (spawnResult != 0) {
        close(pipeFds[0]);
        // posix_spawnp returns the error number instead of setting errno.
        result.error = std::strerror(spawnResult);
        return result;
    }
    if (watch.started)
        watch.started(pid);

    // Example: a 5000 ms limit sets the deadline 5 s after the spawn. Without a limit, the
    // deadline is never checked.
    const auto deadline = std::chrono::steady_clock::now() + (limit ? limit->timeLimit : std::chrono::milliseconds(0));
    char buffer[4096];
    for (;;) {
        if (limit != nullptr && !result.killed) {
            if (std::chrono::steady_clock::now() >= deadline || (limit->cancelled && limit->cancelled())) {
                // The child is not reaped yet, so its pid (and group) is still its own.
                kill(-pid, SIGKILL);
                kill(pid, SIGKILL);
                result.killed = true;
            }
            pollfd readable{pipeFds[0], POLLIN, 0};
            // A poll timeout or error loops back to check the deadline again. Once the child is
            // killed, reads block until the pipe closes.
            if (!result.killed && poll(&readable, 1, 100) <= 0)
                continue;
        }
        const ssize_t n = read(pipeFds[0], buffer, sizeof(buffer));
        if (n > 0)
            result.output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(pipeFds[0]);

    if (watch.ending) {
        siginfo_t info{};
        // WNOWAIT waits for the exit but leaves the child unreaped, so its pid stays reserved
        // while ending runs.
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == -1 && errno == EINTR) {
        }
        watch.ending();
    }
    int status = 0;
    // An interrupted wait is retried. Any other failure returns with started still false.
    while (waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) {
            result.error = std::strerror(errno);
            return result;
        }
    }
    result.started = true;
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitStatus = 128 + WTERMSIG(status);
    return result;
}

}

ProgramResult runProgram(const std::vector<std::string>& arguments)
{
    return runProgram(arguments, ChildWatch{});
}

ProgramResult runProgram(const std::vector<std::string>& arguments, const ChildWatch& watch)
{
    return runLimited(arguments, watch, nullptr);
}

ProgramResult runProgram(const std::vector<std::string>& arguments, const RunLimit& limit)
{
    return runLimited(arguments, ChildWatch{}, &limit);
}
