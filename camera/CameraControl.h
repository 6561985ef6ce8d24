#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "camera/CameraCallbackData.h"
#include "camera/CameraState.h"
#include "platform/Mmal.h"

// Drives the stereo camera through the camera stack: one state record for the
// whole pipeline, creation and destruction of the camera component with its
// preview companion and of the H.264 encoder, the control-port and encoder
// callbacks, and the output the encoded stream is written to. The camera is
// one side-by-side stereo camera: both sensor images arrive in one frame.
//
// The state, the status and the port handles are class-wide: one pipeline per
// process. A recorded error tears all components down, so the pipeline stays
// down until the next createCamera().
class CameraControl {
public:
    CameraControl();
    virtual ~CameraControl();
    CameraControl(const CameraControl&) = delete;
    CameraControl& operator=(const CameraControl&) = delete;

    // Configures the state before the camera is created.
    virtual bool setCameraSetting() = 0;
    // Exposure mode sports when on, automatic when off.
    virtual bool setSportMode(bool on);
    // Flicker avoidance automatic when on, off when off.
    virtual bool setFlickerMode(bool on);
    // Creates the camera component and its preview companion and fills the
    // three camera port handles. False (status kept) on failure.
    virtual bool createCamera();
    // Clears the record and sets the defaults; a null record does nothing.
    virtual void default_status(CAMERA_STATE_S* state);
    virtual MMAL_STATUS_T create_camera_component(CAMERA_STATE_S* state);

    // Records a failure: destroys the camera and encoder components and
    // appends the text and a newline to errorMsgs. Returns true.
    static bool errorLoggingStatus(CAMERA_STATE_S* state, const std::string& text);
    // Opens the encoder's output target: a file (appended to), or a
    // tcp://address:port or udp://address:port stream. Null when nothing
    // could be opened. A malformed network name ends the process (131 to 134).
    static std::FILE* open_filename(CAMERA_STATE_S* state, const char* filename);
    static void camera_control_callback(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer);
    // Writes encoder output to the open output and hands the port a fresh buffer.
    static void encoder_buffer_callback(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer);
    // Video port, its pool, then the component; clears the camera port handles.
    static void destroy_camera_component(CAMERA_STATE_S* state);
    // Ports, connection, pools and component of the encoder.
    static void destroy_encoder_component(CAMERA_STATE_S* state);

    static CAMERA_STATE_S state;
    // The status of the last pipeline step (MMAL_SUCCESS: none failed).
    static MMAL_STATUS_T status;
    // Every recorded error text, each followed by a newline.
    static std::string errorMsgs;
    // The user data of the camera's and the encoder's ports.
    static CAMERA_CALLBACK_DATA_S callbackData;

    static MMAL_PORT_T* camera_preview_port; // camera output 0
    static MMAL_PORT_T* camera_video_port;   // camera output 1: the frames for analysis
    static MMAL_PORT_T* camera_still_port;   // camera output 2: configured, not used
    static MMAL_PORT_T* encoder_input_port;
    static MMAL_PORT_T* encoder_output_port;

    // Held while the encoder's handles are used by the frame callback or torn
    // down, so a recording can stop while frames flow.
    static std::mutex encoderLock;
    // Held while the camera component is set or destroyed; the encoder's
    // callback touches the camera only when it gets it at once.
    static std::mutex cameraLock;

private:
    static std::atomic<uint64_t> lastAnnotationSecond;
};
