#pragma once

#include <string>

#include "camera/CameraParameters.h"
#include "platform/Mmal.h"

// The state of the whole camera pipeline: one record per process, shared by
// every component and callback (CameraControl::state).
struct CAMERA_STATE_S {
    int width = 0;                   // capture size of the camera's video and preview outputs
    int height = 0;
    int encoderWidth = 0;            // picture size of the encoder input
    int encoderHeight = 0;
    MMAL_FOURCC_T encoding = MMAL_ENCODING_UNKNOWN;
    int bitrate = 0;                 // bit/s
    int framerate = 0;               // 0: variable
    int intraperiod = 0;             // -1: encoder default
    int quantisationParameter = 0;   // 0: rate control by the encoder
    int bInlineHeaders = 0;
    std::string filename;            // encoder output target: path, "-", tcp:// or udp:// address
    int verbose = 0;
    int immutableInput = 0;
    int profile = 0;
    int level = 0;
    int inlineMotionVectors = 0;

    CAMPARAM_PREVIEW_PARAMETERS previewParameters;
    CAMPARAM_PARAMETERS cameraParameters;

    MMAL_COMPONENT_T* cameraComponent = nullptr;
    MMAL_COMPONENT_T* encoderComponent = nullptr;
    MMAL_CONNECTION_T* encoderConnection = nullptr;

    MMAL_POOL_T* videoPool = nullptr;        // buffers of the camera's video port
    MMAL_POOL_T* encoderPool = nullptr;      // encoder output buffers
    MMAL_POOL_T* encoderInputPool = nullptr; // encoder input buffers, fed by the frame callback

    int rawOutputFmt = 0;            // 1 or 3: I420 (3: luma only), 2: RGB
    int cameraNum = 0;
    int settings = 0;                // ask the camera for exposure and gain reports
    int sensorMode = 0;
    int intraRefreshType = 0;        // -1: encoder default
    int netListen = 0;               // tcp:// outputs wait for a client
};
