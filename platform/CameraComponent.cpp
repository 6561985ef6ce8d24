/*
 * Plays recorded frames as the pictures of a camera component. create attaches a FramePlayback
 * from the environment settings. The constructor gives all three outputs a 1920x1088 format with a
 * 1080-row crop and starts the frame thread. acceptParameter records which outputs capture and
 * wakes that thread through the condition variable. run waits until the preview or video output
 * streams, takes a frame paced by the configured rate, fills each buffer outside the lock, then
 * delivers the buffers and counts the frame. The helpers ending in Locked are called with the lock
 * held.
 */
#include "platform/CameraComponent.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "platform/StandInRecorder.h"
#include "platform/Vcos.h"

namespace mmalStandIn {

namespace {

// Output indices: preview 0, video 1, still 2. The still output is never filled; only its capture
// flag is recorded.
constexpr unsigned int previewOutput = 0;
constexpr unsigned int videoOutput = 1;
constexpr unsigned int stillOutput = 2;
// Frames per second used when the video output's frame_rate has a zero numerator or denominator.
constexpr double defaultRate = 30.0;

// The frame at the picture size: unchanged when the sizes agree; with equal
// widths the middle band of a taller frame, or a shorter frame centred between
// black bands (a 1080-line recording on a 720-line camera and the other way
// round); otherwise scaled.
cv::Mat fitFrame(const cv::Mat& frame, cv::Size target)
{
    // Examples for a 1920x1080 target: a 1920x1088 frame gives its rows 4 to 1083; a 1920x720
    // frame is copied to rows 180 to 899 of a black frame; a 1280x720 frame is scaled with area
    // interpolation.
    if (frame.size() == target)
        return frame;
    if (frame.cols == target.width) {
        if (frame.rows > target.height) {
            const int top = (frame.rows - target.height) / 2;
            // A view into the source frame, with no copy; the caller only reads from it.
            return frame.rowRange(top, top + target.height);
        }
        cv::Mat padded = cv::Mat::zeros(target, frame.type());
        const int top = (target.height - frame.rows) / 2;
        frame.copyTo(padded.rowRange(top, top + frame.rows));
        return padded;
    }
    cv::Mat scaled;
    cv::resize(frame, scaled, target, 0, 0, cv::INTER_AREA);
    return scaled;
}

// Reads back a parameter stored on the port under its id, but only when the stored size equals the
// record type's size; otherwise the caller falls back to its default.
template <typename Record>
bool storedRecord(const MMAL_PORT_T* port, uint32_t id, Record& record)
{
    const auto& parameters = port->priv->parameters;
    const auto found = parameters.find(id);
    if (found == parameters.end() || found->second.size() != sizeof(Record))
        return false;
    std::memcpy(&record, found->second.data(), sizeof(Record));
    return true;
}

}

std::unique_ptr<StandInComponent> CameraComponent::create(MMAL_STATUS_T& status)
{
    const FrameSourceSettings settings = FrameSourceSettings::fromEnvironment();
    // Without a source no component is made, and the caller gets MMAL_ENXIO as for a missing
    // camera.
    if (settings.source.empty()) {
        vcos_log_error("camera stand-in: no camera (KESTRINE_CAMERA_SOURCE is not set)");
        status = MMAL_ENXIO;
        return nullptr;
    }
    std::string error;
    auto playback = FramePlayback::attach(settings, error);
    if (!playback) {
        vcos_log_error("camera stand-in: no camera (%s)", error.c_str());
        status = MMAL_ENXIO;
        return nullptr;
    }
    status = MMAL_SUCCESS;
    return std::make_unique<CameraComponent>(std::move(playback));
}

CameraComponent::CameraComponent(std::shared_ptr<FramePlayback> framePlayback)
    : StandInComponent(MMAL_COMPONENT_DEFAULT_CAMERA, 0, 3), playback(std::move(framePlayback))
{
    for (unsigned int i = 0; i < 3; ++i) {
        MMAL_ES_FORMAT_T* format = outputPort(i)->format;
        // Preview and video start as I420 and still as opaque. 1088 rows is 1080 aligned up to 16,
        // and the crop marks the 1080 picture rows.
        format->encoding = i == stillOutput ? MMAL_ENCODING_OPAQUE : MMAL_ENCODING_I420;
        format->es->video.width = 1920;
        format->es->video.height = 1088;
        format->es->video.crop = {0, 0, 1920, 1080};
        // Only the video output gets a rate, 30/1; configuredRateLocked reads it unless the client
        // sets another.
        format->es->video.frame_rate = {i == videoOutput ? 30 : 0, 1};
    }
    // Started last, after the ports have their formats, because run reads them.
    frameThread = std::thread(&CameraComponent::run, this);
}

CameraComponent::~CameraComponent()
{
    stopThreads();
}

void CameraComponent::stopThreads()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // Set under the lock before the notify, so run sees it whether it is waiting or about to
        // wait.
        stopping = true;
        changed.notify_all();
    }
    if (frameThread.joinable())
        frameThread.join();
}

MMAL_STATUS_T CameraComponent::acceptFormat(MMAL_PORT_T* port)
{
    MMAL_ES_FORMAT_T& format = *port->format;
    if (format.encoding == MMAL_ENCODING_OPAQUE) {
        // Opaque pictures get one 128-byte buffer, since no pixels are written into them.
        port->buffer_size_min = port->buffer_size_recommended = 128;
        port->buffer_num_min = port->buffer_num_recommended = 1;
        return MMAL_SUCCESS;
    }
    if (format.encoding != MMAL_ENCODING_RGB24 && format.encoding != MMAL_ENCODING_BGR24 &&
        format.encoding != MMAL_ENCODING_I420)
        return MMAL_EINVAL;
    // The camera's picture buffers are 32 pixels wide and 16 rows high multiples.
    format.es->video.width = VCOS_ALIGN_UP(format.es->video.width, 32);
    format.es->video.height = VCOS_ALIGN_UP(format.es->video.height, 16);
    // Example: a requested 1000x750 is stored as 1024x752 before the base class checks it.
    return StandInComponent::acceptFormat(port);
}

MMAL_STATUS_T CameraComponent::acceptParameter(MMAL_PORT_T* port, const MMAL_PARAMETER_HEADER_T* parameter)
{
    std::lock_guard<std::mutex> guard(lock);
    if (port == controlPort()) {
        // Any camera number other than 0 is refused; every other control parameter is accepted.
        if (parameter->id == MMAL_PARAMETER_CAMERA_NUM &&
            reinterpret_cast<const MMAL_PARAMETER_UINT32_T*>(parameter)->value != 0)
            return MMAL_ENOENT; // one camera only
        if (parameter->id == MMAL_PARAMETER_CHANGE_EVENT_REQUEST) {
            const auto* request = reinterpret_cast<const MMAL_PARAMETER_CHANGE_EVENT_REQUEST_T*>(parameter);
            // Only a request for camera-settings events turns reporting on or off; requests for
            // other change ids are accepted and ignored.
            if (request->change_id == MMAL_PARAMETER_CAMERA_SETTINGS)
                reportSettings = request->enable != 0;
        }
        return MMAL_SUCCESS;
    }
    if (port->type == MMAL_PORT_TYPE_OUTPUT && parameter->id == MMAL_PARAMETER_CAPTURE) {
        const bool on = reinterpret_cast<const MMAL_PARAMETER_BOOLEAN_T*>(parameter)->enable != 0;
        // Warned once per component, on the first capture start on the still output.
        if (port->index == stillOutput && on && !stillNoted) {
            vcos_log_warn("camera stand-in: still captures are not played, the still output delivers nothing");
            stillNoted = true;
        }
        capturing[port->index] = on;
        // Wakes the frame thread so it starts or stops streaming on the video output.
        changed.notify_all();
    }
    return MMAL_SUCCESS;
}

bool CameraComponent::streamingLocked(unsigned int output) const
{
    MMAL_PORT_T* port = const_cast<CameraComponent*>(this)->outputPort(output);
    // A port that is being disabled counts as not streaming, so no new buffer is taken from it.
    if (!port->is_enabled || port->priv->disabling)
        return false;
    // Preview streams whenever it is enabled, video only while capture is on, and still never.
    if (output == previewOutput)
        return true;
    return output == videoOutput && capturing[videoOutput];
}

bool CameraComponent::anyStreamingLocked() const
{
    return enabledLocked() && (streamingLocked(previewOutput) || streamingLocked(videoOutput));
}

bool CameraComponent::anyEmptyLocked() const
{
    for (unsigned int output : {previewOutput, videoOutput}) {
        // True when a streaming output has a buffer waiting to be filled; fast pacing waits on
        // this instead of on the clock.
        if (streamingLocked(output) && hasEmptyLocked(const_cast<CameraComponent*>(this)->outputPort(output)))
            return true;
    }
    return false;
}

double CameraComponent::configuredRateLocked() const
{
    const MMAL_RATIONAL_T rate =
        const_cast<CameraComponent*>(this)->outputPort(videoOutput)->format->es->video.frame_rate;
    // Example: a frame_rate of 25/1 gives 25.0, and 0/1 falls back to 30.
    if (rate.num > 0 && rate.den > 0)
        return static_cast<double>(rate.num) / rate.den;
    return defaultRate;
}

void CameraComponent::reportSettingsLocked(double rate)
{
    const auto now = Clock::now();
    // At most one report a second, and only while a client has asked for camera-settings events.
    if (!reportSettings || now - lastReport < std::chrono::seconds(1))
        return;
    lastReport = now;
    MMAL_PARAMETER_CAMERA_SETTINGS_T settings{};
    settings.hdr = {MMAL_PARAMETER_CAMERA_SETTINGS, sizeof(settings)};
    MMAL_PARAMETER_UINT32_T shutter{};
    // Each field takes the value stored on the control port when present and positive, else a
    // default. The default exposure is one frame time in microseconds (33333 at 30 frames a
    // second), and the default gains are 1/1.
    settings.exposure = storedRecord(controlPort(), MMAL_PARAMETER_SHUTTER_SPEED, shutter) && shutter.value > 0
        ? shutter.value
        : static_cast<uint32_t>(1e6 / rate);
    MMAL_PARAMETER_RATIONAL_T gain{};
    settings.analog_gain = storedRecord(controlPort(), MMAL_PARAMETER_ANALOG_GAIN, gain) && gain.value.num > 0
        ? gain.value
        : MMAL_RATIONAL_T{1, 1};
    settings.digital_gain = storedRecord(controlPort(), MMAL_PARAMETER_DIGITAL_GAIN, gain) && gain.value.num > 0
        ? gain.value
        : MMAL_RATIONAL_T{1, 1};
    MMAL_PARAMETER_AWB_GAINS_T awb{};
    const bool haveAwb = storedRecord(controlPort(), MMAL_PARAMETER_CUSTOM_AWB_GAINS, awb);
    settings.awb_red_gain = haveAwb ? awb.r_gain : MMAL_RATIONAL_T{1, 1};
    settings.awb_blue_gain = haveAwb ? awb.b_gain : MMAL_RATIONAL_T{1, 1};
    raiseEventLocked(MMAL_EVENT_PARAMETER_CHANGED, &settings, sizeof(settings));
}

bool CameraComponent::fillPicture(const cv::Mat& frame, const MMAL_ES_FORMAT_T& format,
    const MMAL_VIDEO_FORMAT_T& video, MMAL_BUFFER_HEADER_T* buffer)
{
    const int width = static_cast<int>(video.width);
    const int height = static_cast<int>(video.height);
    const cv::Rect crop(video.crop.x, video.crop.y, video.crop.width, video.crop.height);
    // A crop that is empty or runs past the buffer's picture fills nothing.
    if (crop.width <= 0 || crop.height <= 0 || crop.x + crop.width > width || crop.y + crop.height > height)
        return false;
    // Example: 1920x1088 in I420 needs 1920*1088*3/2 = 3133440 bytes; RGB24 or BGR24 needs
    // 6266880.
    const uint32_t needed = format.encoding == MMAL_ENCODING_I420 ? static_cast<uint32_t>(width * height * 3 / 2)
                                                                   : static_cast<uint32_t>(width * height * 3);
    // A buffer that is too short goes out empty rather than being overrun; this is logged once.
    if (buffer->alloc_size < needed) {
        if (!shortBufferNoted) {
            vcos_log_error("camera stand-in: %u-byte buffer cannot hold a %u-byte picture, frames go out empty",
                buffer->alloc_size, needed);
            shortBufferNoted = true;
        }
        return false;
    }
    // Logged once, naming which of fitFrame's three cases applies.
    if (!sizeNoted && frame.size() != crop.size()) {
        vcos_log_warn("camera stand-in: source frames are %dx%d, the camera's pictures %dx%d: %s", frame.cols,
            frame.rows, crop.width, crop.height,
            frame.cols != crop.width ? "frames scaled"
                                     : frame.rows > crop.height ? "middle band taken" : "frames centred between black bands");
        sizeNoted = true;
    }
    const cv::Mat fitted = fitFrame(frame, crop.size());
    if (format.encoding == MMAL_ENCODING_I420) {
        // I420 is built from a full-size BGR image that is black outside the crop. The whole image
        // is converted, then copied into the buffer.
        cv::Mat whole = cv::Mat::zeros(height, width, CV_8UC3);
        fitted.copyTo(whole(crop));
        cv::Mat yuv;
        cv::cvtColor(whole, yuv, cv::COLOR_BGR2YUV_I420);
        std::memcpy(buffer->data, yuv.data, needed);
    } else {
        // For RGB and BGR the buffer itself is wrapped as the image, with rows of width*3 bytes,
        // so the conversion writes straight into it.
        cv::Mat whole(height, width, CV_8UC3, buffer->data, static_cast<size_t>(width) * 3);
        cv::Mat picture = whole(crop);
        if (format.encoding == MMAL_ENCODING_RGB24)
            cv::cvtColor(fitted, picture, cv::COLOR_BGR2RGB);
        else
            fitted.copyTo(picture);
        // Whatever lies outside the picture is black.
        if (crop.y > 0)
            whole.rowRange(0, crop.y).setTo(cv::Scalar::all(0));
        if (crop.y + crop.height < height)
            whole.rowRange(crop.y + crop.height, height).setTo(cv::Scalar::all(0));
        if (crop.x > 0)
            whole(cv::Rect(0, crop.y, crop.x, crop.height)).setTo(cv::Scalar::all(0));
        if (crop.x + crop.width < width)
            whole(cv::Rect(crop.x + crop.width, crop.y, width - crop.x - crop.width, crop.height))
                .setTo(cv::Scalar::all(0));
    }
    // length covers the whole aligned picture, the padding rows included.
    buffer->length = needed;
    buffer->offset = 0;
    return true;
}

void CameraComponent::run()
{
    struct Target {
        MMAL_PORT_T* port;
        MMAL_BUFFER_HEADER_T* buffer;
        MMAL_ES_FORMAT_T format;
        MMAL_VIDEO_FORMAT_T video;
    };
    // Fast pacing sends a frame as soon as an output has an empty buffer; otherwise frames follow
    // the playback's schedule at the configured rate.
    const bool fast = playback->settings().pacing == Pacing::fast;
    std::unique_lock<std::mutex> guard(lock);
    while (!stopping) {
        // Sleeps until notified when nothing streams or the recording has ended. Capture changes
        // and stopThreads notify it.
        if (!anyStreamingLocked() || playback->ended()) {
            changed.wait(guard);
            continue;
        }
        const double rate = configuredRateLocked();
        if (fast) {
            if (!anyEmptyLocked()) {
                changed.wait(guard);
                continue;
            }
        } else {
            const auto due = playback->nextDue(rate);
            // Woken before the frame is due by a stop or a change of the outputs: look again.
            if (changed.wait_until(guard, due, [&] { return stopping || !anyStreamingLocked(); }))
                continue;
        }
        // Buffers are taken under the lock, together with a copy of each port's format, so the
        // fill outside the lock reads no port state.
        std::vector<Target> targets;
        for (unsigned int output : {previewOutput, videoOutput}) {
            if (!streamingLocked(output))
                continue;
            MMAL_PORT_T* port = outputPort(output);
            if (auto* buffer = takeEmptyLocked(port))
                targets.push_back({port, buffer, *port->format, port->format->es->video});
        }
        // No streaming output has a free buffer: the playback is told to drop a frame at this
        // rate, with the lock released during the call.
        if (targets.empty()) {
            guard.unlock();
            playback->drop(rate);
            guard.lock();
            continue;
        }
        // Unlocked while the frame is read and converted, so acceptParameter and the port
        // callbacks are not held up.
        guard.unlock();
        cv::Mat frame;
        int64_t pts = 0;
        const bool taken = playback->take(rate, frame, pts);
        std::vector<bool> filled(targets.size(), false);
        if (taken) {
            for (size_t i = 0; i < targets.size(); ++i) {
                Target& target = targets[i];
                // The copied format's es pointer still points into the live port. It is cleared so
                // fillPicture cannot reach it and uses the copied video record instead.
                target.format.es = nullptr;
                filled[i] = fillPicture(frame, target.format, target.video, target.buffer);
                target.buffer->pts = pts;
                target.buffer->dts = pts;
                target.buffer->flags = MMAL_BUFFER_HEADER_FLAG_FRAME_END;
                // A picture that cannot be filled still goes out, timestamped, with length 0.
                if (!filled[i])
                    target.buffer->length = 0;
            }
        }
        guard.lock();
        // When no frame could be taken, the buffers go back unused to their ports.
        if (!taken) {
            for (auto& target : targets)
                giveBackLocked(target.port, target.buffer);
            continue;
        }
        for (auto& target : targets)
            deliverLocked(target.port, target.buffer);
        // Counted once per frame, however many outputs received it.
        ++StandInRecorder::instance().framesDelivered;
        reportSettingsLocked(rate);
    }
}

}
