#pragma once

#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "sim/SceneRecordingWriter.h"

// A stand-in device that counts a rendered stereo recording: the recording
// with its ground truth, the device root the program starts on, and what the
// program counted there. Used by the run command (through kestrine-demo) and
// by the end-to-end tests, so both prepare the device the same way.
namespace demoDevice {

// A rendered recording and the crossings of its counting line that the
// program should count.
struct Recording {
    std::string folder;
    std::string video;            // the file the camera stand-in plays
    int frameCount = 0;
    double fps = 0;
    std::vector<cv::Point> line;  // counting line on the 160 x 120 grid, as drawn
    int truthIn = 0;              // crossings of people tall enough to count
    int truthOut = 0;
    int truthInAll = 0;           // crossings of everybody
    int truthOutAll = 0;
    bool rendered = false;        // false: an earlier rendering was reused
};

// File in the recording folder naming the settings it was rendered with.
inline constexpr const char* stampFileName = "recording.json";

// Renders the scene of the settings into settings.outputFolder, unless that
// folder already holds a complete rendering made with the same settings,
// which is then reused. The counting line must lie on whole grid points and
// the video must be written ("avi" or "mkv"). fov.txt names the field of view
// the ground truth refers to. Throws std::invalid_argument for bad settings
// and std::runtime_error when a file cannot be written or read.
Recording renderOrReuse(stereoSim::SceneRecordingWriter::Settings settings);

// The rendering in a folder, from its stamp and ground truth; throws
// std::runtime_error when the folder holds no complete rendering.
Recording load(const std::string& folder);

// Rows of the `param` table: (name, value).
using Parameters = std::vector<std::pair<std::string, std::string>>;

// The parameter rows that make the program count the recording's line: the
// in-line as drawn (a crossing towards the side of its normal is "in"), the
// out-line reversed, and the camera enabled.
Parameters countingParameters(const Recording& recording);

struct Prepared {
    // "<file>: <error>" for each step that failed.
    std::vector<std::string> errors;
    bool ok() const { return errors.empty(); }
};

// Prepares the device root (KESTRINE_ROOT) for a run on the recording: the
// installed tables, the recording's calibration file and fov.txt in the
// project folder, the counting parameters and then the further parameters
// (name, value) written into the `param` table (replacing earlier rows of the
// same names), and the counting and event rows of earlier runs removed, so
// that the run's results stand alone.
Prepared prepareRoot(const Recording& recording, const Parameters& further = {});

// What the program counted in the device root.
struct Counted {
    int in = 0;            // sums of the counting rows
    int out = 0;
    int countingRows = 0;
    int entryEvents = 0;   // EventRaw rows of counted people (type 1), entries
    int exitEvents = 0;    // and exits
    int otherEvents = 0;   // further EventRaw rows (staff, noise, other metrics)
};

// Throws std::runtime_error when the counting database cannot be read.
Counted counted();

}
