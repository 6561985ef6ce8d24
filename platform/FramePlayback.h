#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>

#include "platform/FrameSource.h"
#include "platform/MmalStandIn.h"

namespace mmalStandIn {

// The playing of one frame source for the whole process: its position, its
// real-time timeline and its end. Camera components come and go (a camera
// reset); the playback goes on where the previous one stopped. Only the camera's
// frame thread calls take and drop; every member is guarded by the playback's lock.
class FramePlayback {
public:
    using Clock = std::chrono::steady_clock;

    // The playback of these settings: the current one when it plays the same
    // source the same way, else a new one (which then becomes the current one).
    // Null, with the reason in `error`, when the source cannot be read.
    static std::shared_ptr<FramePlayback> attach(const FrameSourceSettings& settings, std::string& error);
    // Makes `source` the current playback, played for these settings in place of
    // the recording they name.
    static std::shared_ptr<FramePlayback> play(const FrameSourceSettings& settings, std::unique_ptr<FrameSource> source);
    // Forgets the current playback and the camera counters.
    static void reset();
    // The current playback, null when none.
    static std::shared_ptr<FramePlayback> current();

    const FrameSourceSettings& settings() const { return playSettings; }
    // Real time: the time the next frame is due. `cameraRate` is the camera's
    // configured frame rate, used when the source has no rate of its own. The
    // timeline starts at the first call.
    Clock::time_point nextDue(double cameraRate);
    // Takes the next frame, in real time the one due now: frames whose time has
    // passed unused are passed over and counted as dropped, at most about a
    // second of them per take. A host that cannot pass over frames as fast as
    // they fall due moves the timeline on instead, and while it stays behind no
    // frame is passed over: frames then come slower than real time. `pts` is the
    // frame's time on the recording's timeline in microseconds, whatever the
    // pace. False when the source has ended.
    bool take(double cameraRate, cv::Mat& frame, int64_t& pts);
    // Passes over the frame that is due because no buffer was free for it.
    bool drop(double cameraRate);
    bool ended() const;

private:
    FramePlayback(FrameSourceSettings settings, std::unique_ptr<FrameSource> source);
    double rateFor(double cameraRate) const;
    void followRate(double rate);
    uint64_t dueIndex(Clock::time_point now) const;
    uint64_t overdue(Clock::time_point now) const;
    // After passing over frames that were `behind` the timeline: when as many or
    // more have fallen due meanwhile, the host cannot keep up.
    void keepPace(uint64_t behind);
    // The host cannot keep up: the timeline goes on from the next frame, due now.
    void moveOn(Clock::time_point now);
    // Advances the source by one frame (reading it into `frame` when given),
    // starting it again at the end when looping; false at the end.
    bool advance(cv::Mat* frame);

    mutable std::mutex lock;
    FrameSourceSettings playSettings;
    std::unique_ptr<FrameSource> source;
    bool started = false;
    bool finished = false;
    bool endLogged = false;
    bool slowLogged = false;
    bool lagging = false; // the timeline was moved on and the frame thread has not waited for a frame since
    double timelineRate = 0.0;
    Clock::time_point anchorTime;
    uint64_t anchorIndex = 0;
    uint64_t nextIndex = 0; // timeline index of the next frame
};

}
