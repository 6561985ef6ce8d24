/*
 * BareStereoChain's constructor builds the rectification maps, the reprojection matrix and the
 * matcher once; run then pushes one side-by-side colour frame through them, and secondsPerFrame
 * wraps run in a steady-clock loop. The output matrices are members, so OpenCV reuses them from
 * call to call. RigRectifierSettings fills its calibration group from the same rig calibration
 * set. Its params method hands the groups to RectifierParams along with lambdas that read
 * blockSize and disparities at call time. Both classes take the calibration from rig(), a single
 * StereoRig built lazily.
 */
#pragma once

// Shared by the stereo benchmarks: the OpenCV chain that the rectifier wraps
// (two remaps, grey conversion, the matcher, conversion to float pixels and
// reprojectImageTo3D), prepared once with the test rig's matrices and the
// catalogue's matcher settings, so each benchmark can put its own figure next
// to it; and the rectifier's settings with that rig's calibration loaded into
// the calibration group, as a parameter refresh leaves it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/disparity_filter.hpp>

#include "params/BlockMatchingParam.h"
#include "params/CalibrationParam.h"
#include "params/CameraParam.h"
#include "params/EnvironmentParam.h"
#include "params/FacilityParam.h"
#include "params/ParamText.h"
#include "sim/StereoRig.h"
#include "stereo/RectifierParams.h"

namespace benchsupport {

// semiGlobalThreeWay alone selects StereoSGBM; blockMatchingWls uses the same StereoBM matcher as
// blockMatching and adds a WLS filter fed by a right-view matcher.
enum Matching { blockMatching = 0, semiGlobalThreeWay = 1, blockMatchingWls = 2 };

inline const stereoSim::StereoRig& rig()
{
    // This function-local static is built on the first call, and every caller then shares that one
    // rig.
    static const stereoSim::StereoRig instance;
    return instance;
}

class BareStereoChain {
public:
    // frameSize is the whole side-by-side input, and half is the size of each view within it.
    // working is the rectified size; disparities and block go straight to OpenCV, so StereoBM
    // needs disparities as a positive multiple of 16 and an odd block.
    BareStereoChain(const cv::Size& frameSize, const cv::Size& working, int disparities, int block,
                    Matching matching = blockMatching)
        : half(frameSize.width / 2, frameSize.height)
    {
        // RigRectifierSettings asks the rig for the same set, so the bare chain and the rectifier
        // settings start from one calibration.
        const stereoSim::StereoRig::CalibrationSet set = rig().calibrationSet(10);
        // Scales the focal lengths and principal point of a 3x3 camera matrix by s while keeping
        // the homogeneous element at 1; with s = 3, fx 100 and cx 80 become 300 and 240.
        const auto scaled = [](const cv::Mat& m, double s) {
            cv::Mat out = m * s;
            out.at<double>(2, 2) = 1.0;
            return out;
        };
        // The matrices are scaled by height relative to 120 lines: a 720-line half view gives
        // rawScale 6, and a 360-line working size gives workScale 3.
        const double rawScale = half.height / 120.0;
        const double workScale = working.height / 120.0;
        // The raw intrinsics are scaled to the camera frame and the rectified ones to the working
        // size, so the maps take camera pixels straight to a working-sized rectified image.
        // CV_16SC2 makes the second map an interpolation table for remap.
        cv::fisheye::initUndistortRectifyMap(scaled(set.leftIntrinsic, rawScale), set.leftDistortion, set.leftRrect,
                                             scaled(set.leftIntrinsicRect, workScale), working, CV_16SC2, leftX,
                                             leftY);
        cv::fisheye::initUndistortRectifyMap(scaled(set.rightIntrinsic, rawScale), set.rightDistortion,
                                             set.rightRrect, scaled(set.rightIntrinsicRect, workScale), working,
                                             CV_16SC2, rightX, rightY);
        // After scaling, (0,0) and (1,1) are reset to 1 and (3,2), which is −1/Tx, is restored.
        // Only the pixel-valued entries (−cx, −cy, f and (cx − cx′)/Tx) then carry workScale.
        Q = set.Q * workScale;
        Q.at<double>(0, 0) = Q.at<double>(1, 1) = 1.0;
        Q.at<double>(3, 2) = set.Q.at<double>(3, 2);

        // The default-constructed group supplies every matcher setting except disparities and
        // block.
        const sqlDatabase::ParamTableElement::BlockMatchingParam defaults;
        if (matching == semiGlobalThreeWay) {
            // The smoothness penalties grow with block area, and P2 stays above P1: block 7 gives
            // P1 392 and P2 1568.
            matcher = cv::StereoSGBM::create(0, disparities, block, 8 * block * block, 32 * block * block,
                                             defaults.getDisp12MaxDiff(), 0, defaults.getUniquenessRatio(),
                                             defaults.getSpeckleWindowSize(), defaults.getSpeckleRange(),
                                             cv::StereoSGBM::MODE_SGBM_3WAY);
        } else {
            auto bm = cv::StereoBM::create(disparities, block);
            bm->setPreFilterCap(defaults.getPreFilterCap());
            bm->setUniquenessRatio(defaults.getUniquenessRatio());
            bm->setSpeckleWindowSize(defaults.getSpeckleWindowSize());
            bm->setSpeckleRange(defaults.getSpeckleRange());
            bm->setDisp12MaxDiff(defaults.getDisp12MaxDiff());
            bm->setTextureThreshold(defaults.getTextureThreshold());
            matcher = bm;
        }
        // The right matcher built from the left StereoBM computes right-to-left disparity, which
        // the filter uses for its left-right consistency check.
        if (matching == blockMatchingWls) {
            filter = cv::ximgproc::createDisparityWLSFilter(matcher);
            rightMatcher = cv::ximgproc::createRightMatcher(matcher);
            filter->setLambda(defaults.getWLSLambda());
            filter->setSigmaColor(defaults.getWLSSigmaColor());
        }
    }

    // input must be a three-channel BGR frame two halves wide. Each half is cropped as a view and
    // remapped to the working size.
    void run(const cv::Mat& input)
    {
        cv::remap(input(cv::Rect(cv::Point(0, 0), half)), left, leftX, leftY, cv::INTER_LINEAR);
        cv::remap(input(cv::Rect(cv::Point(half.width, 0), half)), right, rightX, rightY, cv::INTER_LINEAR);
        cv::cvtColor(left, leftGrey, cv::COLOR_BGR2GRAY);
        cv::cvtColor(right, rightGrey, cv::COLOR_BGR2GRAY);
        // The matcher writes fixed-point disparity with four fractional bits, which is why both
        // branches below scale by 1/16: a raw 168 becomes 10.5 pixels.
        matcher->compute(leftGrey, rightGrey, disparity);
        if (filter) {
            rightMatcher->compute(rightGrey, leftGrey, rightDisparity);
            // The empty Rect and Mat pass no region of interest and no right image, so the left
            // grey view alone guides the filter.
            filter->filter(disparity, leftGrey, filtered, rightDisparity, cv::Rect(), cv::Mat());
            filtered.convertTo(floatDisparity, CV_32F, 1.0 / 16);
        } else {
            disparity.convertTo(floatDisparity, CV_32F, 1.0 / 16);
        }
        // Passing true moves pixels with the minimum (unmatched) disparity to a large fixed depth
        // instead of infinity.
        cv::reprojectImageTo3D(floatDisparity, points, Q, true);
        // Keeps the compiler from dropping the chain as unused work.
        benchmark::DoNotOptimize(points.data);
    }

    // Seconds per frame over the frames, each run `rounds` times.
    double secondsPerFrame(const std::vector<cv::Mat>& list, int rounds)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < rounds; ++r)
            for (const cv::Mat& frame : list)
                run(frame);
        // The timing includes every run, so the first run's buffer allocations are counted too;
        // three rounds over ten frames divide the elapsed time by 30.
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
               static_cast<double>(rounds * static_cast<int>(list.size()));
    }

private:
    cv::Size half;
    cv::Mat leftX, leftY, rightX, rightY, Q;
    cv::Ptr<cv::StereoMatcher> matcher;
    cv::Ptr<cv::StereoMatcher> rightMatcher;
    cv::Ptr<cv::ximgproc::DisparityWLSFilter> filter;
    cv::Mat left, right, leftGrey, rightGrey, disparity, rightDisparity, filtered, floatDisparity, points;
};

// The rectifier's settings as a counter gives them, with the rig's
// calibration in the calibration group.
struct RigRectifierSettings {
    // The matching choice sets the SGBM mode and the WLS flag in the blockMatching group,
    // mirroring how the chain's constructor picks its matcher.
    explicit RigRectifierSettings(int disparities = 16, Matching matching = benchsupport::blockMatching)
        : disparities(disparities)
    {
        const stereoSim::StereoRig::CalibrationSet set = rig().calibrationSet(10);
        // Doubles the focal lengths and principal point and keeps (2,2) at 1, so fx 100 becomes
        // 200. The rectified matrices and Q go in unscaled, under the scaled* names.
        auto reference = [](const cv::Mat& k) {
            cv::Mat m = k * 2.0;
            m.at<double>(2, 2) = 1.0;
            return m;
        };
        using sqlDatabase::ParamTableElement::formatValue;
        const std::pair<const char*, cv::Mat> rows[] = {
            {"leftIntrinsic", reference(set.leftIntrinsic)},   {"rightIntrinsic", reference(set.rightIntrinsic)},
            {"leftDistortion", set.leftDistortion},             {"rightDistortion", set.rightDistortion},
            {"scaledLeftRrect", set.leftRrect},                 {"scaledLeftIntrinsicRect", set.leftIntrinsicRect},
            {"scaledRightRrect", set.rightRrect},               {"scaledRightIntrinsicRect", set.rightIntrinsicRect},
            {"Q", set.Q}};
        // The formatted text is a temporary that lives only until update returns.
        for (const auto& [name, matrix] : rows)
            calibration.update(name, formatValue(matrix).c_str());
        // Both getters return references, so these lines assign into the group; blockMatching
        // leaves the mode at 0 and the filter off.
        blockMatching.getSGBMMode() = matching == semiGlobalThreeWay ? 1 : 0;
        blockMatching.getWLSFilterEnable() = matching == blockMatchingWls;
    }

    RectifierParams params()
    {
        // The lambdas capture this and read blockSize and disparities only when called. The
        // settings object must therefore outlive the returned RectifierParams, and later changes
        // to those fields do reach the rectifier.
        return RectifierParams{calibration, blockMatching, environment, facility, camera, [] { return 10; },
                               [this] { return blockSize; }, [this] { return disparities; }, {}};
    }

    sqlDatabase::ParamTableElement::CalibrationParam calibration;
    sqlDatabase::ParamTableElement::BlockMatchingParam blockMatching;
    sqlDatabase::ParamTableElement::EnvironmentParam environment;
    sqlDatabase::ParamTableElement::FacilityParam facility;
    sqlDatabase::ParamTableElement::CameraParam camera;
    // This is the block size read by the params lambda; it is odd, as StereoBM requires.
    int blockSize = 7;
    int disparities;
};

}
