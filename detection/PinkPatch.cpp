/*
 * Implements the depth-noise map. init reads the settings and sizes the cell grid: the
 * working-image pixels in mode 1, otherwise squares of step metres over the floor the camera sees.
 * On the first configuration it loads the XML map, and on a later grid change it zeroes it.
 * postProcessDepthMap then runs once per frame: growMap raises the cells hit by a human-height
 * surface and builds the filled noise mask, decayMap lowers the cells not hit, and the map is
 * saved periodically. noiseValues, triggerFlags and grownFlags share the grid size; grownFlags
 * carries each frame's hits from growMap to decayMap.
 */
#include "detection/PinkPatch.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/DurableFileWrite.h"
#include "util/HostKind.h"
#include "util/Utils.h"

namespace {

const char* const valuesNode = "pinkPatchNoiseMap";
const char* const flagsNode = "pinkPatchNoiseMapMask";

// Silences OpenCV's own error printing while it lives.
class QuietOpenCvErrors {
public:
    // redirectError returns the handler it replaces and fills previousData. The destructor puts
    // both back, so OpenCV errors raised while loadMap parses the file still throw but print
    // nothing.
    QuietOpenCvErrors() : previous(cv::redirectError(suppressErrorMsg, nullptr, &previousData)) {}
    ~QuietOpenCvErrors() { cv::redirectError(previous, previousData); }
    QuietOpenCvErrors(const QuietOpenCvErrors&) = delete;
    QuietOpenCvErrors& operator=(const QuietOpenCvErrors&) = delete;

private:
    void* previousData = nullptr;
    cv::ErrorCallback previous;
};

}

// An empty path stays empty and marks the dummy map. The 160 x 120 mask only stands until init
// resizes it to the working size.
PinkPatch::PinkPatch(DetectionParams params, const std::string& path)
    : params(std::move(params)), path(path.empty() ? std::string() : devicePath(path)),
      noiseMask(cv::Mat::zeros(120, 160, CV_8UC1))
{
}

PinkPatch::PinkPatch(sqlDatabase::ParamTable& table, const std::string& path)
    : PinkPatch(DetectionParams::fromTable(table), path)
{
}

// Mode 1 gives 1.0 because its cells are pixels. Other modes clamp the configured step to
// 0.05..0.1 m, so 0.2 becomes 0.1 and 0.01 becomes 0.05.
float PinkPatch::newStep() const
{
    if (params.pinkPatch.getPinkPatchMode() == 1)
        return 1.0F;
    return std::clamp(params.pinkPatch.getPinkPatchStep(), 0.05F, 0.1F);
}

void PinkPatch::init()
{
    const DetectionScaledSettings scaled = params.getScaled();
    // width and height start at 0, so the first call always counts as resized.
    const bool resized = scaled.size.width != width || scaled.size.height != height;
    width = scaled.size.width;
    height = scaled.size.height;
    if (noiseMask.size() != scaled.size)
        noiseMask = cv::Mat::zeros(scaled.size, CV_8UC1);
    // Fewer than three vertices enclose nothing. In that case the fallback is the unit square, and
    // no integer pixel lies strictly inside it, so nothing is excluded.
    exclusionPolygon = scaled.pinkPatchExclusionZone.size() >= 3
                           ? scaled.pinkPatchExclusionZone
                           : std::vector<cv::Point>{{0, 0}, {1, 0}, {1, 1}, {0, 1}};

    // The dummy map returns before state is set to 1 and reads no trigger settings.
    if (path.empty()) {
        noiseMask.setTo(0);
        cDebug << "Dummy Pink Patch is used" << std::endl;
        return;
    }

    const auto& pinkPatch = params.pinkPatch;
    const float liveCeiling = params.environment.getCeilingHeight();
    const int liveDegree = params.camera.getCameraDegree();
    // A new working size changes the grid as well (the pixels are the cells
    // in mode 1), so it counts as a change of the settings.
    const bool changed = !configured || resized || mode != pinkPatch.getPinkPatchMode() || step != newStep() ||
                         liveCeiling != ceilingHeight || liveDegree != cameraDegree;
    configured = true;
    ceilingHeight = liveCeiling;
    cameraDegree = liveDegree;

    // Resetting minutesSinceSave while inactive means a later activation with a new grid reloads
    // the file rather than zeroing the map.
    if (!pinkPatch.getPinkPatch()) {
        minutesSinceSave = 0.0F;
        cDebug << "Pink Patch: not activate" << std::endl;
    } else {
        cDebug << "Pink Patch: activated" << std::endl;
        mode = pinkPatch.getPinkPatchMode();
        savePeriod = pinkPatch.getPinkPatchSaveFramePeriodMinute();
        step = newStep();
        const auto& triggers = mode == 1 ? pinkPatch.getTriggerSetting2D() : pinkPatch.getTriggerSettingDepth();
        upperTrigger = triggers.getUpperTrigger();
        lowerTrigger = triggers.getLowerTrigger();
        growthRate = triggers.getGrowthRate();
        decayRate = triggers.getDecayRate();
        // Growth never takes a value to this ceiling, and loaded values are capped at it. For
        // example, with an upper trigger of 30, values stay below 31, so a cell needs at most
        // about one unit of decay past the trigger.
        valueCeiling = upperTrigger + 1.0F;
        if (changed) {
            cDebug << "pink patch parameter changed" << std::endl;
            if (mode == 1) {
                mapColumns = width;
                mapRows = height;
            } else {
                // For example, a 90 degree camera under a 3 m ceiling at 160 x 120 gives a 6 x 4.5
                // m floor; with a 0.1 m step that is 60 x 45 cells.
                calculateEnvironmentSize();
                mapColumns = static_cast<int>(std::ceil(floorWidth / step));
                mapRows = static_cast<int>(std::ceil(floorHeight / step));
            }
            cDebug << "pink patch dim calculated as " << mapColumns << " x " << mapRows << std::endl;
            // A nonzero count means frames have been learnt since the last save, so the grid
            // changed mid-run and the in-memory map is zeroed. Otherwise the file on disk is
            // current and is loaded.
            if (minutesSinceSave != 0.0F) {
                cDebug << "reallocating pink patch - setting changed" << std::endl;
                resetMap();
            } else {
                // loadMap handles std::exception itself; this catch covers anything else thrown
                // while parsing.
                try {
                    const QuietOpenCvErrors quiet;
                    loadMap();
                } catch (...) {
                    cDebug << "reallocating pink patch - bad xml or size" << std::endl;
                    resetMap();
                }
            }
        } else if (noiseValues.empty()) {
            cDebug << "initializing pink patch" << std::endl;
            resetMap();
        }
    }
    state = 1;
}

void PinkPatch::calculateEnvironmentSize()
{
    // The half-width is tan(degree / 2) times the ceiling height; the depth follows from the
    // image's aspect ratio.
    halfFloorWidth = std::tan(static_cast<float>(cameraDegree) * 3.1415927F / 180.0F * 0.5F) * ceilingHeight;
    floorWidth = 2.0F * halfFloorWidth;
    halfFloorHeight = static_cast<float>(height) * halfFloorWidth / static_cast<float>(width);
    floorHeight = 2.0F * halfFloorHeight;
    metresPerPixel = floorWidth / static_cast<float>(width);
    cDebug << "Real floor calculated as " << floorWidth << " x " << floorHeight << " metre" << std::endl;
}

void PinkPatch::resetMap()
{
    noiseValues = cv::Mat::zeros(mapRows, mapColumns, CV_32FC1);
    triggerFlags = cv::Mat::zeros(mapRows, mapColumns, CV_8UC1);
    grownFlags = cv::Mat::zeros(mapRows, mapColumns, CV_8UC1);
}

void PinkPatch::checkLoadedMap() const
{
    if (noiseValues.cols != mapColumns || noiseValues.rows != mapRows)
        throw std::runtime_error("recorded pink patch  has invalid dimension");
    if (noiseValues.type() != CV_32FC1 || triggerFlags.type() != CV_8UC1 || triggerFlags.size() != noiseValues.size())
        throw std::runtime_error("recorded pink patch has an invalid matrix type or mask size");
    if (!cv::checkRange(noiseValues))
        throw std::runtime_error("recorded pink patch holds values that are not numbers");
    double lowest = 0.0, highest = 0.0;
    // Only the lowest value is checked here; values above the ceiling are capped by loadMap after
    // this check.
    cv::minMaxLoc(noiseValues, &lowest);
    if (!triggerFlags.empty())
        cv::minMaxLoc(triggerFlags, nullptr, &highest);
    if (lowest < 0.0 || highest > 1.0)
        throw std::runtime_error("recorded pink patch holds values out of range");
}

void PinkPatch::loadMap()
{
    try {
        cv::FileStorage file;
        // A missing file throws "missing", which the catch below turns into a zero map without
        // echoing the reason.
        if (!fileExists(path) || !file.open(path, cv::FileStorage::READ) || !file.isOpened()) {
            cDebug << "can't find \"" << path << "\"" << std::endl;
            throw std::runtime_error("missing");
        }
        cDebug << "pink patch loaded" << std::endl;
        // Releasing first means an absent node leaves an empty matrix, which the size check
        // rejects.
        noiseValues.release();
        triggerFlags.release();
        file[valuesNode] >> noiseValues;
        file[flagsNode] >> triggerFlags;
        // grownFlags is not stored in the file, so it is allocated fresh for the current grid.
        grownFlags = cv::Mat::zeros(mapRows, mapColumns, CV_8UC1);
        checkLoadedMap();
        noiseValues = cv::min(noiseValues, valueCeiling);
    } catch (const std::exception& error) {
        const std::string reason = error.what();
        // Only the reasons thrown by checkLoadedMap are echoed.
        if (reason.find("recorded pink patch") == 0)
            cDebug << reason << std::endl;
        cDebug << "pink patch file load error , reset to zero " << std::endl;
        resetMap();
    }
}

void PinkPatch::saveMap()
{
    cDebug << "pink patch saving attempted" << std::endl;
    std::string text;
    try {
        // Serialises into a string first, so a failure here returns before the file on disk is
        // touched.
        cv::FileStorage file(".xml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_XML);
        file << valuesNode << noiseValues;
        file << flagsNode << triggerFlags;
        text = file.releaseAndGetString();
    } catch (const std::exception& error) {
        cDebug << "pink patch save failed: " << error.what() << std::endl;
        return;
    }
    // An empty string means success; otherwise it carries the reason for the failure.
    const std::string failure = replaceFileDurably(path, text, !hostKind::isDevelopmentHost());
    if (!failure.empty())
        cDebug << "pink patch save failed: " << failure << std::endl;
}

void PinkPatch::postProcessDepthMap(const cv::Mat& threeDPoint, float dt)
{
    state = 2;
    // The negated range test also rejects a NaN period. A dummy or unallocated map learns nothing,
    // but state still becomes 2.
    if (!(dt >= 0.0F && dt <= 10.0F) || path.empty() || noiseValues.empty())
        return;
    growMap(threeDPoint, dt);
    decayMap(dt);
    // A growth rate of exactly 600 writes the file on every frame, in addition to the periodic
    // save.
    if (growthRate == 600.0F)
        saveMap();
    // dt is in seconds and savePeriod in minutes. At 10 frames a second each frame adds 1/600 of a
    // minute, so a 10 minute period saves after just over 6000 frames.
    minutesSinceSave += dt / 60.0F;
    if (minutesSinceSave > savePeriod) {
        saveMap();
        minutesSinceSave = 0.0F;
    }
}

void PinkPatch::growMap(const cv::Mat& threeDPoint, float dt)
{
    // A frame that is not a 3-channel float image clears the mask and learns nothing; the caller
    // still runs decayMap afterwards.
    if (threeDPoint.empty() || threeDPoint.type() != CV_32FC3) {
        noiseMask.setTo(0);
        return;
    }
    noiseMask = cv::Mat::zeros(threeDPoint.size(), CV_8UC1);
    grownFlags.setTo(0);
    // Growth per frame. For example, a rate of 60 per minute at dt = 0.5 s adds 0.5.
    const float growth = dt * growthRate / 60.0F;
    const float minHeight = params.environment.getHumanMinHeight();
    const float maxHeight = params.environment.getHumanMaxHeight();
    const float columns = static_cast<float>(mapColumns), rows = static_cast<float>(mapRows);

    for (int i = 0; i < threeDPoint.rows; ++i) {
        const cv::Vec3f* row = threeDPoint.ptr<cv::Vec3f>(i);
        uchar* maskRow = noiseMask.ptr<uchar>(i);
        for (int j = 0; j < threeDPoint.cols; ++j) {
            const cv::Vec3f& point = row[j];
            if (point[2] == 10000.0F)
                continue;
            // Height above the floor; it must fall in (minimum, maximum].
            const float h = ceilingHeight - point[2];
            if (!(minHeight < h && h <= maxHeight))
                continue;
            // pointPolygonTest without distance returns +1 only strictly inside, so points on the
            // polygon's edge are still learnt.
            if (cv::pointPolygonTest(exclusionPolygon, cv::Point2f(static_cast<float>(j), static_cast<float>(i)),
                                     false) > 0)
                continue;
            int cellRow = i, cellColumn = j;
            if (mode == 1) {
                // Guards against a frame larger than the grid built from the working size.
                if (i >= mapRows || j >= mapColumns)
                    continue;
            } else {
                // Truncation toward zero: a point just before the grid's first
                // edge falls into the first cell.
                const float c = (point[0] + halfFloorWidth) / step;
                const float r = (point[1] + halfFloorHeight) / step;
                if (!(c > -1.0F && c < columns && r > -1.0F && r < rows))
                    continue;
                cellColumn = static_cast<int>(c);
                cellRow = static_cast<int>(r);
            }
            float& value = noiseValues.at<float>(cellRow, cellColumn);
            uchar& grown = grownFlags.at<uchar>(cellRow, cellColumn);
            // A cell grows at most once per frame however many points land in it, and its mark
            // stops decayMap from lowering it this frame. Growth that would reach the ceiling is
            // skipped.
            if (grown == 0) {
                if (value + growth < valueCeiling)
                    value += growth;
                grown = 1;
            }
            uchar& flag = triggerFlags.at<uchar>(cellRow, cellColumn);
            // The flag is sticky: once set, every pixel in that cell is masked even after its
            // value drops below the upper trigger, until decayMap clears the flag.
            if (flag != 0 || value >= upperTrigger) {
                flag = 1;
                maskRow[j] = 1;
            }
        }
    }

    std::vector<std::vector<cv::Point>> contours;
    // Filling the outer contours closes holes inside noise regions. Contours are traced on a copy
    // so that the mask drawn on is unchanged until the fill.
    cv::findContours(noiseMask.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    cv::drawContours(noiseMask, contours, -1, cv::Scalar(1), cv::FILLED);
}

void PinkPatch::decayMap(float dt)
{
    if (!(dt >= 0.0F && dt <= 10.0F))
        return;
    // For example, with an upper trigger of 30 and a lower trigger of 10, a cell becomes noise at
    // 30. It then stays noise while it decays until it reaches 10, when it is unflagged and
    // dropped straight to 0.
    const float decay = dt * decayRate / 60.0F;
    for (int r = 0; r < noiseValues.rows; ++r) {
        float* values = noiseValues.ptr<float>(r);
        const uchar* grown = grownFlags.ptr<uchar>(r);
        uchar* flags = triggerFlags.ptr<uchar>(r);
        for (int c = 0; c < noiseValues.cols; ++c) {
            if (grown[c] == 0)
                values[c] -= decay;
            if (values[c] < 0.0F)
                values[c] = 0.0F;
            if (flags[c] == 1 && values[c] <= lowerTrigger) {
                flags[c] = 0;
                values[c] = 0.0F;
            }
        }
    }
}

const cv::Mat& PinkPatch::getNoiseMap() const
{
    // The mask is returned even before any frame has been processed; the check only reports it.
    checkProcessed();
    return noiseMask;
}

void PinkPatch::checkProcessed() const
{
    if (state != 2)
        cDebug << "\n" << "Pink Patch process not yet run" << std::endl;
}
