/*
 * Drives SceneRecordingWriter::write, which renders a named scene and writes the calibration XML,
 * fov file, ground-truth JSON, optional PNG frames and an optional video into one folder. The
 * tests rebuild the rig, renderer and scene from the same settings and compare pixel for pixel.
 * This requires frame k to be rendered at time k / fps with index k, and the video to be stored
 * losslessly. Other tests check that a shorter rewrite trims old frames but keeps foreign files,
 * and that bad settings throw invalid_argument.
 */
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <filesystem>
#include <fstream>

#include "sim/SceneRecordingWriter.h"
#include "tests/support/TempRoot.h"

using stereoSim::SceneRecordingWriter;

namespace {

// Noise is switched on so the lossless comparisons test real pixel detail rather than flat colour.
SceneRecordingWriter::Settings smallRecording(const std::string& folder)
{
    SceneRecordingWriter::Settings s;
    s.scene = "crossing";
    s.seed = 9;
    s.frameCount = 4;
    s.render.frameSize = cv::Size(640, 240);
    s.render.noiseSigma = 1.0;
    s.outputFolder = folder;
    s.png = true;
    return s;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}

TEST(SceneRecordingWriterTest, WritesCalibrationTruthVideoAndFramesThatPlayBackLosslessly)
{
    testsupport::TempRoot root;
    const std::string folder = root.path() + "/recording";
    // Both formats write into the same folder, so the second pass also rewrites the first pass's
    // files.
    for (const std::string video : {"avi", "mkv"}) {
        auto settings = smallRecording(folder);
        settings.video = video;
        const auto result = SceneRecordingWriter::write(settings);
        EXPECT_EQ(4, result.frameCount);
        EXPECT_EQ(folder + "/scaled rectification parameter.xml", result.calibrationFile);
        // With the default fov index, the fov file is "0" and a newline.
        EXPECT_EQ("0\n", readAll(result.fovFile));
        EXPECT_EQ(folder + "/frames." + video, result.videoFile);

        cv::FileStorage fs(result.calibrationFile, cv::FileStorage::READ);
        ASSERT_TRUE(fs.isOpened());
        // The plain node and the node of each fov set, here _4 and _14, must all be present.
        EXPECT_FALSE(fs["scaled_Q"].empty());
        EXPECT_FALSE(fs["scaled_Q_4"].empty());
        EXPECT_FALSE(fs["scaled_Q_14"].empty());

        const auto truth = nlohmann::json::parse(readAll(result.groundTruthFile));
        EXPECT_EQ(4, truth["frameCount"]);
        EXPECT_EQ("crossing", truth["scene"]);

        const stereoSim::StereoRig rig(settings.rig);
        const stereoSim::StereoSceneRenderer renderer(rig, settings.render, settings.seed);
        const auto scene = stereoSim::SceneScript::named("crossing", settings.seed);
        cv::VideoCapture capture(result.videoFile);
        ASSERT_TRUE(capture.isOpened());
        EXPECT_DOUBLE_EQ(15.0, capture.get(cv::CAP_PROP_FPS));
        for (int k = 0; k < 4; ++k) {
            // Time k / 15 matches the 15 fps the capture reports, and k is passed as the frame
            // index so the noise matches too.
            const cv::Mat expected = renderer.render(scene, k / 15.0, k);
            char name[32];
            std::snprintf(name, sizeof name, "/frame_%06d.png", k);
            const cv::Mat png = cv::imread(result.framesFolder + name);
            ASSERT_EQ(expected.size(), png.size()) << name;
            // An infinity-norm of zero means every pixel of every channel is identical.
            EXPECT_EQ(0, cv::norm(expected, png, cv::NORM_INF)) << name;
            cv::Mat decoded;
            ASSERT_TRUE(capture.read(decoded)) << video << " frame " << k;
            EXPECT_EQ(0, cv::norm(expected, decoded, cv::NORM_INF)) << video << " frame " << k;
        }
        cv::Mat extra;
        // Exactly four frames: nothing follows the last one.
        EXPECT_FALSE(capture.read(extra));
    }
}

TEST(SceneRecordingWriterTest, ShorterRewriteLeavesNoStaleFramesAndKeepsOtherFiles)
{
    testsupport::TempRoot root;
    const std::string folder = root.path() + "/recording";
    auto settings = smallRecording(folder);
    settings.video = "none";
    SceneRecordingWriter::write(settings);
    // A file the writer did not create, inside its frames folder, must survive the rewrite.
    std::ofstream(folder + "/frames/notes.txt") << "mine";
    settings.frameCount = 2;
    settings.fovFileIndex = 10;
    const auto result = SceneRecordingWriter::write(settings);
    EXPECT_TRUE(result.videoFile.empty());
    EXPECT_FALSE(std::filesystem::exists(folder + "/frames.avi"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/frames"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // After sorting, only the two new frames and the foreign file remain. Frames 2 and 3 from the
    // first write are gone.
    EXPECT_EQ((std::vector<std::string>{"frame_000000.png", "frame_000001.png", "notes.txt"}), names);
    EXPECT_EQ("10\n", readAll(result.fovFile));
}

TEST(SceneRecordingWriterTest, WholeSceneByDefaultAndClearErrors)
{
    testsupport::TempRoot root;
    auto settings = smallRecording(root.path() + "/r");
    settings.scene = "standing";
    // A frame count of 0 means the whole scene. "standing" lasts 2 s, so at 5 fps that is 2 · 5 +
    // 1 = 11 frames.
    settings.frameCount = 0;
    settings.png = false;
    settings.video = "none";
    settings.fps = 5;
    const auto result = SceneRecordingWriter::write(settings);
    EXPECT_EQ(11, result.frameCount) << "two seconds at 5 fps, both ends included";

    struct Case {
        std::string name;
        std::function<void(SceneRecordingWriter::Settings&)> spoil;
    };
    // Each spoiled field alone must be refused. This includes an odd frame width of 641, which
    // cannot split into two equal halves, and a line of one point.
    const std::vector<Case> cases = {
        {"no folder", [](auto& s) { s.outputFolder.clear(); }},
        {"zero fps", [](auto& s) { s.fps = 0; }},
        {"negative frames", [](auto& s) { s.frameCount = -1; }},
        {"video format", [](auto& s) { s.video = "mp4"; }},
        {"no fov sets", [](auto& s) { s.fovIndexes.clear(); }},
        {"scene name", [](auto& s) { s.scene = "parade"; }},
        {"frame size", [](auto& s) { s.render.frameSize = cv::Size(641, 240); }},
        {"one-point line", [](auto& s) { s.truth.line = {{10, 10}}; }},
    };
    for (const Case& c : cases) {
        auto bad = settings;
        c.spoil(bad);
        EXPECT_THROW(SceneRecordingWriter::write(bad), std::invalid_argument) << c.name;
    }
}
