/*
 * Runs real-world point map jobs one at a time on its own thread. request copies the frame and
 * wakes run; run takes the job and any pending settings under the lock, computes outside it, and
 * publishes the map for take. jobQueued, jobRunning and resultReady together gate request, so a
 * new job is refused until the previous result has been taken.
 */
#include "counting/RealWorldPointWorker.h"

#include <chrono>
#include <exception>

#include "util/Debug.h"

RealWorldPointWorker::RealWorldPointWorker() : worker([this] { run(); }) {}

RealWorldPointWorker::~RealWorldPointWorker()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // Set under the lock so run cannot miss it between checking its wait predicate and going
        // to sleep.
        stopping = true;
    }
    wake.notify_all();
    if (worker.joinable())
        worker.join();
}

void RealWorldPointWorker::configure(const Settings& settings)
{
    std::lock_guard<std::mutex> guard(lock);
    pendingSettings = settings;
}

bool RealWorldPointWorker::request(const cv::Mat& frame, const cv::Rect& region, int outputScale, Purpose purpose)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (jobQueued || jobRunning || resultReady || stopping)
            return false;
        // Cloned so the caller may reuse its frame buffer while the worker reads this copy.
        jobFrame = frame.clone();
        jobRegion = region;
        jobScale = outputScale;
        jobPurpose = purpose;
        jobQueued = true;
    }
    wake.notify_all();
    return true;
}

bool RealWorldPointWorker::take(cv::Mat& points, Purpose& purpose)
{
    std::lock_guard<std::mutex> guard(lock);
    if (!resultReady)
        return false;
    points = result;
    purpose = resultPurpose;
    // Drops the worker's own reference; the caller keeps the map through points.
    result.release();
    resultReady = false;
    return true;
}

bool RealWorldPointWorker::isBusy() const
{
    std::lock_guard<std::mutex> guard(lock);
    return jobQueued || jobRunning;
}

double RealWorldPointWorker::getLastJobSeconds() const
{
    std::lock_guard<std::mutex> guard(lock);
    return lastJobSeconds;
}

void RealWorldPointWorker::run()
{
    for (;;) {
        cv::Mat frame;
        cv::Rect region;
        int scale = 1;
        Purpose purpose = Purpose::regeneration;
        std::optional<Settings> settings;
        {
            std::unique_lock<std::mutex> guard(lock);
            wake.wait(guard, [this] { return stopping || jobQueued; });
            if (stopping)
                return;
            frame = std::move(jobFrame);
            region = jobRegion;
            scale = jobScale;
            purpose = jobPurpose;
            // The swap empties pendingSettings, so each configure() call is applied once, to the
            // next job only.
            settings.swap(pendingSettings);
            jobQueued = false;
            jobRunning = true;
        }
        const auto start = std::chrono::steady_clock::now();
        cv::Mat points;
        try {
            if (settings)
                rectifier.setParameters(settings->calibration, settings->matcher, settings->filter, settings->blur,
                                        settings->referenceSize, settings->correctQ, settings->rowShift);
            cv::Mat pair;
            // A failed process and a thrown exception both deliver an empty map.
            if (!rectifier.process(frame, pair, &points, region, scale))
                points.release();
        } catch (const std::exception& error) {
            cDebug << "Real world point map failed: " << error.what() << std::endl;
            points.release();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Publishing happens under this lock, which the guard releases at the end of the
        // iteration, before the next wait.
        std::lock_guard<std::mutex> guard(lock);
        jobRunning = false;
        result = points;
        resultPurpose = purpose;
        resultReady = true;
        lastJobSeconds = seconds;
    }
}
