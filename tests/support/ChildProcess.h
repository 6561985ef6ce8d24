#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A program started as a child process for one test, with the test's
// environment plus the given variables, its standard output and error going
// to one file, or to two when an error file is given. The destructor kills it
// (by its pid) if it still runs.
class ChildProcess {
public:
    struct Exit {
        bool exited = false; // false: ended by a signal
        int status = -1;     // exit status, or the signal number
    };

    ChildProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                 const std::string& outputFile, const std::string& errorFile = "");
    // Its standard output goes to a descriptor of the test (a pipe's write
    // end, say; the test closes its own copy), its standard error to
    // errorFile, which output() then reads.
    ChildProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                 int standardOutput, const std::string& errorFile);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return childPid; }
    // Everything the child wrote so far (to its standard output only when an
    // error file was given).
    std::string output() const;
    // What it wrote to its standard error when that has a file of its own; else "".
    std::string errorOutput() const;
    // Waits until the output or the error output holds the text; false on
    // time-out or when the child ended first.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    // Waits until the child ends; nothing on time-out.
    std::optional<Exit> wait(std::chrono::milliseconds timeout);
    void signal(int number) const;

private:
    // standardOutput < 0: the output file.
    void spawn(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
               int standardOutput);

    pid_t childPid = -1;
    std::string outputFile;
    std::string errorFile;
    std::optional<Exit> ended;
};

// How often a line (or any text) stands in a program's output.
int occurrences(const std::string& text, const std::string& what);

}
