#pragma once

#include <opencv2/core.hpp>

#include "params/CalibrationParam.h"
#include "params/CameraParam.h"
#include "params/EnvironmentParam.h"

namespace sqlDatabase {
class ParamTable;
}

// What the camera control reads of the parameter store: three live groups,
// borrowed for the camera control's lifetime, and the derived settings its
// camera geometry is built from (the scaled and ideal settings at start-up).
struct CameraControlParams {
    // The member groups of the live parameter table and the derived values of
    // its scaled and ideal settings now (read under the table's read lock).
    // The table must outlive the camera control.
    static CameraControlParams fromTable(const sqlDatabase::ParamTable& table);

    const sqlDatabase::ParamTableElement::EnvironmentParam& environment; // analysis-queue delays
    const sqlDatabase::ParamTableElement::CameraParam& camera;           // exposure, brightness, contrast, ISO, shutter
    const sqlDatabase::ParamTableElement::CalibrationParam& calibration; // principal point and lens

    float scale = 1.0f;                  // configuration scale
    cv::Size workingSize{160, 120};      // working image size
    int disparities = 16;                // scaled number of disparities
    int blockMatchingWindow = 5;         // scaled block-matching window
    int idealFov = 10;                   // field-of-view index of the ideal settings (10: ratio 1.0)
};
