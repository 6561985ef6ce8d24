#pragma once

#include <opencv2/calib3d.hpp>
#include <opencv2/ximgproc/disparity_filter.hpp>

// The deep-analysis rectifier: a self-contained stereo rectifier for the
// on-demand work of the deep analyser (real-world point map, ceiling-height
// estimation and walk test, floor and object analysers). It reads no
// parameters: setParameters hands it the calibration set and every setting.
//
// Its output can be finer than the analysed half-frame: the output scale
// multiplies the reference size (160 x 120) and the rectification maps
// resample each input half to that size. It matches only inside a region of
// interest (grown by the matcher's margins) and writes the 3-D points of that
// region into an image of the output size (32-bit float, 3 channels, metres;
// pixels without a disparity have z = 10000).
//
// Maps and matchers are rebuilt only when the settings, the input scale (the
// frame's height over the reference height) or the output scale change.
// Runs on the analysis worker only; no lock.
class RectifierAdvance {
public:
    // All at the reference size: camera matrices, projections and Q.
    struct CalibrationSet {
        cv::Mat Q;
        cv::Mat leftIntrinsic, leftDistortion, leftRrect, leftIntrinsicRect;
        cv::Mat rightIntrinsic, rightDistortion, rightRrect, rightIntrinsicRect;
    };
    // -1 leaves the matcher's default in place. Mode 0 block matching, else
    // semi-global (1 three-way, 2 full, 3 full two-pass, 4 four-path).
    struct MatcherSettings {
        int mode = 0;
        int blockSize = -1;
        int disp12MaxDiff = -1;
        int minDisparity = -1;
        int numberOfDisparities = -1;
        int speckleRange = -1;
        int speckleWindowSize = -1;
        int uniquenessRatio = -1;
        int preFilterCap = -1;
        int textureThreshold = -1;
    };
    struct FilterSettings {
        bool enable = false;
        float lambda = -1.0F;      // -1: the filter's default
        float sigmaColor = -1.0F;  // -1: the filter's default
    };
    struct BlurSettings {
        bool enable = false;
        int kernelSize = 5;
    };

    static constexpr float missingDistance = 10000.0F;
    static constexpr int largestRowShift = 10;

    RectifierAdvance() = default;

    // Replaces every setting; the set is valid when all nine matrices have
    // the expected shapes (Q 4 x 4, camera matrices and rotations 3 x 3,
    // distortions 4 x 1, projections 3 x 4). correctQ puts Q's principal
    // point at the centre of the reference image. Forces one rebuild.
    void setParameters(const CalibrationSet& calibration, const MatcherSettings& matcher,
                       const FilterSettings& filter, const BlurSettings& blur, const cv::Size& referenceSize,
                       bool correctQ, int rowShift);

    // Rectifies a side-by-side frame into `pair` (output height x twice the
    // output width). With `points`, matches inside `region` (reference
    // pixels; rewritten in output pixels; all zero: the whole image) and
    // writes the point image. A region of zero width or height leaves
    // *points allocated but unfilled. Returns true when *points was written.
    bool process(const cv::Mat& frame, cv::Mat& pair, cv::Mat* points, cv::Rect& region, int outputScale);

    bool isValid() const { return valid; }
    int getInputScale() const { return inputScale; }
    int getOutputScale() const { return outputScale; }
    const cv::Size& getInputSize() const { return inputSize; }
    const cv::Size& getOutputSize() const { return outputSize; }
    const MatcherSettings& getAppliedMatcher() const { return appliedMatcher; }
    const BlurSettings& getAppliedBlur() const { return appliedBlur; }
    int getAppliedRowShift() const { return appliedRowShift; }
    const cv::Mat& getCalibratedQ() const { return calibration.Q; }
    const cv::Mat& getWorkingQ() const { return workingQ; }
    const cv::Rect& getLeftMatchRegion() const { return leftMatchRegion; }
    const cv::Rect& getRightMatchRegion() const { return rightMatchRegion; }
    const cv::Rect& getRegionInMatch() const { return regionInMatch; }

private:
    void prepareScale(int inputScaleNow, int outputScaleNow);
    void prepareMatcherAndMaps();
    void shiftRows(cv::Mat& pair) const;
    void match(const cv::Mat& pair, cv::Mat& points, const cv::Rect& region);

    CalibrationSet calibration;
    cv::Mat workingQ;
    cv::Mat workingLeftIntrinsic, workingLeftDistortion, workingLeftRrect, workingLeftProjection;
    cv::Mat workingRightIntrinsic, workingRightDistortion, workingRightRrect, workingRightProjection;
    MatcherSettings configuredMatcher;
    MatcherSettings appliedMatcher;
    FilterSettings filter;
    BlurSettings configuredBlur;
    BlurSettings appliedBlur;
    int rowShift = 0;
    int appliedRowShift = 0;
    bool valid = false;
    bool rebuildNeeded = false;

    cv::Ptr<cv::StereoBM> blockMatcher;
    cv::Ptr<cv::StereoSGBM> semiGlobalMatcher;
    cv::Ptr<cv::ximgproc::DisparityWLSFilter> wlsFilter;
    cv::Ptr<cv::StereoMatcher> rightMatcher;

    cv::Size referenceSize;
    cv::Size inputSize;
    cv::Size outputSize;
    int inputScale = 1;
    int outputScale = 1;
    cv::Mat leftMapX, leftMapY, rightMapX, rightMapY;
    cv::Rect inputLeftHalf, inputRightHalf, outputLeftHalf, outputRightHalf;
    cv::Rect regionInMatch, leftMatchRegion, rightMatchRegion;
};
