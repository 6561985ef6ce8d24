/*
 * Drives the per-frame analysis of the stereo camera: init picks and initialises the counter for
 * the configured detection mode, then analyze passes each frame through the counter, the deep
 * analyser, view preparation, data collection, count writing, requested image files and marker
 * detection, all under analysisLock. Views are shared with other threads under viewLock, image
 * file requests are tickets under requestLock that the frame loop answers, and the frame period
 * window sits under windowLock. A reinitialisation request from any thread is served at the start
 * of the next analyze call. Each step's failure is caught and logged, with repeats of one failure
 * muted for a minute.
 */
#include "counting/StereoImageAnalyzer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "counting/BeamCounter.h"
#include "counting/HeatMapCounter.h"
#include "counting/QueuePersonTimer.h"
#include "counting/GroupCountingCounter.h"
#include "counting/TwoDCounter.h"
#include "counting/Verification.h"
#include "params/ParamHandler.h"
#include "params/ParamTable.h"
#include "storage/CountingTable.h"
#include "storage/DatabaseLogger.h"
#include "storage/RecordScheduleTable.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/HealthChecker.h"

namespace {

// Returned by analyze while no counter exists, in place of the averaged frame period.
constexpr float noCounterPeriod = 0.1F;
constexpr std::size_t framePeriodWindowSize = 20;
// Periods of this length or longer enter the averaging window as 0.1 s.
constexpr float longestPeriodInWindow = 0.39F;
// Sample frames are saved only during this local hour.
constexpr int sampleHour = 13;
// A pink patch growth rate of exactly this value starts the demo handled by runPinkPatchDemo.
constexpr float pinkPatchDemoRate = 600.0F;
// The RecordPlusDepth value that records without the prepared view.
constexpr int recordingWithoutView = 3;

std::string formatTime(const std::tm& local, const char* format)
{
    char text[64];
    // strftime returns 0 when the text does not fit the 64-byte buffer, and the result is then
    // empty.
    const std::size_t length = std::strftime(text, sizeof(text), format, &local);
    return std::string(text, length);
}

// Creates one folder with mode 0777 as the process umask allows; true when
// it was created now.
bool makeFolder(const std::string& devicePathText)
{
    std::string folder = devicePath(devicePathText);
    // Trailing slashes are trimmed, keeping a lone root, so parent_path names the parent and not
    // the folder itself.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::error_code ignored;
    // Parents are made first with errors ignored; mkdir then decides the result, false when the
    // folder already existed.
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ignored);
    return ::mkdir(folder.c_str(), 0777) == 0;
}

bool hasImageExtension(const std::filesystem::path& path)
{
    std::string extension = path.extension().string();
    // Lower-cased first, so ".JPG" is accepted like ".jpg".
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".jpg" || extension == ".jpeg" || extension == ".png" || extension == ".bmp";
}

// Makes `target` a copy of `source` in its size and type (three 8-bit
// channels from one, resized when the sizes differ).
void fitInto(const cv::Mat& source, cv::Mat target)
{
    // target is taken by value, but the header shares the caller's data, so copying into a
    // sub-rectangle header writes into the caller's image.
    cv::Mat converted = source;
    if (converted.channels() == 1 && target.channels() == 3)
        cv::cvtColor(converted, converted, cv::COLOR_GRAY2BGR);
    if (converted.depth() != target.depth())
        converted.convertTo(converted, target.depth());
    if (converted.size() != target.size())
        cv::resize(converted, converted, target.size(), 0, 0, cv::INTER_NEAREST);
    // When the channels still differ, for example three into one, nothing is copied and the target
    // keeps its content.
    if (converted.type() == target.type())
        converted.copyTo(target);
}

}

// Members are built from this->services because the services parameter is moved from; the deep
// analyser gets its files placed beside the real-world, calibration, field-of-view and pink patch
// files.
StereoImageAnalyzer::StereoImageAnalyzer(CountingServices services, Verification& verification,
                                         std::shared_ptr<ThreeDCalculation::Camera>& camera,
                                         tckCmn::VerboseMode verboseMode, NormalCounter::DataFiles files)
    : services(std::move(services)), params(this->services.params), camera(camera), verboseMode(verboseMode),
      files(std::move(files)), verification(verification),
      deepAnalyzer(std::make_shared<StereoImageDeepAnalyzer>(
          this->services, camera,
          StereoImageDeepAnalyzer::Files::besides(this->files.realWorld, this->files.calibration, this->files.fov,
                                                  this->files.pinkPatch))),
      watchdog(std::make_unique<HealthChecker>("StereoImageAnalyzer", this->services.logger.healthAlerts()))
{
    this->services.logger.getStereoImageAnalyzerLog().debug("StereoImageAnalyzer constructor");
    cDebug << " stereo construct" << std::endl;
}

StereoImageAnalyzer::StereoImageAnalyzer(CountingServices services, Verification& verification,
                                         std::shared_ptr<ThreeDCalculation::Camera>& camera,
                                         tckCmn::VerboseMode verboseMode)
    : StereoImageAnalyzer(std::move(services), verification, camera, verboseMode, NormalCounter::DataFiles())
{
}

StereoImageAnalyzer::StereoImageAnalyzer(ParamHandler& handler, Verification& verification,
                                         std::shared_ptr<ThreeDCalculation::Camera>& camera,
                                         tckCmn::VerboseMode verboseMode)
    : StereoImageAnalyzer(CountingServices::fromHandler(handler), verification, camera, verboseMode)
{
}

// Holds analysisLock so no frame is mid-analysis while the counter and helpers are released; the
// watchdog is stopped before it is freed.
StereoImageAnalyzer::~StereoImageAnalyzer()
{
    std::lock_guard<std::mutex> guard(analysisLock);
    if (verboseMode == 1)
        cDebug << " stereo destructer" << std::endl;
    counter.reset();
    deepAnalyzer.reset();
    markerDetector.reset();
    dataCollection.reset();
    watchdog->Stop();
    watchdog.reset();
}

// Returns nullptr for a kind with no counter in this build, which chooseCounter reports; the
// stereo line and heat map counters share the deep analyser.
std::unique_ptr<Counter> StereoImageAnalyzer::makeCounter(int kind)
{
    switch (kind) {
    case normalCounterKind: {
        auto made = std::make_unique<NormalCounter>(services, camera, files, counterParts);
        made->setDeepAnalyzer(deepAnalyzer);
        return made;
    }
    case beamCounterKind:
        return std::make_unique<BeamCounter>(services, camera, BeamCounter::DataFiles{files.calibration, files.fov});
    case twoDCounterKind:
        return std::make_unique<twoDCounter>(services, camera,
                                             twoDCounter::DataFiles{files.multiLayer, files.calibration, files.fov});
    case heatMapCounterKind: {
        auto made = std::make_unique<HeatMapCounter>(services, camera, files, counterParts);
        made->setDeepAnalyzer(deepAnalyzer);
        return made;
    }
    default:
        return nullptr;
    }
}

void StereoImageAnalyzer::requestReinit()
{
    reinitRequested = true;
}

void StereoImageAnalyzer::chooseCounter(std::vector<std::string>& problems,
                                        std::vector<std::string>& counterProblems)
{
    const auto& environment = params.getEnvironment();
    // With multiple line counting the stereo line counter is always wanted; otherwise
    // DetectionMode chooses.
    int wanted = normalCounterKind;
    if (!environment.getMultipleLineCounting())
        wanted = environment.getDetectionMode();
    std::string problem;
    bool initialise = true;
    // An out-of-range mode keeps the current counter untouched; a mode with no counter keeps the
    // current counter too, but it is initialised again below.
    if (wanted < normalCounterKind || wanted > heatMapCounterKind) {
        cDebug << "error reading mode from database" << std::endl;
        problem = "DetectionMode " + std::to_string(wanted) + " is not a detection mode";
        // A working counter stays as it is, without a new init.
        initialise = !counter;
    } else if (wanted != counterKind) {
        // A counter is replaced only when the new one could be made, so a failed make never leaves
        // the analyser without its old counter.
        std::unique_ptr<Counter> made = makeCounter(wanted);
        if (made) {
            counter.reset();
            counter = std::move(made);
            counterKind = wanted;
        } else {
            problem = "No counter of detection mode " + std::to_string(wanted) + " in this build";
        }
    }
    if (!problem.empty()) {
        // Counting goes on with what worked, or with the stereo line counter.
        if (!counter) {
            // The stereo line counter is the fallback only when no counter exists at all;
            // noCounter remains when even that cannot be made.
            counter = makeCounter(normalCounterKind);
            counterKind = counter ? normalCounterKind : noCounter;
        }
        problem += counter ? "; counting goes on with the counter of detection mode " + std::to_string(counterKind)
                           : "; frames are not counted";
        cDebug << problem << std::endl;
        problems.push_back(problem);
    }
    if (counter) {
        if (initialise)
            counter->init();
        // Kept apart from the analyser's own problems so analyze can rebuild the full list when
        // the counter later finds a new one.
        counterProblems = counter->getSetupProblems();
    }
}

void StereoImageAnalyzer::reportSetupProblems(const std::vector<std::string>& problems)
{
    // Each state is logged once: the same problems at the next
    // initialisation (a refresh, a re-initialisation request) stay quiet.
    for (const auto& problem : problems)
        if (std::find(reportedProblems.begin(), reportedProblems.end(), problem) == reportedProblems.end())
            services.logger.getStereoImageAnalyzerLog().error(problem);
    // The whole list is kept, so a problem that clears and later returns is logged again.
    reportedProblems = problems;
    std::string text;
    for (const auto& problem : problems)
        text += (text.empty() ? "" : "; ") + problem;
    // All problems go to the camera error text, joined by "; ", or "no error" when there are none.
    sqlDatabase::ParamTableElement::CameraParam::setError(text.empty() ? "no error" : text);
}

void StereoImageAnalyzer::init()
{
    services.logger.getStereoImageAnalyzerLog().debug("StereoImageAnalyzer initialising...");
    std::lock_guard<std::mutex> guard(analysisLock);
    // Taken now: a request arriving while this runs asks for one more init.
    reinitRequested = false;
    pinkPatchDemoClock = 0.0;
    std::vector<std::string> problems;
    std::vector<std::string> counterProblems;
    {
        // The parameter table stays read-locked while the views and the counter are set up.
        const auto reading = sqlDatabase::ParamTable::lockForReading();
        // Before any counter exists, the views start black at the scaled size, so getStream hands
        // out images of that size.
        if (counterKind == noCounter) {
            const cv::Size size = params.getScaledSetting().getSize();
            std::lock_guard<std::mutex> views(viewLock);
            counterView0 = cv::Mat::zeros(size, CV_8UC3);
            counterView2 = cv::Mat::zeros(size, CV_8UC3);
            depthView = cv::Mat::zeros(size, CV_8UC3);
        }
        verification.init();
        try {
            chooseCounter(problems, counterProblems);
        } catch (const std::exception& error) {
            reportFailure("Counter initialisation", error.what());
            problems.push_back(std::string("Counter initialisation failed: ") + error.what());
        }
        // ownProblems keeps only the analyser's problems, without the counter's, for the rebuild
        // in analyze.
        ownProblems = problems;
        problems.insert(problems.end(), counterProblems.begin(), counterProblems.end());
        // Marker detection restarts inactive; runMarkerDetection switches it on again while the
        // facility mode is set.
        markerDetectionActive = false;
    }
    // The refresh runs after the read lock is released, and a failure here still lets the overlay
    // and deep analyser initialise.
    if (services.refresh) {
        try {
            services.refresh();
        } catch (const std::exception& error) {
            reportFailure("Configuration refresh", error.what());
        }
    }
    if (overlay) {
        try {
            const auto reading = sqlDatabase::ParamTable::lockForReading();
            overlay->init();
        } catch (const std::exception& error) {
            reportFailure("Overlay initialisation", error.what());
        }
    }
    if (deepAnalyzer) {
        try {
            const auto reading = sqlDatabase::ParamTable::lockForReading();
            deepAnalyzer->init();
        } catch (const std::exception& error) {
            reportFailure("Deep analyser initialisation", error.what());
        }
    }
    reportSetupProblems(problems);
    services.logger.getStereoImageAnalyzerLog().info("StereoImageAnalyzer ready");
}

std::tm StereoImageAnalyzer::localTime(std::chrono::system_clock::time_point when) const
{
    const std::time_t time = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    // localtime_r fills the local copy rather than a shared static buffer.
    localtime_r(&time, &local);
    return local;
}

// A failure with the same step and error within a minute of its last report is dropped; a
// different failure is logged at once and restarts the clock, so alternating failures are all
// logged.
void StereoImageAnalyzer::reportFailure(const std::string& step, const std::string& error)
{
    const auto now = std::chrono::steady_clock::now();
    const std::string key = step + '\n' + error;
    if (key == lastFailure && now - lastFailureReport < std::chrono::minutes(1))
        return;
    lastFailure = key;
    lastFailureReport = now;
    std::string message = step + " failed: " + error;
    // Trailing newlines and spaces from exception texts are trimmed before logging.
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    cDebug << message << std::endl;
    services.logger.getStereoImageAnalyzerLog().error(message);
}

// Hands out a shared header rather than a copy; a stream without a case leaves out unchanged.
void StereoImageAnalyzer::getStream(cv::Mat& out, Streaming which)
{
    std::lock_guard<std::mutex> guard(viewLock);
    switch (which) {
    case LiveView:
        out = liveView;
        break;
    case LiveViewSecond:
        out = liveViewSecond;
        break;
    case DepthView:
        out = depthView;
        break;
    case RecordView:
        out = recordFrame;
        break;
    case RawFrame:
        out = rawFrame;
        break;
    default:
        break;
    }
}

// Accepts only an absolute path with a file name and no ".." element that starts with
// imageRequestFolder, is longer than it and has an image extension; a ".." path is refused before
// normalisation could hide it.
bool StereoImageAnalyzer::isAcceptedImagePath(const std::string& text)
{
    const std::filesystem::path path(text);
    if (!path.is_absolute() || !path.has_filename())
        return false;
    for (const auto& part : path)
        if (part == "..")
            return false;
    const std::string normal = path.lexically_normal().string();
    const std::string folder = imageRequestFolder;
    return normal.size() > folder.size() && normal.compare(0, folder.size(), folder) == 0 && hasImageExtension(path);
}

// Only the live, depth and raw views take file requests; every other stream gives nullptr, which
// the callers treat as refused.
StereoImageAnalyzer::ImageRequest* StereoImageAnalyzer::requestOf(Streaming which)
{
    switch (which) {
    case LiveView:
        return &liveViewFileRequest;
    case DepthView:
        return &depthViewFileRequest;
    case RawFrame:
        return &rawFileRequest;
    default:
        return nullptr;
    }
}

int StereoImageAnalyzer::refreshImageToWrite(Streaming which, std::string path)
{
    // Reduces the ticket to 1 for a queued request and 0 for a refused one.
    return requestImageFile(which, std::move(path)) != 0 ? 1 : 0;
}

// "-" asks for the stream's default file, which writeImage checks at write time. A new request
// overwrites an unhandled one in the same slot; tickets rise by one per accepted request, and 0
// means refused.
unsigned long long StereoImageAnalyzer::requestImageFile(Streaming which, std::string path)
{
    ImageRequest* slot = requestOf(which);
    if (!slot)
        return 0;
    if (path != "-" && !isAcceptedImagePath(path)) {
        const std::string message = "Image request refused: \"" + path + "\" is not an image file (.jpg, .jpeg, "
                                    ".png, .bmp) in " + imageRequestFolder;
        cDebug << message << std::endl;
        services.logger.getStereoImageAnalyzerLog().warning(message);
        return 0;
    }
    std::lock_guard<std::mutex> guard(requestLock);
    slot->path = std::move(path);
    slot->ticket = ++nextTicket;
    return slot->ticket;
}

// Returns the written flag once this ticket or a later one is handled, so a later request that
// overwrote this one in the slot ends the wait with its own result. Gives up at the timeout, or
// once the frame loop has not reached writeRequestedImages within imageStepGap of its last visit,
// so a stalled loop does not hold the caller for the whole timeout.
bool StereoImageAnalyzer::waitImageFile(Streaming which, unsigned long long ticket, std::chrono::milliseconds timeout)
{
    ImageRequest* slot = requestOf(which);
    if (!slot || ticket == 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto gap = imageStepGap();
    std::unique_lock<std::mutex> guard(requestLock);
    for (;;) {
        if (slot->handled >= ticket)
            return slot->written;
        const auto now = std::chrono::steady_clock::now();
        const auto stalled = lastImageStep + gap;
        if (now >= deadline || now >= stalled)
            return false;
        // Wakes at the earlier limit or on the notify from handled(), then checks again.
        requestHandled.wait_until(guard, std::min(deadline, stalled));
    }
}

// Three frame periods, each clamped to 0..60 s, but never below minimumImageStepGap; for example a
// period of 0.1 s gives 300 ms, raised to the minimum when that is larger.
std::chrono::milliseconds StereoImageAnalyzer::imageStepGap() const
{
    const double period = framePeriod;
    const auto threePeriods = std::chrono::milliseconds(static_cast<long long>(std::clamp(period, 0.0, 60.0) * 3000.0));
    return std::max(minimumImageStepGap, threePeriods);
}

// The swap moves the path out, and clear empties the slot, so each request is taken once.
void StereoImageAnalyzer::take(ImageRequest& request, std::string& path, unsigned long long& ticket)
{
    path.swap(request.path);
    request.path.clear();
    ticket = request.ticket;
}

void StereoImageAnalyzer::handled(Streaming which, unsigned long long ticket, bool written)
{
    ImageRequest* slot = requestOf(which);
    {
        std::lock_guard<std::mutex> guard(requestLock);
        // A ticket no newer than the recorded one is ignored, so handled only grows and waiters
        // never see an older result.
        if (ticket > slot->handled) {
            slot->handled = ticket;
            slot->written = written;
        }
    }
    requestHandled.notify_all();
}

std::string StereoImageAnalyzer::getRequestedFile(Streaming which) const
{
    std::lock_guard<std::mutex> guard(requestLock);
    switch (which) {
    case LiveView:
        return liveViewFileRequest.path;
    case DepthView:
        return depthViewFileRequest.path;
    case RawFrame:
        return rawFileRequest.path;
    default:
        return {};
    }
}

float StereoImageAnalyzer::getAverageFramePeriod()
{
    const double period = framePeriod;
    // With the live stream on, 0.015 s is taken off; this reads the last frame period, not the
    // window mean that analyze returns.
    return static_cast<float>(params.getCamera().getLiveStreamActive() == 1 ? period - 0.015 : period);
}

std::vector<float> StereoImageAnalyzer::getFramePeriodWindow() const
{
    std::lock_guard<std::mutex> guard(windowLock);
    return framePeriodWindow;
}

// A pending reinit is served before analysisLock is taken, since init takes that lock itself. The
// raw frame is published and the watchdog fed even when there is no counter.
float StereoImageAnalyzer::analyze(const cv::Mat& frame, int frameNumber, float period)
{
    if (reinitRequested)
        init();
    const auto start = std::chrono::steady_clock::now();

    std::unique_lock<std::mutex> analysis(analysisLock);
    {
        std::lock_guard<std::mutex> views(viewLock);
        rawFrame = frame;
    }
    watchdog->Update();
    // Without a counter the fixed period is returned and the window is left as it was.
    if (counterKind == noCounter || !counter)
        return noCounterPeriod;

    std::vector<std::string> foundProblems;
    bool problemFound = false;
    try {
        // The parameter table stays read-locked for every step of the frame.
        const auto reading = sqlDatabase::ParamTable::lockForReading();
        const std::tm local = localTime(services.now());
        saveConsecutiveFrames(frame, local);
        calculateFrameRateAndPeriod(local, period);
        runPinkPatchDemo();
        calculateCount(frame, period, frameNumber);
        if (counter->takeNewSetupProblem()) {
            // Found by the frames rather than by init: reported as the
            // problems of init are, with them.
            problemFound = true;
            foundProblems = ownProblems;
            for (auto& problem : counter->getSetupProblems())
                foundProblems.push_back(std::move(problem));
        }
        runDeepAnalysis(frame);
        if (dataCollection)
            dataCollection->refreshTable();

        const auto& recording = sqlDatabase::ParamTable::getRecording();
        // The view is recorded only while recording is on, the schedule is active and
        // RecordPlusDepth is not the kind that records without it.
        recordingView = recording.getRecording() && services.recordSchedule.isScheduled() &&
                        recording.getRecordPlusDepth() != recordingWithoutView;

        bool imageRequested = false;
        {
            std::lock_guard<std::mutex> guard(requestLock);
            imageRequested = !liveViewFileRequest.path.empty() || !depthViewFileRequest.path.empty();
        }
        const bool collecting = dataCollection && dataCollection->isAnyCheckerEnabled();
        // Views are rendered only when something uses them: an enabled data checker, the live
        // stream, recording, or a pending live or depth file request (a raw request needs no
        // views).
        const bool viewsPrepared =
            collecting || params.getCamera().getLiveStreamActive() != 0 || recordingView || imageRequested;
        if (viewsPrepared)
            prepareImage(period);
        collectData(viewsPrepared);

        // Counts are written only when nonzero, with the camera enabled and outside multiple line
        // counting.
        if (inCount != 0 || outCount != 0) {
            if (params.getCamera().getEnable() && !params.getEnvironment().getMultipleLineCounting()) {
                services.counting.write(inCount, outCount, static_cast<int>(counter->getCountTime()));
                verification.writeInOutLog(inCount, outCount, frameNumber);
            } else {
                cDebug << "Not Counting" << std::endl;
            }
        }

        prepareRecordView();
        writeRequestedImages();
        runMarkerDetection(frame);
    } catch (const std::exception& error) {
        // A failed step zeroes this frame's counts, and the error goes through reportFailure's
        // one-minute mute.
        inCount = 0;
        outCount = 0;
        reportFailure("Frame analysis", error.what());
    }
    // Reported after the table read lock has been released.
    if (problemFound)
        reportSetupProblems(foundProblems);
    // Runs once per frame, so a refresh the deep analyser asked for becomes a reinit at the next
    // analyze call.
    refreshForDeepAnalysis();
    analysis.unlock();
    cDebug << "Analyze duration: " << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
           << std::endl;

    std::lock_guard<std::mutex> guard(windowLock);
    // Returns the mean of the window, which is also kept in averageFramePeriod.
    averageFramePeriod = calculateMean<float>(framePeriodWindow);
    return averageFramePeriod;
}

void StereoImageAnalyzer::calculateFrameRateAndPeriod(const std::tm& local, double period)
{
    // A period outside (0, 3) s counts as 1 s at 1 fps. For example 0.05 s gives 20 fps and enters
    // the window as 0.05, while 0.5 s gives 2 fps but enters the window as 0.1.
    double rate = 1.0;
    if (period > 0.0 && period < 3.0)
        rate = 1.0 / period;
    else
        period = 1.0;
    framePeriod = period;
    frameRate = rate;
    logFrameRate(rate, local);
    if (Debug::getInstance().isEnabled())
        cDebug << "fps :" << rate << std::endl << "frame period :" << period << std::endl;
    std::lock_guard<std::mutex> guard(windowLock);
    // The period comes as the camera's float: 0.39 s must be 0.39 s here too.
    const auto entry = static_cast<float>(period);
    framePeriodWindow.push_back(entry < longestPeriodInWindow ? entry : 0.1F);
    // The window holds the last 20 entries, dropping the oldest first.
    if (framePeriodWindow.size() > framePeriodWindowSize)
        framePeriodWindow.erase(framePeriodWindow.begin());
}

void StereoImageAnalyzer::logFrameRate(double rate, const std::tm& local)
{
    const int second = local.tm_sec;
    // At second 0 or 30 one rate line is appended to the day's file and fpsLogWritten is set;
    // second 1 or 31 clears the flag, so each half minute gives at most one line.
    if ((second == 0 || second == 30) && fpsLogWritten == 0) {
        makeFolder(fpsLogFolder);
        fpsLogName = formatTime(local, "fpsLog_%Y-%m-%d");
        std::ofstream log(devicePath(std::string(fpsLogFolder) + "/" + fpsLogName + ".txt"), std::ios::app);
        char value[64];
        std::snprintf(value, sizeof(value), "%f", rate);
        log << formatTime(local, "%Y-%m-%d_%H:%M:%S") << " " << value << "\n";
        fpsLogWritten = 1;
    } else if ((second == 1 || second == 31) && fpsLogWritten == 1) {
        fpsLogWritten = 0;
    }
}

void StereoImageAnalyzer::saveConsecutiveFrames(const cv::Mat& frame, const std::tm& local)
{
    // Leaving the sample hour resets the index, so the next day's sample hour saves two frames
    // again.
    if (local.tm_hour != sampleHour) {
        consecutiveFrameIndex = 0;
        return;
    }
    // Only the first two frames of the hour are saved, as frameA.jpg and then frameB.jpg.
    if (consecutiveFrameIndex >= 2)
        return;
    if (makeFolder(consecutiveFramesFolder))
        cDebug << "Created directory: " << consecutiveFramesFolder << std::endl;
    const std::string path =
        std::string(consecutiveFramesFolder) + (consecutiveFrameIndex == 0 ? "frameA.jpg" : "frameB.jpg");
    try {
        cv::imwrite(devicePath(path), frame);
    } catch (const cv::Exception& error) {
        cDebug << "Sample frame not written: " << error.what() << std::endl;
    }
    services.logger.getStereoImageAnalyzerLog().info("Saved: " + path);
    ++consecutiveFrameIndex;
}

void StereoImageAnalyzer::runPinkPatchDemo()
{
    // While the growth rate equals the demo value, frame periods add up; after more than 3 s the
    // three settings are set to 1, which ends the demo because the rate no longer matches.
    if (params.getPinkPatch().getPinkPatchGrowthRate() != pinkPatchDemoRate)
        return;
    if (pinkPatchDemoClock > 3.0 && !pinkPatchDemoDone) {
        params.set(1, "PinkPatchGrowthRate");
        params.set(1, "PinkPatch");
        params.set(1, "PinkPatchDrawLive");
        cDebug << "[Demo Mode] Pink Patch growth mode off" << std::endl;
        pinkPatchDemoDone = true;
    } else {
        pinkPatchDemoClock += framePeriod;
    }
}

void StereoImageAnalyzer::calculateCount(const cv::Mat& frame, float period, int frameNumber)
{
    // Cleared first, so a throwing process leaves zeros for this frame.
    inCount = 0;
    outCount = 0;
    queueCount = 0;
    nonQueueCount = 0;
    const float rate = period > 0.0F ? 1.0F / period : 0.0F;
    // The counter gets whole frames per second, capped at 1000, and 0 for a non-positive period;
    // for example 0.07 s gives 14.28, truncated to 14.
    const int fps = rate < 1000.0F ? static_cast<int>(rate) : 1000;
    counter->process(frame, fps, period, recordingView, static_cast<unsigned int>(frameNumber));
    inCount = counter->getInCount();
    outCount = counter->getOutCount();
    queueCount = counter->getQueueCount();
    nonQueueCount = counter->getNonQueueCount();
    groupCount = counter->getGroupCount();
    queueZoneCounts = counter->getQueueZoneCounts();
}

bool StereoImageAnalyzer::prepareImage(float period)
{
    auto& facility = params.getFacility();
    // A heat capture request (state 1) moves to state 2, which turns this frame's first counter
    // view grey; writeRequestedImages writes that live view and then sets the state back to 0.
    if (facility.getHeatCaptureState() == 1)
        facility.setHeatCaptureState(2);
    std::lock_guard<std::mutex> guard(viewLock);
    const std::vector<cv::Mat> views = counter->getView(recordingView);
    // The views are taken only when the counter gives at least three; a fourth is the rectified
    // view for data collection.
    if (views.size() > 2) {
        counterView0 = views[0];
        depthView = views[1];
        counterView2 = views[2];
    }
    if (views.size() > 3)
        counterView3 = views[3];
    if (facility.getHeatCaptureState() == 2 && counterView0.channels() == 3) {
        // Grey and back to three channels, so the overlay still gets a BGR image.
        cv::cvtColor(counterView0, counterView0, cv::COLOR_BGR2GRAY);
        cv::cvtColor(counterView0, counterView0, cv::COLOR_GRAY2BGR);
    }
    viewBurnColour = prepareBurnFlag(period);
    if (overlay) {
        overlay->process(overlayFrame(period, viewBurnColour, false), liveView, liveViewSecond);
    } else {
        // Without the overlay renderer the live views are the counter's views as they are.
        liveView = counterView0;
        liveViewSecond = counterView2;
    }
    // True when the counter gave any view, even fewer than three.
    return !views.empty();
}

int StereoImageAnalyzer::prepareBurnFlag(float period)
{
    // Each count adds one second of burn time for its direction: both directions give 3, only in
    // 1, only out 2, none 0, and each active timer loses one frame period. For example one
    // in-count at period 0.1 keeps colour 1 for about ten frames.
    inBurnTimer = std::max(inBurnTimer, 0.0F) + static_cast<float>(inCount);
    outBurnTimer = std::max(outBurnTimer, 0.0F) + static_cast<float>(outCount);
    if (inBurnTimer > 0.0F && outBurnTimer > 0.0F) {
        inBurnTimer -= period;
        outBurnTimer -= period;
        return 3;
    }
    if (inBurnTimer > 0.0F) {
        inBurnTimer -= period;
        return 1;
    }
    if (outBurnTimer > 0.0F) {
        outBurnTimer -= period;
        return 2;
    }
    return 0;
}

void StereoImageAnalyzer::prepareRecordView()
{
    const int current = sqlDatabase::ParamTable::getRecording().getRecordPlusDepthCurrent();
    std::lock_guard<std::mutex> guard(viewLock);
    // Released first, so the record frame is empty whenever the live view is.
    recordFrame.release();
    if (current != 0 && recordingView && !liveView.empty()) {
        // Both halves take the live view's type, so a grey depth view is
        // shown in colour; a kind other than 1 leaves the right half black.
        recordFrame = cv::Mat::zeros(liveView.rows, 2 * liveView.cols, liveView.type());
        liveView.copyTo(recordFrame(cv::Rect(0, 0, liveView.cols, liveView.rows)));
        if (current == 1 && !depthView.empty())
            fitInto(depthView, recordFrame(cv::Rect(liveView.cols, 0, liveView.cols, liveView.rows)));
    } else {
        // Cloned, so the record frame does not share the live view's data.
        recordFrame = liveView.clone();
    }
}

bool StereoImageAnalyzer::writeImage(const cv::Mat& image, const std::string& requested, const char* defaultFile)
{
    // The path is checked again here, which also covers the default file chosen for "-"; false
    // when refused, when imwrite fails or when it throws.
    const std::string path = requested == "-" ? std::string(defaultFile) : requested;
    if (!isAcceptedImagePath(path))
        return false;
    try {
        return cv::imwrite(devicePath(path), image);
    } catch (const cv::Exception& error) {
        const std::string message = "Image not written to " + path + ": " + error.what();
        cDebug << message << std::endl;
        services.logger.getStereoImageAnalyzerLog().warning(message);
        return false;
    }
}

// All pending requests are taken under requestLock, which also marks lastImageStep so waiters know
// the loop is alive; view headers are then copied under viewLock and the files written with no
// lock held. Each taken request is answered through handled with whether its file was written.
void StereoImageAnalyzer::writeRequestedImages()
{
    auto& facility = params.getFacility();
    std::string raw;
    std::string live;
    std::string depth;
    unsigned long long rawTicket = 0;
    unsigned long long liveTicket = 0;
    unsigned long long depthTicket = 0;
    {
        std::lock_guard<std::mutex> guard(requestLock);
        lastImageStep = std::chrono::steady_clock::now();
        take(rawFileRequest, raw, rawTicket);
        // A heat capture asked for after this frame's views were made waits
        // for the next frame, whose live view is the grey one.
        if (facility.getHeatCaptureState() != 1)
            take(liveViewFileRequest, live, liveTicket);
        take(depthViewFileRequest, depth, depthTicket);
    }
    cv::Mat rawImage;
    cv::Mat liveImage;
    cv::Mat depthImage;
    {
        std::lock_guard<std::mutex> guard(viewLock);
        rawImage = rawFrame;
        // Without a counter view the live view counts as missing, so its request is answered as
        // not written.
        liveImage = counterView0.empty() ? cv::Mat() : liveView;
        depthImage = depthView;
        // A capture shows the plain overlay, whatever style the live view has.
        const auto& display = params.getDisplayControl();
        if (!live.empty() && overlay && !counterView0.empty() &&
            (display.getLiveviewSmooth() || display.getFootPointDisplay())) {
            cv::Mat second;
            liveImage = cv::Mat();
            // Drawn again with period 0 and forImageFile set, which switches smoothing and foot
            // points off for the file.
            overlay->process(overlayFrame(0.0F, viewBurnColour, true), liveImage, second);
        }
    }
    if (!raw.empty())
        handled(RawFrame, rawTicket, !rawImage.empty() && writeImage(rawImage, raw, rawImageFile));
    if (!live.empty()) {
        handled(LiveView, liveTicket, !liveImage.empty() && writeImage(liveImage, live, liveViewImageFile));
        // The grey capture ends once its live view has been written or refused.
        if (facility.getHeatCaptureState() == 2)
            facility.setHeatCaptureState(0);
    }
    if (!depth.empty())
        handled(DepthView, depthTicket, !depthImage.empty() && writeImage(depthImage, depth, depthViewImageFile));
}

void StereoImageAnalyzer::setDataCollection(std::shared_ptr<DataCollectionInterface> collection)
{
    // Each setter takes analysisLock, so a collaborator is never swapped in the middle of a frame.
    std::lock_guard<std::mutex> guard(analysisLock);
    dataCollection = std::move(collection);
}

void StereoImageAnalyzer::setMarkerDetector(std::unique_ptr<MarkerDetectorInterface> detector)
{
    std::lock_guard<std::mutex> guard(analysisLock);
    markerDetector = std::move(detector);
    // A new detector starts inactive; the next frame switches it on if the facility mode is set.
    markerDetectionActive = false;
}

void StereoImageAnalyzer::setOverlay(std::unique_ptr<LiveViewOverlayInterface> renderer)
{
    std::lock_guard<std::mutex> guard(analysisLock);
    overlay = std::move(renderer);
}

// Gathers what the overlay draws from this frame's members: both counter views, the counts
// narrowed to unsigned short, the queue persons with their timers, and the local time as asctime
// text without its newline.
LiveViewOverlayInterface::Frame StereoImageAnalyzer::overlayFrame(float period, int burnColour, bool forImageFile)
{
    LiveViewOverlayInterface::Frame frame;
    frame.image = counterView0;
    frame.secondImage = counterView2;
    frame.period = period;
    const std::time_t now = std::chrono::system_clock::to_time_t(services.now());
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    if (asctime_r(&local, text)) {
        frame.timeText = text;
        if (!frame.timeText.empty() && frame.timeText.back() == '\n')
            frame.timeText.pop_back();
    }
    frame.burnColour = burnColour;
    frame.inCount = static_cast<unsigned short>(inCount);
    frame.outCount = static_cast<unsigned short>(outCount);
    frame.queueCount = static_cast<unsigned short>(queueCount);
    frame.queueZoneCounts = queueZoneCounts;
    for (const auto& timer : counter->getQueuePersons())
        if (timer)
            frame.queuePersons.push_back({timer->getPerson(), timer->getZoneId(), timer->isInHeadZone(),
                                          timer->getQueueTime(), timer->getServeTime()});
    frame.imageColour = recordingView ? 1 : 0;
    frame.persons = counter->getPersons();
    frame.markerDetector = markerDetector.get();
    frame.groupCount = static_cast<unsigned short>(groupCount);
    // The button time and the groups exist only for the stereo line counter.
    if (auto* stereo = dynamic_cast<NormalCounter*>(counter.get())) {
        frame.lastButtonPress = stereo->getLastButtonPressTime();
        if (const GroupCountingCounter* groups = stereo->getGroupCounter())
            frame.groups = &groups->getGroups();
    }
    const auto& display = params.getDisplayControl();
    frame.liveviewSmooth = !forImageFile && display.getLiveviewSmooth();
    frame.footPointDisplay = !forImageFile && display.getFootPointDisplay();
    frame.again = forImageFile;
    return frame;
}

void StereoImageAnalyzer::collectData(bool viewsPrepared)
{
    if (!dataCollection)
        return;
    try {
        // Images and frame data are pushed only when this frame's views were prepared; cleanUp
        // runs every frame either way.
        if (viewsPrepared) {
            cv::Mat raw;
            cv::Mat rectified;
            cv::Mat live;
            cv::Mat depth;
            {
                std::lock_guard<std::mutex> guard(viewLock);
                raw = rawFrame;
                rectified = counterView3;
                live = liveView;
                depth = depthView;
            }
            dataCollection->pushImageSet(raw, rectified, live, depth);
            if (dataCollection->isAnyCheckerEnabled()) {
                DataCollectionFrameData data;
                data.inCount = inCount;
                data.outCount = outCount;
                const auto* persons = counter->getPersons();
                // A counter without a person list reports 0 persons.
                data.personCount = persons ? static_cast<int>(persons->size()) : 0;
                data.queueCount = queueCount;
                data.nonQueueCount = nonQueueCount;
                data.groupCount = groupCount;
                data.framePeriod = framePeriod;
                if (deepAnalyzer) {
                    // The counts of this frame (the deep analyser's step has already ended it).
                    const auto& counts = deepAnalyzer->getStatistics().getLastFrame();
                    data.nonHumanInCount = counts[HumanDetectionStatistics::nonHuman][HumanDetectionStatistics::in];
                    data.nonHumanOutCount = counts[HumanDetectionStatistics::nonHuman][HumanDetectionStatistics::out];
                    data.nonHumanNoCount = counts[HumanDetectionStatistics::nonHuman][HumanDetectionStatistics::no];
                }
                dataCollection->setFrameData(data);
                dataCollection->process();
            }
        }
        dataCollection->cleanUp();
    } catch (const std::exception& error) {
        reportFailure("Data collection", error.what());
    }
}

void StereoImageAnalyzer::runDeepAnalysis(const cv::Mat& frame)
{
    if (!deepAnalyzer)
        return;
    try {
        // Runs after calculateCount, so the deep analyser sees this frame's tracked persons.
        deepAnalyzer->process(frame, counter ? counter->getPersons() : nullptr);
    } catch (const std::exception& error) {
        reportFailure("Deep analysis", error.what());
    }
}

void StereoImageAnalyzer::refreshForDeepAnalysis()
{
    // takeRefreshRequest consumes the request; the refresh runs now and the reinit waits for the
    // next analyze call.
    if (!deepAnalyzer || !deepAnalyzer->takeRefreshRequest())
        return;
    if (services.refresh) {
        try {
            services.refresh();
        } catch (const std::exception& error) {
            reportFailure("Configuration refresh", error.what());
        }
    }
    reinitRequested = true;
}

void StereoImageAnalyzer::runMarkerDetection(const cv::Mat& frame)
{
    if (!markerDetector)
        return;
    auto& facility = params.getFacility();
    // While active, every frame is searched and its marked image replaces the raw view until the
    // facility mode is turned off.
    if (markerDetectionActive) {
        try {
            markerDetector->detect(frame, counter ? counter->findRectifier() : nullptr);
            // The raw view shows the markers found; the analysed frame stays as it was.
            cv::Mat marked = markerDetector->getMarkedFrame();
            if (!marked.empty()) {
                std::lock_guard<std::mutex> guard(viewLock);
                rawFrame = marked;
            }
        } catch (const std::exception& error) {
            reportFailure("Marker detection", error.what());
        }
        if (!facility.getMarkerDetectionMode()) {
            markerDetectionActive = false;
            if (overlay)
                overlay->setMarkerDetectionMode(false);
        }
    } else if (facility.getMarkerDetectionMode()) {
        // Turning the mode on resets the detector; the first search happens on the next frame.
        markerDetectionActive = true;
        if (overlay)
            overlay->setMarkerDetectionMode(true);
        markerDetector->reset();
    }
}
