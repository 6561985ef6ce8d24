/*
 * Writes a JSON-shaped verification log in three stages: createLogFile writes a header naming the
 * direction of the counting lines, writeInOutLog appends one entry per call, and endLog overwrites
 * the trailing separator with a footer. The direction is worked out from cached copies of InLine
 * and OutLine at construction, and again in init when they have changed. logPath is the shared
 * state: createLogFile or endLog sets it, endLog clears it, and while it is empty entries are
 * dropped. One mutex serialises init and the three log calls.
 */
#include "counting/Verification.h"

#include <utility>

#include "params/EnvironmentParam.h"
#include "params/RecordingParam.h"
#include "util/Debug.h"
#include "util/DevicePath.h"

const std::string Verification::recordingPath = "/home/pi/Kestrine/Recording/";
const std::string Verification::logFileExtension = ".txt";

namespace {

// +1 for every step to the right, -1 for every step to the left, 0 for a vertical step.
int stepScore(const std::vector<cv::Point>& line)
{
    int score = 0;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i].x > line[i - 1].x)
            ++score;
        else if (line[i].x < line[i - 1].x)
            --score;
    }
    return score;
}

}

Verification::Verification(const sqlDatabase::ParamTableElement::EnvironmentParam& environment,
                           sqlDatabase::ParamTableElement::RecordingParam& recording,
                           std::function<std::time_t()> clock)
    : environment(environment), recording(recording), clock(std::move(clock))
{
    copyLines();
    calculateDirection();
}

std::time_t Verification::now() const
{
    // An empty clock function falls back to the system time.
    return clock ? clock() : std::time(nullptr);
}

void Verification::copyLines()
{
    inLine = environment.getInLine();
    outLine = environment.getOutLine();
}

bool Verification::lineHasChanged()
{
    return inLine != environment.getInLine() || outLine != environment.getOutLine();
}

void Verification::init()
{
    std::lock_guard<std::mutex> guard(lock);
    if (lineHasChanged()) {
        copyLines();
        calculateDirection();
    }
}

void Verification::calculateDirection()
{
    // With fewer than two points on either line, the direction keeps its previous value, which is
    // neither on a fresh object.
    if (inLine.size() < 2 || outLine.size() < 2)
        return;
    const int inSteps = static_cast<int>(inLine.size()) - 1;
    const int outSteps = static_cast<int>(outLine.size()) - 1;
    const int inScore = stepScore(inLine);
    const int outScore = stepScore(outLine);
    // Each line must move the same way on every step. For example, an InLine (0,0),(4,2),(9,2)
    // scores 2 of 2 steps; with an OutLine that steps left every time, the result is opposite. Any
    // vertical or backward step gives neither.
    if (inScore == inSteps && outScore == -outSteps)
        direction = opposite;
    else if (outScore == outSteps && inScore == -inSteps)
        direction = normal;
    else
        direction = neither;
}

const char* Verification::directionWord(Direction direction)
{
    switch (direction) {
    case normal:
        return "normal";
    case opposite:
        return "opposite";
    default:
        return "neither";
    }
}

bool Verification::isAcceptedName(const std::string& name)
{
    return name.find('/') == std::string::npos && name.find("..") == std::string::npos;
}

std::string Verification::logFilePath(const std::string& name)
{
    if (!isAcceptedName(name))
        return "";
    return devicePath(recordingPath) + name + logFileExtension;
}

void Verification::createLogFile(const std::string& name, const bool& resume)
{
    std::lock_guard<std::mutex> guard(lock);
    // The path is kept even on resume, so entries of an interrupted run are appended to its
    // existing log without a second header.
    logPath = logFilePath(name);
    if (logPath.empty()) {
        cDebug << "Verification log refused for recording name \"" << name << "\"" << std::endl;
        return;
    }
    if (resume)
        return;
    file.open(logPath, std::ios::out | std::ios::app);
    if (!file.is_open())
        return;
    // The header leaves the countingData array open; the entries and the footer close it.
    file << "{ \n"
         << "\"lineData\":{ \n"
         << "\"width\":320, \n"
         << "\"height\":240, \n"
         << "\"direction\":\"" << directionWord(direction) << "\"\n"
         << "},"
         << "\"countingData\":[ \n";
    file.close();
}

void Verification::writeInOutLog(const int& inCount, const int& outCount, const int& frameCount)
{
    std::lock_guard<std::mutex> guard(lock);
    if (logPath.empty())
        return;
    file.open(logPath, std::ios::out | std::ios::app);
    if (!file.is_open())
        return;
    file << "{"
         << "\"timestamp\":" << static_cast<long long>(now()) << ", \n"
         << "\"frameCount\":" << frameCount << ", \n"
         << "\"inCount\":" << inCount << ", \n"
         << "\"outCount\":" << outCount << " \n"
         << "}, ";
    file.close();
}

void Verification::endLog(const std::string& name)
{
    std::lock_guard<std::mutex> guard(lock);
    bool refused = false;
    if (!name.empty()) {
        const std::string path = logFilePath(name);
        if (path.empty()) {
            cDebug << "Verification log refused for recording name \"" << name << "\"" << std::endl;
            refused = true;
        } else {
            logPath = path;
        }
    }
    // The recording file name is cleared even when the name is refused or no log is open.
    if (!recording.getFilename().empty())
        recording.setFilename("");
    if (refused || logPath.empty())
        return;

    // Opening for reading and writing without truncation fails when the file does not exist; the
    // open log is then forgotten.
    file.open(logPath, std::ios::in | std::ios::out);
    if (!file.is_open()) {
        logPath.clear();
        return;
    }
    const std::time_t endTime = now();
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // Example: a 120-byte log ending in "}, " has ',' at offset 118, so the footer starts there. A
    // file shorter than two bytes gets the footer at offset size - 1, or at 0 when the file is
    // empty.
    std::streamoff writeAt = size > 0 ? size - 1 : 0;
    if (size >= 2) {
        // After an entry the log ends with ", ": the footer replaces it.
        // After the header it ends with "[ \n": the footer replaces the line end.
        char secondLast = 0;
        file.seekg(size - 2);
        file.get(secondLast);
        if (secondLast == ',')
            writeAt = size - 2;
    }
    file.seekp(writeAt);
    file << "], \n"
         << "\"recordingData\":{ \n"
         << "\"startTime\":" << static_cast<long long>(recording.getStartTime()) << ", \n"
         << "\"endTime\":" << static_cast<long long>(endTime) << "\n"
         << "}}";
    logPath.clear();
    file.close();
}
