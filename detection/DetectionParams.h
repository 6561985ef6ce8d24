#pragma once

#include <functional>

#include "detection/DetectionScaledSettings.h"
#include "params/BlockMatchingParam.h"
#include "params/CameraParam.h"
#include "params/DisplayControlParam.h"
#include "params/EnvironmentParam.h"
#include "params/PinkPatchParam.h"
#include "params/RecordingParam.h"
#include "params/TrackingParam.h"

namespace sqlDatabase {
class ParamTable;
}

// What the depth detector and the depth-noise map read of the live settings:
// the parameter groups, borrowed (they must outlive the reader and are read
// at every use, never copied), and the values scaled to the working image,
// fetched through a function so that they too are read live. An empty
// function gives the unscaled defaults of DetectionScaledSettings.
struct DetectionParams {
    // The member groups of the live parameter table (the recording group is
    // the table's shared one) and the scaled values of its scaled settings.
    // The table must outlive the result; whoever calls the detector or the
    // noise map holds the table's read lock while it runs.
    static DetectionParams fromTable(sqlDatabase::ParamTable& table);

    const sqlDatabase::ParamTableElement::EnvironmentParam& environment;
    const sqlDatabase::ParamTableElement::TrackingParam& tracking;
    const sqlDatabase::ParamTableElement::BlockMatchingParam& blockMatching;
    const sqlDatabase::ParamTableElement::CameraParam& camera;
    const sqlDatabase::ParamTableElement::PinkPatchParam& pinkPatch;
    const sqlDatabase::ParamTableElement::DisplayControlParam& displayControl;
    const sqlDatabase::ParamTableElement::RecordingParam& recording;

    std::function<DetectionScaledSettings()> scaled;

    DetectionScaledSettings getScaled() const { return scaled ? scaled() : DetectionScaledSettings{}; }
};
