#pragma once

#include <functional>
#include <string>
#include <vector>

class ImageProcessingCameraControl;

// The camera options of the command line ("-brightness 40", "-awbMode max",
// ...). Each option is followed by an integer read like atoi (text that is
// not a number gives 0; a number beyond the int range the nearest int), and the options marked acceptsMax also take the word "max" for the
// largest int. The value itself is compared with the options too, and an
// option given as the last argument has no value and is ignored. The values
// only go into the camera state: they take effect when the camera is created.
struct CameraArgument {
    const char* option;
    bool acceptsMax;
    void (*apply)(int value);
};

// The 21 options, in the order they are compared.
const std::vector<CameraArgument>& cameraArguments();

// Walks argv[1] .. argv[argc - 1] and hands each option found, with its
// value, to `found` (default: the option's setter).
void parseCameraArguments(int argc, char** argv,
                          const std::function<void(const CameraArgument&, int value)>& found = {});

// Applies the camera options to the camera state. Does nothing when argc is
// at most 1 or there is no camera. Returns 0.
int setArgs(int argc, char** argv, ImageProcessingCameraControl* camera);
