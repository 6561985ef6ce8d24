#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include <opencv2/core.hpp>

#include "platform/FramePlayback.h"
#include "platform/StandInComponent.h"

namespace mmalStandIn {

// The camera ("vc.ril.camera"): three outputs (0 preview, 1 video, 2 still) and a
// control port. Its frame thread plays the process's frame source into the
// outputs at their committed size and pixel order: the preview output streams
// while it is enabled, the video output while it is enabled and its capture
// parameter is set; the still output delivers nothing. Each frame goes into an
// empty buffer the caller sent to the output; a frame that finds none is dropped.
// On request (a change-event request for the camera settings) the control port
// reports the settings about once a second.
class CameraComponent : public StandInComponent {
public:
    // A camera playing the source of the environment's settings; null with
    // MMAL_ENXIO in `status` when there is no readable source.
    static std::unique_ptr<StandInComponent> create(MMAL_STATUS_T& status);

    explicit CameraComponent(std::shared_ptr<FramePlayback> playback);
    ~CameraComponent() override;

protected:
    MMAL_STATUS_T acceptFormat(MMAL_PORT_T* port) override;
    MMAL_STATUS_T acceptParameter(MMAL_PORT_T* port, const MMAL_PARAMETER_HEADER_T* parameter) override;
    void stopThreads() override;

private:
    using Clock = std::chrono::steady_clock;

    void run();
    bool streamingLocked(unsigned int output) const;
    bool anyStreamingLocked() const;
    bool anyEmptyLocked() const;
    double configuredRateLocked() const;
    void reportSettingsLocked(double rate);
    // Fills one buffer with the frame, fitted to the port's picture; false when it does not fit the buffer.
    bool fillPicture(const cv::Mat& frame, const MMAL_ES_FORMAT_T& format, const MMAL_VIDEO_FORMAT_T& video,
        MMAL_BUFFER_HEADER_T* buffer);

    std::shared_ptr<FramePlayback> playback;
    std::thread frameThread;
    bool stopping = false;
    bool capturing[3] = {false, false, false};
    bool reportSettings = false;
    Clock::time_point lastReport;
    bool sizeNoted = false;
    bool shortBufferNoted = false;
    bool stillNoted = false;
};

}
