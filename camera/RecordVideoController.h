#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/LocalClock.h"
#include "util/Timer.h"

class ImageProcessingCameraControl;
class ParamHandler;
class RecordingCameraInterface;

// Scheduled recording of the camera's video. Each row of the record schedule
// is a daily window (start and end time of day); the controller arms one
// one-shot timer per window of the current day whose end still lies ahead,
// and when a timer fires it configures and starts a recording on the camera,
// waits until the window's end and stops it. Both ends lie on the same day:
// a row whose end time of day is not later than its start never records.
//
// The windows are armed again every day without a refresh: a periodic check
// on the timer thread runs refreshSchedule when the local date has changed.
// refreshSchedule also runs at construction and on every refresh request; it
// disarms windows that no longer hold, and stops the running recording when
// recording was switched off or its window is no longer in the table. With
// the "--verbose" option the windows are listed on the console as well; they
// record all the same.
//
// Threads: refreshSchedule runs on the caller's thread (start-up, the web-API
// or refresh path, the daily check); recordings run one at a time on the timer
// thread, so a recording holds back the other windows until it ends, and a
// later window then records only what is left of it. The destructor ends a
// running recording at once (it does not wait for the window's end), then
// joins the timer thread.
class RecordVideoController : public Timer {
public:
    struct Settings {
        // Wall clock and zone of the schedule windows.
        LocalClock clock;
        // How often the timer thread checks whether the day changed.
        std::chrono::milliseconds dayCheckPeriod{std::chrono::seconds(60)};
        // Longest single wait of a recording before it reads the clock (and
        // its output's state) again; how often a running stream's output is checked.
        std::chrono::milliseconds waitSlice{std::chrono::seconds(1)};
        // Told on the timer thread when a window's recording has started (its
        // kind, the window's start and the file name) and when it has
        // stopped; either may be empty.
        std::function<void(int kind, const std::tm& start, const std::string& fileName)> started;
        std::function<void(int kind, const std::tm& start)> stopped;

        // A stream the camera runs while recording is off: its recording kind
        // (started with the name "-") and the console line announcing it.
        struct Stream {
            unsigned kind = 0;
            std::string announcement;
        };
        // Without one nothing runs while recording is off. With one, every
        // refresh that finds recording off starts the stream on the timer
        // thread unless it already runs, and a refresh that finds recording
        // on stops it before any window is armed. A stream whose output
        // stopped being written (its reader went away) is stopped on the
        // timer thread within a wait slice, which releases its encoder. It
        // also ends with the controller.
        std::optional<Stream> streamWhileOff;
    };

    // The program's form: the camera of start-up (it may still be null; a
    // window then records nothing). Starts the timer thread, logs
    // "RecordVideoController ready" and arms the schedule.
    RecordVideoController(ParamHandler& params, ImageProcessingCameraControl*& camera, bool stereo);
    RecordVideoController(ParamHandler& params, ImageProcessingCameraControl*& camera, bool stereo,
                          Settings settings);
    // Any camera that records (tests, tools).
    RecordVideoController(ParamHandler& params, RecordingCameraInterface& camera, bool stereo, Settings settings);
    ~RecordVideoController();

    void refreshSchedule();
    // The timer callback of one window: records from now until `end`. False
    // when the window was over, the controller is closing, or the camera
    // refused the recording.
    bool recordVideo(std::tm start, std::tm end);
    // Erases the armed entry of that window; returns its timer id (0: none).
    unsigned long long removeTimer(std::tm start, std::tm end);

    // strftime "%d-%m-%Y %H-%M-%S".
    static std::string formatTime(const std::tm& time);
    // companycode_cameraname_startText from the device table, each part made
    // safe as a file-name part (a camera name with "/" or "\\" becomes "NA").
    std::string createVideoFileName(const std::string& startText);

    // The armed windows (start, end in seconds since the epoch), by timer id.
    std::map<unsigned long long, std::pair<std::time_t, std::time_t>> armedWindows();
    // Whether a recording runs now.
    bool isRecording();
    // Whether the stream of recording-off runs now.
    bool isStreaming();
    bool isStereo() const { return stereo; }

private:
    using Window = std::pair<std::time_t, std::time_t>;

    RecordVideoController(ParamHandler& params, std::function<RecordingCameraInterface*()> camera, bool stereo,
                          Settings settings);
    // Today's window of a row.
    Window windowOf(int startHour, int startMinute, int endHour, int endMinute, std::time_t now) const;
    void checkDay();
    // The stream of recording-off: armed by a refresh, started on the timer thread.
    void armStream();
    bool startStream();
    // Periodic while the stream runs: stops it once its output has failed.
    void watchStream();
    void stopStream();
    // streamLock held: stops the camera's stream and its watch.
    void endStreamLocked();
    void log(int level, const std::string& text);

    ParamHandler& paramHandler;
    std::function<RecordingCameraInterface*()> camera;
    const bool stereo;
    const Settings settings;

    std::mutex scheduleMapLock;
    std::map<unsigned long long, Window> timerIdToScheduleMap;
    std::atomic<int> armedDay{-1}; // the local day (year * 1000 + day of year) last armed

    std::mutex recordingLock;
    std::condition_variable recordingCv;
    bool recordingStop = false;
    bool closing = false;
    bool recordingNow = false;
    Window runningWindow{0, 0};

    // Held over the camera calls of the stream, so a start and a stop never overlap.
    std::mutex streamLock;
    bool streaming = false;   // guarded by streamLock
    bool streamArmed = false; // guarded by streamLock
    unsigned long long streamWatch = 0; // the watch's timer id; guarded by streamLock
};
