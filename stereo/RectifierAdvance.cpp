/*
 * Rectifies and matches one side-by-side stereo frame at a chosen output scale of the reference
 * size. setParameters stores a checked calibration in double precision, optionally centring Q's
 * principal point, and marks a rebuild. process derives the input scale from the frame height;
 * when settings or either scale changed it runs prepareScale, which scales the camera matrices, Q
 * and the matcher and blur sizes, then prepareMatcherAndMaps, which builds the matcher, the
 * optional WLS filter and fixed-point fisheye maps. Each frame is remapped into the pair,
 * row-shifted and masked to the grown matching regions, and match turns the region's disparity
 * into the point image.
 */
#include "stereo/RectifierAdvance.h"

#include <cmath>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "util/Debug.h"

namespace {

// True only for a single-channel 2-D matrix of exactly rows x cols; any depth passes, since
// asDouble converts afterwards.
bool hasShape(const cv::Mat& m, int rows, int cols)
{
    return m.rows == rows && m.cols == cols && m.channels() == 1 && m.dims == 2;
}

cv::Mat asDouble(const cv::Mat& m)
{
    cv::Mat converted;
    m.convertTo(converted, CV_64F);
    return converted;
}

// Scales every element by factor and restores the homogeneous 1 at (2, 2): for factor 2, fx 100
// and cx 80 become 200 and 160; on a 3x4 projection the fourth column is scaled too.
cv::Mat scaledMatrix(const cv::Mat& m, int factor)
{
    cv::Mat scaled = m * static_cast<double>(factor);
    scaled.at<double>(2, 2) = 1.0;
    return scaled;
}

// Makes a size odd by stepping down: 20 gives 19, 19 stays 19, 0 gives -1.
int oddDown(int value)
{
    return value % 2 == 0 ? value - 1 : value;
}

// Mode 0 is block matching and never reaches here; 1 or any unknown value selects the 3-way mode.
int semiGlobalMode(int mode)
{
    switch (mode) {
    case 2:
        return cv::StereoSGBM::MODE_SGBM;
    case 3:
        return cv::StereoSGBM::MODE_HH;
    case 4:
        return cv::StereoSGBM::MODE_HH4;
    default:
        return cv::StereoSGBM::MODE_SGBM_3WAY;
    }
}

}

void RectifierAdvance::setParameters(const CalibrationSet& set, const MatcherSettings& matcher,
                                     const FilterSettings& filterSettings, const BlurSettings& blur,
                                     const cv::Size& reference, bool correctQ, int shift)
{
    inputScale = 1;
    outputScale = 1;
    referenceSize = reference;
    rowShift = shift;
    configuredMatcher = matcher;
    filter = filterSettings;
    configuredBlur = blur;

    // Every matrix must have the shape the fisheye maps and reprojection need (4 distortion
    // coefficients per lens, 3x4 rectified projections); otherwise the set is cleared and process
    // refuses every frame.
    valid = hasShape(set.Q, 4, 4) && hasShape(set.leftIntrinsic, 3, 3) && hasShape(set.rightIntrinsic, 3, 3) &&
            hasShape(set.leftDistortion, 4, 1) && hasShape(set.rightDistortion, 4, 1) &&
            hasShape(set.leftRrect, 3, 3) && hasShape(set.rightRrect, 3, 3) &&
            hasShape(set.leftIntrinsicRect, 3, 4) && hasShape(set.rightIntrinsicRect, 3, 4) &&
            reference.width > 0 && reference.height > 0;
    if (valid) {
        calibration = {asDouble(set.Q),
                       asDouble(set.leftIntrinsic),
                       asDouble(set.leftDistortion),
                       asDouble(set.leftRrect),
                       asDouble(set.leftIntrinsicRect),
                       asDouble(set.rightIntrinsic),
                       asDouble(set.rightDistortion),
                       asDouble(set.rightRrect),
                       asDouble(set.rightIntrinsicRect)};
        // Puts Q's principal point at the reference image centre, in reference pixels;
        // prepareScale later scales it with the rest of column 3.
        if (correctQ) {
            calibration.Q.at<double>(0, 3) = -(reference.width * 0.5);
            calibration.Q.at<double>(1, 3) = -(reference.height * 0.5);
        }
    } else {
        calibration = CalibrationSet{};
    }
    // Forces process to rebuild scales, matcher and maps on the next frame even when the scales
    // are unchanged.
    rebuildNeeded = true;
}

void RectifierAdvance::prepareScale(int inputScaleNow, int outputScaleNow)
{
    inputScale = inputScaleNow;
    outputScale = outputScaleNow;
    // Intrinsics follow the input scale because the maps sample the raw half-frame, while the
    // rectified projections, Q and the matcher sizes follow the output scale of the pair being
    // built.
    workingLeftIntrinsic = scaledMatrix(calibration.leftIntrinsic, inputScale);
    workingRightIntrinsic = scaledMatrix(calibration.rightIntrinsic, inputScale);
    workingLeftDistortion = calibration.leftDistortion.clone();
    workingRightDistortion = calibration.rightDistortion.clone();
    workingLeftRrect = calibration.leftRrect.clone();
    workingRightRrect = calibration.rightRrect.clone();
    workingLeftProjection = scaledMatrix(calibration.leftIntrinsicRect, outputScale);
    workingRightProjection = scaledMatrix(calibration.rightIntrinsicRect, outputScale);
    workingQ = calibration.Q.clone();
    // Column 3 of Q holds -cx, -cy and f in output pixels, so it grows with the image; row 3
    // stays, since disparities grow by the same factor.
    for (int row = 0; row < 3; ++row)
        workingQ.at<double>(row, 3) *= outputScale;

    appliedMatcher = configuredMatcher;
    // Block matching scales the block with the image; semi-global uses the truncated square root
    // of the scale. For block size 5 at scale 4: 5*4=20 gives 19 for block matching, 5*2=10 gives
    // 9 for semi-global.
    if (configuredMatcher.blockSize != -1) {
        const int factor = configuredMatcher.mode == 0 ? outputScale
                                                       : static_cast<int>(std::sqrt(static_cast<double>(outputScale)));
        appliedMatcher.blockSize = oddDown(configuredMatcher.blockSize * factor);
    }
    // Scaling a multiple of 16 keeps it a multiple of 16.
    if (configuredMatcher.numberOfDisparities != -1)
        appliedMatcher.numberOfDisparities = configuredMatcher.numberOfDisparities * outputScale;
    appliedBlur = configuredBlur;
    appliedBlur.kernelSize = oddDown(configuredBlur.kernelSize * outputScale);
    // The row offset is given in reference rows, so it is scaled too.
    appliedRowShift = rowShift * outputScale;
}

void RectifierAdvance::prepareMatcherAndMaps()
{
    inputSize = cv::Size(referenceSize.width * inputScale, referenceSize.height * inputScale);
    outputSize = cv::Size(referenceSize.width * outputScale, referenceSize.height * outputScale);
    inputLeftHalf = cv::Rect(0, 0, inputSize.width, inputSize.height);
    inputRightHalf = cv::Rect(inputSize.width, 0, inputSize.width, inputSize.height);
    outputLeftHalf = cv::Rect(0, 0, outputSize.width, outputSize.height);
    outputRightHalf = cv::Rect(outputSize.width, 0, outputSize.width, outputSize.height);

    const MatcherSettings& m = appliedMatcher;
    // -1 marks a setting left at the matcher's construction value.
    auto setIf = [](int value, auto&& setter) {
        if (value != -1)
            setter(value);
    };
    cv::Ptr<cv::StereoMatcher> matcher;
    if (m.mode == 0) {
        blockMatcher = cv::StereoBM::create(0, 21);
        setIf(m.blockSize, [&](int v) { blockMatcher->setBlockSize(v); });
        setIf(m.disp12MaxDiff, [&](int v) { blockMatcher->setDisp12MaxDiff(v); });
        setIf(m.minDisparity, [&](int v) { blockMatcher->setMinDisparity(v); });
        setIf(m.numberOfDisparities, [&](int v) { blockMatcher->setNumDisparities(v); });
        setIf(m.speckleRange, [&](int v) { blockMatcher->setSpeckleRange(v); });
        setIf(m.speckleWindowSize, [&](int v) { blockMatcher->setSpeckleWindowSize(v); });
        setIf(m.uniquenessRatio, [&](int v) { blockMatcher->setUniquenessRatio(v); });
        setIf(m.preFilterCap, [&](int v) { blockMatcher->setPreFilterCap(v); });
        setIf(m.textureThreshold, [&](int v) { blockMatcher->setTextureThreshold(v); });
        matcher = blockMatcher;
    } else {
        semiGlobalMatcher = cv::StereoSGBM::create(0, 16, 3);
        setIf(m.blockSize, [&](int v) { semiGlobalMatcher->setBlockSize(v); });
        // P1 and P2 derive from the block size actually in use, so they are set only after the
        // block size override.
        const int b = semiGlobalMatcher->getBlockSize();
        semiGlobalMatcher->setP1(8 * b * b);
        semiGlobalMatcher->setP2(32 * b * b);
        setIf(m.disp12MaxDiff, [&](int v) { semiGlobalMatcher->setDisp12MaxDiff(v); });
        setIf(m.minDisparity, [&](int v) { semiGlobalMatcher->setMinDisparity(v); });
        setIf(m.numberOfDisparities, [&](int v) { semiGlobalMatcher->setNumDisparities(v); });
        setIf(m.speckleRange, [&](int v) { semiGlobalMatcher->setSpeckleRange(v); });
        setIf(m.speckleWindowSize, [&](int v) { semiGlobalMatcher->setSpeckleWindowSize(v); });
        setIf(m.uniquenessRatio, [&](int v) { semiGlobalMatcher->setUniquenessRatio(v); });
        semiGlobalMatcher->setMode(semiGlobalMode(m.mode));
        matcher = semiGlobalMatcher;
    }
    // The WLS filter needs a right-view matcher built from the same left matcher; without the
    // filter both are released so match takes the plain path.
    if (filter.enable) {
        wlsFilter = cv::ximgproc::createDisparityWLSFilter(matcher);
        rightMatcher = cv::ximgproc::createRightMatcher(matcher);
        if (filter.lambda != -1.0F)
            wlsFilter->setLambda(filter.lambda);
        if (filter.sigmaColor != -1.0F)
            wlsFilter->setSigmaColor(filter.sigmaColor);
    } else {
        wlsFilter.release();
        rightMatcher.release();
    }

    // Maps cover the output size but sample the input-size half, which is why intrinsics and
    // projections carry different scales.
    cv::fisheye::initUndistortRectifyMap(workingLeftIntrinsic, workingLeftDistortion, workingLeftRrect,
                                         workingLeftProjection, outputSize, CV_32FC1, leftMapX, leftMapY);
    cv::fisheye::initUndistortRectifyMap(workingRightIntrinsic, workingRightDistortion, workingRightRrect,
                                         workingRightProjection, outputSize, CV_32FC1, rightMapX, rightMapY);
    // Converts in place to the fixed-point form: afterwards the X map holds packed 16-bit
    // coordinates and the Y map the interpolation table, which remap reads faster.
    cv::convertMaps(leftMapX, leftMapY, leftMapX, leftMapY, CV_16SC2, false);
    cv::convertMaps(rightMapX, rightMapY, rightMapX, rightMapY, CV_16SC2, false);
}

void RectifierAdvance::shiftRows(cv::Mat& pair) const
{
    const int shift = appliedRowShift;
    // Offsets beyond largestRowShift are treated as a wrong setting and left uncorrected rather
    // than cropping much of the image.
    if (std::abs(shift) > largestRowShift) {
        cDebug << "Image Shift more than 10 pixels, swap counter or correct the database if is wrong value "
               << std::endl;
        return;
    }
    // A positive shift drops the left image's top rows and the right image's bottom rows, then
    // stretches both back to full height. Example: height 120, shift 2 gives 118 rows, left rows
    // 2..119 and right rows 0..117.
    const int rows = outputSize.height - std::abs(shift);
    if (shift == 0 || rows < 1)
        return;
    const cv::Rect leftSource(0, shift >= 0 ? shift : 0, outputSize.width, rows);
    const cv::Rect rightSource(outputSize.width, shift >= 0 ? 0 : -shift, outputSize.width, rows);
    cv::Mat left;
    cv::Mat right;
    // resize writes into separate images because the sources overlap the halves being overwritten.
    cv::resize(pair(leftSource), left, outputSize, 0, 0, cv::INTER_LINEAR);
    cv::resize(pair(rightSource), right, outputSize, 0, 0, cv::INTER_LINEAR);
    left.copyTo(pair(outputLeftHalf));
    right.copyTo(pair(outputRightHalf));
}

bool RectifierAdvance::process(const cv::Mat& frame, cv::Mat& pair, cv::Mat* points, cv::Rect& region,
                               int requestedScale)
{
    if (!valid) {
        cDebug << "Calibration parameters not loaded! Skipping rectification process" << std::endl;
        return false;
    }
    if (requestedScale <= 0) {
        cDebug << "Output scale must be more than 0! Skipping rectification process" << std::endl;
        return false;
    }
    // Integer division: with a reference height of 120, a 250-row frame gives input scale 2 and
    // must be at least 4 reference widths wide; extra columns and rows are ignored.
    const int inputScaleNow = frame.rows / referenceSize.height;
    if (frame.empty() || frame.type() != CV_8UC3 || inputScaleNow < 1 ||
        frame.cols < 2 * referenceSize.width * inputScaleNow) {
        cDebug << "Frame rejected by the deep-analysis rectifier: " << frame.cols << " x " << frame.rows
               << " is not an 8-bit colour side-by-side pair of the reference proportions" << std::endl;
        return false;
    }
    // Rebuilding is costly, so it happens only after setParameters or when either scale changes.
    if (rebuildNeeded || inputScaleNow != inputScale || requestedScale != outputScale) {
        prepareScale(inputScaleNow, requestedScale);
        prepareMatcherAndMaps();
        rebuildNeeded = false;
    }

    // Zeroing keeps a previous frame's pixels out of the pair; remap's constant border also fills
    // unmapped pixels with 0.
    pair.create(outputSize.height, 2 * outputSize.width, frame.type());
    pair.setTo(cv::Scalar::all(0));
    cv::Mat left = pair(outputLeftHalf);
    cv::Mat right = pair(outputRightHalf);
    cv::remap(frame(inputLeftHalf), left, leftMapX, leftMapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv::remap(frame(inputRightHalf), right, rightMapX, rightMapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    shiftRows(pair);

    // Without a point image the pair is complete but false is returned, as no matching ran.
    if (points == nullptr)
        return false;
    // Pixels not matched below read as missing.
    points->create(outputSize, CV_32FC3);
    points->setTo(cv::Scalar(0.0, 0.0, missingDistance));

    // An empty region means the whole left half; otherwise it is given in reference pixels and
    // scaled. The caller's region is updated to the scaled, clipped one.
    if (region == cv::Rect()) {
        region = outputLeftHalf;
    } else {
        if (region.width <= 0 || region.height <= 0)
            return false;
        region = cv::Rect(region.x * outputScale, region.y * outputScale, region.width * outputScale,
                          region.height * outputScale);
    }
    region &= outputLeftHalf;
    if (region.empty())
        return false;

    // Fallbacks match the block sizes the matchers are created with.
    const int b = appliedMatcher.blockSize != -1 ? appliedMatcher.blockSize : (appliedMatcher.mode == 0 ? 21 : 3);
    const int h2 = b / 2;
    const int n = appliedMatcher.numberOfDisparities != -1 ? appliedMatcher.numberOfDisparities : 16;
    // Where the region sits inside the grown matching region: n+h2 columns and h2 rows in, unless
    // growth was clipped at the edge. Example: n 16, b 5 (h2 2): region x 50 gives match x 32 and
    // offset 18; region x 10 gives match x 0 and offset 10.
    regionInMatch = cv::Rect(region.x - n - h2 < 0 ? region.x : n + h2, region.y - h2 < 0 ? region.y : h2,
                             region.width, region.height);
    // Grown left by n+h2 because the matcher yields no disparity in the first columns of its
    // input, and by half a block on each side for the block windows; clipped to the left half.
    leftMatchRegion = cv::Rect(region.x - n - h2, region.y - h2, region.width + n + b - 1, region.height + b - 1) &
                      outputLeftHalf;
    // The right view is the same rectangle in the right half, so both views have equal size and
    // rows.
    rightMatchRegion = leftMatchRegion.empty() ? cv::Rect()
                                               : leftMatchRegion + cv::Point(outputSize.width, 0);
    if (leftMatchRegion.empty())
        return false;

    // The caller's pair keeps only the two matching regions.
    cv::Mat mask(pair.size(), CV_8UC1, cv::Scalar(1));
    // mask stays 1 only outside the two regions, so the next setTo blacks out everything the
    // matcher does not see.
    mask(leftMatchRegion).setTo(0);
    mask(rightMatchRegion).setTo(0);
    pair.setTo(cv::Scalar::all(0), mask);

    // Matcher errors, such as views smaller than the disparity range, are reported and leave every
    // point missing.
    try {
        match(pair, *points, region);
    } catch (const cv::Exception& error) {
        cDebug << "Deep-analysis matching failed: " << error.what() << std::endl;
        points->setTo(cv::Scalar(0.0, 0.0, missingDistance));
        return false;
    }
    return true;
}

void RectifierAdvance::match(const cv::Mat& pair, cv::Mat& points, const cv::Rect& region)
{
    // The grey image is built from the whole masked pair and blurred before cropping, so near a
    // region's edge the blur mixes in the black mask.
    cv::Mat grey;
    cv::cvtColor(pair, grey, cv::COLOR_BGR2GRAY);
    if (appliedBlur.enable && appliedBlur.kernelSize > 0)
        cv::GaussianBlur(grey, grey, cv::Size(appliedBlur.kernelSize, appliedBlur.kernelSize), 0);
    const cv::Mat leftView = grey(leftMatchRegion);
    const cv::Mat rightView = grey(rightMatchRegion);
    cv::Ptr<cv::StereoMatcher> matcher = appliedMatcher.mode != 0 ? cv::Ptr<cv::StereoMatcher>(semiGlobalMatcher)
                                                                  : cv::Ptr<cv::StereoMatcher>(blockMatcher);
    cv::Mat disparity;
    // Filtered path: the right matcher matches right against left, and the WLS filter uses the
    // left view as guide to refine the left disparity.
    if (filter.enable && wlsFilter && rightMatcher) {
        cv::Mat leftDisparity;
        cv::Mat rightDisparity;
        matcher->compute(leftView, rightView, leftDisparity);
        rightMatcher->compute(rightView, leftView, rightDisparity);
        wlsFilter->filter(leftDisparity, leftView, disparity, rightDisparity, cv::Rect(), cv::Mat());
    } else {
        matcher->compute(leftView, rightView, disparity);
    }
    cv::Mat floatDisparity;
    // Matchers output 16-bit disparities in 1/16 pixel; 0.0625 converts to pixels, so 160 becomes
    // 10.
    disparity.convertTo(floatDisparity, CV_32F, 0.0625);

    cv::Mat placed = cv::Mat::zeros(outputSize, CV_32F);
    // Only the region proper is copied back to its own place in the full-size image; the grown
    // margins are dropped.
    const cv::Rect source = regionInMatch & cv::Rect(cv::Point(), floatDisparity.size());
    const cv::Rect target = cv::Rect(region.x, region.y, source.width, source.height) & outputLeftHalf;
    if (!target.empty())
        floatDisparity(cv::Rect(source.x, source.y, target.width, target.height)).copyTo(placed(target));
    // With handleMissingValues, OpenCV gives its own large depth to pixels holding the image's
    // smallest disparity; all others reproject through Q.
    cv::reprojectImageTo3D(placed, points, workingQ, true);
    // Pixels outside the region (disparity 0) reproject to infinity: mark them missing.
    points.forEach<cv::Vec3f>([](cv::Vec3f& point, const int*) {
        if (!std::isfinite(point[2]))
            point = cv::Vec3f(0.0F, 0.0F, missingDistance);
    });
}
