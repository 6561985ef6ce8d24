#pragma once

#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "params/BlockMatchingParam.h"
#include "params/CalibrationParam.h"
#include "params/CameraParam.h"
#include "params/EnvironmentParam.h"
#include "params/FacilityParam.h"

namespace sqlDatabase {
class ParamTable;
}

// What the rectifier reads of the live settings: the five parameter groups it
// uses, borrowed (they must outlive the rectifier and are read at every use,
// never copied), and the four values derived from them for the working image.
// The derived values are functions so that they, too, are read live; an empty
// function falls back to the unscaled setting (the lens index 10, the groups'
// SGBMSADWindow and Disparity, and the whole image as floor space).
struct RectifierParams {
    // The member groups of the live parameter table with the lens index of its
    // ideal settings and the block size, disparity count and floor space of
    // its scaled settings. The table must outlive the result; whoever calls
    // the rectifier holds the table's read lock while it runs.
    static RectifierParams fromTable(sqlDatabase::ParamTable& table);

    sqlDatabase::ParamTableElement::CalibrationParam& calibration;
    sqlDatabase::ParamTableElement::BlockMatchingParam& blockMatching;
    sqlDatabase::ParamTableElement::EnvironmentParam& environment;
    sqlDatabase::ParamTableElement::FacilityParam& facility;
    sqlDatabase::ParamTableElement::CameraParam& camera;

    // Field-of-view index of the installed lens (10 for the standard lens).
    std::function<int()> fovIndex;
    // Matcher block size for the working image (odd, 5..255).
    std::function<int()> blockSize;
    // Number of disparities for the working image.
    std::function<int()> numberOfDisparities;
    // The floor-space polygon in working-image pixels.
    std::function<std::vector<cv::Point>()> floorSpace;

    int getFovIndex() const { return fovIndex ? fovIndex() : 10; }
    int getBlockSize() const { return blockSize ? blockSize() : blockMatching.getSGBMSADWindow(); }
    int getNumberOfDisparities() const
    {
        return numberOfDisparities ? numberOfDisparities() : blockMatching.getDisparity();
    }
    // Empty when no polygon source is given: the rectifier then takes the whole image.
    std::vector<cv::Point> getFloorSpace() const { return floorSpace ? floorSpace() : std::vector<cv::Point>(); }
};
