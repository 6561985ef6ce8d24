/*
 * Measures a queue from tracked people. Each frame it marks who stands in the queue, by floor
 * distance to the queue zone and by chained closeness between people, then picks queue heads and
 * counts people in the queue, child and parent zones. Floor coordinates come from a two-channel
 * float map. Until the map is read, `processState` stays 0 and `process` retries every
 * `mapRetrySeconds`. `documentStep` keeps two JSON files: a per-day file of hour records refreshed
 * every 5 seconds, and a per-hour live file of 5-second slots whose just-finished slot is
 * published. `restoreDocuments` reloads both and moves unreadable files aside. Files are replaced
 * through a temporary file and a rename.
 */
#include "counting/QueueCountingCounter.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <unistd.h>

#include <opencv2/imgproc.hpp>

#include "storage/CountingTable.h"
#include "tracking/PeopleQueue.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/SyncedFileCopy.h"
#include "util/Utils.h"

namespace {

using nlohmann::json;

tckPpl::PeopleQueue* asQueuePerson(const std::shared_ptr<tckCmn::People>& person)
{
    return dynamic_cast<tckPpl::PeopleQueue*>(person.get());
}

cv::Point2f floorOf(const tckCmn::People& person)
{
    return person.getLastPathPoint().position;
}

cv::Point2f pixelOf(const tckCmn::People& person)
{
    const cv::Point& p = person.getLastPathPoint().pixel;
    return {static_cast<float>(p.x), static_cast<float>(p.y)};
}

// Each pixel vertex becomes a floor point from `meanMatrixWindow` at size 1 over map channel 0 for
// x and channel 1 for y. The callers pass at least two channels.
std::vector<cv::Point2f> toFloor(const std::vector<cv::Point>& zone, const std::vector<cv::Mat>& channels)
{
    std::vector<cv::Point2f> floor;
    floor.reserve(zone.size());
    for (const cv::Point& p : zone)
        floor.emplace_back(meanMatrixWindow(p, 1, channels[0]), meanMatrixWindow(p, 1, channels[1]));
    return floor;
}

// True once either the serve time or the queue time exceeds the limit.
bool leftAfterQueue(const tckPpl::PeopleQueue& person, float limit)
{
    return person.serveTime > limit || person.queueTime > limit;
}

}

QueueCountingCounter::QueueCountingCounter(const sqlDatabase::ParamTableElement::EnvironmentParam& environment,
                                           const sqlDatabase::ScaledSetting& scaledSetting, Publisher publisher,
                                           const std::string& realWorldFile, const std::string& queueDataPrefix,
                                           const std::string& liveQueuePrefix, LocalClock clock, Reporter reporter)
    : environment(environment), scaledSetting(scaledSetting), publisher(std::move(publisher)),
      clock(std::move(clock)), reporter(std::move(reporter)), realWorldFile(devicePath(realWorldFile)),
      queueDataPrefix(devicePath(queueDataPrefix)), liveQueuePrefix(devicePath(liveQueuePrefix))
{
}

void QueueCountingCounter::report(const std::string& message)
{
    cDebug << message << std::endl;
    if (reporter)
        reporter(message);
}

std::string QueueCountingCounter::localText(std::time_t time, const char* format) const
{
    const std::tm local = clock.toLocal(time);
    char text[64];
    // `strftime` returns 0 when the text does not fit in 64 bytes, which yields an empty string.
    const std::size_t length = std::strftime(text, sizeof(text), format, &local);
    return std::string(text, length);
}

std::string QueueCountingCounter::getCurrentLogFileName() const
{
    // One file per local day: prefix, underscore, the %F date, then ".json".
    return queueDataPrefix + "_" + localText(clock.now(), "%F") + ".json";
}

std::string QueueCountingCounter::getLiveLogFileName() const
{
    // One file per local hour: the %F date and %H hour followed by "00.json", so the name changes
    // only when the hour does.
    return liveQueuePrefix + "_" + localText(clock.now(), "%F %H") + "00.json";
}

bool QueueCountingCounter::loadRealWorldMap()
{
    cv::Mat map;
    // A missing file, an OpenCV exception, fewer than two channels or a depth other than CV_32F
    // all end in false. The missing map is reported only once, until a later load succeeds and
    // reports the recovery.
    try {
        cv::FileStorage storage;
        if (fileExists(realWorldFile) && storage.open(realWorldFile, cv::FileStorage::READ)) {
            storage["realWorldPoint"] >> map;
            storage.release();
        }
    } catch (const cv::Exception& error) {
        cDebug << "real world point file read wrong " << error.what() << std::endl;
        map.release();
    }
    if (map.empty() || map.channels() < 2 || map.depth() != CV_32F) {
        if (!mapMissingReported) {
            mapMissingReported = true;
            report("Queue counter: the floor-coordinate map \"" + realWorldFile +
                   "\" is missing or empty; the queue is not counted until it is written");
        }
        return false;
    }

    std::vector<cv::Mat> channels;
    cv::split(map, channels);
    queueZone = scaledSetting.getQueueCounterZone();
    queueZone3D = toFloor(queueZone, channels);
    parentZone3D.clear();
    childZone3D.clear();
    // The parent and child zones are converted only when they have at least three vertices;
    // otherwise they stay cleared and are never tested.
    if (scaledSetting.getCrossQueueParent().size() >= 3)
        parentZone3D = toFloor(scaledSetting.getCrossQueueParent(), channels);
    if (scaledSetting.getCrossQueueChild().size() >= 3)
        childZone3D = toFloor(scaledSetting.getCrossQueueChild(), channels);
    areaZone.clear();
    // The area zone stays in pixel coordinates, because it is tested against `pixelOf`, not
    // against floor points.
    if (scaledSetting.getAreaCountingZone().size() >= 3)
        areaZone = scaledSetting.getAreaCountingZone();
    if (mapMissingReported) {
        mapMissingReported = false;
        report("Queue counter: the floor-coordinate map is read; the queue is counted from now on");
    }
    return true;
}

void QueueCountingCounter::init()
{
    // On failure `processState` stays 0 and the next attempt is scheduled for `process` to make.
    // Once the map is read the state becomes 1, and the first run of `process` sets it to 2.
    if (!loadRealWorldMap()) {
        nextMapLook = clock.now() + mapRetrySeconds;
        return;
    }
    processState = 1;
    queueGap = environment.getQueueGap();
    restoreDocuments();
}

void QueueCountingCounter::retryMissingMap()
{
    const std::time_t now = clock.now();
    // Throttles map reads to one attempt per `mapRetrySeconds`.
    if (now < nextMapLook)
        return;
    nextMapLook = now + mapRetrySeconds;
    if (!loadRealWorldMap())
        return;
    processState = 1;
    queueGap = environment.getQueueGap();
    restoreDocuments();
}

int QueueCountingCounter::getQueueCount()
{
    // The warning is only logged; the count from the last run, or 0, is still returned.
    if (processState != 2)
        cDebug << "\nqueue counter process not yet run";
    return queueCount;
}

int QueueCountingCounter::getNonQueueCount()
{
    if (processState != 2)
        cDebug << "\nqueue counter process not yet run";
    return nonQueueCount;
}

void QueueCountingCounter::resetCheckFlag(const PeopleList& people)
{
    // The counts are zeroed here. When `process` returns early because the queue zone is too
    // small, the previous frame's counts stay.
    queueCount = 0;
    parentCount = 0;
    childCount = 0;
    for (const auto& person : people)
        if (auto* queuePerson = asQueuePerson(person))
            queuePerson->resetInQueue();
}

void QueueCountingCounter::checkNumberOfPeopleQueue(tckPpl::PeopleQueue& person, const PeopleList& people)
{
    for (const auto& other : people) {
        auto* candidate = asQueuePerson(other);
        if (candidate == nullptr || candidate->inQueue)
            continue;
        // The result of `currentDistance3dWithAnotherPeople` is clamped at zero before the square
        // root. Every candidate visited gets this distance recorded, even one rejected next.
        const float distance = std::sqrt(std::max(0.0F, candidate->currentDistance3dWithAnotherPeople(&person)));
        candidate->setDistanceToQueue(distance, false);
        // Chaining: with a queue gap of 0.5, a neighbour at 1.2 joins and one at 1.6 does not.
        // Each joiner then pulls in people near itself.
        if (distance > 3.0F * queueGap)
            continue;
        // When an area zone exists, only people strictly inside it (result +1) join; people on its
        // border do not.
        if (areaZone.size() >= 3 && cv::pointPolygonTest(areaZone, pixelOf(*candidate), false) != 1.0)
            continue;
        // The person is marked before recursing, and marked people are skipped, so the recursion
        // visits each person at most once and ends.
        candidate->setInQueue(true);
        checkNumberOfPeopleQueue(*candidate, people);
    }
}

void QueueCountingCounter::process(const PeopleList& people)
{
    if (processState == 0) {
        retryMissingMap();
        if (processState == 0)
            return;
    }
    // Set even when the zone check below returns early, so the getters stop warning.
    processState = 2;
    if (queueZone3D.size() < 2)
        return;

    resetCheckFlag(people);

    float minDist = std::numeric_limits<float>::max();
    for (const auto& entry : people) {
        auto* person = asQueuePerson(entry);
        if (person == nullptr || person->getPath().empty())
            continue;
        const double signedDistance = cv::pointPolygonTest(queueZone3D, floorOf(*person), true);
        // The signed distance is positive inside the zone, so inside gives 0. A point 0.4 outside
        // gives -0.4 and is stored as 0.4.
        const float dist = signedDistance > 0.0 ? 0.0F : static_cast<float>(-signedDistance);
        person->setDistanceToQueue(dist, true);
        // People farther than the gap do not seed a chain, although a chain can still reach them.
        if (dist > queueGap)
            continue;
        minDist = std::min(minDist, dist);
        // Without an area zone, anyone within the gap joins. Either way the person seeds a chain.
        if (areaZone.size() < 3 || cv::pointPolygonTest(areaZone, pixelOf(*person), false) == 1.0)
            person->setInQueue(true);
        checkNumberOfPeopleQueue(*person, people);
    }

    for (const auto& entry : people) {
        auto* person = asQueuePerson(entry);
        if (person == nullptr || person->getPath().empty())
            continue;
        // Heads and counts cover each queue-typed person with a path whose `queueTimer` exceeds
        // `timerForHead` and who is not `measuringMove`.
        if (person->queueTimer <= timerForHead || person->measuringMove) {
            person->setInQueueHead(false);
            continue;
        }
        const float current = person->distanceToQueue;
        // A head must be within `headDistance` of the zone and within `headMargin` of the frame's
        // smallest distance. If nobody came within the gap, `minDist` stays at the float maximum
        // and only `headDistance` decides.
        const bool head = current <= headDistance && current - minDist < headMargin;
        person->setInQueueHead(head);
        const cv::Point2f floor = floorOf(*person);
        // A person in the child zone counts as a child instead of as queue. The parent count is
        // kept apart, so a person can add to both. `borderTolerance` also admits points just
        // outside either zone.
        if (childZone3D.size() >= 3 && cv::pointPolygonTest(childZone3D, floor, true) >= -borderTolerance)
            ++childCount;
        else
            ++queueCount;
        if (parentZone3D.size() >= 3 && cv::pointPolygonTest(parentZone3D, floor, true) >= -borderTolerance)
            ++parentCount;
    }
    nonQueueCount = childCount;

    try {
        documentStep(people);
    } catch (const std::exception& error) {
        // A document restored from an edited file may not have the expected
        // shape; the counts of the frame stand, the documents go on next frame.
        report(std::string("Queue counter: document step failed: ") + error.what());
    }
}

void QueueCountingCounter::writeProcessData(sqlDatabase::CountingTable& counting, const PeopleList& people)
{
    const int minQueueHead = environment.getMinQueueHead();
    for (const auto& entry : people) {
        auto* person = asQueuePerson(entry);
        // Each person is written at most once, guarded by `queueRecordSaved`, and only when
        // deletable and past `leavingTime` in serve or wait.
        if (person == nullptr || !person->isDelectable() || person->queueRecordSaved)
            continue;
        const float serve = person->serveTime;
        const float wait = person->queueTime;
        if (!(serve > leavingTime || wait > leavingTime))
            continue;
        person->queueRecordSaved = true;
        // The last-as-head time is sent only when some serve time was measured; otherwise -1 is
        // sent.
        int lastServe = -1;
        if (serve > 0.1F)
            lastServe = static_cast<int>(person->getLastAsQueueHeadTime());
        counting.writeQueueProcessTime(serve, wait, lastServe, minQueueHead);

        const int type = person->getTypeID();
        const int combined = person->CombineObjectTypeID;
        const int id = person->objectId;
        // With a `minQueueHead` of 0, a single event spanning queue entry to last time as head is
        // written. Otherwise each of the two spans is written only when both of its times are
        // positive.
        if (minQueueHead == 0) {
            counting.writeEventRaw(1, 6, type, combined, id, person->getInQueueTime(),
                                   person->getLastAsQueueHeadTime());
            continue;
        }
        if (person->getInQueueTime() > 0 && person->getLeaveQueueTime() > 0)
            counting.writeEventRaw(1, 5, type, combined, id, person->getInQueueTime(), person->getLeaveQueueTime());
        if (person->getInQueueHeadTime() > 0 && person->getLeaveQueueHeadTime() > 0)
            counting.writeEventRaw(1, 4, type, combined, id, person->getInQueueHeadTime(),
                                   person->getLeaveQueueHeadTime());
    }
}

unsigned QueueCountingCounter::totalQueueHead(const PeopleList& people)
{
    // The total comes from the first queue-typed person in the list, or 0 when there is none.
    for (const auto& entry : people)
        if (const auto* person = asQueuePerson(entry))
            return person->getTotalQueueHead();
    return 0;
}

bool QueueCountingCounter::saveQueueData(int hour, int minute, int second, bool newHour, unsigned totalQueueHead)
{
    const std::string now = localText(clock.now(), "%F %X");
    // A new hour restarts the record header. Otherwise a second and minute already saved return
    // false, so a frame repeating a 5-second tick adds no duplicate point.
    if (newHour) {
        hourRecord["Hour"] = hour;
        hourRecord["DateTime"] = now;
        hourRecord["Min"] = minute;
    } else if (hourRecord.contains("Sec") && hourRecord["Sec"] == second && hourRecord.contains("Min") &&
               hourRecord["Min"] == minute) {
        return false;
    }
    hourRecord["Sec"] = second;
    hourRecord["Min"] = minute;
    json point;
    point["DateTime"] = now;
    // Negative counts are clamped to 0 before the cast to unsigned.
    point["Count"] = static_cast<unsigned>(std::max(queueCount, 0));
    point["Parent"] = static_cast<unsigned>(std::max(parentCount, 0));
    point["Child"] = static_cast<unsigned>(std::max(childCount, 0));
    point["QueueHead"] = totalQueueHead;
    hourRecord["Data"].push_back(std::move(point));
    return true;
}

bool QueueCountingCounter::saveLiveQueueData(bool newSlot, const PeopleList& people)
{
    const bool slotOpen = liveDocument.is_object() && liveDocument.contains("Data") &&
                          liveDocument["Data"].is_array() && !liveDocument["Data"].empty();
    // Opening a new slot first stores the gathered paths and their number in the last slot. They
    // go into region `regionIndex` and people type `peopleTypeIndex`, both counted from 1; `at`
    // throws when out of range, and `process` reports that.
    if (newSlot && slotOpen) {
        if (!objectData.empty()) {
            json& entry = liveDocument["Data"].back();
            json& region = entry["DateTimeData"]["RegionData"].at(regionIndex - 1);
            json& type = region["PeopleTypeData"].at(peopleTypeIndex - 1);
            type["ObjectData"] = objectData;
            type["ObjectCount"] = objectData.size();
        }
        objectData = nullptr;
    }
    // Without an open slot the people collected so far wait for the next one.

    for (const auto& entry : people) {
        auto* person = asQueuePerson(entry);
        if (person == nullptr || person->pathLogged || !person->isDelectable() ||
            !leftAfterQueue(*person, leavingTime))
            continue;
        // `pathLogged` makes each person's path go into the live file only once.
        person->pathLogged = true;
        json path = json::array();
        for (const tckCmn::humanPoint& point : person->getPath())
            path.push_back({point.pixel.x, point.pixel.y});
        objectData.push_back({{"ObjectID", person->objectId}, {"PathXY", std::move(path)}});
    }
    if (!newSlot)
        return true;

    peopleTypeData = nullptr;
    const std::time_t now = clock.now();
    std::tm utc{};
    gmtime_r(&now, &utc);
    char utcText[32];
    const std::size_t length = std::strftime(utcText, sizeof(utcText), "%F %X", &utc);
    json slot;
    slot["UtcDateTime"] = std::string(utcText, length);
    slot["LocalDateTime"] = localText(now, "%F %X");
    // Each type entry starts with a copy of the paths gathered so far and a count of 0. When the
    // next slot opens, the full list and its size replace them in the chosen region and type.
    for (const int id : peopleTypeIds)
        peopleTypeData.push_back({{"PeopleTypeID", id}, {"ObjectData", objectData}, {"ObjectCount", 0}});
    for (const int id : regionIds)
        slot["DateTimeData"]["RegionData"].push_back({{"RegionID", id}, {"PeopleTypeData", peopleTypeData}});
    liveDocument["Data"].push_back(std::move(slot));
    return true;
}

bool QueueCountingCounter::writeDocument(const std::string& path, const nlohmann::json& document)
{
    // Invalid UTF-8 is replaced instead of throwing.
    const std::string text = document.dump(4, ' ', false, json::error_handler_t::replace);
    // The folder is everything before the last '/': "/data/q.json" gives "/data". A bare name
    // gives "", and the current directory is synced instead.
    const std::string folder = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    std::string temporary = path + "-temp-XXXXXX";
    // The temporary file sits next to the target, so the rename stays on one file system and swaps
    // the file in one step. On any failure the old file is left as it was.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    std::size_t written = 0;
    bool ok = true;
    // Short writes are continued and EINTR is retried. A return of 0 counts as failure.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // `mkstemp` creates the file with mode 0600, so it is widened. `fsync` before the rename keeps
    // the new name from pointing at unwritten data, and syncing the folder afterwards makes the
    // rename itself durable.
    ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) {
        syncPath(folder.empty() ? std::string(".") : folder);
        return true;
    }
    std::remove(temporary.c_str());
    return false;
}

bool QueueCountingCounter::write(const std::string& path, const nlohmann::json& document)
{
    if (writeDocument(path, document)) {
        failingFiles.erase(path);
        return true;
    }
    // A failure is reported only the first time for each path. A successful write clears the path,
    // so a later failure is reported again.
    if (failingFiles.insert(path).second)
        report("Queue counter: could not write \"" + path + "\"");
    return false;
}

void QueueCountingCounter::documentStep(const PeopleList& people)
{
    const std::time_t now = clock.now();
    const std::tm tm = clock.toLocal(now);
    const std::string date = localText(now, "%F");
    const unsigned heads = totalQueueHead(people);

    // The hour closes when no hour is recorded yet, when the hour differs, or when the local date
    // differs.
    const bool hourChanged = !hourRecord.contains("Hour") || hourRecord["Hour"] != tm.tm_hour || date != dayDate;
    if (hourChanged) {
        try {
            // The finished hour record is appended and the day is written to the current name. On
            // a date change that name is still the previous day's, because it is renamed only
            // after.
            if (!hourRecord.is_null())
                dayDocument.push_back(hourRecord);
            if (!dayDocument.is_null())
                write(currentLogFileName, dayDocument);
        } catch (const std::exception& error) {
            cDebug << " save queue data hourly error:" << error.what() << std::endl;
        }
        if (date != dayDate) {
            dayDocument = json::array();
            dayDate = date;
            currentLogFileName = getCurrentLogFileName();
        }
        hourRecord = json();
        // The new hour's first point is stamped at the second rounded down to a multiple of 5: 47
        // gives 45.
        saveQueueData(tm.tm_hour, tm.tm_min, 5 * (tm.tm_sec / 5), true, heads);
    } else if (tm.tm_sec % 5 == 0) {
        try {
            if (saveQueueData(tm.tm_hour, tm.tm_min, tm.tm_sec, false, heads)) {
                // The file shows the hour in progress: the record goes in for
                // the write only (moved, not copied: the day may be large).
                if (!dayDocument.is_array())
                    dayDocument = json::array();
                // The in-progress record is appended only for the write and then moved back out.
                // This keeps the day list free of the open hour.
                dayDocument.push_back(std::move(hourRecord));
                const bool written = write(currentLogFileName, dayDocument);
                hourRecord = std::move(dayDocument.back());
                dayDocument.erase(dayDocument.size() - 1);
                static_cast<void>(written);
            }
        } catch (const std::exception& error) {
            cDebug << " save queue data 5 sec error:" << error.what() << std::endl;
        }
    }

    const std::string liveName = getLiveLogFileName();
    // On an hour change the gathered paths are collected, and a slot is opened only to flush them
    // into the last full slot. That empty slot is then dropped, the old hour's file is written and
    // its last slot is published. The write is skipped while no live name is set yet.
    if (liveName != liveLogFileName) {
        saveLiveQueueData(false, people);
        saveLiveQueueData(true, people);
        try {
            if (liveDocument.contains("Data") && liveDocument["Data"].is_array() && !liveDocument["Data"].empty())
                liveDocument["Data"].erase(liveDocument["Data"].size() - 1);
            if (!liveLogFileName.empty() && write(liveLogFileName, liveDocument) &&
                liveDocument.contains("Data") && !liveDocument["Data"].empty() && publisher) {
                json message = liveDocument["Data"].back();
                message["MetricType"] = "Queue";
                publisher(messageTopic, message.dump());
            }
        } catch (const std::exception& error) {
            cDebug << " save queue data 5 sec error:" << error.what() << std::endl;
        }
        liveLogFileName = liveName;
        liveDocument = json();
    }

    // Off the 5-second tick, or when this second was already handled, paths are only collected.
    if (tm.tm_sec % 5 != 0 || tm.tm_sec == lastLiveSecond) {
        saveLiveQueueData(false, people);
        return;
    }
    saveLiveQueueData(true, people);
    lastLiveSecond = tm.tm_sec;
    try {
        if (write(liveLogFileName, liveDocument) && liveDocument["Data"].size() > 1 && publisher) {
            // The last slot is the empty one just opened, so the slot just completed is the second
            // to last.
            json message = liveDocument["Data"].at(liveDocument["Data"].size() - 2);
            message["MetricType"] = "Queue";
            publisher(messageTopic, message.dump());
        }
    } catch (const std::exception& error) {
        cDebug << " save queue data 5 sec error:" << error.what() << std::endl;
    }
}

void QueueCountingCounter::keepAside(const std::string& path, const std::string& why)
{
    // The unreadable file keeps its name with ".unreadable-" and the current epoch seconds
    // appended: "q.json" becomes "q.json.unreadable-1234".
    const std::string aside = path + ".unreadable-" + std::to_string(static_cast<long long>(clock.now()));
    if (std::rename(path.c_str(), aside.c_str()) == 0)
        report("Queue counter: \"" + path + "\" could not be read (" + why + "); kept as \"" + aside + "\"");
    else
        report("Queue counter: \"" + path + "\" could not be read (" + why + ") nor moved aside");
}

void QueueCountingCounter::restoreDocuments()
{
    const std::time_t now = clock.now();
    const std::tm tm = clock.toLocal(now);
    dayDate = localText(now, "%F");
    currentLogFileName = getCurrentLogFileName();
    dayDocument = json::array();
    hourRecord = json();
    // The day file is accepted only as a list of objects that each have an integer "Hour" and,
    // when present, a "Data" list. Anything else is moved aside, and the day starts empty.
    if (fileExists(currentLogFileName)) {
        try {
            std::ifstream in(currentLogFileName);
            json parsed = json::parse(in);
            if (!parsed.is_array())
                throw std::runtime_error("not a list of hour records");
            for (const json& record : parsed)
                if (!record.is_object() || !record.contains("Hour") || !record["Hour"].is_number_integer() ||
                    (record.contains("Data") && !record["Data"].is_array()))
                    throw std::runtime_error("an element is not an hour record");
            dayDocument = std::move(parsed);
        } catch (const std::exception& error) {
            cDebug << error.what() << std::endl;
            dayDocument = json::array();
            keepAside(currentLogFileName, error.what());
        }
    }
    // When the last stored hour is the current one, it is resumed and taken out of the list, so
    // closing the hour appends it again.
    if (!dayDocument.empty() && dayDocument.back()["Hour"] == tm.tm_hour) {
        hourRecord = dayDocument.back();
        dayDocument.erase(dayDocument.size() - 1);
    } else {
        hourRecord["Hour"] = tm.tm_hour;
        hourRecord["Min"] = tm.tm_min;
        // A "Sec" of -1 matches no real second, so the first 5-second tick always saves a point.
        hourRecord["Sec"] = -1;
        hourRecord["DateTime"] = localText(now, "%F %X");
    }

    liveLogFileName = getLiveLogFileName();
    liveDocument = json();
    objectData = nullptr;
    if (fileExists(liveLogFileName)) {
        try {
            std::ifstream in(liveLogFileName);
            json parsed = json::parse(in);
            if (!parsed.is_object() || !parsed.contains("Data") || !parsed["Data"].is_array())
                throw std::runtime_error("no list of slots");
            for (const json& slot : parsed["Data"])
                if (!slot.is_object() || !slot.contains("DateTimeData"))
                    throw std::runtime_error("a slot without its region data");
            liveDocument = std::move(parsed);
        } catch (const std::exception& error) {
            cDebug << error.what() << std::endl;
            keepAside(liveLogFileName, error.what());
            // After an unreadable live file, the live document stays empty and the next tick
            // starts it afresh.
            return;
        }
        // Restarting within the hour keeps the earlier slots and opens a new one. With no people
        // yet, the previous slot is left unchanged. Setting `lastLiveSecond` stops this second
        // from opening another slot.
        saveLiveQueueData(true, {});
        lastLiveSecond = tm.tm_sec;
        try {
            write(liveLogFileName, liveDocument);
        } catch (const std::exception& error) {
            cDebug << " save queue data 5 sec error:" << error.what() << std::endl;
        }
        return;
    }
    saveLiveQueueData(true, {});
    lastLiveSecond = tm.tm_sec;
}
