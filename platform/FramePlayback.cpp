/*
 * Keeps one process-wide playback of a frame source behind a mutex-guarded shared pointer, so
 * camera components made one after another continue from the same position; attach reuses it while
 * the settings match, and play and reset replace or drop it. take and drop pull frames through
 * advance, which reads or skips the source and loops it when asked. In real-time pacing they first
 * let followRate fix the timeline, then compare nextIndex with the index dueIndex derives from the
 * clock. Frame counts go to the recorder's atomics, which cameraCounters reads.
 */
#include "platform/FramePlayback.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/RecordedFrameSource.h"
#include "platform/StandInRecorder.h"
#include "platform/Vcos.h"

namespace mmalStandIn {

namespace {

constexpr double defaultRate = 30.0;

// Guards only this pointer; each playback guards its own position and timeline with its own lock.
std::mutex currentLock;
std::shared_ptr<FramePlayback> currentPlayback;

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

}

FrameSourceSettings FrameSourceSettings::fromEnvironment()
{
    FrameSourceSettings settings;
    settings.source = environment("KESTRINE_CAMERA_SOURCE");
    const std::string pacing = environment("KESTRINE_CAMERA_PACING");
    // Only "fast" changes the pacing; an empty value or "realtime" keeps the default quietly, and
    // any other value keeps it with a warning.
    if (pacing == "fast")
        settings.pacing = Pacing::fast;
    else if (!pacing.empty() && pacing != "realtime")
        vcos_log_warn("camera stand-in: unknown KESTRINE_CAMERA_PACING \"%s\", real time used", pacing.c_str());
    const std::string loop = environment("KESTRINE_CAMERA_LOOP");
    // Any other text, such as "on" or "TRUE", leaves looping off.
    settings.loop = loop == "1" || loop == "true" || loop == "yes";
    return settings;
}

std::shared_ptr<FramePlayback> FramePlayback::attach(const FrameSourceSettings& settings, std::string& error)
{
    std::lock_guard<std::mutex> guard(currentLock);
    // Equal settings get back the same playback at its current position; a failed open below
    // leaves the current playback in place.
    if (currentPlayback && currentPlayback->settings() == settings)
        return currentPlayback;
    auto source = RecordedFrameSource::open(settings.source, error);
    if (!source)
        return nullptr;
    currentPlayback.reset(new FramePlayback(settings, std::move(source)));
    return currentPlayback;
}

std::shared_ptr<FramePlayback> FramePlayback::play(const FrameSourceSettings& settings, std::unique_ptr<FrameSource> source)
{
    std::lock_guard<std::mutex> guard(currentLock);
    currentPlayback.reset(new FramePlayback(settings, std::move(source)));
    return currentPlayback;
}

void FramePlayback::reset()
{
    std::lock_guard<std::mutex> guard(currentLock);
    // Holders of the old pointer keep that playback alive; only later attach and current calls
    // stop seeing it.
    currentPlayback.reset();
    auto& recorder = StandInRecorder::instance();
    recorder.framesDelivered = 0;
    recorder.framesDropped = 0;
    recorder.sourceFrames = 0;
}

std::shared_ptr<FramePlayback> FramePlayback::current()
{
    std::lock_guard<std::mutex> guard(currentLock);
    return currentPlayback;
}

FramePlayback::FramePlayback(FrameSourceSettings settings, std::unique_ptr<FrameSource> frameSource)
    : playSettings(std::move(settings)), source(std::move(frameSource))
{
}

double FramePlayback::rateFor(double cameraRate) const
{
    // The source's own rate wins; otherwise the camera's rate is used, and 30 frames/s when that
    // is 0 or less.
    if (source->frameRate() > 0.0)
        return source->frameRate();
    return cameraRate > 0.0 ? cameraRate : defaultRate;
}

void FramePlayback::followRate(double rate)
{
    const auto now = Clock::now();
    // The first call anchors the timeline at the current time and index, so frame nextIndex is due
    // at once.
    if (!started) {
        started = true;
        timelineRate = rate;
        anchorTime = now;
        anchorIndex = nextIndex;
        return;
    }
    if (rate != timelineRate) {
        // A new camera rate: the timeline goes on from the next frame at the new pace.
        anchorTime = std::max(now, anchorTime + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                                     static_cast<double>(nextIndex - anchorIndex) / timelineRate)));
        anchorIndex = nextIndex;
        timelineRate = rate;
    }
}

uint64_t FramePlayback::dueIndex(Clock::time_point now) const
{
    // Before the anchor nothing past anchorIndex is due; 0.5 s after it at 30 frames/s,
    // anchorIndex + 15 is due.
    if (now <= anchorTime)
        return anchorIndex;
    const double elapsed = std::chrono::duration<double>(now - anchorTime).count();
    return anchorIndex + static_cast<uint64_t>(std::floor(elapsed * timelineRate));
}

uint64_t FramePlayback::overdue(Clock::time_point now) const
{
    const uint64_t due = dueIndex(now);
    return due > nextIndex ? due - nextIndex : 0;
}

void FramePlayback::keepPace(uint64_t behind)
{
    const auto now = Clock::now();
    if (overdue(now) >= behind)
        moveOn(now);
}

void FramePlayback::moveOn(Clock::time_point now)
{
    anchorTime = now;
    anchorIndex = nextIndex;
    // lagging stays set until nextDue finds the next frame still ahead; the warning below is
    // logged once per playback.
    lagging = true;
    if (!slowLogged) {
        vcos_log_warn("camera stand-in: the host cannot keep up with %s at %.4g frames/s, frames come slower than "
                      "real time",
            playSettings.source.c_str(), timelineRate);
        slowLogged = true;
    }
}

FramePlayback::Clock::time_point FramePlayback::nextDue(double cameraRate)
{
    std::lock_guard<std::mutex> guard(lock);
    followRate(rateFor(cameraRate));
    const auto due = anchorTime + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                      static_cast<double>(nextIndex - anchorIndex) / timelineRate));
    // A frame thread that has to wait for its next frame keeps up again.
    if (due > Clock::now())
        lagging = false;
    return due;
}

bool FramePlayback::advance(cv::Mat* frame)
{
    auto& recorder = StandInRecorder::instance();
    // A given frame is decoded into; a null frame only skips, so passed-over frames avoid decoding
    // where the source allows.
    const auto step = [&] { return frame ? source->read(*frame) : source->skip(); };
    if (step()) {
        ++recorder.sourceFrames;
        return true;
    }
    const uint64_t played = source->position();
    // played > 0 makes a source that never yielded a frame end instead of looping; looping needs
    // both the rewind and the frame after it to succeed.
    if (playSettings.loop && played > 0 && source->rewind() && step()) {
        if (!endLogged) {
            vcos_log_info("camera stand-in: end of the frame source %s after %llu frames, playing it again",
                playSettings.source.c_str(), static_cast<unsigned long long>(played));
            endLogged = true;
        }
        ++recorder.sourceFrames;
        return true;
    }
    // finished is never cleared, so every later take and drop returns false at once.
    finished = true;
    if (!endLogged) {
        vcos_log_info("camera stand-in: end of the frame source %s after %llu frames, no more frames",
            playSettings.source.c_str(), static_cast<unsigned long long>(played));
        endLogged = true;
    }
    return false;
}

bool FramePlayback::take(double cameraRate, cv::Mat& frame, int64_t& pts)
{
    std::lock_guard<std::mutex> guard(lock);
    if (finished)
        return false;
    auto& recorder = StandInRecorder::instance();
    const double rate = rateFor(cameraRate);
    if (playSettings.pacing == Pacing::realTime) {
        followRate(rate);
        const auto now = Clock::now();
        const uint64_t behind = overdue(now);
        if (behind > 0 && lagging) {
            // Still behind since the timeline moved on: what fell due meanwhile is
            // the time this host takes to decode, not frames a camera loses.
            moveOn(now);
        } else if (behind > 0) {
            // About one second of frames per take: at 29.97 frames/s llround gives 30, so 100
            // overdue frames lose 30 now and the rest wait for later takes; rates below 0.5 still
            // allow 1.
            const uint64_t limit = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(rate)));
            for (uint64_t passed = 0; passed < std::min(behind, limit); ++passed) {
                if (!advance(nullptr))
                    return false;
                ++recorder.framesDropped;
                ++nextIndex;
            }
            keepPace(behind);
        }
    }
    if (!advance(&frame))
        return false;
    // pts follows the index, not the clock: index 90 at 30 frames/s gives 3,000,000 µs however
    // late it is delivered.
    pts = static_cast<int64_t>(std::llround(static_cast<double>(nextIndex) * 1e6 / rate));
    ++nextIndex;
    return true;
}

// Passes over one frame in either pacing; the lag check follows only when frames were already
// overdue.
bool FramePlayback::drop(double cameraRate)
{
    std::lock_guard<std::mutex> guard(lock);
    if (finished)
        return false;
    uint64_t behind = 0;
    if (playSettings.pacing == Pacing::realTime) {
        followRate(rateFor(cameraRate));
        behind = overdue(Clock::now());
    }
    if (!advance(nullptr))
        return false;
    ++StandInRecorder::instance().framesDropped;
    ++nextIndex;
    if (behind > 0)
        keepPace(behind);
    return true;
}

bool FramePlayback::ended() const
{
    std::lock_guard<std::mutex> guard(lock);
    return finished;
}

CameraCounters cameraCounters()
{
    auto& recorder = StandInRecorder::instance();
    CameraCounters counters;
    counters.framesDelivered = recorder.framesDelivered.load();
    counters.framesDropped = recorder.framesDropped.load();
    counters.sourceFrames = recorder.sourceFrames.load();
    const auto playback = FramePlayback::current();
    counters.sourceEnded = playback && playback->ended();
    return counters;
}

void resetFramePlayback()
{
    FramePlayback::reset();
}

}
