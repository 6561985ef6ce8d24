/*
 * Starts a program of this build as a child process on a temporary root and passes its camera
 * source, pacing and ports through environment variables. A recording is rendered the first time
 * it is asked for and then cached by one function-local object for the whole executable; that
 * object removes the recordings' folder at exit. prepare readies the root before a run. The
 * constructor launches the child, and the destructor releases it and then deletes its output
 * files.
 */
#include "tests/support/ProgramRun.h"

#include <stdlib.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "tests/support/WaitUntil.h"

namespace testsupport {

namespace {

// The folder of the recordings rendered by one test executable, removed at its end.
class RenderedRecordings {
public:
    // The cache key joins scene, size and frame count, for example "walk-640x480-0". A second
    // request with the same three values returns the same object without rendering again, and the
    // reference stays valid because std::map never moves its nodes.
    const demoDevice::Recording& get(const std::string& scene, cv::Size frameSize, int frameCount)
    {
        const std::lock_guard lock(guard);
        const std::string name = scene + "-" + std::to_string(frameSize.width) + "x" +
                                 std::to_string(frameSize.height) + "-" + std::to_string(frameCount);
        const auto found = recordings.find(name);
        if (found != recordings.end())
            return found->second;
        // The temporary folder is made only on the first render. mkdtemp replaces the XXXXXX in
        // place, which is why the pattern is a writable string of its own.
        if (folder.empty()) {
            std::string pattern = (std::filesystem::temp_directory_path() / "kestrine-recordings-XXXXXX").string();
            if (mkdtemp(pattern.data()) == nullptr)
                throw std::runtime_error("cannot make a folder for the recordings");
            folder = pattern;
        }
        stereoSim::SceneRecordingWriter::Settings settings;
        settings.outputFolder = folder + "/" + name;
        settings.scene = scene;
        settings.render.frameSize = frameSize;
        settings.frameCount = frameCount;
        // Each recording is rendered into its own subfolder, named after its key.
        return recordings.emplace(name, demoDevice::renderOrReuse(settings)).first->second;
    }
    ~RenderedRecordings()
    {
        if (folder.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

private:
    std::mutex guard;
    std::string folder;
    std::map<std::string, demoDevice::Recording> recordings;
};

}

const demoDevice::Recording& ProgramRun::recording(const std::string& scene, cv::Size frameSize, int frameCount)
{
    // This function-local static is built on the first call and destroyed at program exit, which
    // removes the rendered folder; the mutex inside get covers concurrent calls.
    static RenderedRecordings rendered;
    return rendered.get(scene, frameSize, frameCount);
}

std::string ProgramRun::programPath(const std::string& name)
{
    return std::string(KESTRINE_BINARY_DIR) + "/" + name;
}

::testing::AssertionResult ProgramRun::prepare(const demoDevice::Recording& recording,
                                               const demoDevice::Parameters& further)
{
    const auto prepared = demoDevice::prepareRoot(recording, further);
    if (prepared.ok())
        return ::testing::AssertionSuccess();
    // Only the first of the preparation's errors goes into the failure message.
    return ::testing::AssertionFailure() << prepared.errors.front();
}

ProgramRun::ProgramRun(const TempRoot& root, const demoDevice::Recording& recording)
    : ProgramRun(root, recording, Options())
{
}

// The output file is the root path, "-", the program and the suffix, for example
// /tmp/r-kestrine.txt. The errors path stays empty unless errorsApart is set. Both ports are
// picked before the child starts.
ProgramRun::ProgramRun(const TempRoot& root, const demoDevice::Recording& recording, const Options& options)
    : outputPath(root.path() + "-" + options.program + options.outputSuffix),
      errorPath(options.errorsApart ? root.path() + "-" + options.program + "-errors.txt" : ""),
      liveView(freeLoopbackPort()), webApi(freeLoopbackPort())
{
    std::map<std::string, std::string> environment{
        {"KESTRINE_ROOT", root.path()},
        {"KESTRINE_CAMERA_SOURCE", recording.video},
        {"KESTRINE_CAMERA_PACING", options.pacing},
        {"KESTRINE_CAMERA_LOOP", options.loop ? "1" : "0"},
        {"KESTRINE_IO_BOARD_TYPE", ""},
        {"KESTRINE_LIVE_VIEW_PORT", std::to_string(liveView)},
        {"KESTRINE_WEB_API_PORT", std::to_string(webApi)},
    };
    // Entries of options.environment replace these defaults by name, including the root, the
    // camera source and the ports.
    for (const auto& [name, value] : options.environment)
        environment[name] = value;
    std::vector<std::string> arguments{programPath(options.program), "--verbose"};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    // When a descriptor is given, standard output goes to it and standard error goes to the output
    // file; otherwise both file paths are handed to the child.
    process = options.standardOutput >= 0
        ? std::make_unique<ChildProcess>(arguments, environment, options.standardOutput, outputPath)
        : std::make_unique<ChildProcess>(arguments, environment, outputPath, errorPath);
}

ProgramRun::~ProgramRun()
{
    // The process object is released before the files are removed, so the program is gone before
    // its output files are deleted.
    process.reset();
    std::error_code ignored;
    std::filesystem::remove(outputPath, ignored);
    if (!errorPath.empty())
        std::filesystem::remove(errorPath, ignored);
}

bool ProgramRun::waitUntilAnalysed(int frames, std::chrono::milliseconds timeout) const
{
    // Each poll rereads the whole output and counts the occurrences of analysedLine, so the cost
    // grows with the output's length.
    return waitUntil([&] { return analysed() >= frames; }, timeout);
}

std::optional<ChildProcess::Exit> ProgramRun::stop(std::chrono::milliseconds timeout)
{
    // If the wait times out, the result is nullopt and the child may still be running; the
    // destructor still releases it.
    process->signal(SIGTERM);
    return process->wait(timeout);
}

}
