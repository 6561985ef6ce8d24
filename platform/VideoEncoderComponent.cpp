/*
 * Implements the encoder component on top of StandInComponent's ports, lock and worker. consume()
 * copies port state under the lock, turns the buffer into a BGR picture and encodes it under
 * encoderLock, making a StreamEncoder on the first picture. It then queues the bytes and hands
 * them to whatever empty output buffers exist. Bytes with no buffer yet wait in one vector until
 * bufferArrived() delivers them. portDisabling() drains the input, flushes the codec and waits for
 * the last bytes to leave, so that the next enable starts with a fresh encoder.
 */
#include "platform/VideoEncoderComponent.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include <opencv2/imgproc.hpp>

#include "platform/StandInRecorder.h"
#include "platform/Vcos.h"

namespace mmalStandIn {

namespace {

// Encoded bytes kept for an output that has no free buffer, at most.
constexpr size_t waitingLimit = 64u << 20;
constexpr auto drainTimeout = std::chrono::seconds(5);

}

VideoEncoderComponent::VideoEncoderComponent() : StandInComponent(MMAL_COMPONENT_DEFAULT_VIDEO_ENCODER, 1, 1)
{
    MMAL_ES_FORMAT_T* input = inputPort(0)->format;
    input->encoding = MMAL_ENCODING_I420;
    MMAL_ES_FORMAT_T* output = outputPort(0)->format;
    output->encoding = MMAL_ENCODING_H264;
}

VideoEncoderComponent::~VideoEncoderComponent() = default;

MMAL_STATUS_T VideoEncoderComponent::acceptFormat(MMAL_PORT_T* port)
{
    MMAL_ES_FORMAT_T& format = *port->format;
    if (port->type == MMAL_PORT_TYPE_INPUT) {
        if (format.encoding != MMAL_ENCODING_RGB24 && format.encoding != MMAL_ENCODING_BGR24 &&
            format.encoding != MMAL_ENCODING_I420)
            return MMAL_EINVAL;
        // The width is rounded up to a multiple of 32 and the height to a multiple of 16, e.g.
        // 1000 x 750 becomes 1024 x 752, before the base class accepts the format.
        format.es->video.width = VCOS_ALIGN_UP(format.es->video.width, 32);
        format.es->video.height = VCOS_ALIGN_UP(format.es->video.height, 16);
        const MMAL_STATUS_T status = StandInComponent::acceptFormat(port);
        port->buffer_num_recommended = 3;
        return status;
    }
    // Output buffer sizes depend on the stream encoding; any other output encoding is refused with
    // MMAL_EINVAL, and the sizes are left unchanged.
    if (format.encoding == MMAL_ENCODING_H264) {
        port->buffer_size_min = 16384;
        port->buffer_size_recommended = 131072;
    } else if (format.encoding == MMAL_ENCODING_MJPEG) {
        port->buffer_size_min = 16384;
        port->buffer_size_recommended = 262144;
    } else {
        return MMAL_EINVAL;
    }
    port->buffer_num_min = 1;
    port->buffer_num_recommended = 3;
    return MMAL_SUCCESS;
}

void VideoEncoderComponent::stateChanged()
{
    // A stream ends when the output is disabled; enabling it again starts a new one.
    MMAL_PORT_T* output = outputPort(0);
    // Only an enable that is not part of a disable in progress clears the flag, so a state change
    // during portDisabling does not reopen the stream.
    if (output->is_enabled && !output->priv->disabling)
        streamEnded = false;
}

void VideoEncoderComponent::queueBytesLocked(const std::vector<uint8_t>& bytes, int64_t pts)
{
    if (bytes.empty())
        return;
    // When every waiting byte has already gone out, the vector is emptied first so that it does
    // not keep growing with delivered bytes.
    if (waitingOffset > 0 && waitingOffset == waiting.size()) {
        waiting.clear();
        waitingOffset = 0;
    }
    waiting.insert(waiting.end(), bytes.begin(), bytes.end());
    // All waiting bytes carry the newest picture's pts when they are delivered.
    waitingPts = pts;
    // More than 64 MiB still undelivered drops all of it, the new bytes included, and adds the
    // count to bytesLost.
    if (waiting.size() - waitingOffset > waitingLimit) {
        const size_t lost = waiting.size() - waitingOffset;
        StandInRecorder::instance().bytesLost += lost;
        vcos_log_error("video encoder stand-in: no output buffer for %zu encoded bytes, dropped", lost);
        waiting.clear();
        waitingOffset = 0;
    }
}

void VideoEncoderComponent::deliverBytesLocked()
{
    MMAL_PORT_T* output = outputPort(0);
    // Bytes are split across as many buffers as needed, e.g. 300000 bytes into 131072-byte buffers
    // go out as 131072, 131072 and 37856, and only the last piece carries FRAME_END. When no empty
    // buffer is left, the rest waits for bufferArrived.
    while (waitingOffset < waiting.size()) {
        MMAL_BUFFER_HEADER_T* buffer = takeEmptyLocked(output);
        if (!buffer)
            return;
        const size_t remaining = waiting.size() - waitingOffset;
        const size_t count = std::min<size_t>(remaining, buffer->alloc_size);
        std::memcpy(buffer->data, waiting.data() + waitingOffset, count);
        buffer->length = static_cast<uint32_t>(count);
        buffer->offset = 0;
        buffer->flags = count == remaining ? MMAL_BUFFER_HEADER_FLAG_FRAME_END : 0;
        buffer->pts = waitingPts;
        buffer->dts = waitingPts;
        waitingOffset += count;
        StandInRecorder::instance().bytesDelivered += count;
        deliverLocked(output, buffer);
    }
    waiting.clear();
    waitingOffset = 0;
}

void VideoEncoderComponent::bufferArrived(MMAL_PORT_T* port)
{
    // A buffer arriving at the output may be what the waiting bytes need, so delivery is tried
    // again; input buffers are left to consume.
    if (port == outputPort(0))
        deliverBytesLocked();
}

bool VideoEncoderComponent::pictureOf(const MMAL_BUFFER_HEADER_T* buffer, const MMAL_ES_FORMAT_T& format,
    const MMAL_VIDEO_FORMAT_T& video, cv::Mat& picture)
{
    const int width = static_cast<int>(video.width);
    const int height = static_cast<int>(video.height);
    const cv::Rect crop(video.crop.x, video.crop.y, video.crop.width, video.crop.height);
    // An empty crop, or one that reaches past the picture, is refused, and consume logs that once.
    if (width <= 0 || height <= 0 || crop.width <= 0 || crop.height <= 0 || crop.x + crop.width > width ||
        crop.y + crop.height > height)
        return false;
    uint8_t* data = buffer->data + buffer->offset;
    if (format.encoding == MMAL_ENCODING_I420) {
        // I420 needs the whole picture, a full-size luma plane plus two quarter-size chroma
        // planes, so 640 x 480 needs 460800 bytes. The whole picture is converted, then the crop
        // is cut out and copied.
        const size_t needed = static_cast<size_t>(width) * height * 3 / 2;
        if (buffer->length < needed)
            return false;
        const cv::Mat yuv(height * 3 / 2, width, CV_8UC1, data);
        cv::Mat bgr;
        cv::cvtColor(yuv, bgr, cv::COLOR_YUV2BGR_I420);
        picture = bgr(crop).clone();
        return true;
    }
    // Rows are as wide as the port's picture buffer; only the rows down to the
    // bottom of the visible picture need to be there.
    const size_t stride = static_cast<size_t>(width) * 3;
    // A 640-wide picture cropped down to row 479 needs 1920 x 480 = 921600 bytes.
    if (buffer->length < stride * static_cast<size_t>(crop.y + crop.height))
        return false;
    const cv::Mat whole(crop.y + crop.height, width, CV_8UC3, data, stride);
    // RGB24 is converted to BGR, which also copies the pixels; BGR24 is cloned. Either way the
    // picture no longer points into the buffer once the buffer is returned.
    if (format.encoding == MMAL_ENCODING_RGB24)
        cv::cvtColor(whole(crop), picture, cv::COLOR_RGB2BGR);
    else
        picture = whole(crop).clone();
    return true;
}

void VideoEncoderComponent::consume(MMAL_PORT_T* input, MMAL_BUFFER_HEADER_T* buffer)
{
    MMAL_ES_FORMAT_T inputFormat;
    MMAL_VIDEO_FORMAT_T inputVideo;
    MMAL_FOURCC_T streamEncoding;
    double rate;
    bool wanted;
    {
        std::lock_guard<std::mutex> guard(lock);
        MMAL_PORT_T* output = outputPort(0);
        // State is copied under the component lock so that slow encoding runs without holding it.
        // A picture that arrives while the output is disabled, or after the stream ended, is just
        // returned.
        wanted = enabledLocked() && output->is_enabled && !streamEnded;
        inputFormat = *input->format;
        inputVideo = input->format->es->video;
        streamEncoding = output->format->encoding;
        const MMAL_RATIONAL_T frameRate = inputVideo.frame_rate;
        // A rate of 30000/1001 gives about 29.97 frames per second; a zero or negative numerator
        // or denominator gives 30.
        rate = frameRate.num > 0 && frameRate.den > 0 ? static_cast<double>(frameRate.num) / frameRate.den : 30.0;
    }
    if (wanted && buffer->cmd == 0 && buffer->length > 0) {
        cv::Mat picture;
        if (!pictureOf(buffer, inputFormat, inputVideo, picture)) {
            if (!shortInputNoted) {
                vcos_log_error("video encoder stand-in: a %u-byte input buffer does not hold a %ux%u picture, "
                               "not encoded",
                    buffer->length, inputVideo.width, inputVideo.height);
                shortInputNoted = true;
            }
        } else {
            std::vector<uint8_t> bytes;
            std::string error;
            bool encoded;
            {
                std::lock_guard<std::mutex> guard(encoderLock);
                // The encoder takes the first picture's size and the rate and encoding read then;
                // later changes apply only after the encoder is reset.
                if (!encoder)
                    encoder = std::make_unique<StreamEncoder>(streamEncoding, picture.size(), rate);
                encoded = encoder->encode(picture, bytes, error);
            }
            if (encoded) {
                ++StandInRecorder::instance().framesEncoded;
            } else if (!failureNoted) {
                vcos_log_error("video encoder stand-in: %s", error.c_str());
                failureNoted = true;
            }
            std::lock_guard<std::mutex> guard(lock);
            queueBytesLocked(bytes, buffer->pts);
            deliverBytesLocked();
        }
    }
    // Every input buffer goes back to its caller, whether it was encoded or not.
    returnToCaller(input, buffer);
}

void VideoEncoderComponent::portDisabling(MMAL_PORT_T* port)
{
    if (port != outputPort(0))
        return;
    {
        // The pictures already sent are encoded first (for a while at most, as a
        // feed may go on); from then on no picture is taken.
        std::unique_lock<std::mutex> guard(lock);
        MMAL_PORT_PRIVATE_T* input = inputPort(0)->priv;
        // Waits up to drainTimeout for queued pictures to be taken and finished; only then is
        // streamEnded set, so later pictures are returned unencoded.
        changed.wait_for(guard, drainTimeout, [input] { return input->pending.empty() && !input->busy; });
        streamEnded = true;
        // This wait has no timeout because a picture already past the streamEnded check may still
        // be encoding, and the encoder must not be finished under it.
        changed.wait(guard, [input] { return !input->busy; });
    }
    std::vector<uint8_t> bytes;
    {
        std::lock_guard<std::mutex> guard(encoderLock);
        if (encoder) {
            encoder->finish(bytes);
            // Resetting the encoder lets a re-enabled output start a new stream with a new
            // temporary file.
            encoder.reset();
        }
    }
    std::unique_lock<std::mutex> guard(lock);
    queueBytesLocked(bytes, waitingPts);
    deliverBytesLocked();
    // The output's callback hands its buffers back while the last bytes go out.
    const bool drained = changed.wait_for(guard, drainTimeout, [this] {
        return waitingOffset >= waiting.size() && portIdleLocked(outputPort(0));
    });
    // Bytes still undelivered after the bounded wait are counted as lost and logged, then
    // discarded with the rest of the queue.
    if (!drained && waitingOffset < waiting.size()) {
        const size_t lost = waiting.size() - waitingOffset;
        StandInRecorder::instance().bytesLost += lost;
        vcos_log_error("video encoder stand-in: the last %zu encoded bytes found no output buffer", lost);
    }
    waiting.clear();
    waitingOffset = 0;
}

void VideoEncoderComponent::stopThreads()
{
    std::lock_guard<std::mutex> guard(encoderLock);
    // Resetting here ends the stream without finish(), so no flushed bytes are delivered; the
    // encoder's destructor removes its temporary file.
    encoder.reset();
}

}
