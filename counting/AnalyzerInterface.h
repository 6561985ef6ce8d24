#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

class Counter;

// The frame analyzer as the camera pipeline and the web API see it. The
// camera control creates the analyzer, runs init() once on the main thread,
// then posts one analyze() per frame to the analysis queue, whose single
// worker runs them in order; the camera callback fetches the view images with
// getStream() on its own thread.
class AnalyzerInterface {
public:
    // The view images an analyzer keeps. 3 is not a view: getStream leaves the
    // output untouched and refreshImageToWrite refuses it.
    enum Streaming {
        LiveView = 0,       // live view with the overlay
        LiveViewSecond = 1, // second overlay image (right-hand live stream)
        DepthView = 2,
        RecordView = 4,     // the recording frame
        RawFrame = 5,       // the last analysed input frame
    };

    virtual ~AnalyzerInterface() = default;

    // The next analyze() re-runs init() on the analysis thread before its frame.
    virtual void requestReinit() = 0;
    virtual void init() = 0;
    virtual int getAnalyzerType() = 0;
    // Shares the selected view's pixels with `out` (no copy); leaves `out`
    // unchanged for a value that is not a view.
    virtual void getStream(cv::Mat& out, Streaming which) = 0;
    // Asks for the view to be written to `path` ("-": its default file) after
    // the next analysed frame. 1 accepted, 0 refused.
    virtual int refreshImageToWrite(Streaming which, std::string path) = 0;
    // The same request, with a ticket to wait on (0: refused).
    virtual unsigned long long requestImageFile(Streaming which, std::string path)
    {
        return refreshImageToWrite(which, std::move(path)) == 1 ? 1 : 0;
    }
    // Waits until the request of that ticket was handled by the analysis
    // thread: true when its file was written, false when writing failed or
    // the time ran out. An analyzer that cannot confirm answers false.
    virtual bool waitImageFile(Streaming which, unsigned long long ticket, std::chrono::milliseconds timeout)
    {
        (void)which;
        (void)ticket;
        (void)timeout;
        return false;
    }
    // Seconds.
    virtual float getAverageFramePeriod() = 0;
    // One frame: its number and its period, the time between its capture
    // and that of the previous frame handed to the analysis (seconds): every
    // step that runs in frame time (tracking, filters, timers, the frame
    // rate) goes by it. Returns the average frame period in seconds.
    virtual float analyze(const cv::Mat& frame, int frameNumber, float period) = 0;
    // The active counter (null while none was chosen).
    virtual std::unique_ptr<Counter>& getNormalCounter() = 0;
};
