#pragma once

#include "detection/DetectionParams.h"

namespace testsupport {

// The parameter groups a detector reads, at their catalogue defaults, and
// the scaled values, which a test sets directly. params() borrows them, so
// the object must outlive every detector built from it.
struct DetectionSettings {
    sqlDatabase::ParamTableElement::EnvironmentParam environment;
    sqlDatabase::ParamTableElement::TrackingParam tracking;
    sqlDatabase::ParamTableElement::BlockMatchingParam blockMatching;
    sqlDatabase::ParamTableElement::CameraParam camera;
    sqlDatabase::ParamTableElement::PinkPatchParam pinkPatch;
    sqlDatabase::ParamTableElement::DisplayControlParam displayControl;
    sqlDatabase::ParamTableElement::RecordingParam recording;
    DetectionScaledSettings scaled;

    DetectionParams params()
    {
        return {environment, tracking, blockMatching, camera, pinkPatch, displayControl, recording,
                [this] { return scaled; }};
    }
};

}
