#pragma once

#include <memory>
#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/ximgproc/disparity_filter.hpp>

#include "stereo/RectifierParams.h"
#include "stereo/StereoCalibrationSet.h"
#include "util/ThreeDCalculationCamera.h"

// Turns one side-by-side stereo frame (8-bit BGR, left camera in the left
// half) into the rectified pair, a disparity image and the 3-D point image.
//
// Per frame: split the frame into its halves, undistort and rectify each with
// fisheye maps into a working-size image (the size follows MaxArea), correct
// the fixed row offset between the halves, convert to grey, optionally blur,
// match (block matching or semi-global, optionally refined by the WLS
// filter) and reproject with Q. In turbo mode only the floor box, grown by the
// margins the matcher needs, is matched.
//
// The calibration comes from the calibration file (one set per lens index)
// or from the calibration rows of the parameter store; init chooses, copies a
// file set into the store when the lens changed, and records the lens in the
// field-of-view file. Without a usable calibration the rectifier only resizes
// frames and produces no point image.
//
// Outputs:
//  - rectified pair: working height x twice the working width, the frame's
//    type; left image in getCropRect(), right image in getDisplayCropRect();
//  - disparity image (getDisparity()): working size, 32-bit float, pixels;
//    pixels without a disparity hold minDisparity - 1;
//  - point image: working size, 32-bit float, 3 channels (x, y on the floor
//    plane, z the distance from the camera, metres); pixels without a
//    disparity have z = 10000.
//
// No lock: everything runs on the analysis worker; the owning counter locks
// around the frame process and around readers of the stored images. The
// accessors return the members themselves; the next frame refills their
// buffers in place, so a reader that keeps an image past the next frame
// keeps a clone. The pair handed out by the frame process is a header on the
// stored pair's buffer.
class Rectifier {
public:
    // Matrices and maps of the working image.
    struct StereoParam {
        cv::Mat R1, P1, leftMapX, leftMapY, R2, P2, rightMapX, rightMapY, Q;
    };

    static constexpr const char* calibrationDevicePath =
        "/home/pi/projects/Ombrevale/scaled rectification parameter.xml";
    static constexpr const char* fovDevicePath = "/home/pi/projects/Ombrevale/fov.txt";
    // Reference image size of the unprefixed camera matrices.
    static const cv::Size referenceSize;
    // Missing points carry this distance.
    static constexpr float missingDistance = 10000.0f;

    // calibrationFile and fovFile are device paths (placed under KESTRINE_ROOT
    // when it is set). The camera pointer is borrowed: the caller keeps it
    // alive and may replace it; the rectifier updates the camera it points to
    // (and creates one when it is empty) whenever it builds new maps.
    Rectifier(RectifierParams params, std::shared_ptr<ThreeDCalculation::Camera>& camera,
              const std::string& calibrationFile = calibrationDevicePath,
              const std::string& fovFile = fovDevicePath);
    // The counters' form: the settings of the live parameter table
    // (RectifierParams::fromTable). Run init and the frame process with the
    // table's read lock held.
    Rectifier(sqlDatabase::ParamTable& table, std::shared_ptr<ThreeDCalculation::Camera>& camera,
              const std::string& calibrationFile = calibrationDevicePath,
              const std::string& fovFile = fovDevicePath);
    virtual ~Rectifier() = default;
    Rectifier(const Rectifier&) = delete;
    Rectifier& operator=(const Rectifier&) = delete;

    // The matching process on a rectified pair; returns true when *points was
    // written. Called by the frame process.
    virtual bool process(const cv::Mat& pair, cv::Mat* points);
    // (Re)configures from the parameters: turbo, floor box, matcher, and the
    // calibration (which may copy a file set into the parameter store).
    virtual void init();
    // The frame process. `pair` receives the rectified pair. When `points` is
    // given and the rectifier is calibrated, the matching runs and *points
    // receives the point image; uncalibrated, *points is released. keepFull
    // keeps the stored pair unmasked in turbo mode. Returns false (with a
    // message, `pair` and *points released) for a frame that is not an 8-bit
    // 3-channel side-by-side image.
    virtual bool process(const cv::Mat& frame, cv::Mat& pair, cv::Mat* points, bool keepFull = false);

    // The matching step alone, as the matching process runs it: the matcher
    // of the last init on two grey views (with the WLS filter when it exists
    // and is switched on); `disparity` receives 16-bit disparities in 1/16
    // pixel. False (with a message once per init) when the views are too
    // small for the disparity range or the matcher fails.
    bool matchViews(const cv::Mat& leftView, const cv::Mat& rightView, cv::Mat& disparity);

    // The stored pair: masked (outside the matching regions 0) when turbo
    // masking was on for the last frame and keepFull is false.
    const cv::Mat& getRectifiedImage(bool keepFull = false);
    // The point image of the last matched frame, as it was handed out (the
    // rectifier's own, made on the first call after the frame).
    const cv::Mat& getReadWorldPoint();
    const cv::Mat& getDisparity() const { return disparityImage; }

    const cv::Rect& getCropRect() const { return cropRect; }
    const cv::Rect& getDisplayCropRect() const { return displayCropRect; }
    // The left matching region: the grown floor box clipped to the image.
    const cv::Rect& getDisparityRoi() const { return leftMatchRegion; }
    const bool& isCalibrated() const { return calibrated; }
    // For each rectified left pixel its x (y) in the raw left half; values
    // beyond the half's width (the frame's height) are 0.
    const cv::Mat& getLeftMapX() const { return leftMapXCopy; }
    const cv::Mat& getLeftMapY() const { return leftMapYCopy; }
    // Left camera matrix and distortion at the input (half-frame) size.
    const cv::Mat& getLeftIntrinsic() const { return leftInputIntrinsic; }
    const cv::Mat& getLeftDistortion() const { return leftInputDistortion; }
    const cv::Mat& getLeftRrect() const { return working.R1; }
    // Left rectified projection at the working size.
    const cv::Mat& getLeftIntrinsicRect() const { return working.P1; }
    const cv::Mat& getWorkingQ() const { return working.Q; }
    const cv::Size& getInputSize() const { return inputSize; }
    const cv::Size& getWorkingSize() const { return workingSize; }
    float getScale() const { return scale; }
    const cv::Rect& getFloorBox() const { return floorBoxCopy; }
    const cv::Rect& getFloorBoxInMatchRegion() const { return floorBoxInMatch; }
    const cv::Rect& getExpandedRegion() const { return expandedRegion; }
    const cv::Rect& getRightMatchRegion() const { return rightMatchRegion; }
    // 1 when init created the semi-global matcher, 0 for block matching.
    int getSemiGlobal() const { return semiGlobal; }
    const cv::Ptr<cv::StereoBM>& getBlockMatcher() const { return blockMatcher; }
    const cv::Ptr<cv::StereoSGBM>& getSemiGlobalMatcher() const { return semiGlobalMatcher; }
    bool hasWlsFilter() const { return !wlsFilter.empty(); }
    // The calibration in use (file or database form, Q possibly corrected).
    const StereoCalibrationSet& getCalibration() const { return calibration; }
    const StereoCalibrationSet::NodeNames& getNodeNames() const { return nodeNames; }
    const std::string& getCalibrationFile() const { return calibrationFile; }
    const std::string& getFovFile() const { return fovFile; }

    // Calibration steps of init, public for the counters' diagnostics.
    // Reads the set of the current lens from an open calibration file.
    void readyFOVCalibration(cv::FileStorage& file);
    // readyFOVCalibration, releases the file, and on success stores the set
    // in the parameter store and the lens in the FOV file; true on success.
    bool saveCalibrationValueFromXml(cv::FileStorage& file);
    // Writes the set into the parameter store, empties the 3-D counting lines
    // and rewrites the FOV file.
    void saveFOVCalibration();

    // Size steps, public for the counters' diagnostics and tests.
    bool prepareFloor();
    void prepareSize(const cv::Size& frameSize);
    void setInputImageSize(const cv::Size& frameSize);
    void offShiftImage(cv::Mat& image);

    // The FOV index recorded in a FOV file; 0 when missing or unreadable.
    static int readFovFile(const std::string& path);
    // Moves Q's principal point to the centre (80, 60) of the 160 x 120 image
    // unless either element already holds its target.
    static void correctPrincipalPoint(cv::Mat& Q);

private:
    void selectCalibration();
    bool openCalibrationFile(cv::FileStorage& file) const;
    void createMatcher();
    bool checkFrame(const cv::Mat& frame) const;

    int rectificationState = 0;
    int matchingState = 0;
    std::string calibrationFile;
    std::string fovFile;

    StereoCalibrationSet calibration;
    cv::Mat leftInputIntrinsic, leftInputDistortion;
    cv::Mat rightInputIntrinsic, rightInputDistortion;
    StereoParam working;

    cv::Rect floorBoxCopy;
    cv::Rect floorBoxInMatch;
    cv::Rect leftMatchRegion;
    cv::Rect rightMatchRegion;
    cv::Rect expandedRegion;

    cv::Ptr<cv::StereoBM> blockMatcher;
    cv::Ptr<cv::StereoSGBM> semiGlobalMatcher;
    cv::Ptr<cv::StereoMatcher> blockRightMatcher;
    cv::Ptr<cv::ximgproc::DisparityWLSFilter> wlsFilter;
    cv::Ptr<cv::StereoMatcher> semiGlobalRightMatcher;
    int semiGlobal = 0;
    StereoCalibrationSet::NodeNames nodeNames;

    RectifierParams params;
    std::shared_ptr<ThreeDCalculation::Camera>& camera;
    float scale = 1.0f;

    cv::Mat rectifiedPair;
    cv::Mat maskedPair;
    // maskedPair's own pixels when turbo masking is on (otherwise it shares rectifiedPair).
    cv::Mat maskBuffer;
    // The point image of the last matched frame, made from disparityImage
    // with pointImageQ when pointImageDue.
    cv::Mat pointImage;
    bool pointImageDue = false;
    cv::Mat pointImageQ;
    cv::Mat disparityImage;
    cv::Mat leftMapXCopy;
    cv::Mat leftMapYCopy;
    // Scratch images reused from frame to frame.
    cv::Mat grey, disparity16, rightDisparity16, floatDisparity;

    cv::Size inputSize;
    cv::Size workingSize;
    cv::Size mappedFrameSize;
    cv::Rect inputLeftHalf;
    cv::Rect inputRightHalf;
    cv::Rect cropRect;
    cv::Rect displayCropRect;

    bool turbo = false;
    bool mapsReady = false;
    bool calibrated = false;
    bool masking = false;
    bool fileSetLoaded = false;
    bool reportedSmallRegion = false;
    cv::Rect floorBox;
};
