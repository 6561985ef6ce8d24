#pragma once

// The picture settings of the stereo camera and the routines that send them to
// the camera component, one camera-stack parameter per setting; the preview
// (or null-sink) companion component of the camera.
//
// Every set routine takes the camera component (or one of its ports) and the
// value, and returns 0 on success, 1 on failure (after the failure's text went
// to the stack's error log) and 1 without doing anything for a null camera.
// Rotation, flips and input crop return the raw stack status instead.

#include <cstdint>

#include "platform/Mmal.h"

struct CAMPARAM_COLOURFX {
    int enable = 0;
    int u = 128;
    int v = 128;
};

// Normalised sensor rectangle (0..1).
struct CAMPARAM_ROI {
    double x = 0;
    double y = 0;
    double w = 1;
    double h = 1;
};

struct CAMPARAM_IMAGEFX_PARAMETERS {
    uint32_t effect = 0;
    uint32_t numEffectParameters = 0;
    uint32_t effectParameter[16] = {};
};

struct CAMPARAM_STEREO {
    MMAL_STEREOSCOPIC_MODE_T mode = MMAL_STEREOSCOPIC_MODE_NONE;
    int decimate = 0;
    int swapEyes = 0;
};

struct CAMPARAM_PARAMETERS {
    int sharpness = 0;               // -100..100
    int contrast = 0;                // -100..100
    int brightness = 50;             // 0..100
    int saturation = 0;              // -100..100
    int ISO = 0;                     // 0: automatic
    int videoStabilisation = 0;
    int exposureCompensation = 0;
    // The modes hold the stack's enumeration values as plain ints: a value
    // given on the command line goes to the camera as it is.
    int exposureMode = MMAL_PARAM_EXPOSUREMODE_SPORTS;
    int exposureMeterMode = MMAL_PARAM_EXPOSUREMETERINGMODE_AVERAGE;
    int awbMode = MMAL_PARAM_AWBMODE_OFF;
    int imageEffect = MMAL_PARAM_IMAGEFX_NONE;
    CAMPARAM_IMAGEFX_PARAMETERS imageEffectsParameters; // kept, never sent
    CAMPARAM_COLOURFX colourEffects;
    int flickerAvoidMode = MMAL_PARAM_FLICKERAVOID_OFF;
    int rotation = 0;                // degrees
    int hflip = 0;
    int vflip = 0;
    CAMPARAM_ROI roi;
    int shutterSpeed = 0;            // microseconds, 0: automatic
    float awbGainsR = 1.5f;
    float awbGainsB = 1.2f;
    int drcLevel = MMAL_PARAMETER_DRC_STRENGTH_OFF;
    int statsPass = 0;
    uint32_t enableAnnotate = 0;     // annotation flags; 0 sends the annotation switched off
    char annotateString[256] = {};
    int annotateTextSize = 0;
    int annotateTextColour = -1;
    int annotateBgColour = -1;
    CAMPARAM_STEREO stereoMode;
    float analogGain = 0;
    float digitalGain = 0;
};

struct CAMPARAM_PREVIEW_PARAMETERS {
    int wantPreview = 1;             // 1: a render component, 0: a null sink
    int wantFullScreenPreview = 1;
    int opacity = 255;
    MMAL_RECT_T previewWindow = {0, 0, 1024, 768};
    MMAL_COMPONENT_T* previewComponent = nullptr;
};

void camparam_set_defaults(CAMPARAM_PARAMETERS* params);
void camparam_preview_set_defaults(CAMPARAM_PREVIEW_PARAMETERS* preview);

// Applies every setting; the number of failed settings (rotation, flips and
// crop add their raw status).
int camparam_set_all_parameters(MMAL_COMPONENT_T* camera, const CAMPARAM_PARAMETERS* params);

// 0 for success; otherwise the status text goes to the error log and 1 is returned.
int mmal_status_to_int(MMAL_STATUS_T status);
// The log text of a status ("" for success).
const char* mmal_status_text(MMAL_STATUS_T status);

int camparam_set_saturation(MMAL_COMPONENT_T* camera, int saturation);
int camparam_set_sharpness(MMAL_COMPONENT_T* camera, int sharpness);
int camparam_set_contrast(MMAL_COMPONENT_T* camera, int contrast);
int camparam_set_brightness(MMAL_COMPONENT_T* camera, int brightness);
int camparam_set_ISO(MMAL_COMPONENT_T* camera, int ISO);
int camparam_set_video_stabilisation(MMAL_COMPONENT_T* camera, int vstabilisation);
int camparam_set_exposure_compensation(MMAL_COMPONENT_T* camera, int exp_comp);
int camparam_set_exposure_mode(MMAL_COMPONENT_T* camera, int mode);
int camparam_set_flicker_avoid_mode(MMAL_COMPONENT_T* camera, int mode);
int camparam_set_metering_mode(MMAL_COMPONENT_T* camera, int mode);
int camparam_set_awb_mode(MMAL_COMPONENT_T* camera, int awb_mode);
// Nothing is sent (and 0 returned) while either gain is 0.
int camparam_set_awb_gains(MMAL_COMPONENT_T* camera, float r_gain, float b_gain);
int camparam_set_imageFX(MMAL_COMPONENT_T* camera, int imageFX);
int camparam_set_colourFX(MMAL_COMPONENT_T* camera, const CAMPARAM_COLOURFX* colourFX);
// Raw status of output 0.
int camparam_set_rotation(MMAL_COMPONENT_T* camera, int rotation);
// Raw status of output 2.
int camparam_set_flips(MMAL_COMPONENT_T* camera, int hflip, int vflip);
// Raw status.
int camparam_set_ROI(MMAL_COMPONENT_T* camera, CAMPARAM_ROI rect);
int camparam_set_shutter_speed(MMAL_COMPONENT_T* camera, int speed_ms);
int camparam_set_DRC(MMAL_COMPONENT_T* camera, int strength);
int camparam_set_stats_pass(MMAL_COMPONENT_T* camera, int stats_pass);
// Annotation flags 0 send the annotation switched off.
int camparam_set_annotate(MMAL_COMPONENT_T* camera, uint32_t settings, const char* string, int text_size,
    int text_colour, int bg_colour);
int camparam_set_stereo_mode(MMAL_PORT_T* port, const CAMPARAM_STEREO* stereo_mode);
int camparam_set_gains(MMAL_COMPONENT_T* camera, float analog, float digital);

// Creates the render component (or the null sink when no preview is wanted),
// sets its display region and enables it; stored in the record on success.
MMAL_STATUS_T camparam_preview_create(CAMPARAM_PREVIEW_PARAMETERS* preview);
void camparam_preview_destroy(CAMPARAM_PREVIEW_PARAMETERS* preview);
