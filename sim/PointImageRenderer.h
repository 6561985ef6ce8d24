#pragma once

#include <opencv2/core.hpp>

#include "sim/SceneScript.h"
#include "sim/StereoRig.h"

namespace stereoSim {

// The exact 3-D point image that a perfect rectifier would produce for a
// scene: for every pixel of the rectified left image at the working size,
// the first surface its ray meets (floor, people, boxes), in the rectified
// left camera frame: x and y on the floor plane and z the distance along the
// optical axis, metres, 32-bit float, 3 channels. Rays that meet nothing get
// z = 10000.
//
// People are the renderer's head, shoulder and body ellipsoids, boxes the
// scene's boxes, so detections can be checked against the same ground truth
// as rendered frames, without the matcher's noise.
class PointImageRenderer {
public:
    struct Settings {
        cv::Size working{160, 120};
        int fovIndex = 10;
    };

    PointImageRenderer(const StereoRig& rig, const Settings& settings);

    cv::Mat render(const SceneScript& scene, double time) const;

    // Pixel of a point of the rig frame in the rectified working image.
    cv::Point2d project(const cv::Vec3d& point) const;

    const Settings& getSettings() const { return settings; }
    const StereoRig& getRig() const { return rig; }

private:
    StereoRig rig;
    Settings settings;
    cv::Matx34d projection;
    cv::Matx33d rotation;
    // Per pixel the ray direction in the rig frame for a unit rectified
    // distance (CV_64FC3).
    cv::Mat rays;
};

}
