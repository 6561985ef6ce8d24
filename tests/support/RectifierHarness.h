#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "params/BlockMatchingParam.h"
#include "params/CalibrationParam.h"
#include "params/CameraParam.h"
#include "params/EnvironmentParam.h"
#include "params/FacilityParam.h"
#include "sim/StereoRig.h"
#include "stereo/Rectifier.h"
#include "stereo/RectifierParams.h"
#include "util/ThreeDCalculationCamera.h"

namespace testsupport {

// What a rectifier reads, without the parameter handler: the five groups with
// their catalogue defaults and the four derived values as plain fields that a
// test sets (the rectifier reads them live through params()). Not copyable:
// the bound functions refer to this object.
class RectifierHarness {
public:
    RectifierHarness() = default;
    RectifierHarness(const RectifierHarness&) = delete;
    RectifierHarness& operator=(const RectifierHarness&) = delete;

    RectifierParams params();
    // A rectifier over these settings with the default device paths of the
    // calibration and FOV files (under KESTRINE_ROOT).
    std::unique_ptr<Rectifier> make();

    // Writes a rig's calibration file, with one set per index, to the default
    // calibration path of the current root, and the FOV file when an index is
    // given. Creates the project folder.
    static void writeRigFiles(const stereoSim::StereoRig& rig, const std::vector<int>& fovIndexes,
                              std::optional<int> fovFileIndex);
    // The default calibration and FOV files as paths under the current root.
    static std::string calibrationFile();
    static std::string fovFile();

    sqlDatabase::ParamTableElement::CalibrationParam calibration;
    sqlDatabase::ParamTableElement::BlockMatchingParam blockMatching;
    sqlDatabase::ParamTableElement::EnvironmentParam environment;
    sqlDatabase::ParamTableElement::FacilityParam facility;
    sqlDatabase::ParamTableElement::CameraParam camera;

    int fovIndex = 10;
    int blockSize = 7;
    int disparities = 16;
    std::vector<cv::Point> floorSpace;  // working-image pixels; empty: the whole image
    std::shared_ptr<ThreeDCalculation::Camera> geometry;
};

}
