#pragma once

#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace sqlDatabase::ParamTableElement {
class EnvironmentParam;
class RecordingParam;
}

// The verification log of a verification recording: a text file beside the
// video ("<recording folder><name>.txt") in JSON form, naming the direction
// of the counting lines, listing every frame in which the counter counted
// somebody in or out while the recording ran, and ending with the
// recording's start and end time. The header is written when the recording
// starts, one entry per counting frame, the footer when it ends (or at the
// next start when a run was interrupted). Every call opens and closes the
// file, so it holds everything written so far.
//
// A recording name holding "/" or ".." is refused before it becomes a path.
// Calls from the recording thread and the analysis worker are serialised.
class Verification {
public:
    // For one step of a line: 0 the x coordinate grows, 1 it falls, 2 it
    // stays. For the pair of counting lines: the word of the log.
    enum Direction : int {
        normal = 0,
        opposite = 1,
        neither = 2,
    };

    static const std::string recordingPath;
    static const std::string logFileExtension;

    // environment gives the counting lines (InLine, OutLine); recording the
    // recording state (file name, start time). clock: seconds since the
    // epoch (nullptr: the system clock).
    Verification(const sqlDatabase::ParamTableElement::EnvironmentParam& environment,
                 sqlDatabase::ParamTableElement::RecordingParam& recording,
                 std::function<std::time_t()> clock = nullptr);

    // Copies the lines again and recomputes the direction when they changed.
    void init();
    bool lineHasChanged();
    void calculateDirection();

    // Opens the log of the recording; without resume the header is written
    // (appended after any earlier content).
    void createLogFile(const std::string& name, const bool& resume);
    // Appends one entry while a log is open.
    void writeInOutLog(const int& inCount, const int& outCount, const int& frameCount);
    // Writes the footer over the end of the log and closes it: the open log
    // for an empty name, else the log of that recording. Also clears the
    // recording file name of the recording state.
    void endLog(const std::string& name);

    Direction getDirection() const { return direction; }
    static const char* directionWord(Direction direction);
    // The log file of a recording (a device path); "" for a refused name.
    static std::string logFilePath(const std::string& name);
    static bool isAcceptedName(const std::string& name);

private:
    std::time_t now() const;
    void copyLines();

    std::mutex lock;
    std::string logPath;
    std::fstream file;
    const sqlDatabase::ParamTableElement::EnvironmentParam& environment;
    sqlDatabase::ParamTableElement::RecordingParam& recording;
    std::vector<cv::Point> inLine;
    std::vector<cv::Point> outLine;
    Direction direction = neither;
    std::function<std::time_t()> clock;
};
