#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "params/BasicParam.h"

namespace sqlDatabase::ParamTableElement {

// Recording switches, and the state of the recording in progress (file
// name, mapping record's file name, frame count, start time). The state is
// mirrored in small files of the project folder so that a recording survives
// a restart; it is guarded, since the recording side, the web API and the
// refresh reach it from different threads.
class RecordingParam : public BasicParam {
public:
    RecordingParam();

    KESTRINE_PARAM_ACCESSOR(getRecording, Recording)
    KESTRINE_PARAM_ACCESSOR(getCreatedLog, createdLog)
    KESTRINE_PARAM_ACCESSOR(getRecordPlusDepth, RecordPlusDepth)
    KESTRINE_PARAM_ACCESSOR(getRecordPlusDepthCurrent, RecordPlusDepthCurrent)

    std::string getFilename() const;
    std::string getMappingFilename() const;
    int getFrameCount() const;
    std::int64_t getStartTime() const;

    // Writes the name to its file and keeps it; a non-empty name also starts
    // the clock (start time now, written to its file).
    void setFilename(const std::string& name);
    void setMappingFilename(const std::string& name);
    void setFrameCount(int count);
    // Reads the four state files back; a file that cannot be read gives "" or 0.
    void retrieveResumeInfo();

    // Device paths of the state files.
    static const std::string filenameFile;
    static const std::string frameCountFile;
    static const std::string startTimeFile;
    static const std::string mappingFilenameFile;

private:
    bool Recording = false;
    bool createdLog = false;
    int RecordPlusDepth = 0;
    int RecordPlusDepthCurrent = 0;

    mutable std::mutex stateLock;
    std::string filename;
    std::string mappingFilename;
    int frameCount = 0;
    std::int64_t startTime = 0;
};

}
