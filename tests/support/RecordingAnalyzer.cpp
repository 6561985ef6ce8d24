/*
 * Records each analyze call under one mutex and one condition variable, which wakes both the
 * test's waiters and a held analyze call. hold sets a flag that analyze checks: the call then
 * announces that it is held and blocks until release clears the flag. The test reads the results
 * through jobs, jobCount and the wait helpers.
 */
#include "tests/support/RecordingAnalyzer.h"

#include <gtest/gtest.h>

namespace testsupport {

RecordingAnalyzer::~RecordingAnalyzer()
{
    // A job still running is reported as a failed expectation, not an abort.
    EXPECT_FALSE(analysing.load()) << "the analyzer was destroyed while a job ran";
}

void RecordingAnalyzer::getStream(cv::Mat& out, Streaming which)
{
    std::lock_guard<std::mutex> guard(lock);
    // Every request is counted, even one for a view that was never set; in that case out is left
    // unchanged.
    ++requests[which];
    const auto found = views.find(which);
    if (found != views.end())
        out = found->second;
}

float RecordingAnalyzer::analyze(const cv::Mat& frame, int frameNumber, float period)
{
    analysing = true;
    Job job;
    job.frameNumber = frameNumber;
    job.period = period;
    job.size = frame.size();
    // Corner pixels are read only from non-empty 8-bit three-channel frames; other frames keep the
    // default Vec3b values.
    if (!frame.empty() && frame.type() == CV_8UC3) {
        job.firstPixel = frame.at<cv::Vec3b>(0, 0);
        job.lastPixel = frame.at<cv::Vec3b>(frame.rows - 1, frame.cols - 1);
    }
    // Assigning a cv::Mat shares its pixel buffer, so a later write to the caller's buffer also
    // shows in the kept image.
    if (keepImages)
        job.image = frame;
    // The arrival time is taken before any hold, so a held job records when it came in, not when
    // it was stored.
    job.arrived = std::chrono::steady_clock::now();
    {
        std::unique_lock<std::mutex> guard(lock);
        // held is set and announced before the wait, which wakes waitHeld; the wait releases the
        // lock, so release() can clear holding.
        if (holding) {
            held = true;
            changed.notify_all();
            changed.wait(guard, [this] { return !holding; });
            held = false;
        }
        recorded.push_back(std::move(job));
    }
    // Notifying after the lock is released wakes waitJobs once the new job is in the list.
    changed.notify_all();
    analysing = false;
    return 0.1f;
}

std::unique_ptr<Counter>& RecordingAnalyzer::getNormalCounter()
{
    // Never set: this analyzer has no counter. Allocated once and kept, since
    // the counter type is not known here.
    static auto* none = new std::unique_ptr<Counter>();
    return *none;
}

void RecordingAnalyzer::setView(Streaming which, const cv::Mat& image)
{
    std::lock_guard<std::mutex> guard(lock);
    views[which] = image;
}

void RecordingAnalyzer::hold()
{
    std::lock_guard<std::mutex> guard(lock);
    holding = true;
}

void RecordingAnalyzer::release()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        holding = false;
    }
    changed.notify_all();
}

std::vector<RecordingAnalyzer::Job> RecordingAnalyzer::jobs()
{
    std::lock_guard<std::mutex> guard(lock);
    return recorded;
}

std::size_t RecordingAnalyzer::jobCount()
{
    std::lock_guard<std::mutex> guard(lock);
    return recorded.size();
}

bool RecordingAnalyzer::waitJobs(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(lock);
    // wait_for with a predicate returns the predicate's value, so it returns true at once when
    // enough jobs are already recorded.
    return changed.wait_for(guard, timeout, [&] { return recorded.size() >= count; });
}

bool RecordingAnalyzer::waitHeld(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, timeout, [&] { return held; });
}

int RecordingAnalyzer::streamRequests(Streaming which)
{
    std::lock_guard<std::mutex> guard(lock);
    return requests[which];
}

}
