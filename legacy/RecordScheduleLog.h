#pragma once

#include <ctime>
#include <mutex>
#include <string>

namespace sqlDatabase {
class PersonTable;
}

namespace legacy {

// The earlier release's log of scheduled recordings and their person
// histories. Table `recordScheduleLog` of the main database: [Date Time]
// (the window's start as "YYYY-MM-DD HH:MM"), Type (the recording kind),
// IsUploaded and IsCompleted (0 at insertion; IsCompleted 1 once the
// recording ended) and FileName (the recording folder). Recordings of kind
// 3 (offline simulation) and 0 (verification) are logged and get a person
// history of their own beside the video ("<folder><file name>.db"); other
// kinds are neither.
//
// Threads: called by the recording controller's timer thread.
class RecordScheduleLog {
public:
    static constexpr const char* verificationFolder = "/home/pi/Kestrine/Recording/";
    static constexpr const char* offlineSimulationFolder = "/mnt/mmcblk0p4/OffLineStimulator/";

    RecordScheduleLog(sqlDatabase::PersonTable& persons, std::string mainDatabase);

    void recordingStarted(int kind, const std::tm& start, const std::string& fileName);
    void recordingStopped(int kind, const std::tm& start);

    static std::string dateTime(const std::tm& start);

private:
    sqlDatabase::PersonTable& persons;
    const std::string database;
    std::mutex lock;
    std::string historyDatabase;
};

}
