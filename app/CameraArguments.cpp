/*
 * Maps each camera command-line option to a setter of ImageProcessingCameraControl and matches
 * argv against that map. cameraArguments holds the table; parseCameraArguments scans each argument
 * against it, reads the next argument as the value, and either passes the pair to a caller's
 * callback or calls the setter itself. setArgs is the program's entry point: it checks argc and
 * the camera pointer, then parses with the setters.
 */
#include "app/CameraArguments.h"

#include <climits>
#include <cstring>

#include "camera/ImageProcessingCameraControl.h"
#include "storage/SqlNumber.h"

namespace {

using Camera = ImageProcessingCameraControl;

}

const std::vector<CameraArgument>& cameraArguments()
{
    // The table is built once, on the first call; later calls return the same vector, so
    // references to its entries stay valid for the program's whole life.
    static const std::vector<CameraArgument> table = {
        {"-brightness", false, Camera::setCameraBrightness},
        {"-contrast", false, Camera::setCameraContrast},
        {"-sharpness", false, Camera::setCameraSharpness},
        {"-saturation", false, Camera::setCameraSaturation},
        {"-iso", false, Camera::setCameraISO},
        {"-exposureCompensation", false, Camera::setCameraExposureCompensation},
        {"-shutterSpeed", false, [](int value) { Camera::setCameraShutterSpeed(static_cast<float>(value)); }},
        {"-awbRedGain", false, [](int value) { Camera::setCameraAWBRedGain(static_cast<float>(value)); }},
        {"-awbBlueGain", false, [](int value) { Camera::setCameraAWBBlueGain(static_cast<float>(value)); }},
        {"-drcLevel", true, Camera::setCameraDRCLevel},
        {"-statsPass", false, Camera::setCameraStatsPass},
        {"-exposureMode", true, Camera::setCameraExposureMode},
        {"-exposureMeter", true, Camera::setCameraExposureMeterMode},
        {"-awbMode", true, Camera::setCameraAWBMode},
        {"-imageEffect", true, Camera::setCameraImageEffect},
        {"-colourEffectsEnable", false, Camera::setCameraColourEffectsEnable},
        {"-colourEffectsU", false, Camera::setCameraColourEffectsU},
        {"-colourEffectsV", false, Camera::setCameraColourEffectsV},
        {"-flickerAvoidMode", true, Camera::setCameraFlickerAvoidMode},
        {"-bitRate", false, Camera::setCameraBitRate},
        {"-sensorMode", false, Camera::setCameraSensorMode},
    };
    return table;
}

void parseCameraArguments(int argc, char** argv, const std::function<void(const CameraArgument&, int)>& found)
{
    // Starting at 1 skips the program name.
    for (int i = 1; i < argc; ++i) {
        // The first entry whose option matches wins; the break below leaves the table loop whether
        // or not a value followed.
        for (const CameraArgument& argument : cameraArguments()) {
            if (std::strcmp(argv[i], argument.option) != 0)
                continue;
            if (i + 1 < argc) {
                const char* text = argv[i + 1];
                // Example: "-awbMode max" gives INT_MAX, but "-brightness max" is not marked
                // acceptsMax, so "max" is read as an ordinary number.
                const int value = argument.acceptsMax && std::strcmp(text, "max") == 0 ? INT_MAX : sqlDatabase::lenientInt(text);
                // An empty std::function (the default argument) means there is no callback, so the
                // setter is called directly.
                if (found)
                    found(argument, value);
                else
                    argument.apply(value);
            }
            break;
        }
    }
}

int setArgs(int argc, char** argv, ImageProcessingCameraControl* camera)
{
    if (argc <= 1 || camera == nullptr)
        return 0;
    // The camera pointer is not passed on: the setters are static members, reached through the
    // table.
    parseCameraArguments(argc, argv);
    return 0;
}
