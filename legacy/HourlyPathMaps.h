#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>

#include "legacy/PersonMapGenerate.h"
#include "util/LocalClock.h"
#include "util/Timer.h"

class AnalyzerInterface;
class ParamHandler;

namespace legacy {

// Once an hour renders the path, start-end, height, noise and broken-path
// maps of everything the person table recorded since the previous run, writes
// them into the web server's image folder ("pathMap" + hour + ".jpg", ...)
// and then deletes the rows it drew.
//
// At start: when the previous hour's path map is missing or older than an
// hour (the previous hour of the midnight hour is 23), a run is made at once;
// then a run at every full hour. A run first calls the outside broken-path
// identification script (a missing script is reported and skipped; one that
// runs longer than its time limit is killed and reported), then copies the
// analyzer's live view under the analyzer's view lock as the canvas
// (enlarged by 4 / sqrt(MaxArea / 19200)), reads the person table's rows,
// renders and writes the images, and only once all five are written deletes
// the rows it read: a run whose images cannot be written keeps the rows for
// the next one. Failures are reported at error level.
//
// Threads: every run is on the object's own timer thread; it shares nothing
// with the analysis worker but the view copy (under the view lock) and the
// person table. The destructor kills a running script, lets the run finish
// and joins the thread.
class HourlyPathMaps {
public:
    struct Sources {
        // A copy of the live view (an empty image when there is none yet).
        std::function<cv::Mat()> liveView;
        // The working image size, for the canvas before the first view.
        std::function<cv::Size()> workingSize;
        std::function<int()> maxArea;
        std::function<int()> pathMaxFrame;
        // The database holding the person table.
        std::string database;
        // Where a failed run is reported (may be empty).
        std::function<void(const std::string&)> reportError;
    };
    struct Settings {
        LocalClock clock;
        std::string outputFolder = "/var/www/images/verification/";
        std::string script = "/mnt/mmcblk0p4/Kestrine/BrokenPathIdentifier/BrokenPathIdentifier.py";
        // Longest run of the script; it is killed beyond.
        std::chrono::milliseconds scriptTimeLimit{std::chrono::minutes(10)};
        // Whether to arm the runs at construction (tests drive them by hand).
        bool autoStart = true;
    };

    // The program's form: the analyzer's live view, the parameter table and the main database.
    HourlyPathMaps(ParamHandler& database, AnalyzerInterface& analyzer);
    HourlyPathMaps(Sources sources, Settings settings);
    ~HourlyPathMaps();
    HourlyPathMaps(const HourlyPathMaps&) = delete;
    HourlyPathMaps& operator=(const HourlyPathMaps&) = delete;

    // The catch-up check and the arming of the hourly runs.
    void start();
    // One complete run; false when the person table could not be read, an
    // image could not be written or the rows could not be deleted.
    bool generateMapAndClearDb();

    // The file of one map at an hour.
    std::string mapFile(const std::string& name, int hour) const;
    // The path map the catch-up check looks at: that of the previous hour
    // (23 in the midnight hour).
    std::string previousHourPathMap(const std::tm& now) const;
    // Whether a run is due at start.
    bool catchUpDue() const;
    // Milliseconds from a local time to the next full hour.
    static unsigned long long msToNextHour(const std::tm& now);
    const PersonMapGenerate& getGenerator() const { return generator; }

private:
    void runAndRearm();
    void reportError(const std::string& text);

    Sources sources;
    Settings settings;
    std::mutex runLock;
    PersonMapGenerate generator;
    bool scriptReported = false;
    std::atomic<bool> stopping{false};
    // Last: stopped and joined first.
    Timer timer;
};

}
