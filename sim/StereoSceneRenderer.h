#pragma once

#include "sim/ProceduralTexture.h"
#include "sim/SceneScript.h"
#include "sim/StereoRig.h"

#include <opencv2/core.hpp>

#include <cstdint>

namespace stereoSim {

// Renders the side-by-side frames the stereo camera would deliver for a scene:
// 8-bit BGR, left camera in the left half. Every raw pixel's viewing ray is
// cast through the rig's fisheye model (precomputed once per frame size) and
// meets the nearest of: a textured floor, the people's head, shoulder and body
// ellipsoids, boxes. Shading is Lambertian under one fixed light, so both
// cameras see the same surface colour. The output depends only on the seed,
// the scene and the frame index (not on the number of threads).
//
// Frame sizes: each half is w x h with h = 3/4 w (e.g. 640 x 240 or
// 1920 x 720), or the taller crop frame with h = 9/8 w (e.g. 1920 x 1080), in
// which the calibrated 3/4 band is the middle part (rows h/6 to h - h/6).
class StereoSceneRenderer {
public:
    struct Settings {
        cv::Size frameSize{1920, 720};
        double noiseSigma = 0.0;    // per-pixel sensor noise, grey levels
        double floorCoarse = 0.16;  // floor texture feature sizes, metres
        double floorFine = 0.07;
    };

    StereoSceneRenderer(const StereoRig& rig, const Settings& settings, std::uint32_t seed);

    // The frame at `time` seconds; the frame index only seeds the sensor noise.
    cv::Mat render(const SceneScript& scene, double time, int frameIndex) const;

    const cv::Size& getFrameSize() const { return settings.frameSize; }
    cv::Size getHalfSize() const { return {settings.frameSize.width / 2, settings.frameSize.height}; }
    int getBandTop() const { return bandTop; }
    int getBandRows() const { return bandRows; }
    const StereoRig& getRig() const { return rig; }

    // Throws std::invalid_argument with the reason when a frame size cannot be rendered.
    static void checkFrameSize(const cv::Size& frameSize);

private:
    struct Primitive;
    std::vector<Primitive> primitives(const SceneScript& scene, double time) const;
    void renderHalf(const std::vector<Primitive>& scene, const SceneScript& script, bool right, int frameIndex,
                    cv::Mat& half) const;

    StereoRig rig;
    Settings settings;
    std::uint32_t seed;
    ProceduralTexture floorTexture;
    int bandRows = 0;
    int bandTop = 0;
    cv::Mat rays;
};

}
