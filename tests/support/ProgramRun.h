#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "sim/DemoDevice.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempRoot.h"

namespace testsupport {

// A program of this build counting a rendered stereo-sim recording on a
// temporary device root, as the run command starts it: the camera stand-in
// plays the recording's video, the live view and the web API listen on free
// loopback ports and the program's lines go to a file beside the root. The
// destructor kills a program still running (by its pid) and removes its files.
class ProgramRun {
public:
    static inline const std::string analysedLine = "Analyze duration: ";
    static inline const std::string endLine = "end of the frame source";

    struct Options {
        std::string program = "kestrine"; // a program of this build
        std::vector<std::string> arguments; // after "--verbose"
        std::string pacing = "fast";
        bool loop = false;
        // Further variables of its environment.
        std::map<std::string, std::string> environment;
        // Its standard error goes to a file of its own (errorOutput()).
        bool errorsApart = false;
        // When set, its standard output goes to this descriptor (the test
        // closes its own copy) and its standard error to the output file.
        int standardOutput = -1;
        // The output file's name after the root's path and the program's name.
        std::string outputSuffix = ".txt";
    };

    // The recording of a stereo-sim scene at a frame size (`frameCount` 0:
    // the whole scene), rendered once per test executable into a temporary
    // folder that goes at the executable's end.
    static const demoDevice::Recording& recording(const std::string& scene, cv::Size frameSize, int frameCount = 0);
    // The path of a program of this build ("kestrine", "kestrine-earlier").
    static std::string programPath(const std::string& name);
    // Prepares the device root KESTRINE_ROOT points at as the run command
    // does, with further rows of the `param` table.
    static ::testing::AssertionResult prepare(const demoDevice::Recording& recording,
                                              const demoDevice::Parameters& further = {});

    // Starts the program on the root with the recording as its camera's source.
    ProgramRun(const TempRoot& root, const demoDevice::Recording& recording, const Options& options);
    ProgramRun(const TempRoot& root, const demoDevice::Recording& recording);
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    ChildProcess& child() { return *process; }
    int liveViewPort() const { return liveView; }
    int webApiPort() const { return webApi; }
    const std::string& outputFile() const { return outputPath; }

    std::string output() const { return process->output(); }
    std::string errorOutput() const { return process->errorOutput(); }
    // Its standard output's and standard error's lines together.
    std::string lines() const { return output() + errorOutput(); }
    // The frames it has analysed so far.
    int analysed() const { return occurrences(lines(), analysedLine); }
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout)
    {
        return process->waitForOutput(text, timeout);
    }
    // Until it has analysed at least `frames` frames; false on time-out.
    bool waitUntilAnalysed(int frames, std::chrono::milliseconds timeout) const;
    // Stops it as its service manager does (SIGTERM) and waits for its end;
    // nothing on time-out.
    std::optional<ChildProcess::Exit> stop(std::chrono::milliseconds timeout);

private:
    std::string outputPath;
    std::string errorPath;
    int liveView = 0;
    int webApi = 0;
    std::unique_ptr<ChildProcess> process;
};

}
