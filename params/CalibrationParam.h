#pragma once

#include <opencv2/core.hpp>

#include "params/BasicParam.h"

namespace sqlDatabase::ParamTableElement {

// The stereo calibration as nine matrix rows, and whether the set is usable:
// the rectifier takes the database calibration only while the load-complete
// flag is set, and reads its calibration file otherwise.
//
// A matrix counts as present only when it holds more than one element: a
// row whose text fails to parse leaves its matrix empty (never a zero matrix
// that the rectifier could trust), and "[]", the text of an empty matrix,
// is such a row.
class CalibrationParam : public BasicParam {
public:
    CalibrationParam();

    // The base update; the flag then says whether this value completed the group.
    int update(const char* name, const char* value) override;
    // Takes the nine matrices of a loaded group (sharing their data) and sets
    // the flag when all nine are present.
    void updateList(CalibrationParam source);
    void copyValuesFrom(const BasicParam& source) override;

    static bool isPresent(const cv::Mat& matrix) { return !matrix.empty() && matrix.total() > 1; }

    KESTRINE_PARAM_ACCESSOR(getLeftIntrinsic, leftIntrinsic)
    KESTRINE_PARAM_ACCESSOR(getRightIntrinsic, rightIntrinsic)
    KESTRINE_PARAM_ACCESSOR(getLeftDistortion, leftDistortion)
    KESTRINE_PARAM_ACCESSOR(getRightDistortion, rightDistortion)
    KESTRINE_PARAM_ACCESSOR(getScaledLeftRrect, scaledLeftRrect)
    KESTRINE_PARAM_ACCESSOR(getScaledLeftIntrinsicRect, scaledLeftIntrinsicRect)
    KESTRINE_PARAM_ACCESSOR(getScaledRightRrect, scaledRightRrect)
    KESTRINE_PARAM_ACCESSOR(getScaledRightIntrinsicRect, scaledRightIntrinsicRect)
    KESTRINE_PARAM_ACCESSOR(getQ, Q)
    KESTRINE_PARAM_ACCESSOR(getLoadComplete, loadComplete)

private:
    cv::Mat leftIntrinsic;
    cv::Mat rightIntrinsic;
    cv::Mat leftDistortion;
    cv::Mat rightDistortion;
    cv::Mat scaledLeftRrect;
    cv::Mat scaledLeftIntrinsicRect;
    cv::Mat scaledRightRrect;
    cv::Mat scaledRightIntrinsicRect;
    cv::Mat Q;
    bool loadComplete = false;
};

}
