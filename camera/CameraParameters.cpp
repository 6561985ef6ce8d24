/*
 * Sends picture settings to the camera component through the camera stack's parameter calls, and
 * creates and destroys the preview companion component. Small helpers in the anonymous namespace
 * turn percentages into hundredths, gains into 16.16 fixed point, and plain ints into mode
 * records. Most public setters pass through one of these helpers or make a single stack call, then
 * reduce the stack status to 0 or 1 with mmal_status_to_int, which also logs the failure text.
 * camparam_set_all_parameters adds up the setters' results. Preview creation runs setUpPreview and
 * then enables the component, destroying it again on any failure.
 */
#include "camera/CameraParameters.h"

#include <cstdio>
#include <cstring>

#include "platform/Vcos.h"

namespace {

// A percentage becomes the rational value/100; for example, 50 becomes 50/100.
MMAL_RATIONAL_T hundredths(int value)
{
    return {value, 100};
}

// A gain in 16.16 fixed point, as the camera takes it.
MMAL_RATIONAL_T fixedPointGain(float gain)
{
    // The product is truncated toward zero when cast; for example, 1.5 becomes 98304/65536 and 1.2
    // becomes 78643/65536.
    return {static_cast<int32_t>(gain * 65536), 65536};
}

// There is no null check here; each caller checks the camera before calling.
int sendRational(MMAL_COMPONENT_T* camera, uint32_t id, MMAL_RATIONAL_T value)
{
    return mmal_status_to_int(mmal_port_parameter_set_rational(camera->control, id, value));
}

// The accepted range is lowest..100 inclusive. A value outside it is logged with invalidText and
// never sent; for example, brightness -1 with lowest 0 returns 1. A null camera returns 1 without
// logging.
int sendChecked(MMAL_COMPONENT_T* camera, uint32_t id, int value, int lowest, const char* invalidText)
{
    if (!camera)
        return 1;
    if (value < lowest || value > 100) {
        vcos_log_error("%s", invalidText);
        return 1;
    }
    return sendRational(camera, id, hundredths(value));
}

// The record is taken by value, and the address of its header is passed; the header's size field
// tells the stack how many bytes follow.
template <typename Record>
int sendRecord(MMAL_COMPONENT_T* camera, Record record)
{
    if (!camera)
        return 1;
    return mmal_status_to_int(mmal_port_parameter_set(camera->control, &record.hdr));
}

// A mode record (header and one enumeration value) with the value as given:
// its bytes are the int's, whatever the enumeration names.
template <typename Record>
int sendMode(MMAL_COMPONENT_T* camera, uint32_t id, int value)
{
    // The record must be exactly a header followed by one int-sized value, so the copy below fills
    // that value and nothing else.
    static_assert(sizeof(Record) == sizeof(MMAL_PARAMETER_HEADER_T) + sizeof(int));
    Record record{};
    // The header's size is the size of the whole record, not of the header alone.
    record.hdr = {id, sizeof(Record)};
    // The int's bytes are copied rather than assigned to an enumeration member, so any int value,
    // in or out of the enumeration, goes through unchanged.
    std::memcpy(reinterpret_cast<unsigned char*>(&record) + sizeof(MMAL_PARAMETER_HEADER_T), &value, sizeof(int));
    return sendRecord(camera, record);
}

}

// The record is reset to the struct's member defaults; a null pointer is ignored.
void camparam_set_defaults(CAMPARAM_PARAMETERS* params)
{
    if (params)
        *params = CAMPARAM_PARAMETERS{};
}

void camparam_preview_set_defaults(CAMPARAM_PREVIEW_PARAMETERS* preview)
{
    if (preview)
        *preview = CAMPARAM_PREVIEW_PARAMETERS{};
}

// Unrecognised values fall through to the default text instead of returning null.
const char* mmal_status_text(MMAL_STATUS_T status)
{
    switch (status) {
    case MMAL_SUCCESS:
        return "";
    case MMAL_ENOMEM:
        return "Out of memory";
    case MMAL_ENOSPC:
        return "Out of resources (other than memory)";
    case MMAL_EINVAL:
        return "Argument is invalid";
    case MMAL_ENOSYS:
        return "Function not implemented";
    case MMAL_ENOENT:
        return "No such file or directory";
    case MMAL_ENXIO:
        return "No such device or address";
    case MMAL_EIO:
        return "I/O error";
    case MMAL_ESPIPE:
        return "Illegal seek";
    case MMAL_ECORRUPT:
        return "Data is corrupt \\attention FIXME: not POSIX";
    case MMAL_ENOTREADY:
        return "Component is not ready \\attention FIXME: not POSIX";
    case MMAL_ECONFIG:
        return "Component is not configured \\attention FIXME: not POSIX";
    case MMAL_EISCONN:
        return "Port is already connected ";
    case MMAL_ENOTCONN:
        return "Port is disconnected";
    case MMAL_EAGAIN:
        return "Resource temporarily unavailable. Try again later";
    case MMAL_EFAULT:
        return "Bad address";
    default:
        return "Unknown status error";
    }
}

// Success returns 0 without logging. Any other status is logged by its text and collapses to 1, so
// the caller cannot tell which error occurred.
int mmal_status_to_int(MMAL_STATUS_T status)
{
    if (status == MMAL_SUCCESS)
        return 0;
    vcos_log_error("%s", mmal_status_text(status));
    return 1;
}

// The settings are applied in this fixed order, and a failure does not stop the rest. params must
// not be null. With a null camera every one of the 22 setters returns 1, so the sum is 22.
// Rotation, flips and crop add their raw status instead of 0 or 1. Stereo mode is not applied
// here.
int camparam_set_all_parameters(MMAL_COMPONENT_T* camera, const CAMPARAM_PARAMETERS* params)
{
    int result = 0;
    result += camparam_set_saturation(camera, params->saturation);
    result += camparam_set_sharpness(camera, params->sharpness);
    result += camparam_set_contrast(camera, params->contrast);
    result += camparam_set_brightness(camera, params->brightness);
    result += camparam_set_ISO(camera, params->ISO);
    result += camparam_set_video_stabilisation(camera, params->videoStabilisation);
    result += camparam_set_exposure_compensation(camera, params->exposureCompensation);
    result += camparam_set_exposure_mode(camera, params->exposureMode);
    result += camparam_set_flicker_avoid_mode(camera, params->flickerAvoidMode);
    result += camparam_set_metering_mode(camera, params->exposureMeterMode);
    result += camparam_set_awb_mode(camera, params->awbMode);
    result += camparam_set_awb_gains(camera, params->awbGainsR, params->awbGainsB);
    result += camparam_set_imageFX(camera, params->imageEffect);
    result += camparam_set_colourFX(camera, &params->colourEffects);
    result += camparam_set_rotation(camera, params->rotation);
    result += camparam_set_flips(camera, params->hflip, params->vflip);
    result += camparam_set_ROI(camera, params->roi);
    result += camparam_set_shutter_speed(camera, params->shutterSpeed);
    result += camparam_set_DRC(camera, params->drcLevel);
    result += camparam_set_stats_pass(camera, params->statsPass);
    result += camparam_set_annotate(camera, params->enableAnnotate, params->annotateString,
        params->annotateTextSize, params->annotateTextColour, params->annotateBgColour);
    result += camparam_set_gains(camera, params->analogGain, params->digitalGain);
    return result;
}

int camparam_set_saturation(MMAL_COMPONENT_T* camera, int saturation)
{
    return sendChecked(camera, MMAL_PARAMETER_SATURATION, saturation, -100, "Invalid saturation value");
}

int camparam_set_sharpness(MMAL_COMPONENT_T* camera, int sharpness)
{
    return sendChecked(camera, MMAL_PARAMETER_SHARPNESS, sharpness, -100, "Invalid sharpness value");
}

int camparam_set_contrast(MMAL_COMPONENT_T* camera, int contrast)
{
    return sendChecked(camera, MMAL_PARAMETER_CONTRAST, contrast, -100, "Invalid contrast value");
}

// Only brightness has the range 0..100; saturation, sharpness and contrast accept -100..100.
int camparam_set_brightness(MMAL_COMPONENT_T* camera, int brightness)
{
    return sendChecked(camera, MMAL_PARAMETER_BRIGHTNESS, brightness, 0, "Invalid brightness value");
}

// Unlike the percentage settings, ISO has no range test; the int is cast to unsigned and sent as
// it is.
int camparam_set_ISO(MMAL_COMPONENT_T* camera, int ISO)
{
    if (!camera)
        return 1;
    return mmal_status_to_int(
        mmal_port_parameter_set_uint32(camera->control, MMAL_PARAMETER_ISO, static_cast<uint32_t>(ISO)));
}

int camparam_set_video_stabilisation(MMAL_COMPONENT_T* camera, int vstabilisation)
{
    if (!camera)
        return 1;
    return mmal_status_to_int(
        mmal_port_parameter_set_boolean(camera->control, MMAL_PARAMETER_VIDEO_STABILISATION, vstabilisation));
}

int camparam_set_exposure_compensation(MMAL_COMPONENT_T* camera, int exp_comp)
{
    if (!camera)
        return 1;
    return mmal_status_to_int(mmal_port_parameter_set_int32(camera->control, MMAL_PARAMETER_EXPOSURE_COMP, exp_comp));
}

// The mode goes to the camera without a range check; sendMode copies the int into the record as it
// is.
int camparam_set_exposure_mode(MMAL_COMPONENT_T* camera, int mode)
{
    return sendMode<MMAL_PARAMETER_EXPOSUREMODE_T>(camera, MMAL_PARAMETER_EXPOSURE_MODE, mode);
}

int camparam_set_flicker_avoid_mode(MMAL_COMPONENT_T* camera, int mode)
{
    return sendMode<MMAL_PARAMETER_FLICKERAVOID_T>(camera, MMAL_PARAMETER_FLICKER_AVOID, mode);
}

int camparam_set_metering_mode(MMAL_COMPONENT_T* camera, int mode)
{
    return sendMode<MMAL_PARAMETER_EXPOSUREMETERINGMODE_T>(camera, MMAL_PARAMETER_EXP_METERING_MODE, mode);
}

int camparam_set_awb_mode(MMAL_COMPONENT_T* camera, int awb_mode)
{
    return sendMode<MMAL_PARAMETER_AWBMODE_T>(camera, MMAL_PARAMETER_AWB_MODE, awb_mode);
}

int camparam_set_awb_gains(MMAL_COMPONENT_T* camera, float r_gain, float b_gain)
{
    if (!camera)
        return 1;
    // A zero in either gain sends nothing and counts as success. This test runs after the
    // null-camera test, so a null camera still returns 1.
    if (r_gain == 0 || b_gain == 0)
        return 0;
    return sendRecord(camera, MMAL_PARAMETER_AWB_GAINS_T{{MMAL_PARAMETER_CUSTOM_AWB_GAINS,
        sizeof(MMAL_PARAMETER_AWB_GAINS_T)}, fixedPointGain(r_gain), fixedPointGain(b_gain)});
}

int camparam_set_imageFX(MMAL_COMPONENT_T* camera, int imageFX)
{
    return sendMode<MMAL_PARAMETER_IMAGEFX_T>(camera, MMAL_PARAMETER_IMAGE_EFFECT, imageFX);
}

// colourFX is read before sendRecord's null-camera test, so colourFX must not be null even when
// the camera is. u and v are sent as unsigned values.
int camparam_set_colourFX(MMAL_COMPONENT_T* camera, const CAMPARAM_COLOURFX* colourFX)
{
    return sendRecord(camera, MMAL_PARAMETER_COLOURFX_T{{MMAL_PARAMETER_COLOUR_EFFECT,
        sizeof(MMAL_PARAMETER_COLOURFX_T)}, colourFX->enable, static_cast<uint32_t>(colourFX->u),
        static_cast<uint32_t>(colourFX->v)});
}

int camparam_set_rotation(MMAL_COMPONENT_T* camera, int rotation)
{
    if (!camera)
        return 1;
    // The rotation is folded to whole quarter turns: 450 gives 450%360=90, then 90/90*90=90; 100
    // gives 90; 359 gives 270. A negative value stays negative, for example -90 stays -90.
    const int32_t quarterTurns = ((rotation % 360) / 90) * 90;
    const MMAL_STATUS_T status = mmal_port_parameter_set_int32(camera->output[0], MMAL_PARAMETER_ROTATION,
        quarterTurns);
    // The same rotation goes to outputs 1 and 2, so the preview, video and still outputs share one
    // orientation.
    mmal_port_parameter_set_int32(camera->output[1], MMAL_PARAMETER_ROTATION, quarterTurns);
    mmal_port_parameter_set_int32(camera->output[2], MMAL_PARAMETER_ROTATION, quarterTurns);
    return status;
}

int camparam_set_flips(MMAL_COMPONENT_T* camera, int hflip, int vflip)
{
    if (!camera)
        return 1;
    MMAL_PARAMETER_MIRROR_T mirror = {{MMAL_PARAMETER_MIRROR, sizeof(MMAL_PARAMETER_MIRROR_T)},
        MMAL_PARAM_MIRROR_NONE};
    // The checks run from both flags down to a single flag; with neither flag set, MIRROR_NONE is
    // kept.
    if (hflip && vflip)
        mirror.value = MMAL_PARAM_MIRROR_BOTH;
    else if (hflip)
        mirror.value = MMAL_PARAM_MIRROR_HORIZONTAL;
    else if (vflip)
        mirror.value = MMAL_PARAM_MIRROR_VERTICAL;
    // The mirror setting goes to all three outputs, like the rotation.
    mmal_port_parameter_set(camera->output[0], &mirror.hdr);
    mmal_port_parameter_set(camera->output[1], &mirror.hdr);
    return mmal_port_parameter_set(camera->output[2], &mirror.hdr);
}

int camparam_set_ROI(MMAL_COMPONENT_T* camera, CAMPARAM_ROI rect)
{
    if (!camera)
        return 1;
    // The 0..1 rectangle becomes 16.16 fixed point; the default 0,0,1,1 becomes 0,0,65536,65536.
    MMAL_PARAMETER_INPUT_CROP_T crop = {{MMAL_PARAMETER_INPUT_CROP, sizeof(MMAL_PARAMETER_INPUT_CROP_T)},
        {static_cast<int32_t>(65536 * rect.x), static_cast<int32_t>(65536 * rect.y),
            static_cast<int32_t>(65536 * rect.w), static_cast<int32_t>(65536 * rect.h)}};
    return mmal_port_parameter_set(camera->control, &crop.hdr);
}

int camparam_set_shutter_speed(MMAL_COMPONENT_T* camera, int speed_ms)
{
    if (!camera)
        return 1;
    return mmal_status_to_int(
        mmal_port_parameter_set_uint32(camera->control, MMAL_PARAMETER_SHUTTER_SPEED, static_cast<uint32_t>(speed_ms)));
}

int camparam_set_DRC(MMAL_COMPONENT_T* camera, int strength)
{
    return sendMode<MMAL_PARAMETER_DRC_T>(camera, MMAL_PARAMETER_DYNAMIC_RANGE_COMPRESSION, strength);
}

int camparam_set_stats_pass(MMAL_COMPONENT_T* camera, int stats_pass)
{
    if (!camera)
        return 1;
    return mmal_status_to_int(
        mmal_port_parameter_set_boolean(camera->control, MMAL_PARAMETER_CAPTURE_STATS_PASS, stats_pass));
}

int camparam_set_annotate(MMAL_COMPONENT_T* camera, uint32_t settings, const char* string, int text_size,
    int text_colour, int bg_colour)
{
    if (!camera)
        return 1;
    MMAL_PARAMETER_CAMERA_ANNOTATE_T annotate{};
    annotate.hdr = {MMAL_PARAMETER_ANNOTATE, sizeof(MMAL_PARAMETER_CAMERA_ANNOTATE_T)};
    // Both colours start at -1, so a disabled annotation sends -1 for each of them.
    annotate.text_colour = -1;
    annotate.background_colour = -1;
    // With flags 0, enable stays 0 and the text stays empty, so the call still goes out and
    // switches the annotation off rather than being skipped.
    if (settings != 0) {
        annotate.enable = 1;
        annotate.show_flags = settings;
        // snprintf cuts the string to the record's text buffer and always terminates it; a null
        // string leaves the text empty.
        if (string)
            std::snprintf(annotate.text, sizeof(annotate.text), "%s", string);
        annotate.text_size = static_cast<uint32_t>(text_size);
        annotate.text_colour = text_colour;
        annotate.background_colour = bg_colour;
    }
    return mmal_status_to_int(mmal_port_parameter_set(camera->control, &annotate.hdr));
}

int camparam_set_stereo_mode(MMAL_PORT_T* port, const CAMPARAM_STEREO* stereo_mode)
{
    if (!port)
        return 1;
    // The record starts from mode NONE with decimate and swap off. The caller's fields are copied
    // only for another mode, so asking for NONE always sends them off. stereo_mode must not be
    // null.
    MMAL_PARAMETER_STEREOSCOPIC_MODE_T stereo = {{MMAL_PARAMETER_STEREOSCOPIC_MODE,
        sizeof(MMAL_PARAMETER_STEREOSCOPIC_MODE_T)}, MMAL_STEREOSCOPIC_MODE_NONE, MMAL_FALSE, MMAL_FALSE};
    if (stereo_mode->mode != MMAL_STEREOSCOPIC_MODE_NONE) {
        stereo.mode = stereo_mode->mode;
        stereo.decimate = stereo_mode->decimate;
        stereo.swap_eyes = stereo_mode->swapEyes;
    }
    return mmal_status_to_int(mmal_port_parameter_set(port, &stereo.hdr));
}

int camparam_set_gains(MMAL_COMPONENT_T* camera, float analog, float digital)
{
    if (!camera)
        return 1;
    // Digital gain is sent only after analog gain succeeded, and only the first failure is logged.
    // A gain of 0 is sent as 0/65536.
    MMAL_STATUS_T status = mmal_port_parameter_set_rational(camera->control, MMAL_PARAMETER_ANALOG_GAIN,
        fixedPointGain(analog));
    if (status == MMAL_SUCCESS)
        status = mmal_port_parameter_set_rational(camera->control, MMAL_PARAMETER_DIGITAL_GAIN,
            fixedPointGain(digital));
    return mmal_status_to_int(status);
}

namespace {

// Creates and sets up the preview or null-sink component into `component`
// (left set on failure too, for the caller to destroy).
MMAL_STATUS_T setUpPreview(const CAMPARAM_PREVIEW_PARAMETERS* preview, MMAL_COMPONENT_T*& component)
{
    // When no preview is wanted, a null sink is created instead and needs no display setup.
    if (!preview->wantPreview) {
        const MMAL_STATUS_T status = mmal_component_create(MMAL_COMPONENT_DEFAULT_NULL_SINK, &component);
        if (status != MMAL_SUCCESS)
            vcos_log_error("Unable to create null sink component");
        return status;
    }
    MMAL_STATUS_T status = mmal_component_create(MMAL_COMPONENT_DEFAULT_VIDEO_RENDERER, &component);
    if (status != MMAL_SUCCESS) {
        vcos_log_error("Unable to create preview component");
        return status;
    }
    // The display settings go to input 0, so a renderer without inputs is rejected with
    // MMAL_ENOSYS.
    if (!component->input_num) {
        vcos_log_error("No input ports found on component");
        return MMAL_ENOSYS;
    }
    MMAL_DISPLAYREGION_T region{};
    region.hdr = {MMAL_PARAMETER_DISPLAYREGION, sizeof(MMAL_DISPLAYREGION_T)};
    // The layer, the alpha from opacity (255 by default) and the full-screen flag are always set.
    // The destination rectangle is added to the set mask only when the preview is not full screen.
    region.set = MMAL_DISPLAY_SET_LAYER | MMAL_DISPLAY_SET_ALPHA | MMAL_DISPLAY_SET_FULLSCREEN;
    region.layer = 2;
    region.alpha = static_cast<uint32_t>(preview->opacity);
    if (preview->wantFullScreenPreview) {
        region.fullscreen = MMAL_TRUE;
    } else {
        region.set |= MMAL_DISPLAY_SET_DEST_RECT;
        region.fullscreen = MMAL_FALSE;
        region.dest_rect = preview->previewWindow;
    }
    status = mmal_port_parameter_set(component->input[0], &region.hdr);
    // MMAL_ENOSYS from this call is treated as success, so a renderer that does not take a display
    // region still counts as set up.
    if (status != MMAL_SUCCESS && status != MMAL_ENOSYS) {
        vcos_log_error("unable to set preview port parameters (%u)", status);
        return status;
    }
    return MMAL_SUCCESS;
}

}

MMAL_STATUS_T camparam_preview_create(CAMPARAM_PREVIEW_PARAMETERS* preview)
{
    // component starts null, so a failure before creation leaves nothing to destroy.
    MMAL_COMPONENT_T* component = nullptr;
    MMAL_STATUS_T status = setUpPreview(preview, component);
    if (status == MMAL_SUCCESS) {
        status = mmal_component_enable(component);
        if (status != MMAL_SUCCESS)
            vcos_log_error("Unable to enable preview/null sink component (%u)", status);
    }
    // On any failure the component is destroyed and previewComponent in the record is left
    // unchanged.
    if (status != MMAL_SUCCESS) {
        if (component)
            mmal_component_destroy(component);
        return status;
    }
    // The component is stored only after it was enabled successfully.
    preview->previewComponent = component;
    return status;
}

void camparam_preview_destroy(CAMPARAM_PREVIEW_PARAMETERS* preview)
{
    if (preview->previewComponent) {
        mmal_component_destroy(preview->previewComponent);
        // The pointer is cleared after the destroy, so a second call does nothing.
        preview->previewComponent = nullptr;
    }
}
