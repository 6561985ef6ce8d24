#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "params/EnvironmentParam.h"
#include "params/ScaledSetting.h"
#include "tracking/People.h"
#include "util/LocalClock.h"

namespace sqlDatabase {
class CountingTable;
}
namespace tckPpl {
class PeopleQueue;
}

// The single-region queue counter: one queue in front of one service point,
// over the people of the queue tracker (PeopleQueue records).
//
// Every frame it decides who stands in the queue (within QueueGap of the
// queue zone on the floor, or chained to such a person by neighbours within
// three gaps, optionally only inside the area zone), who stands at its head,
// and counts the queue and the two hand-over regions (parent and child) used
// when two cameras share one queue. The tracker turns the flags into timers;
// writeProcessData then stores one QueueCounting row and the queue events of
// every person leaving the scene after waiting or being served > 3 s.
//
// It also keeps two JSON documents: the day file (one record per hour, one
// data point per 5-second mark) and the live file of the hour (one slot per
// 5-second mark listing the people who left, with their paths); every closed
// slot is published on "qzr-occupancydata". Documents are replaced whole
// through a synced temporary file, so a reader never sees a partial file.
//
// The floor-coordinate map ("realWorld.xml") comes from the deep analyser.
// While it is missing the counter stays inactive (reported once) and looks
// for it again every few seconds, so it starts counting as soon as the map
// is written; reloadRealWorldMap() asks for the look at the next frame.
//
// Threads: the analysis worker only; no lock.
class QueueCountingCounter {
public:
    using PeopleList = std::vector<std::shared_ptr<tckCmn::People>>;
    // Posts one bus message (topic, compact JSON text); may be empty.
    using Publisher = std::function<void(const std::string& topic, const std::string& text)>;
    // Takes one report line (also printed on the console debug stream); may be empty.
    using Reporter = std::function<void(const std::string& message)>;

    static constexpr const char* messageTopic = "qzr-occupancydata";
    static constexpr float headDistance = 0.8F;
    static constexpr float headMargin = 0.3F;
    static constexpr float timerForHead = 2.5F;
    static constexpr float leavingTime = 3.0F;
    static constexpr float borderTolerance = 0.1F;
    // Seconds between two looks for a missing floor-coordinate map.
    static constexpr std::time_t mapRetrySeconds = 5;

    // The three paths are device paths (resolved here with devicePath).
    QueueCountingCounter(const sqlDatabase::ParamTableElement::EnvironmentParam& environment,
                         const sqlDatabase::ScaledSetting& scaledSetting, Publisher publisher,
                         const std::string& realWorldFile, const std::string& queueDataPrefix,
                         const std::string& liveQueuePrefix, LocalClock clock = {}, Reporter reporter = {});

    // Loads the map, builds the zones, reads QueueGap and restores the documents.
    void init();
    // One frame, with the queue tracker's current people.
    void process(const PeopleList& people);
    // After process: the rows of the people the tracker has given up.
    void writeProcessData(sqlDatabase::CountingTable& counting, const PeopleList& people);
    // The deep analyser has written the map: look for it at the next frame.
    void reloadRealWorldMap() { nextMapLook = 0; }

    int getQueueCount();
    int getNonQueueCount();
    int getParentCount() const { return parentCount; }
    int getChildCount() const { return childCount; }
    int getProcessState() const { return processState; }
    float getQueueGap() const { return queueGap; }
    const std::vector<cv::Point2f>& getQueueZone3D() const { return queueZone3D; }

    // The day file and the live file for the current local time.
    std::string getCurrentLogFileName() const;
    std::string getLiveLogFileName() const;

    // Adds a data point for a 5-second mark; false when the mark has one.
    bool saveQueueData(int hour, int minute, int second, bool newHour, unsigned totalQueueHead);
    // Collects leaving people; with newSlot closes the open slot and opens one.
    bool saveLiveQueueData(bool newSlot, const PeopleList& people);

    const nlohmann::json& getHourRecord() const { return hourRecord; }
    const nlohmann::json& getDayDocument() const { return dayDocument; }
    const nlohmann::json& getLiveDocument() const { return liveDocument; }

    // Writes the JSON text (4-space indent) to a temporary file beside the
    // target, syncs it and renames it over the target; false when any step fails.
    static bool writeDocument(const std::string& path, const nlohmann::json& document);

private:
    bool loadRealWorldMap();
    void retryMissingMap();
    void resetCheckFlag(const PeopleList& people);
    void checkNumberOfPeopleQueue(tckPpl::PeopleQueue& person, const PeopleList& people);
    void documentStep(const PeopleList& people);
    void restoreDocuments();
    bool write(const std::string& path, const nlohmann::json& document);
    void keepAside(const std::string& path, const std::string& why);
    void report(const std::string& message);
    std::string localText(std::time_t time, const char* format) const;
    static unsigned totalQueueHead(const PeopleList& people);

    const sqlDatabase::ParamTableElement::EnvironmentParam& environment;
    const sqlDatabase::ScaledSetting& scaledSetting;
    Publisher publisher;
    LocalClock clock;
    Reporter reporter;

    int processState = 0;
    std::vector<cv::Point> areaZone;
    std::vector<cv::Point> queueZone;
    std::vector<cv::Point2f> queueZone3D;
    std::vector<cv::Point2f> parentZone3D;
    std::vector<cv::Point2f> childZone3D;
    float queueGap = 0.5F;
    int queueCount = 0;
    int nonQueueCount = 0;
    int parentCount = 0;
    int childCount = 0;
    std::string realWorldFile;
    std::string queueDataPrefix;
    std::string liveQueuePrefix;
    bool mapMissingReported = false;
    std::time_t nextMapLook = 0;

    nlohmann::json hourRecord;
    nlohmann::json dayDocument;
    nlohmann::json liveDocument;
    nlohmann::json peopleTypeData;
    nlohmann::json objectData;
    std::string currentLogFileName;
    std::string liveLogFileName;
    // The local date ("%F") of the day document.
    std::string dayDate;
    int lastLiveSecond = -5;
    std::vector<int> regionIds{1};
    std::vector<int> peopleTypeIds{1};
    int regionIndex = 1;
    int peopleTypeIndex = 1;
    // Files whose last write failed (reported once until a write succeeds).
    std::set<std::string> failingFiles;
};
