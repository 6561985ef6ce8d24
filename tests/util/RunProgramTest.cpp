/*
 * Tests runProgram, which starts a program from an argument vector with no shell in between. It
 * returns a ProgramResult holding started, exitStatus, the output with stdout and stderr combined,
 * an error text and killed. A RunLimit adds a time limit and a cancel callback. When the limit
 * passes or the callback says so, the program and the processes it started are killed. A death by
 * signal shows as 128 plus the signal number. A program that cannot start gives started false,
 * status -1 and a non-empty error.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#include "tests/support/TempRoot.h"
#include "util/RunProgram.h"

TEST(RunProgramTest, ArgumentsReachTheProgramLiterally)
{
    // Each string reaches printf as a single argument, so it comes back unchanged inside its own
    // brackets. Shell parsing would split, expand or run it instead.
    const std::vector<std::string> hostile = {
        "a b", "$(touch pwned)", "`id`", "; rm -rf .", "'quoted'", "\"dq\"", "x && y", "line\nbreak", "*", "",
    };
    std::vector<std::string> arguments = {"printf", "[%s]"};
    std::string expected;
    for (const auto& text : hostile) {
        arguments.push_back(text);
        expected += "[" + text + "]";
    }
    const ProgramResult result = runProgram(arguments);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(0, result.exitStatus);
    EXPECT_EQ(expected, result.output);

    // A path with shell characters names exactly one file.
    testsupport::TempRoot root;
    // touch must create one file whose name keeps the semicolon, spaces, $( ) and quotes exactly.
    const std::string odd = root.file("/a;b $(x) 'c'.txt");
    EXPECT_EQ(0, runProgram({"touch", odd}).exitStatus);
    EXPECT_TRUE(std::filesystem::exists(odd));
    // A single directory entry shows that the name was neither split nor expanded into other
    // files.
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(root.path()), {}));
}

TEST(RunProgramTest, StatusAndOutput)
{
    struct Case {
        std::vector<std::string> arguments;
        bool started;
        int exitStatus;
        std::string output;
    };
    // Signal 9 shows as 137. A missing absolute path, a name not found on the path, an empty
    // vector and an empty program name all fail to start.
    const Case cases[] = {
        {{"sh", "-c", "echo out; echo err >&2; exit 3"}, true, 3, "out\nerr\n"},
        {{"sh", "-c", "kill -9 $$"}, true, 128 + 9, ""},
        {{"cat"}, true, 0, ""},  // standard input is empty, so this ends at once
        {{"true"}, true, 0, ""},
        {{"/no/such/program-kestrine"}, false, -1, ""},
        {{"no-such-program-kestrine"}, false, -1, ""},
        {{}, false, -1, ""},
        {{""}, false, -1, ""},
    };
    for (const auto& c : cases) {
        const ProgramResult result = runProgram(c.arguments);
        const std::string name = c.arguments.empty() ? "(none)" : c.arguments.front();
        EXPECT_EQ(c.started, result.started) << name;
        EXPECT_EQ(c.exitStatus, result.exitStatus) << name;
        EXPECT_EQ(c.output, result.output) << name;
        // The error text is empty exactly when the program started.
        EXPECT_EQ(c.started, result.error.empty()) << name << ": " << result.error;
    }
}

TEST(RunProgramTest, LargeOutputDoesNotBlock)
{
    // 300000 bytes are far more than a pipe buffer holds, so the output must be read while the
    // child runs or both sides would block.
    const ProgramResult result = runProgram({"head", "-c", "300000", "/dev/zero"});
    EXPECT_EQ(0, result.exitStatus);
    EXPECT_EQ(std::string(300000, '\0'), result.output);
}

// A program over its time limit is killed together with what it started (the
// grandchild holds the output pipe too); one within it is not touched.
TEST(RunProgramTest, ATimeLimitKillsTheProgramAndItsChildren)
{
    const auto started = std::chrono::steady_clock::now();
    // With a 300 ms limit, finishing in under 30 s shows that runProgram did not wait for either
    // sleep 60, including the background one that keeps the pipe open.
    const ProgramResult hung = runProgram({"sh", "-c", "echo begun; sleep 60 & sleep 60"},
                                          RunLimit{std::chrono::milliseconds(300), {}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_TRUE(hung.started);
    EXPECT_TRUE(hung.killed);
    EXPECT_EQ(128 + SIGKILL, hung.exitStatus);
    EXPECT_EQ("begun\n", hung.output);

    bool asked = false;
    // The cancel callback returns true, so the program is killed long before the one-minute limit.
    const ProgramResult cancelled = runProgram({"sleep", "60"}, RunLimit{std::chrono::minutes(1), [&asked] {
                                                   asked = true;
                                                   return true;
                                               }});
    EXPECT_TRUE(asked);
    EXPECT_TRUE(cancelled.killed);

    // A program that ends within its limit is neither killed nor changed in status or output.
    const ProgramResult quick = runProgram({"sh", "-c", "echo done"}, RunLimit{std::chrono::seconds(30), {}});
    EXPECT_FALSE(quick.killed);
    EXPECT_EQ(0, quick.exitStatus);
    EXPECT_EQ("done\n", quick.output);
}
