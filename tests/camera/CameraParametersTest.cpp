/*
 * Checks the camera-parameter routines against the mmalStandIn MMAL layer, which records every
 * parameter set with its port, id, payload bytes and status, and also collects log lines. Each
 * fixture test runs on a freshly created camera component whose creation calls are cleared from
 * the records, so only the calls of the routine under test are seen. Injected failures make chosen
 * calls return a given status. The tests cover the default sequence and its order, range checks
 * and unit conversions, how failures are counted, the status-to-text table, preview creation, and
 * setters that only change CameraControl::state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "camera/CameraParameters.h"
#include "camera/ImageProcessingCameraControl.h"
#include "platform/MmalStandIn.h"
#include "tests/support/CameraSource.h"
#include "tests/support/TempRoot.h"

namespace {

// Port names as the records carry them: the control port takes most settings, while rotation and
// mirror go to each of the three output ports.
const std::string control = "vc.ril.camera:ctr:0";
const std::string out0 = "vc.ril.camera:out:0";
const std::string out1 = "vc.ril.camera:out:1";
const std::string out2 = "vc.ril.camera:out:2";

// Counts recorded log lines that contain the text anywhere; callers expect exactly one, so a
// message logged twice or not at all is caught.
int countLog(const std::string& text)
{
    const auto lines = mmalStandIn::logLines();
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// A camera component of the stand-in, created on a one-frame source.
class CameraParametersTest : public ::testing::Test {
protected:
    // Live objects are snapshotted before the camera is created so TearDown can see a leaked
    // component; clearing the records afterwards drops the creation calls, so index 0 of
    // parameterCalls is the first setting sent.
    void SetUp() override
    {
        before = mmalStandIn::liveObjects();
        ASSERT_EQ(MMAL_SUCCESS, mmal_component_create(MMAL_COMPONENT_DEFAULT_CAMERA, &camera));
        mmalStandIn::clearRecords();
    }

    // Failures are cleared before the destroy so a leftover injected failure cannot hit the
    // teardown itself; the component count must then match the snapshot.
    void TearDown() override
    {
        mmalStandIn::clearFailures();
        if (camera)
            mmal_component_destroy(camera);
        EXPECT_EQ(before.components, mmalStandIn::liveObjects().components);
    }

    // Reinterprets a recorded payload as a rational parameter and returns its value.
    static MMAL_RATIONAL_T rational(const mmalStandIn::ParameterCall& call)
    {
        return call.as<MMAL_PARAMETER_RATIONAL_T>().value;
    }

    // Declared before source because source's initializer calls root.path(); members are built in
    // declaration order, so swapping them would use an unbuilt root.
    testsupport::TempRoot root;
    // One 64 x 32 PNG frame under the temporary root, played by the camera component.
    testsupport::CameraSourceEnvironment source{testsupport::writePngFrames(root.path() + "/frames", 1, {64, 32})};
    mmalStandIn::LiveObjects before;
    MMAL_COMPONENT_T* camera = nullptr;
};

TEST_F(CameraParametersTest, DefaultsAreSentInOrderWithTheirValues)
{
    CAMPARAM_PARAMETERS params;
    // Only the region of interest differs from the defaults; these fractions become the input-crop
    // values checked below.
    params.roi = {0.02, 0.05, 0.9, 0.9};
    EXPECT_EQ(0, camparam_set_all_parameters(camera, &params));

    using Check = std::function<void(const mmalStandIn::ParameterCall&)>;
    // Builds a checker for a rational payload; num and den are captured by copy because the
    // checker is stored in the table and runs after this lambda returns.
    const auto ratio = [](int num, int den) -> Check {
        return [=](const mmalStandIn::ParameterCall& call) {
            EXPECT_EQ(num, rational(call).num);
            EXPECT_EQ(den, rational(call).den);
        };
    };
    const auto uint32 = [](uint32_t value) -> Check {
        return [=](const mmalStandIn::ParameterCall& call) {
            EXPECT_EQ(value, call.as<MMAL_PARAMETER_UINT32_T>().value);
        };
    };
    struct Expected {
        uint32_t id;
        std::string port;
        Check check;
    };
    // The full sequence in send order: any added, removed or reordered setting fails either the
    // size assertion or the id and port comparison at its index.
    const std::vector<Expected> expected = {
        {MMAL_PARAMETER_SATURATION, control, ratio(0, 100)},
        {MMAL_PARAMETER_SHARPNESS, control, ratio(0, 100)},
        {MMAL_PARAMETER_CONTRAST, control, ratio(0, 100)},
        {MMAL_PARAMETER_BRIGHTNESS, control, ratio(50, 100)},
        {MMAL_PARAMETER_ISO, control, uint32(0)},
        {MMAL_PARAMETER_VIDEO_STABILISATION, control, uint32(0)},
        {MMAL_PARAMETER_EXPOSURE_COMP, control, uint32(0)},
        {MMAL_PARAMETER_EXPOSURE_MODE, control, uint32(MMAL_PARAM_EXPOSUREMODE_SPORTS)},
        {MMAL_PARAMETER_FLICKER_AVOID, control, uint32(MMAL_PARAM_FLICKERAVOID_OFF)},
        {MMAL_PARAMETER_EXP_METERING_MODE, control, uint32(MMAL_PARAM_EXPOSUREMETERINGMODE_AVERAGE)},
        {MMAL_PARAMETER_AWB_MODE, control, uint32(MMAL_PARAM_AWBMODE_OFF)},
        {MMAL_PARAMETER_CUSTOM_AWB_GAINS, control,
            [](const mmalStandIn::ParameterCall& call) {
                const auto gains = call.as<MMAL_PARAMETER_AWB_GAINS_T>();
                EXPECT_EQ(98304, gains.r_gain.num); // 1.5 in 16.16
                EXPECT_EQ(78643, gains.b_gain.num); // 1.2 in 16.16, truncated
                EXPECT_EQ(65536, gains.b_gain.den);
            }},
        {MMAL_PARAMETER_IMAGE_EFFECT, control, uint32(MMAL_PARAM_IMAGEFX_NONE)},
        {MMAL_PARAMETER_COLOUR_EFFECT, control,
            [](const mmalStandIn::ParameterCall& call) {
                const auto colour = call.as<MMAL_PARAMETER_COLOURFX_T>();
                EXPECT_EQ(0, colour.enable);
                EXPECT_EQ(128u, colour.u);
                EXPECT_EQ(128u, colour.v);
            }},
        {MMAL_PARAMETER_ROTATION, out0, uint32(0)},
        {MMAL_PARAMETER_ROTATION, out1, uint32(0)},
        {MMAL_PARAMETER_ROTATION, out2, uint32(0)},
        {MMAL_PARAMETER_MIRROR, out0, uint32(MMAL_PARAM_MIRROR_NONE)},
        {MMAL_PARAMETER_MIRROR, out1, uint32(MMAL_PARAM_MIRROR_NONE)},
        {MMAL_PARAMETER_MIRROR, out2, uint32(MMAL_PARAM_MIRROR_NONE)},
        {MMAL_PARAMETER_INPUT_CROP, control,
            [](const mmalStandIn::ParameterCall& call) {
                // Each ROI fraction is scaled by 65536 and truncated: 0.02 gives 1310.72, stored
                // as 1310; 0.05 gives 3276.8, stored as 3276; 0.9 gives 58982.4, stored as 58982.
                const auto crop = call.as<MMAL_PARAMETER_INPUT_CROP_T>().rect;
                EXPECT_EQ(1310, crop.x);
                EXPECT_EQ(3276, crop.y);
                EXPECT_EQ(58982, crop.width);
                EXPECT_EQ(58982, crop.height);
            }},
        {MMAL_PARAMETER_SHUTTER_SPEED, control, uint32(0)},
        {MMAL_PARAMETER_DYNAMIC_RANGE_COMPRESSION, control, uint32(MMAL_PARAMETER_DRC_STRENGTH_OFF)},
        {MMAL_PARAMETER_CAPTURE_STATS_PASS, control, uint32(0)},
        {MMAL_PARAMETER_ANNOTATE, control,
            [](const mmalStandIn::ParameterCall& call) {
                // The payload size is pinned as well as the enable flag, so a change in the
                // annotate structure's size shows up here.
                EXPECT_EQ(312u, call.bytes.size());
                EXPECT_EQ(0, call.as<MMAL_PARAMETER_CAMERA_ANNOTATE_T>().enable);
            }},
        {MMAL_PARAMETER_ANALOG_GAIN, control, ratio(0, 65536)},
        {MMAL_PARAMETER_DIGITAL_GAIN, control, ratio(0, 65536)},
    };
    // Size is asserted first so the loop below cannot index past the recorded calls.
    const auto calls = mmalStandIn::parameterCalls();
    ASSERT_EQ(expected.size(), calls.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Tags any failure with its position in the sequence.
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].id, calls[i].id);
        EXPECT_EQ(expected[i].port, calls[i].port);
        EXPECT_EQ(MMAL_SUCCESS, calls[i].status);
        // The per-setting payload check runs after id, port and status have been compared.
        expected[i].check(calls[i]);
    }
}

TEST_F(CameraParametersTest, ValuesAreCheckedAndConverted)
{
    struct Case {
        const char* name;
        std::function<void(CAMPARAM_PARAMETERS&)> change;
        uint32_t id;
        std::string port;
        std::function<void(const std::vector<mmalStandIn::ParameterCall>&)> check;
        int failures;
        const char* logText;
    };
    // absent means the setting was rejected before any call was made.
    const auto absent = [](const std::vector<mmalStandIn::ParameterCall>& calls) { EXPECT_TRUE(calls.empty()); };
    // Reads the first matching call as a signed 32-bit value; rotation, mirror, shutter and
    // exposure mode are all checked this way.
    const auto firstValue = [](int32_t value) {
        return [=](const std::vector<mmalStandIn::ParameterCall>& calls) {
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(value, calls[0].as<MMAL_PARAMETER_INT32_T>().value);
        };
    };
    const auto numerator = [](int32_t value) {
        return [=](const std::vector<mmalStandIn::ParameterCall>& calls) {
            ASSERT_EQ(1u, calls.size());
            EXPECT_EQ(value, rational(calls[0]).num);
        };
    };
    // Brightness accepts 0..100 and saturation, sharpness and contrast -100..100, both ends
    // included for saturation; an out-of-range value is not sent, counts one failure and logs one
    // line. Rotation 450 gives 90 and 89 gives 0, so the angle is taken modulo 360 and rounded
    // down to a multiple of 90. hflip gives 2, vflip 1 and both 3. A red gain of 0 sends no custom
    // gains and counts no failure; analogue gain 2.0 is sent as 2 × 65536 = 131072.
    const std::vector<Case> cases = {
        {"brightness -1", [](auto& p) { p.brightness = -1; }, MMAL_PARAMETER_BRIGHTNESS, control, absent, 1,
            "Invalid brightness value"},
        {"brightness 101", [](auto& p) { p.brightness = 101; }, MMAL_PARAMETER_BRIGHTNESS, control, absent, 1,
            "Invalid brightness value"},
        {"saturation -100", [](auto& p) { p.saturation = -100; }, MMAL_PARAMETER_SATURATION, control, numerator(-100),
            0, nullptr},
        {"saturation 100", [](auto& p) { p.saturation = 100; }, MMAL_PARAMETER_SATURATION, control, numerator(100), 0,
            nullptr},
        {"saturation 101", [](auto& p) { p.saturation = 101; }, MMAL_PARAMETER_SATURATION, control, absent, 1,
            "Invalid saturation value"},
        {"sharpness -101", [](auto& p) { p.sharpness = -101; }, MMAL_PARAMETER_SHARPNESS, control, absent, 1,
            "Invalid sharpness value"},
        {"contrast 150", [](auto& p) { p.contrast = 150; }, MMAL_PARAMETER_CONTRAST, control, absent, 1,
            "Invalid contrast value"},
        {"rotation 450", [](auto& p) { p.rotation = 450; }, MMAL_PARAMETER_ROTATION, out2, firstValue(90), 0, nullptr},
        {"rotation 89", [](auto& p) { p.rotation = 89; }, MMAL_PARAMETER_ROTATION, out0, firstValue(0), 0, nullptr},
        {"rotation 270", [](auto& p) { p.rotation = 270; }, MMAL_PARAMETER_ROTATION, out1, firstValue(270), 0, nullptr},
        {"horizontal flip", [](auto& p) { p.hflip = 1; }, MMAL_PARAMETER_MIRROR, out1, firstValue(2), 0, nullptr},
        {"vertical flip", [](auto& p) { p.vflip = 1; }, MMAL_PARAMETER_MIRROR, out2, firstValue(1), 0, nullptr},
        {"both flips",
            [](auto& p) {
                p.hflip = 1;
                p.vflip = 1;
            },
            MMAL_PARAMETER_MIRROR, out0, firstValue(3), 0, nullptr},
        {"red gain 0", [](auto& p) { p.awbGainsR = 0; }, MMAL_PARAMETER_CUSTOM_AWB_GAINS, control, absent, 0, nullptr},
        {"shutter 8000", [](auto& p) { p.shutterSpeed = 8000; }, MMAL_PARAMETER_SHUTTER_SPEED, control,
            firstValue(8000), 0, nullptr},
        {"exposure mode given as a number", [](auto& p) { p.exposureMode = 11; }, MMAL_PARAMETER_EXPOSURE_MODE,
            control, firstValue(11), 0, nullptr},
        {"analogue gain 2", [](auto& p) { p.analogGain = 2.0f; }, MMAL_PARAMETER_ANALOG_GAIN, control,
            numerator(131072), 0, nullptr},
    };
    // Each case starts from default parameters and empty records, so the calls and log lines seen
    // belong to that case only.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mmalStandIn::clearRecords();
        CAMPARAM_PARAMETERS params;
        c.change(params);
        // The return value is the number of failed settings, 0 when all are accepted.
        EXPECT_EQ(c.failures, camparam_set_all_parameters(camera, &params));
        // Filters by id and port, so rotation and mirror are checked on the one output port named
        // by the case.
        c.check(mmalStandIn::parameterCalls(c.id, c.port));
        if (c.logText) {
            EXPECT_EQ(1, countLog(c.logText));
        }
    }
}

TEST_F(CameraParametersTest, FailuresAreCountedAndLoggedByStatus)
{
    // A refused setting counts one failure and logs its status text; the others are still sent.
    mmalStandIn::injectFailure({"mmal_port_parameter_set", control, MMAL_PARAMETER_ISO, MMAL_ENOSPC, 1});
    // ISO and analogue gain are each refused once with their own status, so two failures are
    // counted while the rest succeed.
    mmalStandIn::injectFailure({"mmal_port_parameter_set", control, MMAL_PARAMETER_ANALOG_GAIN, MMAL_EIO, 1});
    CAMPARAM_PARAMETERS params;
    EXPECT_EQ(2, camparam_set_all_parameters(camera, &params));
    EXPECT_EQ(1, countLog("Out of resources (other than memory)"));
    EXPECT_EQ(1, countLog("I/O error"));
    // A failed analogue gain leaves the digital gain unsent.
    EXPECT_TRUE(mmalStandIn::parameterCalls(MMAL_PARAMETER_DIGITAL_GAIN).empty());
    // The refused ISO setting does not stop later ones: shutter speed is still sent exactly once.
    EXPECT_EQ(1u, mmalStandIn::parameterCalls(MMAL_PARAMETER_SHUTTER_SPEED).size());

    // Rotation, flips and crop add their raw status.
    mmalStandIn::clearRecords();
    mmalStandIn::injectFailure({"mmal_port_parameter_set", out0, MMAL_PARAMETER_ROTATION, MMAL_EINVAL, 1});
    // With only rotation on the first output refused, the result is that status's numeric value
    // rather than a count of one.
    EXPECT_EQ(static_cast<int>(MMAL_EINVAL), camparam_set_all_parameters(camera, &params));

    // Without a camera nothing is sent and every routine fails.
    mmalStandIn::clearRecords();
    // A null camera makes every routine fail; the sum they produce is pinned at 22, and no call
    // reaches any port.
    EXPECT_EQ(22, camparam_set_all_parameters(nullptr, &params));
    EXPECT_TRUE(mmalStandIn::parameterCalls().empty());
}

TEST_F(CameraParametersTest, StatusTexts)
{
    // Texts must match exactly, including a trailing space and backslashes; 99 is outside the enum
    // and gets the fallback text.
    const std::vector<std::pair<MMAL_STATUS_T, std::string>> texts = {
        {MMAL_ENOMEM, "Out of memory"},
        {MMAL_ENOSPC, "Out of resources (other than memory)"},
        {MMAL_EINVAL, "Argument is invalid"},
        {MMAL_ENOSYS, "Function not implemented"},
        {MMAL_ENOENT, "No such file or directory"},
        {MMAL_ENXIO, "No such device or address"},
        {MMAL_EIO, "I/O error"},
        {MMAL_ESPIPE, "Illegal seek"},
        {MMAL_ECORRUPT, "Data is corrupt \\attention FIXME: not POSIX"},
        {MMAL_ENOTREADY, "Component is not ready \\attention FIXME: not POSIX"},
        {MMAL_ECONFIG, "Component is not configured \\attention FIXME: not POSIX"},
        {MMAL_EISCONN, "Port is already connected "},
        {MMAL_ENOTCONN, "Port is disconnected"},
        {MMAL_EAGAIN, "Resource temporarily unavailable. Try again later"},
        {MMAL_EFAULT, "Bad address"},
        {static_cast<MMAL_STATUS_T>(99), "Unknown status error"},
    };
    // Success converts to 0 and logs nothing.
    EXPECT_EQ(0, mmal_status_to_int(MMAL_SUCCESS));
    EXPECT_TRUE(mmalStandIn::logLines().empty());
    for (const auto& [status, text] : texts) {
        mmalStandIn::clearRecords();
        // Every failure status converts to 1 and logs exactly one line containing its text.
        EXPECT_EQ(1, mmal_status_to_int(status));
        const auto lines = mmalStandIn::logLines();
        ASSERT_EQ(1u, lines.size());
        EXPECT_NE(std::string::npos, lines[0].find(text)) << lines[0];
        EXPECT_EQ(text, mmal_status_text(status));
    }
}

TEST_F(CameraParametersTest, PreviewComponent)
{
    struct Case {
        int want;
        int fullScreen;
        std::string component;
        uint32_t set; // display-region mask; 0: none sent
    };
    // Wanting a preview gives the video renderer with one display region on its first input port;
    // not wanting one gives the null sink and no region.
    const std::vector<Case> cases = {
        {1, 1, "vc.ril.video_render", 0x502},
        {1, 0, "vc.ril.video_render", 0x50A},
        {0, 1, "vc.null_sink", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.component + " " + std::to_string(c.fullScreen));
        mmalStandIn::clearRecords();
        CAMPARAM_PREVIEW_PARAMETERS preview;
        preview.wantPreview = c.want;
        preview.wantFullScreenPreview = c.fullScreen;
        // Creation must leave the component enabled, whichever kind was picked.
        ASSERT_EQ(MMAL_SUCCESS, camparam_preview_create(&preview));
        ASSERT_NE(nullptr, preview.previewComponent);
        EXPECT_EQ(c.component, preview.previewComponent->name);
        EXPECT_TRUE(preview.previewComponent->is_enabled);
        const auto regions = mmalStandIn::parameterCalls(MMAL_PARAMETER_DISPLAYREGION);
        if (c.set == 0) {
            EXPECT_TRUE(regions.empty());
        } else {
            ASSERT_EQ(1u, regions.size());
            EXPECT_EQ(c.component + ":in:0", regions[0].port);
            const auto region = regions[0].as<MMAL_DISPLAYREGION_T>();
            // The payload size is pinned alongside the fields read from it.
            EXPECT_EQ(84u, regions[0].bytes.size());
            EXPECT_EQ(c.set, region.set);
            EXPECT_EQ(2, region.layer);
            EXPECT_EQ(255u, region.alpha);
            EXPECT_EQ(c.fullScreen, region.fullscreen);
            if (!c.fullScreen) {
                // A windowed preview gets a destination width of 1024.
                EXPECT_EQ(1024, region.dest_rect.width);
            }
        }
        // Destroy clears the pointer as well as destroying the component; TearDown's count check
        // catches a component left alive.
        camparam_preview_destroy(&preview);
        EXPECT_EQ(nullptr, preview.previewComponent);
    }

    // A component that cannot be enabled is destroyed again and nothing is kept.
    mmalStandIn::clearRecords();
    // A default preview structure creates the video renderer, so that component's enable is the
    // call made to fail.
    mmalStandIn::injectFailure({"mmal_component_enable", "vc.ril.video_render", 0, MMAL_ENOSPC, 1});
    CAMPARAM_PREVIEW_PARAMETERS preview;
    EXPECT_EQ(MMAL_ENOSPC, camparam_preview_create(&preview));
    EXPECT_EQ(nullptr, preview.previewComponent);
    EXPECT_EQ(1, countLog("Unable to enable preview/null sink component (2)"));
}

// These setters only write the static CameraControl::state, with no camera and no MMAL calls; the
// parameters are reset first because that state is shared with other tests.
TEST(CameraCommandLineSetters, ChangeTheStateOnly)
{
    auto& params = CameraControl::state.cameraParameters;
    params = CAMPARAM_PARAMETERS{};
    ImageProcessingCameraControl::setCameraBrightness(70);
    ImageProcessingCameraControl::setCameraContrast(-20);
    // 1234.9 is stored as 1234: the fractional part is dropped.
    ImageProcessingCameraControl::setCameraShutterSpeed(1234.9f);
    ImageProcessingCameraControl::setCameraAWBRedGain(2.5f);
    ImageProcessingCameraControl::setCameraExposureMode(MMAL_PARAM_EXPOSUREMODE_NIGHT);
    ImageProcessingCameraControl::setCameraColourEffectsV(40);
    ImageProcessingCameraControl::setCameraBitRate(17000000);
    ImageProcessingCameraControl::setCameraSensorMode(4);
    EXPECT_EQ(70, params.brightness);
    EXPECT_EQ(-20, params.contrast);
    EXPECT_EQ(1234, params.shutterSpeed);
    EXPECT_FLOAT_EQ(2.5f, params.awbGainsR);
    EXPECT_EQ(MMAL_PARAM_EXPOSUREMODE_NIGHT, params.exposureMode);
    EXPECT_EQ(40, params.colourEffects.v);
    EXPECT_EQ(17000000, CameraControl::state.bitrate);
    EXPECT_EQ(4, CameraControl::state.sensorMode);

    // The statistics pass takes 0 and 1 only.
    ImageProcessingCameraControl::setCameraStatsPass(1);
    // 5 is outside {0, 1} and is ignored, so the earlier 1 stays.
    ImageProcessingCameraControl::setCameraStatsPass(5);
    EXPECT_EQ(1, params.statsPass);
    ImageProcessingCameraControl::setCameraStatsPass(0);
    EXPECT_EQ(0, params.statsPass);
}

}
