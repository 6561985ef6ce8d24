#include "camera/CameraControl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Vcos.h"
#include "util/Debug.h"

CAMERA_STATE_S CameraControl::state;
MMAL_STATUS_T CameraControl::status = MMAL_SUCCESS;
// Collects one line per failed creation step, each added by errorLoggingStatus.
std::string CameraControl::errorMsgs;
CAMERA_CALLBACK_DATA_S CameraControl::callbackData;
MMAL_PORT_T* CameraControl::camera_preview_port = nullptr;
MMAL_PORT_T* CameraControl::camera_video_port = nullptr;
MMAL_PORT_T* CameraControl::camera_still_port = nullptr;
MMAL_PORT_T* CameraControl::encoder_input_port = nullptr;
MMAL_PORT_T* CameraControl::encoder_output_port = nullptr;
std::mutex CameraControl::encoderLock;
std::mutex CameraControl::cameraLock;
// Whole second of the VCOS microsecond clock at which the annotation was last refreshed; 0 before
// the first encoder buffer.
std::atomic<uint64_t> CameraControl::lastAnnotationSecond{0};

namespace {

// The picture encoding of the camera's RGB outputs: the order the firmware delivers.
MMAL_FOURCC_T rgbEncoding(MMAL_COMPONENT_T* camera)
{
    return mmal_util_rgb_order_fixed(camera->output[2]) ? MMAL_ENCODING_RGB24 : MMAL_ENCODING_BGR24;
}

void setPicture(MMAL_ES_FORMAT_T* format, const CAMERA_STATE_S* state, MMAL_RATIONAL_T frameRate)
{
    // Buffer sizes are padded to multiples of 32 wide and 16 high while the crop keeps the real
    // picture: 1920 x 1080 becomes a 1920 x 1088 buffer cropped to 1920 x 1080.
    format->es->video.width = VCOS_ALIGN_UP(static_cast<uint32_t>(state->width), 32);
    format->es->video.height = VCOS_ALIGN_UP(static_cast<uint32_t>(state->height), 16);
    format->es->video.crop = {0, 0, state->width, state->height};
    format->es->video.frame_rate = frameRate;
}

// The frame-rate range a long shutter needs; nothing to set for short ones.
void setLongShutterRange(MMAL_PORT_T* port, int shutterSpeed, int32_t lowestOfMiddleRange)
{
    MMAL_PARAMETER_FPS_RANGE_T range = {{MMAL_PARAMETER_FPS_RANGE, sizeof(MMAL_PARAMETER_FPS_RANGE_T)},
        {0, 1000}, {0, 1000}};
    // Shutter speed is in microseconds, as in the frame-rate check of create_camera_component:
    // above 6 s the range is 50/1000 to 166/1000 fps, above 1 s it runs from
    // lowestOfMiddleRange/1000 to 999/1000 fps, and at 1 s or less the port keeps its own range.
    if (shutterSpeed > 6000000) {
        range.fps_low = {50, 1000};
        range.fps_high = {166, 1000};
    } else if (shutterSpeed > 1000000) {
        range.fps_low = {lowestOfMiddleRange, 1000};
        range.fps_high = {999, 1000};
    } else {
        return;
    }
    mmal_port_parameter_set(port, &range.hdr);
}

[[noreturn]] void badNetworkName(int exitStatus, const char* format, const char* name)
{
    std::fprintf(stderr, format, name);
    std::exit(exitStatus);
}

// A connected (or accepted) stream or datagram socket for tcp:// and udp:// names; -1 when none.
int openNetworkOutput(CAMERA_STATE_S* state, const char* filename)
{
    const bool tcp = std::strncmp(filename, "tcp://", 6) == 0;
    const char* address = filename + 6;
    const char* colon = std::strchr(address, ':');
    // A malformed name ends the process through badNetworkName instead of returning -1, each check
    // with its own exit status (132 to 134, and 131 for listening in UDP mode).
    if (!colon)
        badNetworkName(132, "%s is not a valid IPv4:port, use something like tcp://1.2.3.4:1234 or udp://1.2.3.4:1234\n",
            address);
    char* end = nullptr;
    errno = 0;
    const unsigned long port = std::strtoul(colon + 1, &end, 10);
    if (errno != 0 || end == colon + 1 || *end != '\0' || port > 65535)
        badNetworkName(133,
            "Port parse failed. %s is not a valid network file name, use something like tcp://1.2.3.4:1234 or "
            "udp://1.2.3.4:1234\n",
            address);
    const std::string host(address, colon);
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(static_cast<uint16_t>(port));
    // inet_aton parses only a numeric IPv4 address; host names are not resolved.
    if (inet_aton(host.c_str(), &socketAddress.sin_addr) == 0)
        badNetworkName(134, "inet_aton failed. %s is not a valid IPv4 address\n", host.c_str());
    if (!tcp && state->netListen) {
        std::fprintf(stderr, "No support for listening in UDP mode\n");
        std::exit(131);
    }
    const unsigned short portNumber = static_cast<unsigned short>(port);

    // Listen mode serves exactly one client: the listening socket is closed once a connection is
    // accepted or on any error, and only the accepted socket is returned.
    if (tcp && state->netListen) {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        if (listener < 0) {
            std::fprintf(stderr, "Error creating socket: %s\n", std::strerror(errno));
            return -1;
        }
        const int reuse = 1;
        // SO_REUSEADDR lets the port be bound again right after an earlier listener on it was
        // closed.
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
        if (bind(listener, reinterpret_cast<sockaddr*>(&socketAddress), sizeof(socketAddress)) < 0) {
            std::fprintf(stderr, "Error on binding socket: %s\n", std::strerror(errno));
            close(listener);
            return -1;
        }
        if (listen(listener, 0) < 0) {
            std::fprintf(stderr, "Error trying to listen on a socket: %s\n", std::strerror(errno));
            close(listener);
            return -1;
        }
        std::fprintf(stderr, "Waiting for a TCP connection on %s:%hu...", host.c_str(), portNumber);
        sockaddr_in client{};
        socklen_t clientSize = sizeof(client);
        int accepted;
        // accept is retried when a signal interrupts the wait; any other error gives -1.
        do {
            accepted = accept(listener, reinterpret_cast<sockaddr*>(&client), &clientSize);
        } while (accepted < 0 && errno == EINTR);
        if (accepted < 0) {
            std::fprintf(stderr, "Error on accept: %s\n", std::strerror(errno));
            close(listener);
            return -1;
        }
        std::fprintf(stderr, "Client connected from %s:%hu\n", inet_ntoa(client.sin_addr), ntohs(client.sin_port));
        close(listener);
        return accepted;
    }

    // Without listen mode a datagram socket is connected too, which fixes its peer so that plain
    // writes through the stream made by fdopen reach that address.
    const int socketFd = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (socketFd < 0) {
        std::fprintf(stderr, "Error creating socket: %s\n", std::strerror(errno));
        return -1;
    }
    std::fprintf(stderr, "Connecting to %s:%hu...", host.c_str(), portNumber);
    int connected;
    do {
        connected = connect(socketFd, reinterpret_cast<sockaddr*>(&socketAddress), sizeof(socketAddress));
    } while (connected < 0 && errno == EINTR);
    if (connected < 0) {
        std::fprintf(stderr, "error: %s\n", std::strerror(errno));
        close(socketFd);
        return -1;
    }
    std::fprintf(stderr, "connected, sending video...\n");
    return socketFd;
}

}

CameraControl::CameraControl()
{
    // Defaults are loaded only when neither a camera nor an encoder component exists, so a new
    // instance does not overwrite the settings of a running pipeline.
    if (!state.cameraComponent && !state.encoderComponent)
        default_status(&state);
}

CameraControl::~CameraControl()
{
    // Destroying any instance tears down the shared pipeline, camera first and encoder second,
    // whatever other instances still exist.
    destroy_camera_component(&state);
    destroy_encoder_component(&state);
    // The preview companion goes too, so that nothing of the pipeline outlives the object.
    camparam_preview_destroy(&state.previewParameters);
    cDebug << "camera destroy" << std::endl;
}

bool CameraControl::setSportMode(bool on)
{
    // Only the stored parameter changes; it reaches the camera when create_camera_component
    // applies all parameters after enabling it. Always true.
    state.cameraParameters.exposureMode = on ? MMAL_PARAM_EXPOSUREMODE_SPORTS : MMAL_PARAM_EXPOSUREMODE_AUTO;
    return true;
}

bool CameraControl::setFlickerMode(bool on)
{
    // Stored only, like sport mode, and applied at the next camera creation; always true.
    state.cameraParameters.flickerAvoidMode = on ? MMAL_PARAM_FLICKERAVOID_AUTO : MMAL_PARAM_FLICKERAVOID_OFF;
    return true;
}

void CameraControl::default_status(CAMERA_STATE_S* target)
{
    // Null is ignored; the whole state is reset to CAMERA_STATE_S's defaults first, so fields not
    // named below, component and pool pointers included, start from those.
    if (!target)
        return;
    *target = CAMERA_STATE_S{};
    target->width = 1920;
    target->height = 1080;
    target->encoderWidth = 1920;
    target->encoderHeight = 1080;
    target->encoding = MMAL_ENCODING_H264;
    target->bitrate = 2000000;
    target->framerate = 30;
    target->intraperiod = -1;
    target->quantisationParameter = 0;
    target->bInlineHeaders = 0;
    target->verbose = 0;
    target->immutableInput = 1;
    target->profile = MMAL_VIDEO_PROFILE_H264_HIGH;
    target->level = MMAL_VIDEO_LEVEL_H264_4;
    target->rawOutputFmt = 0;
    target->cameraNum = 0;
    target->settings = 0;
    target->sensorMode = 0;
    target->intraRefreshType = -1;
    target->netListen = 0;
    // Preview and camera parameters take the library defaults last, replacing what the reset left
    // in them.
    camparam_preview_set_defaults(&target->previewParameters);
    camparam_set_defaults(&target->cameraParameters);
}

bool CameraControl::createCamera()
{
    // On failure create_camera_component has already torn down both components through
    // errorLoggingStatus and added its line to errorMsgs.
    status = create_camera_component(&state);
    if (status != MMAL_SUCCESS) {
        cDebug << " Failed to create camera component" << std::endl;
        return false;
    }
    // A companion left by an earlier camera is released first, so resets do not pile components up.
    camparam_preview_destroy(&state.previewParameters);
    status = camparam_preview_create(&state.previewParameters);
    if (status != MMAL_SUCCESS) {
        vcos_log_error("%s: Failed to create preview component", VCOS_FUNCTION);
        errorLoggingStatus(&state, "Failed to create preview component");
        return false;
    }
    // Output 0 is preview, 1 video and 2 still; these pointers are set only on success, and
    // destroy_camera_component clears them again for the shared state.
    camera_preview_port = state.cameraComponent->output[0];
    camera_video_port = state.cameraComponent->output[1];
    camera_still_port = state.cameraComponent->output[2];
    return true;
}

MMAL_STATUS_T CameraControl::create_camera_component(CAMERA_STATE_S* target)
{
    MMAL_COMPONENT_T* camera = nullptr;
    MMAL_STATUS_T result = mmal_component_create(MMAL_COMPONENT_DEFAULT_CAMERA, &camera);
    if (result != MMAL_SUCCESS) {
        cDebug << "Failed to create camera component" << std::endl;
        errorLoggingStatus(target, "Failed to create camera component");
        return result;
    }
    // Kept at once, so that a failure below tears it down with everything it owns.
    {
        std::lock_guard<std::mutex> guard(cameraLock);
        // cameraLock is taken because the encoder callback reads cameraComponent under it while
        // annotating.
        target->cameraComponent = camera;
    }

    // Three outputs are required because preview, video and still are addressed as output[0] to
    // output[2] below.
    if (camera->output_num < 3) {
        vcos_log_error("Camera doesn't have output ports");
        errorLoggingStatus(target, "Camera doesn't have output ports");
        return MMAL_ENOSYS;
    }
    // Stereo mode is set on all three outputs; any nonzero return counts, and the step then fails
    // as a whole with MMAL_EINVAL.
    int stereoFailures = 0;
    for (unsigned int i = 0; i < 3; ++i)
        stereoFailures += camparam_set_stereo_mode(camera->output[i], &target->cameraParameters.stereoMode);
    if (stereoFailures) {
        result = MMAL_EINVAL;
        vcos_log_error("Could not set stereo mode : error %d", result);
        errorLoggingStatus(target, "Could not set stereo mode");
        return result;
    }

    result = mmal_port_parameter_set_uint32(camera->control, MMAL_PARAMETER_CAMERA_NUM,
        static_cast<uint32_t>(target->cameraNum));
    if (result != MMAL_SUCCESS) {
        vcos_log_error("Could not select camera : error %d", result);
        errorLoggingStatus(target, "Could not select camera ");
        return result;
    }

    result = mmal_port_parameter_set_uint32(camera->control, MMAL_PARAMETER_CAMERA_CUSTOM_SENSOR_CONFIG,
        static_cast<uint32_t>(target->sensorMode));
    if (result != MMAL_SUCCESS) {
        vcos_log_error("Could not set sensor mode : error %d", result);
        errorLoggingStatus(target, "Could not set sensor mode");
        return result;
    }

    // Settings-change events are requested only when settings is nonzero; camera_control_callback
    // then logs exposure, gains and white balance for each event.
    if (target->settings) {
        MMAL_PARAMETER_CHANGE_EVENT_REQUEST_T request = {{MMAL_PARAMETER_CHANGE_EVENT_REQUEST,
            sizeof(MMAL_PARAMETER_CHANGE_EVENT_REQUEST_T)}, MMAL_PARAMETER_CAMERA_SETTINGS, 1};
        result = mmal_port_parameter_set(camera->control, &request.hdr);
        if (result != MMAL_SUCCESS) {
            vcos_log_error("No camera settings events");
            errorLoggingStatus(target, "No camera settings events");
            return result;
        }
    }

    result = mmal_port_enable(camera->control, camera_control_callback);
    if (result != MMAL_SUCCESS) {
        vcos_log_error("Unable to enable control port : error %d", result);
        errorLoggingStatus(target, "Unable to enable control port ");
        return result;
    }

    // Still and preview-video maxima follow the requested size, and the preview-video frame count
    // grows by one per 10 fps above 30: 30 fps or less gives 3, 45 fps gives 3 + 1 = 4 by integer
    // division, 60 fps gives 3 + 3 = 6.
    MMAL_PARAMETER_CAMERA_CONFIG_T config = {{MMAL_PARAMETER_CAMERA_CONFIG, sizeof(MMAL_PARAMETER_CAMERA_CONFIG_T)},
        static_cast<uint32_t>(target->width), static_cast<uint32_t>(target->height), 0, 0,
        static_cast<uint32_t>(target->width), static_cast<uint32_t>(target->height),
        static_cast<uint32_t>(3 + std::max(0, (target->framerate - 30) / 10)), 0, 0,
        MMAL_PARAM_TIMESTAMP_MODE_RAW_STC};
    mmal_port_parameter_set(camera->control, &config.hdr);

    MMAL_PORT_T* preview = camera->output[0];
    MMAL_PORT_T* video = camera->output[1];
    MMAL_PORT_T* still = camera->output[2];
    const int shutterSpeed = target->cameraParameters.shutterSpeed;

    MMAL_ES_FORMAT_T* format = preview->format;
    // Raw formats 1 and 3 give I420 on the preview port and 2 gives the camera's RGB order; any
    // other value, including the 0 set by default_status, fails creation with MMAL_EINVAL.
    if (target->rawOutputFmt == 1 || target->rawOutputFmt == 3) {
        format->encoding = MMAL_ENCODING_I420;
        format->encoding_variant = MMAL_ENCODING_I420;
    } else if (target->rawOutputFmt == 2) {
        format->encoding = rgbEncoding(camera);
        format->encoding_variant = 0;
    } else {
        result = MMAL_EINVAL;
        vcos_log_error("unknown raw output format");
        errorLoggingStatus(target, "unknown raw output format");
        return result;
    }
    // For shutters between 1 s and 6 s the preview's range starts at 166/1000 fps, the video
    // port's below at 167/1000.
    setLongShutterRange(preview, shutterSpeed, 166);
    // A shutter longer than one frame time switches to a dynamic frame rate: shutterSpeed 50000
    // allows at most 1000000 / 50000 = 20 fps, so a framerate of 30 becomes 0, which the video
    // port then gets as {0, 1}; the change is written into target and stays in the state.
    if (shutterSpeed != 0 && target->framerate > 1000000 / shutterSpeed) {
        target->framerate = 0;
        cDebug << "Enable dynamic frame rate to fulfil shutter speed requirement" << std::endl;
    }
    // The preview is committed with frame rate {0, 1} whatever framerate holds.
    setPicture(format, target, {0, 1});
    result = mmal_port_format_commit(preview);
    if (result != MMAL_SUCCESS) {
        vcos_log_error("camera viewfinder format couldn't be set");
        errorLoggingStatus(target, "camera viewfinder format couldn't be set ");
        return result;
    }

    format = video->format;
    format->encoding = rgbEncoding(camera);
    format->encoding_variant = 0;
    setLongShutterRange(video, shutterSpeed, 167);
    setPicture(format, target, {target->framerate, 1});
    result = mmal_port_format_commit(video);
    if (result != MMAL_SUCCESS) {
        vcos_log_error("camera video format couldn't be set");
        errorLoggingStatus(target, "camera video format couldn't be set ");
        return result;
    }
    // At least three buffers are used and the video pool is sized from the committed port; a pool
    // that cannot be created is only logged and creation continues.
    video->buffer_num = std::max(video->buffer_num, 3u);
    target->videoPool = mmal_port_pool_create(video, video->buffer_num, video->buffer_size);
    if (!target->videoPool)
        vcos_log_error("Failed to create buffer header pool for encoder output port %s", video->name);

    format = still->format;
    // The still port carries opaque buffers with I420 as their variant.
    format->encoding = MMAL_ENCODING_OPAQUE;
    format->encoding_variant = MMAL_ENCODING_I420;
    setPicture(format, target, {0, 1});
    result = mmal_port_format_commit(still);
    if (result != MMAL_SUCCESS) {
        vcos_log_error("camera still format couldn't be set");
        errorLoggingStatus(target, "camera still format couldn't be set ");
        return result;
    }
    still->buffer_num = std::max(still->buffer_num, 3u);

    // All formats are committed before the component is enabled, and the stored camera parameters,
    // sport and flicker mode included, are applied only after that.
    result = mmal_component_enable(camera);
    if (result != MMAL_SUCCESS) {
        vcos_log_error("camera component couldn't be enabled");
        errorLoggingStatus(target, "camera component couldn't be set ");
        return result;
    }

    camparam_set_all_parameters(camera, &target->cameraParameters);
    cDebug << "Camera component done" << std::endl;
    return MMAL_SUCCESS;
}

bool CameraControl::errorLoggingStatus(CAMERA_STATE_S* target, const std::string& text)
{
    // Every failure report tears down both components of the given state, so a later attempt
    // starts from nothing, and appends the text as one line to errorMsgs; the return is always
    // true.
    destroy_camera_component(target);
    destroy_encoder_component(target);
    errorMsgs += text + "\n";
    return true;
}

std::FILE* CameraControl::open_filename(CAMERA_STATE_S* target, const char* filename)
{
    std::FILE* stream = nullptr;
    if (std::strncmp(filename, "tcp://", 6) == 0 || std::strncmp(filename, "udp://", 6) == 0) {
        const int socketFd = openNetworkOutput(target, filename);
        if (socketFd >= 0) {
            stream = fdopen(socketFd, "w");
            // If fdopen fails the socket is closed here, since no stream owns it yet.
            if (!stream)
                close(socketFd);
        }
    } else {
        stream = std::fopen(filename, "ab");
    }
    if (target->verbose) {
        if (stream)
            std::fprintf(stderr, "Opening output file \"%s\"\n", filename);
        else
            std::fprintf(stderr, "Failed to open new file \"%s\"\n", filename);
    }
    return stream;
}

void CameraControl::camera_control_callback(MMAL_PORT_T*, MMAL_BUFFER_HEADER_T* buffer)
{
    if (buffer->cmd == MMAL_EVENT_PARAMETER_CHANGED) {
        const auto* param = reinterpret_cast<const MMAL_EVENT_PARAMETER_CHANGED_T*>(buffer->data);
        // Only camera-settings changes are read, and only when the buffer holds the whole settings
        // structure; the data is copied into a local before its fields are used.
        if (buffer->length >= sizeof(MMAL_PARAMETER_CAMERA_SETTINGS_T)
            && param->hdr.id == MMAL_PARAMETER_CAMERA_SETTINGS) {
            MMAL_PARAMETER_CAMERA_SETTINGS_T settings;
            std::memcpy(&settings, buffer->data, sizeof(settings));
            vcos_log_error("Exposure now %u, analog gain %u/%u, digital gain %u/%u", settings.exposure,
                settings.analog_gain.num, settings.analog_gain.den, settings.digital_gain.num,
                settings.digital_gain.den);
            vcos_log_error("AWB R=%u/%u, B=%u/%u", settings.awb_red_gain.num, settings.awb_red_gain.den,
                settings.awb_blue_gain.num, settings.awb_blue_gain.den);
        }
    } else if (buffer->cmd == MMAL_EVENT_ERROR) {
        vcos_log_error("No data received from sensor. Check all connections, including the Sunny one on the camera board");
    } else {
        vcos_log_error("Received unexpected camera control callback event, 0x%08x", buffer->cmd);
    }
    // Every event buffer is released whatever its kind, so each one returns to the control port's
    // supply.
    mmal_buffer_header_release(buffer);
}

void CameraControl::encoder_buffer_callback(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer)
{
    // userdata is the CAMERA_CALLBACK_DATA_S set on the port; without it nothing is written or
    // annotated, but the buffer is still released and replaced.
    auto* data = reinterpret_cast<CAMERA_CALLBACK_DATA_S*>(port->userdata);
    if (data) {
        // After a short write the output has a gap: nothing more goes into it.
        if (buffer->length && data->fileHandle && data->abort.load() == 0) {
            mmal_buffer_header_mem_lock(buffer);
            // errno is cleared before fwrite and saved before the memory is unlocked, so the text
            // given to writeFailed belongs to this write; with errno still 0 the reason given is
            // short write.
            errno = 0;
            const size_t written = std::fwrite(buffer->data + buffer->offset, 1, buffer->length, data->fileHandle);
            const int error = errno;
            mmal_buffer_header_mem_unlock(buffer);
            if (written != buffer->length) {
                vcos_log_error("Failed to write buffer data (%d from %d)- aborting", static_cast<int>(written),
                    static_cast<int>(buffer->length));
                cDebug << "Failed to write buffer data" << std::endl;
                // exchange lets only the first failing write raise abort and call writeFailed,
                // however many failures follow.
                if (data->abort.exchange(1) == 0 && data->writeFailed)
                    data->writeFailed(error != 0 ? std::strerror(error) : "short write");
            }
        }
        const uint64_t second = vcos_getmicrosecs64() / 1000000;
        // exchange lets only the first buffer of each new second refresh the annotation: after a
        // buffer at second 99, the first at second 100 triggers it and the rest of second 100 skip
        // it.
        if (lastAnnotationSecond.exchange(second) != second && data->pstate) {
            // A camera being reset right now misses this second's annotation.
            std::unique_lock<std::mutex> camera(cameraLock, std::try_to_lock);
            // try_to_lock keeps the encoder thread from waiting on a camera reset; with the lock
            // held the component cannot be destroyed while being annotated, since
            // destroy_camera_component takes the same lock.
            if (camera.owns_lock() && data->pstate->cameraComponent) {
                const CAMPARAM_PARAMETERS& params = data->pstate->cameraParameters;
                camparam_set_annotate(data->pstate->cameraComponent, params.enableAnnotate, params.annotateString,
                    params.annotateTextSize, params.annotateTextColour, params.annotateBgColour);
            }
        }
    } else {
        vcos_log_error("Received a encoder buffer callback with no state");
    }
    mmal_buffer_header_release(buffer);
    // A fresh buffer from the shared state's encoder pool goes back to the port only while the
    // port is enabled; sent starts as MMAL_ENOSPC so an empty pool is reported like a failed send,
    // and a buffer the port refuses is released to its pool.
    if (port->is_enabled) {
        MMAL_BUFFER_HEADER_T* fresh = state.encoderPool ? mmal_queue_get(state.encoderPool->queue) : nullptr;
        MMAL_STATUS_T sent = MMAL_ENOSPC;
        if (fresh && (sent = mmal_port_send_buffer(port, fresh)) != MMAL_SUCCESS)
            mmal_buffer_header_release(fresh);
        if (sent != MMAL_SUCCESS)
            vcos_log_error("Unable to return a buffer to the encoder port");
    }
}

void CameraControl::destroy_camera_component(CAMERA_STATE_S* target)
{
    // cameraLock is held through the whole teardown, so the encoder callback's annotation never
    // uses a component being destroyed.
    std::lock_guard<std::mutex> guard(cameraLock);
    if (target->cameraComponent) {
        MMAL_COMPONENT_T* camera = target->cameraComponent;
        // The video port is disabled before its pool is destroyed, and the component goes last.
        MMAL_PORT_T* video = camera->output_num > 1 ? camera->output[1] : nullptr;
        if (video && video->is_enabled) {
            cDebug << "destroy camera video port" << std::endl;
            mmal_port_disable(video);
        }
        if (target->videoPool) {
            cDebug << "destroy camera video pool" << std::endl;
            mmal_port_pool_destroy(video, target->videoPool);
            target->videoPool = nullptr;
        }
        cDebug << "destroy camera component" << std::endl;
        mmal_component_destroy(camera);
        target->cameraComponent = nullptr;
    }
    // The static port pointers belong to the shared state only, so they are cleared just when that
    // state is the target.
    if (target == &state) {
        camera_preview_port = nullptr;
        camera_video_port = nullptr;
        camera_still_port = nullptr;
    }
}

void CameraControl::destroy_encoder_component(CAMERA_STATE_S* target)
{
    // Under encoderLock both ports are disabled first, then the connection and each port's pool
    // go, the component last; every pointer is nulled, so a second call does nothing.
    std::lock_guard<std::mutex> guard(encoderLock);
    if (!target->encoderComponent)
        return;
    MMAL_COMPONENT_T* encoder = target->encoderComponent;
    MMAL_PORT_T* output = encoder->output_num ? encoder->output[0] : nullptr;
    MMAL_PORT_T* input = encoder->input_num ? encoder->input[0] : nullptr;
    if (output && output->is_enabled) {
        cDebug << "destroy encoder port" << std::endl;
        mmal_port_disable(output);
    }
    if (input && input->is_enabled)
        mmal_port_disable(input);
    if (target->encoderConnection) {
        cDebug << "destroy encoder connection" << std::endl;
        mmal_connection_destroy(target->encoderConnection);
        target->encoderConnection = nullptr;
    }
    if (target->encoderPool) {
        cDebug << "destroy encoder pool" << std::endl;
        mmal_port_pool_destroy(output, target->encoderPool);
        target->encoderPool = nullptr;
    }
    if (target->encoderInputPool) {
        mmal_port_pool_destroy(input, target->encoderInputPool);
        target->encoderInputPool = nullptr;
    }
    mmal_component_destroy(encoder);
    target->encoderComponent = nullptr;
    if (target == &state) {
        encoder_input_port = nullptr;
        encoder_output_port = nullptr;
    }
}
