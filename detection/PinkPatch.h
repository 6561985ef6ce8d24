#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/DetectionParams.h"

// The depth-noise map: learns where the scene holds things of person height
// that stay put (shelves, displays, reflections the matcher turns into tall
// surfaces) so that the detector can mask them out.
//
// The floor is divided into cells (squares of `step` metres, or the pixels of
// the working image in mode 1). Every frame a cell that sees a surface in the
// human height range gains presence at the growth rate, the others lose it at
// the decay rate (per minute). A cell becomes noise when its presence reaches
// the upper trigger and stays noise until it falls to the lower trigger. The
// per-frame output is the noise mask: the pixels of the frame whose surface
// lies in a noise cell, holes filled.
//
// The cell values persist in an XML file. It is written to a temporary file
// beside it and renamed over it, so a power cut leaves the old or the new
// map, never a partial one; a file that cannot be read, is malformed or does
// not match the current grid is rejected and the map starts from zero.
//
// Threads: all calls come from the owner's analysis worker; no lock.
class PinkPatch {
public:
    static constexpr const char* defaultDevicePath = "/home/pi/projects/Ombrevale/pinkPatch.xml";

    // path is a device path (placed under KESTRINE_ROOT when it is set); an
    // empty path makes a dummy map that never learns and never saves.
    PinkPatch(DetectionParams params, const std::string& path);
    // The counters' form: the settings of the live parameter table
    // (DetectionParams::fromTable); init and postProcessDepthMap run with the
    // table's read lock held.
    PinkPatch(sqlDatabase::ParamTable& table, const std::string& path);

    // Called after construction and after every settings refresh: takes the
    // settings, and on the first call or a change of the cell grid loads
    // (first configuration) or resets the map.
    void init();
    // One frame: the 3-D point image of the rectifier and the frame period in
    // seconds. A period outside 0..10 s leaves everything unchanged.
    void postProcessDepthMap(const cv::Mat& threeDPoint, float dt);

    // The noise mask (8-bit, 1 for noise pixels); reports when no frame has
    // been processed yet.
    const cv::Mat& getNoiseMap() const;
    // Writes "Pink Patch process not yet run" to the debug stream until the
    // first frame has been processed.
    void checkProcessed() const;

    // The noise mask without the report.
    const cv::Mat& getNoiseMask() const { return noiseMask; }
    int getState() const { return state; }
    int getMode() const { return mode; }
    float getStep() const { return step; }
    cv::Size getMapSize() const { return {mapColumns, mapRows}; }
    cv::Size2f getFloorSize() const { return {floorWidth, floorHeight}; }
    float getUpperTrigger() const { return upperTrigger; }
    float getLowerTrigger() const { return lowerTrigger; }
    float getValueCeiling() const { return valueCeiling; }
    float getGrowthRate() const { return growthRate; }
    float getDecayRate() const { return decayRate; }
    float getMinutesSinceSave() const { return minutesSinceSave; }
    const cv::Mat& getNoiseValues() const { return noiseValues; }
    const cv::Mat& getTriggerFlags() const { return triggerFlags; }
    const std::string& getPath() const { return path; }

private:
    void resetMap();
    void growMap(const cv::Mat& threeDPoint, float dt);
    void decayMap(float dt);
    void loadMap();
    void saveMap();
    void calculateEnvironmentSize();
    // Throws std::runtime_error with the reason when the loaded map does not
    // fit the current grid.
    void checkLoadedMap() const;
    float newStep() const;

    int state = 0;
    DetectionParams params;
    int width = 0;
    int height = 0;
    std::vector<cv::Point> exclusionPolygon;
    float floorWidth = 0.0F;
    float floorHeight = 0.0F;
    int mapColumns = 0;
    int mapRows = 0;
    float halfFloorWidth = 0.0F;
    float halfFloorHeight = 0.0F;
    float metresPerPixel = 0.0F;
    std::string path;
    int mode = 2;
    float step = 0.0F;
    float upperTrigger = 0.0F;
    float lowerTrigger = 0.0F;
    float valueCeiling = 0.0F;
    float growthRate = 1.0F;
    float decayRate = 0.25F;
    float savePeriod = 0.0F;
    float minutesSinceSave = 0.0F;
    cv::Mat noiseValues;
    cv::Mat triggerFlags;
    cv::Mat grownFlags;
    cv::Mat noiseMask;
    int cameraDegree = 0;
    float ceilingHeight = 0.0F;
    bool configured = false;
};
