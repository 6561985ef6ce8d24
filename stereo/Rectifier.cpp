/*
 * Turns side-by-side stereo frames into a rectified pair at a configured working size and, on
 * request, into a 3-D point image by stereo matching. init must run first: it reads the floor
 * polygon, builds the block or semi-global matcher, and picks a calibration from the XML file, the
 * database or neither. For each frame, process checks the frame and rebuilds the fisheye remap
 * maps when the size changed or a new calibration was loaded. It then remaps both halves, shifts
 * their rows, and in turbo mode masks them down to the region around the floor box. The second
 * process overload matches the grey views and reprojects the disparity. The stored point image is
 * only computed when getReadWorldPoint asks for it.
 */
#include "stereo/Rectifier.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "params/ScaledSetting.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/Utils.h"

// Calibration matrices are given for this size; setInputImageSize scales them by the ratio of
// heights.
const cv::Size Rectifier::referenceSize(320, 240);

namespace {

std::string describe(const cv::Rect& r)
{
    std::ostringstream out;
    out << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
    return out.str();
}

std::string describe(const cv::Size& s)
{
    return std::to_string(s.width) + " x " + std::to_string(s.height);
}

// The block size a matcher accepts: odd, within [lowest, 255].
int usableBlockSize(int value, int lowest)
{
    // E.g. 4 with lowest 5 gives 5, 8 gives 9, and 300 gives 255.
    int size = std::clamp(value, lowest, 255);
    if (size % 2 == 0)
        size = size < 255 ? size + 1 : size - 1;
    return size;
}

// The disparity count a matcher accepts: a positive multiple of 16, rounded up
// so that the nearest objects the setting covers are still matched.
int usableDisparities(int value)
{
    // E.g. 40 becomes 48 and 64 stays 64, while zero or negative values become 16.
    if (value <= 16)
        return 16;
    return (value + 15) / 16 * 16;
}

int semiGlobalMode(int sgbmMode)
{
    // Setting 0 selects StereoBM in createMatcher and never reaches this function; 1 and any
    // unlisted value give the 3-way mode.
    switch (sgbmMode) {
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

cv::Mat scaledCameraMatrix(const cv::Mat& matrix, float factor)
{
    // Scaling the whole matrix scales the focal lengths and principal point (cx 160 at factor 3
    // becomes 480). The homogeneous entry is then set back to 1. The matrix must hold doubles.
    cv::Mat scaled = matrix * factor;
    scaled.at<double>(2, 2) = 1.0;
    return scaled;
}

}

Rectifier::Rectifier(RectifierParams settings, std::shared_ptr<ThreeDCalculation::Camera>& sharedCamera,
                     const std::string& calibrationPath, const std::string& fovPath)
    : calibrationFile(devicePath(calibrationPath)), fovFile(devicePath(fovPath)), params(std::move(settings)),
      camera(sharedCamera)
{
}

Rectifier::Rectifier(sqlDatabase::ParamTable& table, std::shared_ptr<ThreeDCalculation::Camera>& sharedCamera,
                     const std::string& calibrationPath, const std::string& fovPath)
    : Rectifier(RectifierParams::fromTable(table), sharedCamera, calibrationPath, fovPath)
{
}

// ---------------------------------------------------------------- init

void Rectifier::init()
{
    // The floor box must be read before prepareSize clips it. When maps already exist, prepareSize
    // with an empty size keeps the last input size and recomputes only the working size and
    // regions for the new settings.
    turbo = params.facility.getTurboMode();
    if (!prepareFloor())
        cDebug << "prepare Floor is not yet done" << std::endl;
    if (mapsReady)
        prepareSize(cv::Size());
    createMatcher();
    selectCalibration();
    // A too-small matching region is then reported once more after each init.
    reportedSmallRegion = false;
}

bool Rectifier::prepareFloor()
{
    try {
        const std::vector<cv::Point> polygon = params.getFloorSpace();
        // An empty polygon leaves an empty box, which prepareSize replaces by the whole working
        // image. On an exception floorBox keeps its previous value.
        floorBox = polygon.empty() ? cv::Rect() : cv::boundingRect(polygon);
        return true;
    } catch (...) {
        return false;
    }
}

void Rectifier::createMatcher()
{
    const auto& bm = params.blockMatching;
    const int wantedDisparities = params.getNumberOfDisparities();
    const int disparities = usableDisparities(wantedDisparities);
    if (disparities != wantedDisparities)
        cDebug << "Disparity " << wantedDisparities << " is not a positive multiple of 16; matching with "
               << disparities << std::endl;
    // Negative values are raised to 0 for both matcher kinds.
    const int uniqueness = std::max(0, bm.getUniquenessRatio());
    const int wantedBlock = params.getBlockSize();

    if (bm.getSGBMMode() == 0) {
        const int block = usableBlockSize(wantedBlock, 5);
        if (block != wantedBlock)
            cDebug << "Block size " << wantedBlock << " is not odd within 5..255; block matching with " << block
                   << std::endl;
        const int preFilterCap = std::clamp(bm.getPreFilterCap(), 1, 63);
        if (preFilterCap != bm.getPreFilterCap())
            cDebug << "preFilterCap " << bm.getPreFilterCap() << " is outside 1..63; block matching with "
                   << preFilterCap << std::endl;
        const int texture = std::max(0, bm.getTextureThreshold());
        if (texture != bm.getTextureThreshold() || uniqueness != bm.getUniquenessRatio())
            cDebug << "Negative textureThreshold or uniquenessRatio; block matching with 0" << std::endl;
        // The 21 passed here is replaced by setBlockSize straight after; every setting is applied
        // through the setters.
        blockMatcher = cv::StereoBM::create(0, 21);
        blockMatcher->setBlockSize(block);
        blockMatcher->setPreFilterCap(preFilterCap);
        blockMatcher->setMinDisparity(bm.getMinDisparity());
        blockMatcher->setNumDisparities(disparities);
        blockMatcher->setUniquenessRatio(uniqueness);
        blockMatcher->setSpeckleWindowSize(bm.getSpeckleWindowSize());
        blockMatcher->setSpeckleRange(bm.getSpeckleRange());
        blockMatcher->setDisp12MaxDiff(bm.getDisp12MaxDiff());
        blockMatcher->setTextureThreshold(texture);
        semiGlobal = 0;
    } else {
        const int block = usableBlockSize(wantedBlock, 1);
        if (block != wantedBlock)
            cDebug << "Block size " << wantedBlock << " is not odd within 1..255; semi-global matching with " << block
                   << std::endl;
        semiGlobalMatcher = cv::StereoSGBM::create(0, disparities, 15);
        semiGlobalMatcher->setBlockSize(block);
        semiGlobalMatcher->setMinDisparity(bm.getMinDisparity());
        semiGlobalMatcher->setNumDisparities(disparities);
        // The penalties are read back from the matcher and grow with the block area: block 5 gives
        // P1 = 200 and P2 = 800.
        const int b = semiGlobalMatcher->getBlockSize();
        semiGlobalMatcher->setP1(8 * b * b);
        semiGlobalMatcher->setP2(32 * b * b);
        semiGlobalMatcher->setUniquenessRatio(uniqueness);
        semiGlobalMatcher->setSpeckleWindowSize(bm.getSpeckleWindowSize());
        semiGlobalMatcher->setSpeckleRange(bm.getSpeckleRange());
        semiGlobalMatcher->setDisp12MaxDiff(bm.getDisp12MaxDiff());
        semiGlobalMatcher->setMode(semiGlobalMode(bm.getSGBMMode()));
        semiGlobal = 1;
    }

    // The filter and right matcher are made for the active kind only. Matchers of the other kind
    // left by earlier calls stay, but semiGlobal keeps them unused.
    if (bm.getWLSFilterEnable()) {
        if (semiGlobal == 1) {
            wlsFilter = cv::ximgproc::createDisparityWLSFilter(semiGlobalMatcher);
            semiGlobalRightMatcher = cv::ximgproc::createRightMatcher(semiGlobalMatcher);
        } else {
            wlsFilter = cv::ximgproc::createDisparityWLSFilter(blockMatcher);
            blockRightMatcher = cv::ximgproc::createRightMatcher(blockMatcher);
        }
        wlsFilter->setLambda(bm.getWLSLambda());
        wlsFilter->setSigmaColor(bm.getWLSSigmaColor());
    }
}

// ---------------------------------------------------------------- calibration

int Rectifier::readFovFile(const std::string& path)
{
    // Returns the first integer in the file, or 0 when the file is missing or does not start with
    // one.
    std::ifstream in(path);
    int index = 0;
    if (!(in >> index))
        return 0;
    return index;
}

void Rectifier::correctPrincipalPoint(cv::Mat& Q)
{
    if (Q.rows != 4 || Q.cols != 4 || Q.type() != CV_64F)
        return;
    if (Q.at<double>(0, 3) != -80.0 && Q.at<double>(1, 3) != -60.0) {
        Q.at<double>(0, 3) = -80.0;
        Q.at<double>(1, 3) = -60.0;
    }
}

bool Rectifier::openCalibrationFile(cv::FileStorage& file) const
{
    std::error_code error;
    // The error_code overload reports a missing path as false instead of throwing; an empty path
    // or a directory also gives false.
    if (calibrationFile.empty() || !std::filesystem::is_regular_file(calibrationFile, error))
        return false;
    try {
        return file.open(calibrationFile, cv::FileStorage::READ);
    } catch (const cv::Exception& e) {
        cDebug << "Calibration file " << calibrationFile << " cannot be parsed: " << e.what() << std::endl;
        file.release();
        return false;
    }
}

void Rectifier::readyFOVCalibration(cv::FileStorage& file)
{
    // The flags are set before reading and cleared on each failure path, so callers only check
    // fileSetLoaded.
    fileSetLoaded = true;
    calibrated = true;
    const int fov = params.getFovIndex();
    nodeNames = StereoCalibrationSet::nodeNames(fov);

    bool complete = false;
    // Every node named for this FOV must be present and valid; a parse exception counts as
    // incomplete.
    try {
        std::vector<cv::FileNode> nodes;
        for (const std::string& name : nodeNames)
            nodes.push_back(file[name]);
        complete = readXmlValid(nodes);
    } catch (const cv::Exception&) {
        complete = false;
    }
    if (!complete) {
        fileSetLoaded = false;
        calibrated = false;
        cDebug << "rectifier xml parameter for fov " << fov
               << " is missing, please recalibrate with latest calibration tool" << std::endl;
        return;
    }

    try {
        cDebug << "\nusing fov calibration parameter" << std::endl;
        cDebug << "FOV select: " << fov << std::endl;
        // Reads into a copy, so a failed or inconsistent read leaves the current calibration in
        // place.
        StereoCalibrationSet next = calibration;
        next.readFile(file, nodeNames);
        const std::string problem = next.problem();
        if (!problem.empty())
            throw std::runtime_error(problem);
        calibration = std::move(next);
    } catch (const std::exception& e) {
        cDebug << "Calibration for fov " << fov << " is not usable: " << e.what() << std::endl;
        cDebug << "FOV select function is not available in this counter, please recalibration this counter with "
                  "latest calibration tool"
               << std::endl;
        fileSetLoaded = false;
        calibrated = false;
    }
}

bool Rectifier::saveCalibrationValueFromXml(cv::FileStorage& file)
{
    readyFOVCalibration(file);
    file.release();
    // On success the FOV index is recorded and mapsReady is cleared, so the next frame rebuilds
    // the maps with the new calibration.
    if (fileSetLoaded) {
        saveFOVCalibration();
        mapsReady = false;
    }
    return fileSetLoaded;
}

void Rectifier::saveFOVCalibration()
{
    // The calibration is written to the settings and the two 3-D line settings are cleared even
    // when the FOV file cannot be opened.
    std::ofstream out(fovFile, std::ios::out | std::ios::trunc);
    calibration.writeParams();
    sqlDatabase::ParamTableElement::BasicParam::set(std::string(), "inLine3D");
    sqlDatabase::ParamTableElement::BasicParam::set(std::string(), "outLine3D");
    if (out.is_open()) {
        out << params.getFovIndex() << "\n";
        out.flush();
        out.close();
    } else {
        cDebug << "FOV file " << fovFile << " cannot be written" << std::endl;
    }
}

void Rectifier::selectCalibration()
{
    // The XML file is read first only when the FOV index recorded in fovFile differs from the
    // configured one; a matching record skips it here.
    fileSetLoaded = false;
    cv::FileStorage file;
    if (openCalibrationFile(file)) {
        if (readFovFile(fovFile) != params.getFovIndex())
            saveCalibrationValueFromXml(file);
        file.release();
    }
    if (fileSetLoaded)
        return;

    // Next the database values are used, if fully loaded and free of problems. Otherwise the XML
    // file is tried again whatever the recorded index, and without a readable file the rectifier
    // runs uncalibrated.
    bool databaseUsable = false;
    StereoCalibrationSet fromDatabase = calibration;
    if (params.calibration.getLoadComplete()) {
        fromDatabase.readParams(params.calibration);
        const std::string problem = fromDatabase.problem();
        databaseUsable = problem.empty();
        if (!databaseUsable)
            cDebug << "Database calibration parameter is not usable: " << problem << std::endl;
    }

    if (databaseUsable) {
        cDebug << "\nusing database calibration parameter" << std::endl;
        calibration = std::move(fromDatabase);
        mapsReady = false;
        calibrated = true;
    } else if (!openCalibrationFile(file)) {
        calibrated = false;
    } else if (saveCalibrationValueFromXml(file)) {
        mapsReady = false;
        calibrated = true;
    }

    // Applied after every selection, to whichever calibration is current.
    if (params.blockMatching.getQPrincipalPointCorrection() && !calibration.Q.empty())
        correctPrincipalPoint(calibration.Q);
}

// ---------------------------------------------------------------- sizes and maps

void Rectifier::prepareSize(const cv::Size& frameSize)
{
    // An empty size keeps the last input size. The left half takes the extra column of an odd
    // frame: width 1921 gives 961.
    if (frameSize != cv::Size())
        inputSize = cv::Size(frameSize.width - frameSize.width / 2, frameSize.height);
    // The working size is the scaled settings' own, so the zones, masks and
    // detector sizes drawn from them fit the rectified image for every MaxArea.
    const int maxArea = params.camera.getMaxArea();
    // A positive MaxArea fixes the working size and derives the scale from it, e.g. a 720-row
    // input and a 240-row working size give scale 3. Otherwise the last scale divides the input
    // size.
    if (maxArea > 0) {
        workingSize = sqlDatabase::ScaledSetting::workingSizeFor(maxArea);
        if (inputSize.height > 0)
            scale = static_cast<float>(inputSize.height) / static_cast<float>(workingSize.height);
    } else {
        workingSize = cv::Size(static_cast<int>(inputSize.width / scale), static_cast<int>(inputSize.height / scale));
    }

    // In the working pair the left view starts at x 0 and the right view at the working width.
    cropRect = cv::Rect(0, 0, workingSize.width, workingSize.height);
    displayCropRect = cv::Rect(workingSize.width, 0, workingSize.width, workingSize.height);

    // The floor box, kept inside the working image; a box off the image (or
    // none at all) leaves the whole image to match.
    const cv::Rect image = cropRect;
    cv::Rect box = floorBox & image;
    if (box.area() <= 0) {
        if (floorBox.area() > 0 && image.area() > 0)
            cDebug << "Floor box " << describe(floorBox) << " lies off the " << describe(workingSize)
                   << " working image; matching the whole image" << std::endl;
        box = image;
    } else if (box != floorBox) {
        cDebug << "Floor box " << describe(floorBox) << " reaches beyond the " << describe(workingSize)
               << " working image; using " << describe(box) << std::endl;
    }

    const int block = usableBlockSize(params.getBlockSize(), params.blockMatching.getSGBMMode() == 0 ? 5 : 1);
    const int n = usableDisparities(params.getNumberOfDisparities());
    // The matcher needs n columns left of each box pixel for its disparity search and half a block
    // all round. With box (100, 50, 80, 60), n = 48 and block 9 (h2 = 4), the region is (48, 46,
    // 136, 68) and the box sits at (52, 4) inside it. When the region would start left of or above
    // the image it is clipped at 0, and the box offset becomes the box's own x or y.
    const int h2 = block / 2;
    floorBoxCopy = box;
    expandedRegion = cv::Rect(box.x - n - h2, box.y - h2, box.width + n + block - 1, box.height + block - 1);
    floorBoxInMatch = cv::Rect(box.x - n - h2 < 0 ? box.x : n + h2, box.y - h2 < 0 ? box.y : h2, box.width, box.height);
    leftMatchRegion = expandedRegion & image;
    if (leftMatchRegion.area() <= 0)
        leftMatchRegion = cv::Rect();
    // The right region is the same rectangle in the right half; when empty, it is a 0 x 0
    // rectangle at the right half's start.
    rightMatchRegion = leftMatchRegion.area() > 0 ? leftMatchRegion + cv::Point(workingSize.width, 0)
                                                  : cv::Rect(workingSize.width, 0, 0, 0);
}

void Rectifier::setInputImageSize(const cv::Size& frameSize)
{
    // Maps are rebuilt only for a new frame size or after init or a calibration change cleared
    // mapsReady.
    if (mapsReady && frameSize == mappedFrameSize)
        return;
    if (mapsReady)
        cDebug << "Frame size changed from " << describe(mappedFrameSize) << " to " << describe(frameSize)
               << "; rebuilding the rectification maps" << std::endl;
    prepareSize(frameSize);
    mappedFrameSize = frameSize;
    inputLeftHalf = cv::Rect(0, 0, inputSize.width, inputSize.height);
    // The right half is the floor of half the width, one column narrower than the left for odd
    // widths.
    inputRightHalf = cv::Rect(inputSize.width, 0, frameSize.width - inputSize.width, inputSize.height);
    if (frameSize.width % 2 != 0)
        cDebug << "Frame width " << frameSize.width
               << " is odd: the right half is one column narrower than the left" << std::endl;
    // Without a calibration or a working size no maps are built; process then resizes the whole
    // frame instead.
    if (!calibrated || workingSize.area() <= 0) {
        mapsReady = true;
        return;
    }

    // E.g. a 720-row input half gives inputScale 3 and a 240-row working size gives workingScale
    // 1.
    const float inputScale = static_cast<float>(inputSize.height) / static_cast<float>(referenceSize.height);
    const float workingScale = static_cast<float>(workingSize.height) / static_cast<float>(referenceSize.height);

    leftInputIntrinsic = scaledCameraMatrix(calibration.leftIntrinsic, inputScale);
    leftInputDistortion = calibration.leftDistortion.clone();
    rightInputIntrinsic = scaledCameraMatrix(calibration.rightIntrinsic, inputScale);
    rightInputDistortion = calibration.rightDistortion.clone();

    working.R1 = calibration.leftRrect;
    working.R2 = calibration.rightRrect;
    // The rectified projections are scaled by twice the working scale, with their homogeneous
    // entry kept at 1.
    working.P1 = scaledCameraMatrix(calibration.leftIntrinsicRect * workingScale, 2.0f);
    working.P2 = scaledCameraMatrix(calibration.rightIntrinsicRect * workingScale, 2.0f);
    // Q gets the same factor, then its (0,0) and (1,1) entries are set back to 1 and (3,2) is
    // taken unscaled from the calibration.
    working.Q = calibration.Q * workingScale * 2.0f;
    working.Q.at<double>(0, 0) = 1.0;
    working.Q.at<double>(1, 1) = 1.0;
    working.Q.at<double>(3, 2) = calibration.Q.at<double>(3, 2);

    const cv::Mat& P1 = calibration.leftIntrinsicRect;
    // Twice the rectified principal point, truncated to whole pixels. The FOV index divided by 10
    // gives the ratio, e.g. 7 gives 0.7.
    const cv::Point principalPoint(2 * static_cast<int>(P1.at<double>(0, 2)), 2 * static_cast<int>(P1.at<double>(1, 2)));
    const float fovRatio = static_cast<float>(params.getFovIndex() / 10.0);
    const cv::Mat referenceIntrinsic = calibration.leftIntrinsic.clone();
    // An existing camera object is updated in place, so every holder of it sees the new values.
    if (camera)
        camera->reCalculateCamera(referenceIntrinsic, 16, 9, principalPoint, referenceSize, fovRatio);
    else
        camera = std::make_shared<ThreeDCalculation::Camera>(referenceIntrinsic, 16, 9, principalPoint, referenceSize,
                                                             fovRatio);

    // The maps send each rectified working-size pixel back to its source position in one half of
    // the input frame.
    cv::fisheye::initUndistortRectifyMap(leftInputIntrinsic, leftInputDistortion, working.R1, working.P1, workingSize,
                                         CV_32FC1, working.leftMapX, working.leftMapY);
    cv::fisheye::initUndistortRectifyMap(rightInputIntrinsic, rightInputDistortion, working.R2, working.P2,
                                         workingSize, CV_32FC1, working.rightMapX, working.rightMapY);

    // Float copies of the left maps, taken before conversion: THRESH_TOZERO_INV sets x above half
    // the frame width and y above the frame height to 0.
    cv::threshold(working.leftMapX, leftMapXCopy, frameSize.width / 2, 0, cv::THRESH_TOZERO_INV);
    cv::threshold(working.leftMapY, leftMapYCopy, frameSize.height, 0, cv::THRESH_TOZERO_INV);

    // Converted in place: afterwards the X matrices hold CV_16SC2 fixed-point coordinates and the
    // Y matrices the interpolation table, the form remap takes below.
    cv::convertMaps(working.leftMapX, working.leftMapY, working.leftMapX, working.leftMapY, CV_16SC2, false);
    cv::convertMaps(working.rightMapX, working.rightMapY, working.rightMapX, working.rightMapY, CV_16SC2, false);
    mapsReady = true;
}

void Rectifier::offShiftImage(cv::Mat& image)
{
    const int shift = params.camera.getOffShiftY();
    // Shifts beyond 10 rows are refused and leave the image unchanged.
    if (std::abs(shift) > 10) {
        cDebug << "Image Shift more than 10 pixels, swap counter or correct the database if is wrong value "
               << std::endl;
        return;
    }
    // A zero shift resizes each half onto itself: nothing changes.
    if (shift == 0)
        return;
    const int half = image.cols / 2;
    const int rows = image.rows - std::abs(shift);
    if (half < 1 || rows < 1 || image.size() != cv::Size(2 * workingSize.width, workingSize.height)) {
        cDebug << "Image shift of " << shift << " rows does not fit a " << describe(image.size()) << " pair"
               << std::endl;
        return;
    }
    // A positive shift drops the top rows of the left view and the bottom rows of the right view;
    // a negative shift does the reverse. Each view is stretched back to full height: shift 2 on
    // 240 rows turns left rows 2..239 and right rows 0..237 into 240 rows each.
    const cv::Rect leftSource = shift >= 0 ? cv::Rect(0, shift, half, rows) : cv::Rect(0, 0, half, rows);
    const cv::Rect rightSource = shift >= 0 ? cv::Rect(half, 0, half, rows) : cv::Rect(half, -shift, half, rows);
    cv::Mat left;
    cv::Mat right;
    cv::resize(image(leftSource), left, workingSize, 0, 0, cv::INTER_LINEAR);
    cv::resize(image(rightSource), right, workingSize, 0, 0, cv::INTER_LINEAR);
    left.copyTo(image(cropRect));
    right.copyTo(image(displayCropRect));
}

// ---------------------------------------------------------------- frames

bool Rectifier::checkFrame(const cv::Mat& frame) const
{
    // Only a 2-D 8-bit 3-channel frame at least two columns wide can be split into halves.
    if (!frame.empty() && frame.type() == CV_8UC3 && frame.cols >= 2 && frame.dims == 2)
        return true;
    cDebug << "Frame rejected: expected an 8-bit 3-channel side-by-side image, got " << frame.cols << " x "
           << frame.rows << " with " << frame.channels() << " channel(s) of depth " << frame.depth() << std::endl;
    return false;
}

bool Rectifier::process(const cv::Mat& frame, cv::Mat& pair, cv::Mat* points, bool keepFull)
{
    // Rejection clears every output, so callers cannot mistake an earlier frame's images for this
    // one.
    if (!checkFrame(frame)) {
        rectifiedPair.release();
        maskedPair.release();
        pair.release();
        if (points)
            points->release();
        return false;
    }
    setInputImageSize(frame.size());
    if (workingSize.area() <= 0) {
        cDebug << "Frame rejected: a " << describe(frame.size()) << " frame gives no working image" << std::endl;
        rectifiedPair.release();
        maskedPair.release();
        pair.release();
        if (points)
            points->release();
        return false;
    }

    // The pair is made in the rectifier's own buffer, refilled each frame, and
    // handed to the caller as a second header on it.
    rectifiedPair.create(workingSize.height, 2 * workingSize.width, frame.type());
    // Without a calibration the whole frame is only scaled to the pair size, and nothing is
    // masked.
    if (!calibrated) {
        cv::resize(frame, rectifiedPair, rectifiedPair.size(), 0, 0, cv::INTER_LINEAR);
        masking = false;
    } else {
        // Masking happens only in turbo mode, when the caller does not ask for the full pair and
        // no live stream is active.
        masking = turbo && !keepFull && params.camera.getLiveStreamActive() == 0;
        // The two remaps write every pixel of the pair.
        cv::Mat left = rectifiedPair(cropRect);
        cv::Mat right = rectifiedPair(displayCropRect);
        cv::remap(frame(inputLeftHalf), left, working.leftMapX, working.leftMapY, cv::INTER_LINEAR,
                  cv::BORDER_CONSTANT, cv::Scalar());
        cv::remap(frame(inputRightHalf), right, working.rightMapX, working.rightMapY, cv::INTER_LINEAR,
                  cv::BORDER_CONSTANT, cv::Scalar());
    }
    // The row shift is applied to the rectified pair, after remapping.
    offShiftImage(rectifiedPair);
    // pair shares rectifiedPair's data, so the next process call overwrites what the caller holds.
    pair = rectifiedPair;

    if (masking && points && calibrated) {
        // The masked pair is zero except in the matching regions of both halves, where it equals
        // the rectified pair.
        maskBuffer.create(pair.size(), pair.type());
        maskBuffer.setTo(cv::Scalar::all(0));
        maskedPair = maskBuffer;
        if (leftMatchRegion.area() > 0) {
            pair(leftMatchRegion).copyTo(maskedPair(leftMatchRegion));
            pair(rightMatchRegion).copyTo(maskedPair(rightMatchRegion));
        }
    } else {
        maskedPair = rectifiedPair;
    }

    // Matching reads the masked pair, which is the rectified pair itself when not masking.
    if (points) {
        if (calibrated)
            process(maskedPair, points);
        else
            points->release();
    }
    // State 2 records that rectification ran; getRectifiedImage only checks for 0.
    rectificationState = 2;
    return true;
}

bool Rectifier::matchViews(const cv::Mat& leftView, const cv::Mat& rightView, cv::Mat& disparity)
{
    // semiGlobal picks the matcher; both pointers are null until createMatcher runs.
    const cv::Ptr<cv::StereoMatcher> matcher =
        semiGlobal == 1 ? cv::Ptr<cv::StereoMatcher>(semiGlobalMatcher) : cv::Ptr<cv::StereoMatcher>(blockMatcher);
    if (!matcher) {
        cDebug << "Image block matching needs init first" << std::endl;
        return false;
    }
    // A view narrower than the disparity range has no disparity to find, and
    // some matchers fail on it.
    const int reach = std::max(0, matcher->getMinDisparity()) + matcher->getNumDisparities();
    const int block = matcher->getBlockSize();
    // E.g. minimum disparity 0 with 64 disparities needs a view wider than 64 columns, and larger
    // than the block both ways. The message appears once until init resets the flag.
    if (leftView.cols <= reach || leftView.cols <= block || leftView.rows <= block) {
        if (!reportedSmallRegion)
            cDebug << "Matching region " << describe(leftView.size()) << " is too small for " << reach
                   << " disparities and block size " << block << "; no depth" << std::endl;
        reportedSmallRegion = true;
        return false;
    }
    const cv::Ptr<cv::StereoMatcher>& rightMatcher = semiGlobal == 1 ? semiGlobalRightMatcher : blockRightMatcher;
    try {
        // The left matcher's disparity, the right-to-left disparity and the left view as guide go
        // into the filter; an empty rectangle lets it work on the whole view.
        if (params.blockMatching.getWLSFilterEnable() && rightMatcher && wlsFilter) {
            cv::Mat left;
            matcher->compute(leftView, rightView, left);
            rightMatcher->compute(rightView, leftView, rightDisparity16);
            wlsFilter->filter(left, leftView, disparity, rightDisparity16, cv::Rect(), cv::Mat());
        } else {
            matcher->compute(leftView, rightView, disparity);
        }
    } catch (const cv::Exception& e) {
        // A matcher exception counts as a failed match; the caller then fills the disparity with
        // missing values.
        cDebug << "Stereo matching failed: " << e.what() << std::endl;
        return false;
    }
    return true;
}

bool Rectifier::process(const cv::Mat& pairImage, cv::Mat* points)
{
    // Every failure clears the stored disparity and point images, so getReadWorldPoint returns
    // nothing stale.
    if (!points) {
        pointImage.release();
        pointImageDue = false;
        disparityImage.release();
        cDebug << "Image block matching needs an output image" << std::endl;
        return false;
    }
    if (!calibrated || working.Q.empty() || workingSize.area() <= 0) {
        cDebug << "Image block matching needs a calibrated rectifier and a first frame" << std::endl;
        pointImage.release();
        pointImageDue = false;
        disparityImage.release();
        points->release();
        return false;
    }
    if (pairImage.type() != CV_8UC3 || pairImage.size() != cv::Size(2 * workingSize.width, workingSize.height)) {
        cDebug << "Image block matching expects an 8-bit 3-channel " << workingSize.width * 2 << " x "
               << workingSize.height << " pair" << std::endl;
        pointImage.release();
        pointImageDue = false;
        disparityImage.release();
        points->release();
        return false;
    }

    cv::cvtColor(pairImage, grey, cv::COLOR_BGR2GRAY);
    const auto& environment = params.environment;
    if (environment.getEnableLiveGaussian()) {
        // The aperture is made odd and at most 255, since GaussianBlur takes only odd sizes.
        const int aperture = usableBlockSize(environment.getLiveGaussianValue(), 1);
        cv::GaussianBlur(grey, grey, cv::Size(aperture, aperture), 0);
    }
    // Turbo mode matches only the regions around the floor box; otherwise the whole halves. An
    // empty region leaves the view empty and the match failed.
    const cv::Mat leftView = grey(turbo ? leftMatchRegion : cropRect);
    const cv::Mat rightView = grey(turbo ? rightMatchRegion : displayCropRect);

    const int minDisparity = semiGlobal == 1 && semiGlobalMatcher ? semiGlobalMatcher->getMinDisparity()
                             : blockMatcher                       ? blockMatcher->getMinDisparity()
                                                                  : 0;
    // One below the smallest disparity searched: after the max step below it is the image's
    // minimum, which reprojectImageTo3D with handleMissingValues maps to depth 10000.
    const float invalid = static_cast<float>(minDisparity - 1);
    const bool matched = !leftView.empty() && matchViews(leftView, rightView, disparity16);

    // Turbo mode and a failed match start from an all-missing image. A failed match still returns
    // true, with every point missing.
    if (turbo || !matched) {
        disparityImage.create(workingSize, CV_32F);
        disparityImage.setTo(invalid);
        if (matched) {
            // The matcher's output is fixed point with 4 fraction bits: 0.0625 turns 160 into 10
            // pixels, and the matcher's invalid code into minDisparity - 1.
            disparity16.convertTo(floatDisparity, CV_32F, 0.0625);
            // Only the floor box is copied back into the full-size image; every other pixel stays
            // missing.
            floatDisparity(floorBoxInMatch).copyTo(disparityImage(floorBoxCopy));
        }
    } else {
        disparity16.convertTo(disparityImage, CV_32F, 0.0625);
    }
    // The filtered disparity may hold values below the matcher's invalid one;
    // every missing pixel must carry the one smallest value to be reprojected
    // as missing.
    if (matched && params.blockMatching.getWLSFilterEnable())
        cv::max(disparityImage, invalid, disparityImage);

    // handleMissingValues true gives missing pixels the large distance that ceilingHeightEstimator
    // skips.
    cv::reprojectImageTo3D(disparityImage, *points, working.Q, true);
    // The stored point image is made from the same disparity when it is
    // asked for: most frames never need it.
    pointImageDue = true;
    // Q is kept with the disparity, so a later getReadWorldPoint reprojects with the same Q.
    pointImageQ = working.Q;
    matchingState = 2;
    return true;
}

const cv::Mat& Rectifier::getRectifiedImage(bool keepFull)
{
    // Before the first frame this returns rectifiedPair as it stands, normally empty.
    if (rectificationState == 0) {
        cDebug << "\nImage rectification not yet run" << std::endl;
        return rectifiedPair;
    }
    return masking && !keepFull ? maskedPair : rectifiedPair;
}

const cv::Mat& Rectifier::getReadWorldPoint()
{
    if (matchingState == 0)
        cDebug << "\nImage block matching not yet run" << std::endl;
    // Reprojects at most once per matched frame; later calls return the stored image until the
    // next match.
    if (pointImageDue) {
        cv::reprojectImageTo3D(disparityImage, pointImage, pointImageQ, true);
        pointImageDue = false;
    }
    return pointImage;
}
