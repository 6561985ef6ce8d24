// kestrine-demo: a stand-in device that counts a rendered stereo recording.
// "prepare" renders the recording (or reuses an earlier rendering with the
// same settings) and prepares the device root; "report" prints what the
// program counted there next to the recording's ground truth. See --help.
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "sim/DemoDevice.h"
#include "util/DevicePath.h"

namespace {

// Printed to stdout for --help or -h, and to stderr with exit status 2 when no command is given.
const char* usage = R"(usage: [KESTRINE_ROOT=<folder>] kestrine-demo COMMAND --recording FOLDER [options]

commands:
  prepare   renders the recording into FOLDER, or reuses the rendering there
            when it was made with the same settings, and prepares the device
            root: installed tables, calibration file and fov.txt, the counting
            line in the param table, no counting or event rows of earlier runs;
            prints "video: <file the camera plays>" and the ground truth
  report    prints what the program counted in the device root next to the
            ground truth of the recording in FOLDER; exit status 0 when they
            agree, 1 when not

options of prepare (defaults in brackets):
  --scene NAME    scene of stereo-sim (crossing)
  --size WxH      frame size, e.g. 1920x720 or the crop frame 640x360 (1920x720)
  --frames N      frames to render, 0 for the whole scene (0)
  --fps F         frame rate of the recording (15)
  --seed N        seed of textures, colours and random walkers (1)
  --walkers N     walkers of the random scene (6)
  --duration S    length of the random scene in seconds (20)
  --param N=V     a further row of the param table (repeatable), e.g.
                  --param ShoulderWidth3D=0.4
)";

// Accepts text only when std::stoi consumes all of it: "12" gives 12, while "12x" stops after 2 of
// 3 characters. Empty or out-of-range text makes stoi throw, which is folded into used = 0. Both
// failures then raise invalid_argument naming the option.
int integer(const std::string& text, const std::string& option)
{
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size())
        throw std::invalid_argument(option + ": expected a whole number, got \"" + text + "\"");
    return value;
}

// Same rule as integer but with std::stod, so "2.5" passes while "2.5fps" or an empty value throws
// invalid_argument.
double number(const std::string& text, const std::string& option)
{
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size())
        throw std::invalid_argument(option + ": expected a number, got \"" + text + "\"");
    return value;
}

// Splits at the first 'x': "1920x720" gives 1920 by 720. "1920x720x3" leaves "720x3" for the
// height, which integer rejects. Signs are not checked here.
cv::Size frameSize(const std::string& text)
{
    const auto x = text.find('x');
    if (x == std::string::npos)
        throw std::invalid_argument("--size: expected WIDTHxHEIGHT, got \"" + text + "\"");
    return {integer(text.substr(0, x), "--size"), integer(text.substr(x + 1), "--size")};
}

// The parenthesis appears only when counting everyone gives other totals than counting only people
// tall enough.
void printTruth(const demoDevice::Recording& recording)
{
    std::cout << "ground truth: in " << recording.truthIn << ", out " << recording.truthOut;
    if (recording.truthInAll != recording.truthIn || recording.truthOutAll != recording.truthOut)
        std::cout << " (with people too short to count: in " << recording.truthInAll << ", out "
                  << recording.truthOutAll << ")";
    std::cout << std::endl;
}

int prepare(const stereoSim::SceneRecordingWriter::Settings& settings, const demoDevice::Parameters& further)
{
    // Checked before rendering, so a missing KESTRINE_ROOT ends in main's handler with status 2
    // before any time is spent on a rendering.
    if (deviceRoot().empty())
        throw std::invalid_argument("set KESTRINE_ROOT to the folder that stands in for the device");
    const auto recording = demoDevice::renderOrReuse(settings);
    std::cout << (recording.rendered ? "rendered " : "reused ") << recording.frameCount << " frames of scene \""
              << settings.scene << "\" at " << recording.fps << " fps in " << recording.folder << std::endl;
    std::cout << "video: " << recording.video << std::endl;
    printTruth(recording);
    // Preparation errors go to stderr and give exit status 1; the param listing below is printed
    // only when the root was prepared.
    const auto prepared = demoDevice::prepareRoot(recording, further);
    for (const auto& error : prepared.errors)
        std::cerr << "kestrine-demo: " << error << std::endl;
    if (!prepared.ok())
        return 1;
    std::cout << "device root: " << deviceRoot() << std::endl;
    // Lists the counting rows derived from the recording first, then the --param rows in
    // command-line order.
    demoDevice::Parameters rows = demoDevice::countingParameters(recording);
    rows.insert(rows.end(), further.begin(), further.end());
    for (const auto& [name, value] : rows)
        std::cout << "param " << name << " = " << value << std::endl;
    return 0;
}

int report(const std::string& folder)
{
    const auto recording = demoDevice::load(folder);
    const auto counted = demoDevice::counted();
    std::cout << "          counted  ground truth" << std::endl;
    std::cout << "in     " << std::setw(10) << counted.in << std::setw(14) << recording.truthIn << std::endl;
    std::cout << "out    " << std::setw(10) << counted.out << std::setw(14) << recording.truthOut << std::endl;
    std::cout << "counting rows: " << counted.countingRows << "; EventRaw rows: " << counted.entryEvents
              << " entries, " << counted.exitEvents << " exits of counted people, " << counted.otherEvents
              << " others" << std::endl;
    // Agreement needs both the counting totals and the EventRaw entry and exit counts to match the
    // ground truth; otherEvents takes no part in it.
    const bool agree = counted.in == recording.truthIn && counted.out == recording.truthOut
                       && counted.entryEvents == recording.truthIn && counted.exitEvents == recording.truthOut;
    std::cout << (agree ? "the counts equal the ground truth" : "the counts DIFFER from the ground truth")
              << std::endl;
    return agree ? 0 : 1;
}

}

int main(int argc, char** argv)
{
    try {
        if (argc < 2) {
            std::cerr << usage;
            return 2;
        }
        const std::string command = argv[1];
        if (command == "--help" || command == "-h") {
            std::cout << usage;
            return 0;
        }
        stereoSim::SceneRecordingWriter::Settings settings;
        demoDevice::Parameters further;
        // Options start at argv[2] and every option takes a value, so the loop steps two arguments
        // at a time. The check below makes sure that value exists before ++i reads it.
        for (int i = 2; i < argc; ++i) {
            const std::string option = argv[i];
            if (i + 1 >= argc)
                throw std::invalid_argument(option + " needs a value (see --help)");
            const std::string value = argv[++i];
            // --recording is the only option both commands take; any prepare option given to
            // report falls through to the unknown-option error.
            if (option == "--recording")
                settings.outputFolder = value;
            else if (option == "--scene" && command == "prepare")
                settings.scene = value;
            else if (option == "--size" && command == "prepare")
                settings.render.frameSize = frameSize(value);
            else if (option == "--frames" && command == "prepare")
                settings.frameCount = integer(value, option);
            else if (option == "--fps" && command == "prepare")
                settings.fps = number(value, option);
            else if (option == "--seed" && command == "prepare") {
                const int seed = integer(value, option);
                if (seed < 0)
                    throw std::invalid_argument("--seed must not be negative");
                // The cast runs only after the sign check, so a negative seed never wraps to a
                // large unsigned value.
                settings.seed = static_cast<std::uint32_t>(seed);
            } else if (option == "--walkers" && command == "prepare") {
                settings.randomWalkers = integer(value, option);
                if (settings.randomWalkers < 0)
                    throw std::invalid_argument("--walkers must not be negative");
            } else if (option == "--duration" && command == "prepare") {
                settings.randomDuration = number(value, option);
                // Written as !(x > 0) so that a NaN duration, which fails every comparison, is
                // refused along with zero and negative values.
                if (!(settings.randomDuration > 0))
                    throw std::invalid_argument("--duration must be positive");
            } else if (option == "--param" && command == "prepare") {
                const auto equals = value.find('=');
                // Splits at the first '=', so the value may itself hold '=' and may be empty, but
                // the name may not be empty.
                if (equals == std::string::npos || equals == 0)
                    throw std::invalid_argument("--param: expected NAME=VALUE, got \"" + value + "\"");
                further.emplace_back(value.substr(0, equals), value.substr(equals + 1));
            } else
                throw std::invalid_argument("unknown option " + option + " of " + command + " (see --help)");
        }
        // Checked after all options are read, for both commands.
        if (settings.outputFolder.empty())
            throw std::invalid_argument("--recording FOLDER is required (see --help)");
        if (command == "prepare")
            return prepare(settings, further);
        if (command == "report")
            return report(settings.outputFolder);
        // An unknown command gets here only when every option parsed, which leaves --recording
        // alone; any other option raises the option error first.
        throw std::invalid_argument("unknown command " + command + " (see --help)");
    } catch (const std::exception& error) {
        // Every parse or setup error thrown as std::exception ends with status 2, distinct from
        // the 1 that prepare and report return when they fail.
        std::cerr << "kestrine-demo: " << error.what() << std::endl;
        return 2;
    }
}
