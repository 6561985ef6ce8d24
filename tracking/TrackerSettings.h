#pragma once

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

namespace tckPpl {

// The settings the trackers and the tracking front end read, as plain values.
// The environment fills a fresh copy from the live parameter groups whenever
// a tracker asks (once per frame and at each settings refresh).
struct TrackerSettings {
    // tracking group
    int legacyTracking = 0;
    bool crowdedMode = false;
    int speed = 10;
    float minDistance3D = 0.5F;
    // environment group
    bool multipleLineCounting = false;
    int queueCounting = 0;
    int detectionMode = 0;
    int humanDetectionTflite = 1;
    bool staffExclusion = false;
    float staffExclusionThreshold = 3.0F;
    float exclusionButtonTimeout = 10.0F;
    int maxMissingFrame = 0;
    // scaled to the working image
    std::vector<cv::Point> maxMissingFrameValidZone;
    // green-noise group
    bool greenNoise = true;
    float greenNoiseThresh = 0.5F;
    // multiple-hypothesis tracker (environment group)
    float mhtPositionVarianceX = 0.65F;
    float mhtPositionVarianceY = 0.65F;
    float mhtProbDetect = 0.855F;
    float mhtProbEnd = 20.0F;
    int mhtMaxDepth = 9;
    int mhtMaxGHypos = 300;
    // zone table (scaled): number of rows and points of the first row's queue-head zone
    std::size_t zoneCount = 0;
    std::size_t firstQueueHeadZonePoints = 0;

    // area, stay and queue trackers
    float ceilingHeight = 3.0F;
    int stayExclusionTime = 60;
    int minQueueHead = 0;
    // scaled to the working image: the floor space (the whole image when not
    // drawn) and the area-counting zone (fewer than 3 points when not drawn)
    std::vector<cv::Point> floorSpace;
    std::vector<cv::Point> areaCountingZone;

    // two-dimensional tracker
    int legacySpeed = 1;
    float minDistance2D = 0.0F;
    float morphy = 0.0F;
    // `FloorSpace` on the 160 x 120 configuration grid, and the factor from
    // that grid to the working image
    std::vector<cv::Point> floorSpaceGrid;
    float scale = 1.0F;
};

}
