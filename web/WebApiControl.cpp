/*
 * Refreshes the parameter handler on the caller's thread and asks the current analyzer to
 * re-initialise, and runs at most one deferred task on a worker thread started on first use.
 * runLater stores the task and its due time under deferredLock and wakes the worker; runDeferred
 * waits until the due time, runs the task with the lock released, then waits for the next one.
 * stop sets stopping, drops a waiting task, wakes the worker and joins it.
 */
#include "web/WebApiControl.h"

#include <exception>

#include "counting/AnalyzerInterface.h"
#include "counting/StereoImageAnalyzer.h"
#include "params/ParamHandler.h"
#include "util/Debug.h"

WebApiControl::WebApiControl(ParamHandler& params, AnalyzerInterface*& analyzer, std::function<void()> rearmSchedules)
    : params(params), analyzer(analyzer), rearmSchedules(std::move(rearmSchedules))
{
}

WebApiControl::~WebApiControl()
{
    stop();
}

void WebApiControl::stop()
{
    {
        std::lock_guard<std::mutex> guard(deferredLock);
        stopping = true;
        // Cleared under the lock so the worker, once woken, finds no task to run.
        deferredTask = nullptr;
    }
    deferredChanged.notify_all();
    if (deferredWorker.joinable())
        deferredWorker.join();
}

bool WebApiControl::refresh(bool full)
{
    auto& camera = params.getParamTable().getCamera();
    // Read before the re-read, which may load another value, and written back afterwards.
    const int liveStreamActive = camera.getLiveStreamActive();
    try {
        if (full)
            params.refresh();
        else
            params.refreshParam();
    } catch (const std::exception& error) {
        cDebug << "Refresh error: " << error.what() << std::endl;
        return false;
    }
    camera.setLiveStreamActive(liveStreamActive);
    // The referenced pointer is read once into a local so the null check and the call see the same
    // analyzer.
    if (AnalyzerInterface* current = analyzer)
        current->requestReinit();
    if (full && rearmSchedules)
        rearmSchedules();
    return true;
}

void WebApiControl::setLiveViewOff(bool off)
{
    params.getParamTable().getFacility().setLiveViewOff(off);
}

void WebApiControl::setHeatCaptureState(int state)
{
    params.getParamTable().getFacility().setHeatCaptureState(state);
}

sqlDatabase::ParamTable& WebApiControl::getParamTable()
{
    return params.getParamTable();
}

MarkerDetectorInterface* WebApiControl::getMarkerDetector()
{
    if (markerDetectorSource)
        return markerDetectorSource();
    auto* stereo = dynamic_cast<StereoImageAnalyzer*>(analyzer);
    return stereo != nullptr ? stereo->getMarkerDetector() : nullptr;
}

void WebApiControl::runLater(std::chrono::milliseconds delay, std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> guard(deferredLock);
        if (stopping)
            return;
        deferredTask = std::move(task);
        deferredDue = std::chrono::steady_clock::now() + delay;
        // The worker is started only once; later calls only replace the task and its due time,
        // which the notify below makes the worker pick up.
        if (!deferredWorker.joinable())
            deferredWorker = std::thread([this] { runDeferred(); });
    }
    deferredChanged.notify_all();
}

void WebApiControl::runDeferred()
{
    std::unique_lock<std::mutex> guard(deferredLock);
    while (!stopping) {
        if (!deferredTask) {
            deferredChanged.wait(guard);
            continue;
        }
        // A notify (a replaced task or stop) or a spurious wake returns no_timeout, so the loop
        // re-checks stopping and the possibly new due time.
        if (deferredChanged.wait_until(guard, deferredDue) != std::cv_status::timeout)
            continue; // replaced, or stopping: look again
        // Checks the due time against the clock once more before running.
        if (std::chrono::steady_clock::now() < deferredDue)
            continue;
        std::function<void()> task = std::move(deferredTask);
        deferredTask = nullptr;
        // Unlocked while the task runs so runLater and stop are not held up; stop's join then
        // waits for the running task to finish.
        guard.unlock();
        try {
            task();
        } catch (const std::exception& error) {
            cDebug << "Deferred web API task failed: " << error.what() << std::endl;
        } catch (...) {
            cDebug << "Deferred web API task failed" << std::endl;
        }
        guard.lock();
    }
}
