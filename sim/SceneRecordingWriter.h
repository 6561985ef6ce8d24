#pragma once

#include "sim/SceneGroundTruth.h"
#include "sim/SceneScript.h"
#include "sim/StereoRig.h"
#include "sim/StereoSceneRenderer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace stereoSim {

// Writes a rendered scene into a folder:
//   "scaled rectification parameter.xml"  calibration sets of the rig
//   "fov.txt"                             field-of-view file
//   "groundtruth.json"                    per-frame truth and line crossings
//   "frames.avi" or "frames.mkv"          lossless FFV1 video (optional)
//   "frames/frame_000000.png", ...        PNG sequence (optional)
class SceneRecordingWriter {
public:
    struct Settings {
        std::string scene = "crossing";
        std::uint32_t seed = 1;
        int randomWalkers = 6;
        double randomDuration = 20.0;
        int frameCount = 0;  // 0: the whole scene
        double fps = 15.0;
        std::string outputFolder;
        bool png = false;
        std::string video = "avi";  // "avi", "mkv" or "none"
        StereoRig::Settings rig;
        StereoSceneRenderer::Settings render;
        SceneGroundTruth::Settings truth;
        std::vector<int> fovIndexes{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
        // Index written to "fov.txt". 0 (as if the file were missing) makes the
        // rectifier take the set from the calibration file on its first start.
        int fovFileIndex = 0;
        double cameraOffset = 0.0;
    };

    struct Result {
        int frameCount = 0;
        std::string calibrationFile;
        std::string fovFile;
        std::string groundTruthFile;
        std::string videoFile;     // empty when no video was written
        std::string framesFolder;  // empty when no PNG sequence was written
        SceneGroundTruth::Crossings crossings;
        double renderSecondsPerFrame = 0;
    };

    static const char* calibrationFileName;
    static const char* fovFileName;
    static const char* groundTruthFileName;

    // Number of frames that cover a scene from time 0 to its end.
    static int framesFor(const SceneScript& scene, double fps);

    // Renders the named scene of the settings; throws std::invalid_argument for
    // bad settings and std::runtime_error when a file cannot be written.
    static Result write(const Settings& settings);
    // Renders a scene built by the caller.
    static Result write(const Settings& settings, const SceneScript& scene);
};

}
