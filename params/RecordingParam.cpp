/*
 * Declares the recording switches as parameter rows and keeps the current recording's file name,
 * mapping file name, frame count and start time behind one mutex, each mirrored to its own state
 * file. Each setter takes the lock, rewrites its file, then updates the member. retrieveResumeInfo
 * reloads all four members from the files under the same lock.
 */
#include "params/RecordingParam.h"

#include <ctime>
#include <fstream>

#include "util/DevicePath.h"

namespace sqlDatabase::ParamTableElement {

using namespace checks;

const std::string RecordingParam::filenameFile = "/home/pi/projects/Ombrevale/recordFilename.txt";
const std::string RecordingParam::frameCountFile = "/home/pi/projects/Ombrevale/recordFrameCount.txt";
const std::string RecordingParam::startTimeFile = "/home/pi/projects/Ombrevale/recordStartTime.txt";
const std::string RecordingParam::mappingFilenameFile = "/home/pi/projects/Ombrevale/mappingFilename.txt";

namespace {

// Rewrites a state file with one value and a newline; fails silently.
template <typename T>
void writeState(const std::string& file, const T& value)
{
    // Truncation leaves only the latest value in the file. If the file cannot be opened it keeps
    // its old content, while the caller still updates the member.
    std::ofstream out(devicePath(file), std::ios::trunc);
    if (out)
        out << value << '\n';
}

std::string readLine(const std::string& file)
{
    std::ifstream in(devicePath(file));
    std::string line;
    if (in)
        std::getline(in, line);
    return line;
}

template <typename T>
T readNumber(const std::string& file)
{
    std::ifstream in(devicePath(file));
    T value = 0;
    // A file whose first token is not a number gives 0, the same as a missing file.
    if (in && !(in >> value))
        value = 0;
    return value;
}

}

RecordingParam::RecordingParam()
{
    // The two switches accept only 0 or 1, and the depth counters accept any value.
    declare({
        // name                      field                    accepted       default
        {"Recording",                Recording,               range(0, 1),   "0"},
        {"createdLog",               createdLog,              range(0, 1),   "0"},
        {"RecordPlusDepth",          RecordPlusDepth,         any(),         "0"},
        {"RecordPlusDepthCurrent",   RecordPlusDepthCurrent,  any(),         "0"},
    });
}

std::string RecordingParam::getFilename() const
{
    std::lock_guard<std::mutex> guard(stateLock);
    return filename;
}

std::string RecordingParam::getMappingFilename() const
{
    std::lock_guard<std::mutex> guard(stateLock);
    return mappingFilename;
}

int RecordingParam::getFrameCount() const
{
    std::lock_guard<std::mutex> guard(stateLock);
    return frameCount;
}

std::int64_t RecordingParam::getStartTime() const
{
    std::lock_guard<std::mutex> guard(stateLock);
    return startTime;
}

void RecordingParam::setFilename(const std::string& name)
{
    std::lock_guard<std::mutex> guard(stateLock);
    writeState(filenameFile, name);
    filename = name;
    // An empty name keeps the previous start time in memory and on disk. A non-empty one stamps
    // the current time in seconds, so setting the same name again restarts the clock.
    if (!name.empty()) {
        startTime = static_cast<std::int64_t>(std::time(nullptr));
        writeState(startTimeFile, startTime);
    }
}

void RecordingParam::setMappingFilename(const std::string& name)
{
    std::lock_guard<std::mutex> guard(stateLock);
    writeState(mappingFilenameFile, name);
    mappingFilename = name;
}

void RecordingParam::setFrameCount(int count)
{
    std::lock_guard<std::mutex> guard(stateLock);
    writeState(frameCountFile, count);
    frameCount = count;
}

// Each member is overwritten even when its file is missing, so an absent file clears a value held
// in memory.
void RecordingParam::retrieveResumeInfo()
{
    std::lock_guard<std::mutex> guard(stateLock);
    filename = readLine(filenameFile);
    frameCount = readNumber<int>(frameCountFile);
    startTime = readNumber<std::int64_t>(startTimeFile);
    mappingFilename = readLine(mappingFilenameFile);
}

}
