/*
 * Gathers five parameter groups and four values set by the test into RectifierParams, builds
 * rectifiers from them, and writes a stereo rig's calibration and FOV files to the device paths
 * under the current root.
 */
#include "tests/support/RectifierHarness.h"

#include <filesystem>

#include "util/DevicePath.h"

namespace testsupport {

RectifierParams RectifierHarness::params()
{
    // The four lambdas capture this and read the fields on every call, so a change the test makes
    // after make() is still seen by the rectifier.
    return RectifierParams{calibration,
                           blockMatching,
                           environment,
                           facility,
                           camera,
                           [this] { return fovIndex; },
                           [this] { return blockSize; },
                           [this] { return disparities; },
                           [this] { return floorSpace; }};
}

std::unique_ptr<Rectifier> RectifierHarness::make()
{
    return std::make_unique<Rectifier>(params(), geometry);
}

std::string RectifierHarness::calibrationFile()
{
    // The path is resolved on each call, so it follows whichever root is current at that moment.
    return devicePath(Rectifier::calibrationDevicePath);
}

std::string RectifierHarness::fovFile()
{
    return devicePath(Rectifier::fovDevicePath);
}

void RectifierHarness::writeRigFiles(const stereoSim::StereoRig& rig, const std::vector<int>& fovIndexes,
                                     std::optional<int> fovFileIndex)
{
    // Creates the calibration file's parent folder before the rig writes into it.
    std::filesystem::create_directories(std::filesystem::path(calibrationFile()).parent_path());
    rig.writeCalibrationFile(calibrationFile(), fovIndexes);
    if (fovFileIndex)
        stereoSim::StereoRig::writeFovFile(fovFile(), *fovFileIndex);
}

}
