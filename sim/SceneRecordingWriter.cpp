/*
 * Checks the settings, builds a rig, a renderer and a ground-truth object from them, and writes
 * the calibration file, the field-of-view file and the ground-truth JSON before rendering any
 * frame. Frames are then rendered in order at time k / fps. Each frame goes to the FFV1 video, the
 * PNG sequence, or both. Only the render calls are timed to give the per-frame average. The
 * returned crossings come from the same ground-truth object and frame count as the JSON, so the
 * two agree.
 */
#include "sim/SceneRecordingWriter.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace stereoSim {

namespace {

// "frame_" + six digits + ".png", the names this writer gives its frames.
bool isFrameName(const std::string& name)
{
    // Length 16 is "frame_" (6), six digits and ".png" (4). A frame number above 999999, written
    // with seven digits, is not matched.
    if (name.size() != 16 || name.compare(0, 6, "frame_") != 0 || name.compare(12, 4, ".png") != 0)
        return false;
    for (size_t i = 6; i < 12; ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

}

const char* SceneRecordingWriter::calibrationFileName = "scaled rectification parameter.xml";
const char* SceneRecordingWriter::fovFileName = "fov.txt";
const char* SceneRecordingWriter::groundTruthFileName = "groundtruth.json";

int SceneRecordingWriter::framesFor(const SceneScript& scene, double fps)
{
    // The epsilon keeps an exact product such as 10 s * 15 fps = 150 from flooring to 149 through
    // rounding error. The + 1 adds frame 0, so a 10 s scene at 15 fps gets 151 frames, the last at
    // exactly t = 10.
    return static_cast<int>(std::floor(scene.duration() * fps + 1e-9)) + 1;
}

SceneRecordingWriter::Result SceneRecordingWriter::write(const Settings& settings)
{
    const SceneScript scene = SceneScript::named(settings.scene, settings.seed, settings.rig.ceilingHeight,
                                                 settings.randomWalkers, settings.randomDuration);
    return write(settings, scene);
}

SceneRecordingWriter::Result SceneRecordingWriter::write(const Settings& settings, const SceneScript& scene)
{
    namespace fs = std::filesystem;
    if (settings.outputFolder.empty())
        throw std::invalid_argument("no output folder given");
    // Written as a negation so that a NaN frame rate is rejected too.
    if (!(settings.fps > 0))
        throw std::invalid_argument("frame rate must be positive");
    if (settings.frameCount < 0)
        throw std::invalid_argument("frame count must not be negative");
    if (settings.video != "avi" && settings.video != "mkv" && settings.video != "none")
        throw std::invalid_argument("video format must be avi, mkv or none, got \"" + settings.video + "\"");
    if (settings.fovIndexes.empty())
        throw std::invalid_argument("at least one field-of-view index is needed");

    const StereoRig rig(settings.rig);
    const StereoSceneRenderer renderer(rig, settings.render, settings.seed);
    const SceneGroundTruth truth(renderer, settings.truth);
    // A frame count of 0 in the settings means the whole scene, as counted by framesFor.
    const int frameCount = settings.frameCount > 0 ? settings.frameCount : framesFor(scene, settings.fps);

    const fs::path folder(settings.outputFolder);
    fs::create_directories(folder);
    Result result;
    result.frameCount = frameCount;
    result.calibrationFile = (folder / calibrationFileName).string();
    result.fovFile = (folder / fovFileName).string();
    result.groundTruthFile = (folder / groundTruthFileName).string();
    rig.writeCalibrationFile(result.calibrationFile, settings.fovIndexes, settings.cameraOffset);
    StereoRig::writeFovFile(result.fovFile, settings.fovFileIndex);
    {
        std::ofstream out(result.groundTruthFile, std::ios::trunc);
        // dump(1) indents the JSON by one space per level.
        out << truth.toJson(scene, frameCount, settings.fps).dump(1) << "\n";
        out.close();
        // Checked after close so that a failed final flush is reported as well.
        if (!out)
            throw std::runtime_error("cannot write " + result.groundTruthFile);
    }
    result.crossings = truth.crossings(scene, frameCount, settings.fps);

    cv::VideoWriter video;
    if (settings.video != "none") {
        result.videoFile = (folder / ("frames." + settings.video)).string();
        // The FFmpeg backend picks the container from the file extension; the FFV1 codec keeps the
        // frames lossless.
        video.open(result.videoFile, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), settings.fps,
                   renderer.getFrameSize(), true);
        if (!video.isOpened())
            throw std::runtime_error("cannot open a lossless (FFV1) video writer for " + result.videoFile);
    }
    fs::path frames;
    if (settings.png) {
        frames = folder / "frames";
        fs::create_directories(frames);
        // Frames of an earlier, longer recording in the same folder would play on after this one.
        for (const auto& entry : fs::directory_iterator(frames))
            if (entry.is_regular_file() && isFrameName(entry.path().filename().string()))
                fs::remove(entry.path());
        result.framesFolder = frames.string();
    }

    const std::vector<int> pngParams{cv::IMWRITE_PNG_COMPRESSION, 3};
    double renderSeconds = 0;
    for (int k = 0; k < frameCount; ++k) {
        const auto start = std::chrono::steady_clock::now();
        // The frame index is passed along with the time; at 15 fps frame 30 is rendered at t = 2.0
        // s.
        const cv::Mat frame = renderer.render(scene, k / settings.fps, k);
        // Only rendering is timed, not video encoding or PNG writing.
        renderSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (video.isOpened())
            video.write(frame);
        if (settings.png) {
            char name[32];
            std::snprintf(name, sizeof name, "frame_%06d.png", k);
            const std::string path = (frames / name).string();
            if (!cv::imwrite(path, frame, pngParams))
                throw std::runtime_error("cannot write " + path);
        }
    }
    video.release();
    // Guards the average against a zero frame count.
    result.renderSecondsPerFrame = frameCount > 0 ? renderSeconds / frameCount : 0;
    return result;
}

}
