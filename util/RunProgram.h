#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Runs a program with an argument vector, without a shell: no argument is
// ever interpreted as shell text, so paths and names from outside can be
// passed safely. Use this for every command that carries a path or a name;
// getStdoutFromCommand/exec (util/Utils.h) remain for fixed command texts.
struct ProgramResult {
    bool started = false;   // false when the program could not be run at all
    int exitStatus = -1;    // the exit code, or 128 + signal number when it was killed
    std::string output;     // standard output and standard error, as they came
    std::string error;      // why it could not be started, when started is false
    bool killed = false;    // ended by runProgram: over its time limit, or cancelled
};

// arguments[0] is the program, looked up in PATH when it has no '/'.
// Standard input is /dev/null. Waits until the program ends.
ProgramResult runProgram(const std::vector<std::string>& arguments);

// Hooks into the life of the child of one runProgram call, for a caller that
// must be able to end it: `started` receives its pid once it runs; `ending` is
// called after it has exited but before it is reaped, so its pid cannot have
// been reused by then. Both run on the calling thread.
struct ChildWatch {
    std::function<void(pid_t)> started;
    std::function<void()> ending;
};
ProgramResult runProgram(const std::vector<std::string>& arguments, const ChildWatch& watch);

// As above, but the program (with every process it started in its process
// group) is killed once it runs longer than timeLimit, or as soon as
// `cancelled` (asked a few times a second; may be empty) returns true.
struct RunLimit {
    std::chrono::milliseconds timeLimit{0};
    std::function<bool()> cancelled;
};
ProgramResult runProgram(const std::vector<std::string>& arguments, const RunLimit& limit);
