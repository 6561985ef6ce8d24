/*
 * Implements the calibration group: nine matrix rows with empty default text, an update that wraps
 * the base parse, and a bulk copy from another group. The load-complete flag is set by update only
 * when the base reports GroupComplete. It is set by updateList only when every copied matrix
 * passes isPresent, so either path can clear it.
 */
#include "params/CalibrationParam.h"

namespace sqlDatabase::ParamTableElement {

using namespace checks;

CalibrationParam::CalibrationParam()
{
    declare({
        // name                        field                      accepted  default
        {"leftIntrinsic",              leftIntrinsic,             any(),    ""},
        {"rightIntrinsic",             rightIntrinsic,            any(),    ""},
        {"leftDistortion",             leftDistortion,            any(),    ""},
        {"rightDistortion",            rightDistortion,           any(),    ""},
        {"scaledLeftRrect",            scaledLeftRrect,           any(),    ""},
        {"scaledLeftIntrinsicRect",    scaledLeftIntrinsicRect,   any(),    ""},
        {"scaledRightRrect",           scaledRightRrect,          any(),    ""},
        {"scaledRightIntrinsicRect",   scaledRightIntrinsicRect,  any(),    ""},
        {"Q",                          Q,                         any(),    ""},
    });
}

int CalibrationParam::update(const char* name, const char* value)
{
    const int result = BasicParam::update(name, value);
    // A rejected value releases its matrix so it reads as empty. std::get assumes the row's member
    // is a cv::Mat pointer, which holds for all nine declared rows.
    if (result == ValueRejected) {
        // Whatever the parser left behind is not a calibration.
        if (const ParamTuple* row = findTuple(name))
            std::get<cv::Mat*>(row->member)->release();
    }
    // Any result other than GroupComplete clears the flag, including an accepted value that does
    // not complete the group.
    loadComplete = result == GroupComplete;
    return result;
}

void CalibrationParam::updateList(CalibrationParam source)
{
    // targets and sources must list the members in the same order, because index i pairs them in
    // the loop.
    cv::Mat* const targets[] = {&leftIntrinsic,   &rightIntrinsic,          &leftDistortion,
                                &rightDistortion, &scaledLeftRrect,         &scaledLeftIntrinsicRect,
                                &scaledRightRrect, &scaledRightIntrinsicRect, &Q};
    const cv::Mat* const sources[] = {&source.leftIntrinsic,   &source.rightIntrinsic,
                                      &source.leftDistortion,  &source.rightDistortion,
                                      &source.scaledLeftRrect, &source.scaledLeftIntrinsicRect,
                                      &source.scaledRightRrect, &source.scaledRightIntrinsicRect,
                                      &source.Q};
    // The flag starts true and is ANDed with each copied matrix. If Q arrives as "[]" (total 0) or
    // as a 1x1 matrix (total 1), the flag ends false, though all nine are still copied.
    loadComplete = true;
    for (std::size_t i = 0; i < std::size(targets); ++i) {
        *targets[i] = *sources[i];
        loadComplete = loadComplete && isPresent(*targets[i]);
    }
}

void CalibrationParam::copyValuesFrom(const BasicParam& source)
{
    // A source of another type copies nothing and leaves the flag as it was; unlike CameraParam,
    // the base copy is not called here.
    if (const auto* calibration = dynamic_cast<const CalibrationParam*>(&source))
        updateList(*calibration);
}

}
