#pragma once

// Drives the camera-stack stand-in the way the camera control does: creates the
// camera with its settings, configures the outputs, creates the video pool,
// enables the video port with a frame callback that hands every buffer back, and
// tears it all down again.

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/Mmal.h"
#include "platform/MmalStandIn.h"
#include "platform/Vcos.h"

namespace camerarig {

struct Frame {
    int index = -1;         // frame index read from the picture (-1 for an empty buffer)
    uint32_t length = 0;
    uint32_t allocSize = 0;
    int64_t pts = 0;
    cv::Mat picture;        // the whole buffer as BGR rows (stride × aligned height), when kept
};

// Everything the frame callback needs, reached through the port's user data.
struct Receiver {
    MMAL_POOL_T* pool = nullptr;
    MMAL_FOURCC_T encoding = MMAL_ENCODING_RGB24;
    int width = 0;  // picture buffer width (stride / 3)
    int height = 0; // picture buffer height
    bool keepPictures = false;
    std::chrono::milliseconds delay{0};

    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Frame> frames;
    // Counts the times the frame callback tried to return a buffer to the port but found none free
    // or was refused.
    int resendFailures = 0;
};

struct Event {
    uint32_t cmd = 0;
    std::vector<uint8_t> data;
};

// Control-port events of every camera, in arrival order.
struct EventLog {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Event> events;
};

// One log for the whole process, created on first use; the control callback of every CameraRig
// appends to it.
inline EventLog& eventLog()
{
    static EventLog log;
    return log;
}

inline void controlCallback(MMAL_PORT_T*, MMAL_BUFFER_HEADER_T* buffer)
{
    auto& log = eventLog();
    {
        std::lock_guard<std::mutex> guard(log.lock);
        // The payload is copied while the buffer is still held, since it is released right below.
        log.events.push_back({buffer->cmd, std::vector<uint8_t>(buffer->data, buffer->data + buffer->length)});
    }
    log.arrived.notify_all();
    mmal_buffer_header_release(buffer);
}

inline void frameCallback(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer)
{
    // start stored the Receiver pointer in userdata before enabling the port.
    auto* receiver = reinterpret_cast<Receiver*>(port->userdata);
    Frame frame;
    frame.length = buffer->length;
    frame.allocSize = buffer->alloc_size;
    frame.pts = buffer->pts;
    // An empty buffer, such as one too small for the picture, yields a Frame with index -1 and no
    // picture.
    if (buffer->length > 0) {
        mmal_buffer_header_mem_lock(buffer);
        if (receiver->encoding == MMAL_ENCODING_I420) {
            // I420 stores a full-size luma plane followed by two quarter-size chroma planes, so 48
            // picture rows become 72 rows of bytes before cvtColor turns them into BGR.
            const cv::Mat yuv(receiver->height * 3 / 2, receiver->width, CV_8UC1, buffer->data);
            cv::cvtColor(yuv, frame.picture, cv::COLOR_YUV2BGR_I420);
        } else {
            const cv::Mat wrapped(receiver->height, receiver->width, CV_8UC3, buffer->data);
            if (receiver->encoding == MMAL_ENCODING_RGB24)
                cv::cvtColor(wrapped, frame.picture, cv::COLOR_RGB2BGR);
            else
                frame.picture = wrapped.clone();
        }
        mmal_buffer_header_mem_unlock(buffer);
        // The index comes from the blue value of the top-left pixel after conversion, so every
        // encoding yields it the same way.
        frame.index = frame.picture.at<cv::Vec3b>(0, 0)[0];
        if (!receiver->keepPictures)
            frame.picture.release();
    }
    {
        std::lock_guard<std::mutex> guard(receiver->lock);
        receiver->frames.push_back(std::move(frame));
    }
    receiver->arrived.notify_all();
    // The delay models a slow consumer: the buffer stays held for this long, so it cannot be
    // reused meanwhile.
    if (receiver->delay.count() > 0)
        std::this_thread::sleep_for(receiver->delay);
    // Releasing the header returns it to the pool's queue, so with a single buffer the same header
    // is taken again just below.
    mmal_buffer_header_release(buffer);
    // Once the port is disabled no buffer is sent back, so a callback running during stop leaves
    // nothing in flight.
    if (port->is_enabled) {
        MMAL_BUFFER_HEADER_T* fresh = mmal_queue_get(receiver->pool->queue);
        if (!fresh || mmal_port_send_buffer(port, fresh) != MMAL_SUCCESS) {
            std::lock_guard<std::mutex> guard(receiver->lock);
            ++receiver->resendFailures;
        }
    }
}

struct Options {
    cv::Size size{96, 36};
    MMAL_FOURCC_T encoding = MMAL_ENCODING_RGB24;
    int frameRate = 30;
    unsigned int buffers = 3;
    uint32_t bufferSize = 0; // 0: the port's buffer size
    std::chrono::milliseconds delay{0};
    bool keepPictures = false;
    bool settingsEvents = false;
};

class CameraRig {
public:
    ~CameraRig() { stop(); }

    // Creates and configures the camera; the first failing status, else MMAL_SUCCESS.
    MMAL_STATUS_T create(const Options& options)
    {
        // Each step returns its failing status at once; whatever was set up so far is left for
        // stop to undo.
        MMAL_STATUS_T status = mmal_component_create(MMAL_COMPONENT_DEFAULT_CAMERA, &camera);
        if (status != MMAL_SUCCESS)
            return status;
        // Stereoscopic mode is set on all three outputs before anything else is configured.
        for (unsigned int i = 0; i < 3; ++i) {
            MMAL_PARAMETER_STEREOSCOPIC_MODE_T stereo = {
                {MMAL_PARAMETER_STEREOSCOPIC_MODE, sizeof(stereo)}, MMAL_STEREOSCOPIC_MODE_SIDE_BY_SIDE, 0, 0};
            if ((status = mmal_port_parameter_set(camera->output[i], &stereo.hdr)) != MMAL_SUCCESS)
                return status;
        }
        if ((status = mmal_port_parameter_set_uint32(camera->control, MMAL_PARAMETER_CAMERA_NUM, 0)) != MMAL_SUCCESS)
            return status;
        if ((status = mmal_port_parameter_set_uint32(camera->control, MMAL_PARAMETER_CAMERA_CUSTOM_SENSOR_CONFIG, 2)) !=
            MMAL_SUCCESS)
            return status;
        if (options.settingsEvents) {
            // Asks the camera to report its settings on the control port whenever they change.
            MMAL_PARAMETER_CHANGE_EVENT_REQUEST_T request = {
                {MMAL_PARAMETER_CHANGE_EVENT_REQUEST, sizeof(request)}, MMAL_PARAMETER_CAMERA_SETTINGS, 1};
            if ((status = mmal_port_parameter_set(camera->control, &request.hdr)) != MMAL_SUCCESS)
                return status;
        }
        // The control port is enabled after the change request and before the camera configuration
        // is sent.
        if ((status = mmal_port_enable(camera->control, controlCallback)) != MMAL_SUCCESS)
            return status;
        MMAL_PARAMETER_CAMERA_CONFIG_T config = {{MMAL_PARAMETER_CAMERA_CONFIG, sizeof(config)},
            static_cast<uint32_t>(options.size.width), static_cast<uint32_t>(options.size.height), 0, 0,
            static_cast<uint32_t>(options.size.width), static_cast<uint32_t>(options.size.height), 3, 0, 0,
            MMAL_PARAM_TIMESTAMP_MODE_RAW_STC};
        mmal_port_parameter_set(camera->control, &config.hdr);
        // Outputs 0 and 1 get aligned buffer sizes with a crop of the requested size. Only output
        // 1, the video port, takes the requested encoding and frame rate; output 0 stays RGB24
        // with rate 0.
        for (unsigned int i = 0; i < 2; ++i) {
            MMAL_ES_FORMAT_T* format = camera->output[i]->format;
            format->encoding = i == 1 ? options.encoding : MMAL_ENCODING_RGB24;
            format->encoding_variant = 0;
            // Example: a 96 × 36 picture gets a 96 × 48 buffer, while 32 × 16 stays 32 × 16.
            format->es->video.width = VCOS_ALIGN_UP(options.size.width, 32);
            format->es->video.height = VCOS_ALIGN_UP(options.size.height, 16);
            format->es->video.crop = {0, 0, options.size.width, options.size.height};
            format->es->video.frame_rate = {i == 1 ? options.frameRate : 0, 1};
            if ((status = mmal_port_format_commit(camera->output[i])) != MMAL_SUCCESS)
                return status;
        }
        video = camera->output[1];
        // The still port, output 2, gets an opaque format with an I420 variant and the same
        // aligned size.
        MMAL_ES_FORMAT_T* still = camera->output[2]->format;
        still->encoding = MMAL_ENCODING_OPAQUE;
        still->encoding_variant = MMAL_ENCODING_I420;
        still->es->video.width = VCOS_ALIGN_UP(options.size.width, 32);
        still->es->video.height = VCOS_ALIGN_UP(options.size.height, 16);
        if ((status = mmal_port_format_commit(camera->output[2])) != MMAL_SUCCESS)
            return status;
        video->buffer_num = options.buffers;
        // A bufferSize of 0 takes the size the port computed at format commit; a smaller override
        // produces empty frames.
        receiver.pool = mmal_port_pool_create(
            video, video->buffer_num, options.bufferSize ? options.bufferSize : video->buffer_size);
        if (!receiver.pool)
            return MMAL_ENOMEM;
        receiver.encoding = options.encoding;
        // The receiver uses the aligned size from the committed format, not the requested size, so
        // kept pictures include the padding rows.
        receiver.width = static_cast<int>(video->format->es->video.width);
        receiver.height = static_cast<int>(video->format->es->video.height);
        receiver.delay = options.delay;
        receiver.keepPictures = options.keepPictures;
        // The camera is enabled last, and its status becomes the result of create.
        return mmal_component_enable(camera);
    }

    // Starts the flow of frames into the frame callback.
    MMAL_STATUS_T start()
    {
        // userdata is set before enabling so that the very first callback finds the receiver.
        video->userdata = reinterpret_cast<MMAL_PORT_USERDATA_T*>(&receiver);
        MMAL_STATUS_T status = mmal_port_enable(video, frameCallback);
        if (status != MMAL_SUCCESS)
            return status;
        // Every buffer now in the pool is sent to the port. If the queue runs dry before count
        // buffers, start returns MMAL_ENOSPC.
        const unsigned int count = mmal_queue_length(receiver.pool->queue);
        for (unsigned int i = 0; i < count; ++i) {
            MMAL_BUFFER_HEADER_T* buffer = mmal_queue_get(receiver.pool->queue);
            if (!buffer || (status = mmal_port_send_buffer(video, buffer)) != MMAL_SUCCESS)
                return buffer ? status : MMAL_ENOSPC;
        }
        // Capture is switched on only after the port holds its buffers.
        return mmal_port_parameter_set_boolean(video, MMAL_PARAMETER_CAPTURE, 1);
    }

    // Waits until `count` frames have arrived in all; false on time-out.
    bool waitFrames(size_t count, std::chrono::seconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> guard(receiver.lock);
        // Counts every frame received since create, empty ones included.
        return receiver.arrived.wait_for(guard, timeout, [&] { return receiver.frames.size() >= count; });
    }

    std::vector<Frame> frames()
    {
        std::lock_guard<std::mutex> guard(receiver.lock);
        // Returns a copy taken under the lock, so the caller can read it while frames are still
        // arriving.
        return receiver.frames;
    }

    // Tears down in the camera control's order: video port, pool, component.
    void stop()
    {
        // Returns at once if already stopped or never created, so the destructor may safely call
        // it again.
        if (!camera)
            return;
        // The port is disabled before the pool is destroyed, because the frame callback draws
        // buffers from that pool while the port is enabled.
        if (video && video->is_enabled)
            mmal_port_disable(video);
        if (receiver.pool) {
            mmal_port_pool_destroy(video, receiver.pool);
            receiver.pool = nullptr;
        }
        // The component is destroyed last, and the pointers are cleared so that a second call
        // returns early.
        mmal_component_destroy(camera);
        camera = nullptr;
        video = nullptr;
    }

    MMAL_COMPONENT_T* camera = nullptr;
    MMAL_PORT_T* video = nullptr;
    Receiver receiver;
};

}
