/*
 * Turns today's rows of the record schedule table into zero-period timers, each of which records
 * video from the camera between its window's start and end, and can stream while recording is off.
 * The constructor arms a repeating checkDay and runs a first refreshSchedule, which re-arms
 * timers, stops a recording whose window is gone and switches the stream. A timer runs
 * recordVideo, which configures the camera, waits in slices until the end, a stop request or an
 * output failure, then removes its map entry. recordingLock guards the recording flags and
 * runningWindow, scheduleMapLock the timer map, and streamLock the stream state.
 */
#include "camera/RecordVideoController.h"

#include <algorithm>

#include "camera/ImageProcessingCameraControl.h"
#include "camera/RecordingCameraInterface.h"
#include "camera/RecordingFileName.h"
#include "params/ParamHandler.h"
#include "params/ParamTable.h"
#include "storage/DeviceTable.h"
#include "storage/RecordScheduleTable.h"
#include "util/Debug.h"

namespace {

// Any level other than these logs as info.
enum Level { debugLevel = 1, infoLevel = 2, errorLevel = 4 };

// Distinct for each local day: tm_yday runs from 0 to 365, below the 1000 multiplier.
int dayNumber(const std::tm& local)
{
    return (local.tm_year + 1900) * 1000 + local.tm_yday;
}

}

RecordVideoController::RecordVideoController(ParamHandler& params, ImageProcessingCameraControl*& cameraControl,
                                             bool stereo)
    : RecordVideoController(params, cameraControl, stereo, Settings{})
{
}

// The lambda holds a reference to the caller's pointer and reads it on every call, so a later
// reassignment is seen; that pointer variable must outlive the controller.
RecordVideoController::RecordVideoController(ParamHandler& params, ImageProcessingCameraControl*& cameraControl,
                                             bool stereo, Settings settings)
    : RecordVideoController(params,
          [&cameraControl]() -> RecordingCameraInterface* { return cameraControl; }, stereo, std::move(settings))
{
}

// The camera is fixed for the controller's lifetime and must outlive it.
RecordVideoController::RecordVideoController(ParamHandler& params, RecordingCameraInterface& recordingCamera,
                                             bool stereo, Settings settings)
    : RecordVideoController(params, [&recordingCamera] { return &recordingCamera; }, stereo, std::move(settings))
{
}

// The day-check period is at least 1, so a zero or negative dayCheckPeriod still gives a repeating
// timer; the first refreshSchedule runs after that timer exists.
RecordVideoController::RecordVideoController(ParamHandler& params,
                                             std::function<RecordingCameraInterface*()> recordingCamera, bool stereo,
                                             Settings settings)
    : paramHandler(params), camera(std::move(recordingCamera)), stereo(stereo), settings(std::move(settings))
{
    log(infoLevel, "RecordVideoController ready");
    const auto period = static_cast<unsigned long long>(std::max<long long>(1, this->settings.dayCheckPeriod.count()));
    create(period, period, [this] { checkDay(); });
    refreshSchedule();
}

// The flags are set and waiters woken before stop() and stopStream(), so a running recordVideo
// leaves its wait loop, and any recordVideo or startStream that runs later returns without
// starting.
RecordVideoController::~RecordVideoController()
{
    {
        std::lock_guard<std::mutex> guard(recordingLock);
        closing = true;
        recordingStop = true;
    }
    recordingCv.notify_all();
    stop();
    stopStream();
}

void RecordVideoController::log(int level, const std::string& text)
{
    auto& channel = paramHandler.getDatabaseLogger().getRecordVideoControllerLog();
    switch (level) {
    case debugLevel:
        channel.debug(text);
        break;
    case errorLevel:
        channel.error(text);
        break;
    default:
        channel.info(text);
        break;
    }
}

// strftime returns 0 when the text does not fit in 80 bytes, which gives an empty string.
std::string RecordVideoController::formatTime(const std::tm& time)
{
    char text[80];
    const std::size_t length = std::strftime(text, sizeof(text), "%d-%m-%Y %H-%M-%S", &time);
    return std::string(text, length);
}

// Joins company code, camera name and start text with underscores, each passed through safePart; a
// camera name containing a slash or backslash becomes NA first.
std::string RecordVideoController::createVideoFileName(const std::string& startText)
{
    std::string cameraName = sqlDatabase::DeviceTable::getCameraName();
    if (cameraName.find('/') != std::string::npos || cameraName.find('\\') != std::string::npos) {
        log(errorLevel, "Invalid camera name: " + cameraName + ". Default to default camera name NA");
        cameraName = "NA";
    }
    return RecordingFileName::safePart(sqlDatabase::DeviceTable::getCompanyCode()) + "_"
        + RecordingFileName::safePart(cameraName) + "_" + RecordingFileName::safePart(startText);
}

// Both ends use today's local date with the row's hours and minutes and zero seconds; tm_isdst −1
// is the standard marker that leaves daylight saving to the conversion.
RecordVideoController::Window RecordVideoController::windowOf(int startHour, int startMinute, int endHour,
                                                              int endMinute, std::time_t now) const
{
    const std::tm today = settings.clock.toLocal(now);
    std::tm start = today;
    start.tm_hour = startHour;
    start.tm_min = startMinute;
    start.tm_sec = 0;
    start.tm_isdst = -1;
    std::tm end = start;
    end.tm_hour = endHour;
    end.tm_min = endMinute;
    return {settings.clock.fromLocal(start), settings.clock.fromLocal(end)};
}

void RecordVideoController::refreshSchedule()
{
    const std::time_t now = settings.clock.now();
    // Stamped first, so checkDay compares against the day these windows were computed for.
    armedDay = dayNumber(settings.clock.toLocal(now));
    {
        std::lock_guard<std::mutex> guard(scheduleMapLock);
        // Keeps only entries whose timer still exists and whose window contains now. Entries for
        // later windows are destroyed here and armed again from the table below; entries whose
        // timer no longer exists are erased without destroy.
        for (auto entry = timerIdToScheduleMap.begin(); entry != timerIdToScheduleMap.end();) {
            const auto [start, end] = entry->second;
            if (!exists(entry->first)) {
                entry = timerIdToScheduleMap.erase(entry);
            } else if (now < start || now > end) {
                destroy(entry->first);
                log(infoLevel, "Destroyed video timer thread id " + std::to_string(entry->first));
                entry = timerIdToScheduleMap.erase(entry);
            } else {
                ++entry;
            }
        }
    }

    auto& recording = sqlDatabase::ParamTable::getRecording();
    const auto rows = sqlDatabase::RecordScheduleTable::getRecordSchedules();
    std::vector<Window> windows;
    for (const auto& row : *rows)
        windows.push_back(windowOf(row.startHour, row.startMinute, row.endHour, row.endMinute, now));

    const bool enabled = recording.getRecording();
    {
        std::lock_guard<std::mutex> guard(recordingLock);
        // A running recording is told to stop when recording is disabled or its window, compared
        // by exact start and end, is no longer among today's windows; the notify after the lock
        // wakes its wait.
        if (recordingNow
            && (!enabled || std::find(windows.begin(), windows.end(), runningWindow) == windows.end())) {
            recordingStop = true;
            log(infoLevel, "Stopping the running recording: recording is off or its schedule was removed");
        }
    }
    recordingCv.notify_all();
    // With streamWhileOff set, the stream runs only while recording is disabled.
    if (settings.streamWhileOff) {
        if (enabled)
            stopStream();
        else
            armStream();
    }
    if (!enabled)
        return;

    int wanted = 0;
    bool changedCurrent = false;
    {
        // RecordPlusDepth is copied into RecordPlusDepthCurrent under the table's write lock and
        // persisted with set after the lock is released, only when it changed; recordVideo reads
        // the Current value.
        const auto writing = sqlDatabase::ParamTable::lockForWriting();
        wanted = recording.getRecordPlusDepth();
        if (recording.getRecordPlusDepthCurrent() != wanted) {
            recording.getRecordPlusDepthCurrent() = wanted;
            changedCurrent = true;
        }
    }
    if (changedCurrent)
        sqlDatabase::ParamTableElement::BasicParam::set(wanted, "RecordPlusDepthCurrent");
    log(infoLevel, "Recording flag is enabled, mode: " + std::to_string(wanted));

    for (const auto& [start, end] : windows) {
        const std::tm startTime = settings.clock.toLocal(start);
        const std::tm endTime = settings.clock.toLocal(end);
        const std::string startText = formatTime(startTime);
        const std::string endText = formatTime(endTime);
        log(infoLevel, "Found video recording schedule: Start: " + startText + ", End: " + endText);
        // Ended windows are only logged, and a window already in the map with the same start and
        // end is not armed twice.
        if (end <= now)
            continue;
        std::lock_guard<std::mutex> guard(scheduleMapLock);
        const bool armed = std::any_of(timerIdToScheduleMap.begin(), timerIdToScheduleMap.end(),
            [&](const auto& entry) { return entry.second == Window{start, end}; });
        if (armed)
            continue;
        // Milliseconds from now to the start, or 0 for a window already under way: a start at
        // 10:00 with now at 09:59:30 gives 30000.
        const long long delay = std::max<long long>(0, static_cast<long long>(start - now) * 1000);
        // The local times are captured by value; recordVideo recomputes the window from them, and
        // removeTimer uses that window to find this entry.
        const unsigned long long id = create(static_cast<unsigned long long>(delay), 0,
            [this, startTime, endTime] { recordVideo(startTime, endTime); });
        timerIdToScheduleMap[id] = {start, end};
        log(infoLevel, "Created new video recording timer id " + std::to_string(id) + " for: Start: " + startText
                           + ", End: " + endText);
    }
}

void RecordVideoController::checkDay()
{
    // Re-runs refreshSchedule once the local day differs from armedDay, so the windows move to the
    // new date.
    if (dayNumber(settings.clock.toLocal(settings.clock.now())) != armedDay)
        refreshSchedule();
}

// Returns false, after removing its map entry, when closing, when the window has already ended or
// when camera setup fails. Otherwise it records until the end time, a stop request or an output
// failure, and returns true even when the output failed.
bool RecordVideoController::recordVideo(std::tm start, std::tm end)
{
    const std::string startText = formatTime(start);
    const std::string endText = formatTime(end);
    // Read before recordingLock is taken; the kind stays fixed for the whole recording.
    const int kind = sqlDatabase::ParamTable::getRecording().getRecordPlusDepthCurrent();
    log(debugLevel, "Entered recordVideo for mode " + std::to_string(kind) + " schedule: Start: " + startText
                        + ", End: " + endText);

    std::unique_lock<std::mutex> guard(recordingLock);
    const std::time_t startAt = settings.clock.fromLocal(start);
    const std::time_t endAt = settings.clock.fromLocal(end);
    if (closing || settings.clock.now() >= endAt) {
        guard.unlock();
        const unsigned long long id = removeTimer(start, end);
        log(debugLevel, "Ignored recordVideo for timer id " + std::to_string(id) + " schedule: Start: " + startText
                            + ", End" + endText);
        return false;
    }

    const std::string fileName = createVideoFileName(startText);
    RecordingCameraInterface* target = camera();
    std::string failure;
    // The setup steps run in order and the first to fail names the failure; a negative kind is
    // passed as 0.
    if (!target)
        failure = "no camera";
    else if (!target->setRecordingConfiguration(fileName, static_cast<unsigned>(std::max(kind, 0))))
        failure = "the configuration of recording kind " + std::to_string(kind) + " was refused";
    else if (!target->createVideoEncoder())
        failure = "the video encoder could not be set up";
    else if (!target->generateVideo())
        failure = "the video encoder did not start";
    if (!failure.empty()) {
        guard.unlock();
        log(errorLevel, "Recording refused for schedule: Start: " + startText + ", End: " + endText + ": " + failure);
        removeTimer(start, end);
        return false;
    }

    // Set under recordingLock, so refreshSchedule sees recordingNow and runningWindow together;
    // clearing recordingStop keeps an earlier stop request from ending this recording.
    recordingStop = false;
    recordingNow = true;
    runningWindow = {startAt, endAt};
    const long long secs = static_cast<long long>(endAt - settings.clock.now());
    log(infoLevel, "Started recording for mode " + std::to_string(kind) + " schedule: Start: " + startText
                       + ", End: " + endText + " to " + fileName + ". Duration (s): " + std::to_string(secs));
    // started runs without recordingLock, so it may call isRecording or other methods that take
    // that lock.
    if (settings.started) {
        guard.unlock();
        settings.started(kind, start, fileName);
        guard.lock();
    }
    std::string outputFailure;
    // Each pass waits on recordingCv for the time left or waitSlice, whichever is shorter: 3 s
    // left with a 500 ms slice waits 500 ms. outputFailure is polled between waits with the lock
    // released.
    while (!recordingStop) {
        const std::time_t now = settings.clock.now();
        if (now >= endAt)
            break;
        guard.unlock();
        outputFailure = target->outputFailure();
        guard.lock();
        if (!outputFailure.empty())
            break;
        const auto remaining = std::chrono::milliseconds(static_cast<long long>(endAt - now) * 1000);
        recordingCv.wait_for(guard, std::min(remaining, settings.waitSlice));
    }
    recordingNow = false;
    guard.unlock();

    // The camera is stopped without the lock, after recordingNow is cleared; a failure that shows
    // only after stopping is caught by the second outputFailure read.
    target->stopVideoRecording(false);
    if (outputFailure.empty())
        outputFailure = target->outputFailure();
    if (outputFailure.empty())
        log(infoLevel, "Completed recording for schedule: Start: " + startText + ", End: " + endText + " to "
                           + fileName);
    else
        log(errorLevel, "Recording failed for schedule: Start: " + startText + ", End: " + endText + " to "
                            + fileName + ": " + outputFailure);
    if (settings.stopped)
        settings.stopped(kind, start);
    // removeTimer gives 0 when the entry is already gone, for example after refreshSchedule erased
    // it.
    const unsigned long long id = removeTimer(start, end);
    log(debugLevel, "Finished recordVideo function for timer id " + std::to_string(id) + " schedule: Start: "
                        + startText + ", End: " + endText);
    return true;
}

// Matches by the window recomputed from the two local times and erases the first match; 0 means
// nothing matched.
unsigned long long RecordVideoController::removeTimer(std::tm start, std::tm end)
{
    const Window window{settings.clock.fromLocal(start), settings.clock.fromLocal(end)};
    std::lock_guard<std::mutex> guard(scheduleMapLock);
    for (auto entry = timerIdToScheduleMap.begin(); entry != timerIdToScheduleMap.end(); ++entry) {
        if (entry->second == window) {
            const unsigned long long id = entry->first;
            timerIdToScheduleMap.erase(entry);
            log(debugLevel, "Removed video timer thread id " + std::to_string(id) + " from timerIdToScheduleMap");
            return id;
        }
    }
    return 0;
}

std::map<unsigned long long, std::pair<std::time_t, std::time_t>> RecordVideoController::armedWindows()
{
    std::lock_guard<std::mutex> guard(scheduleMapLock);
    // Returns a copy taken under the lock, so callers can read it without holding scheduleMapLock.
    return timerIdToScheduleMap;
}

bool RecordVideoController::isRecording()
{
    std::lock_guard<std::mutex> guard(recordingLock);
    return recordingNow;
}

bool RecordVideoController::isStreaming()
{
    std::lock_guard<std::mutex> guard(streamLock);
    return streaming;
}

void RecordVideoController::armStream()
{
    std::lock_guard<std::mutex> guard(streamLock);
    // streamArmed keeps at most one startStream pending until it runs.
    if (streaming || streamArmed)
        return;
    streamArmed = true;
    create(0, 0, [this] { startStream(); });
}

// Takes streamLock before recordingLock. It gives up when closing, already streaming, or when
// recording has been enabled by the time it runs. On success it streams to file name "-" with the
// stream settings' kind, and a watch timer, repeating every waitSlice (at least 1), checks for
// output failure.
bool RecordVideoController::startStream()
{
    std::lock_guard<std::mutex> guard(streamLock);
    streamArmed = false;
    {
        std::lock_guard<std::mutex> recordingGuard(recordingLock);
        if (closing)
            return false;
    }
    if (streaming || sqlDatabase::ParamTable::getRecording().getRecording())
        return false;
    const Settings::Stream& stream = *settings.streamWhileOff;
    cDebug << stream.announcement << std::endl;
    RecordingCameraInterface* target = camera();
    std::string failure;
    if (!target)
        failure = "no camera";
    else if (!target->setRecordingConfiguration("-", stream.kind))
        failure = "the configuration was refused";
    else if (!target->createVideoEncoder())
        failure = "the video encoder could not be set up";
    else if (!target->generateVideo())
        failure = "the video encoder did not start";
    if (!failure.empty()) {
        log(errorLevel, "Stream of recording kind " + std::to_string(stream.kind) + " not started: " + failure);
        return false;
    }
    streaming = true;
    const auto slice = static_cast<unsigned long long>(std::max<long long>(1, settings.waitSlice.count()));
    streamWatch = create(slice, slice, [this] { watchStream(); });
    log(infoLevel, "Streaming recording kind " + std::to_string(stream.kind) + " to the standard output");
    return true;
}

void RecordVideoController::watchStream()
{
    std::lock_guard<std::mutex> guard(streamLock);
    if (!streaming)
        return;
    RecordingCameraInterface* target = camera();
    // Ends the stream once the camera reports an output failure; with no camera, the stream is
    // left running.
    if (target && !target->outputFailure().empty())
        endStreamLocked();
}

void RecordVideoController::stopStream()
{
    std::lock_guard<std::mutex> guard(streamLock);
    endStreamLocked();
}

// Caller must hold streamLock. The watch timer is destroyed before the camera is stopped, and
// streamWatch is reset to 0.
void RecordVideoController::endStreamLocked()
{
    if (!streaming)
        return;
    destroy(streamWatch);
    streamWatch = 0;
    if (RecordingCameraInterface* target = camera())
        target->stopVideoRecording(false);
    streaming = false;
    log(infoLevel, "Stream stopped");
}
