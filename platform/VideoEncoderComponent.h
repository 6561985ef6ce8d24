#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/StandInComponent.h"
#include "platform/StreamEncoder.h"

namespace mmalStandIn {

// The video encoder ("vc.ril.video_encode"): input 0 takes pictures (RGB24, BGR24
// or I420), output 0 gives the encoded stream (H.264 or MJPEG) in the buffers the
// caller sends to it. Each picture consumed is encoded on the input's worker
// thread and handed back through the input's callback; the bytes produced go out
// in as many output buffers as they need, as soon as buffers are there. Disabling
// the output ends the stream: the pictures the codec still holds are flushed and
// delivered before the output stops. Rate-control settings (bit rate, profile,
// level, quantisers, intra period) are kept as set but not applied.
class VideoEncoderComponent : public StandInComponent {
public:
    VideoEncoderComponent();
    ~VideoEncoderComponent() override;

protected:
    MMAL_STATUS_T acceptFormat(MMAL_PORT_T* port) override;
    void stateChanged() override;
    void portDisabling(MMAL_PORT_T* port) override;
    void bufferArrived(MMAL_PORT_T* port) override;
    void consume(MMAL_PORT_T* input, MMAL_BUFFER_HEADER_T* buffer) override;
    void stopThreads() override;

private:
    // Lock held: moves waiting bytes into the output's empty buffers.
    void deliverBytesLocked();
    // Lock held: appends bytes to those waiting for output buffers.
    void queueBytesLocked(const std::vector<uint8_t>& bytes, int64_t pts);
    bool pictureOf(const MMAL_BUFFER_HEADER_T* buffer, const MMAL_ES_FORMAT_T& format,
        const MMAL_VIDEO_FORMAT_T& video, cv::Mat& picture);

    std::mutex encoderLock; // the codec: used by the input worker and by the disabling thread
    std::unique_ptr<StreamEncoder> encoder;
    std::vector<uint8_t> waiting; // encoded bytes without an output buffer yet
    size_t waitingOffset = 0;
    int64_t waitingPts = MMAL_TIME_UNKNOWN;
    bool streamEnded = false;
    bool shortInputNoted = false;
    bool failureNoted = false;
};

}
