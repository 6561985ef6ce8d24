#pragma once

#include "sim/SceneScript.h"
#include "sim/StereoRig.h"
#include "sim/StereoSceneRenderer.h"

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <vector>

namespace stereoSim {

// What a scene should yield: per frame each person's floor position, head
// height and head pixel, and the crossings of a counting line drawn on the
// 160 x 120 configuration grid.
//
// Head pixels are the projection of the top of the head: into the rectified
// left image on the 160 x 120 grid and at the working size (both with the
// calibration set of the chosen field-of-view index), and into the raw left
// camera image (pixel coordinates of the whole delivered frame).
//
// Crossings of a line drawn from its first point to its last: a step of the
// head pixel from one frame to the next that crosses a segment towards the
// side its normal (dir.y, -dir.x) points to is "in"; a step crossing it the
// other way is "out". Segment ends count as part of the segment; a head pixel
// exactly on the line counts as behind it, so every passage counts once. Only
// people at least `countMinHeight` tall are counted; shorter people's
// crossings are listed but not counted.
class SceneGroundTruth {
public:
    struct Settings {
        cv::Size working{160, 120};
        int fovIndex = 10;
        std::vector<cv::Point2d> line{{0, 60}, {159, 60}};
        double countMinHeight = 1.3;
        // Further lines, one per counting region (region k + 1), each with
        // its own crossings in the JSON document.
        std::vector<std::vector<cv::Point2d>> regionLines;
    };

    struct PersonTruth {
        int id = 0;
        cv::Point2d floor;        // metres, rig frame
        double height = 0;        // top of the head above the floor, metres
        cv::Point2d headGrid;     // rectified left image, 160 x 120 grid
        cv::Point2d headWorking;  // rectified left image, working size
        cv::Point2d headRaw;      // raw left image, frame pixels
        bool inGrid = false;      // head pixel inside the 160 x 120 grid
    };

    enum Direction { none = 0, in = 1, out = 2 };

    struct Crossing {
        int frame = 0;  // the frame whose step crossed the line
        int person = 0;
        Direction direction = none;
        bool counted = false;
        double height = 0;
    };

    struct Crossings {
        int in = 0;       // counted people only
        int out = 0;
        int inAll = 0;    // everybody
        int outAll = 0;
        std::vector<Crossing> events;
    };

    SceneGroundTruth(const StereoSceneRenderer& renderer, const Settings& settings);

    std::vector<PersonTruth> frame(const SceneScript& scene, double time) const;
    Crossings crossings(const SceneScript& scene, int frameCount, double fps) const;
    nlohmann::json toJson(const SceneScript& scene, int frameCount, double fps) const;

    // Direction in which the step prev -> last crosses the polyline.
    static Direction crossDirection(const cv::Point2d& prev, const cv::Point2d& last,
                                    const std::vector<cv::Point2d>& line);

    const Settings& getSettings() const { return settings; }

private:
    StereoRig rig;
    cv::Size frameSize;
    int bandRows;
    int bandTop;
    Settings settings;
    cv::Matx34d gridProjection;
    cv::Matx34d workingProjection;
};

}
