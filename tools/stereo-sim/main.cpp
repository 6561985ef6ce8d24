// stereo-sim: renders synthetic overhead stereo recordings with their
// calibration file and ground truth. See --help.
#include "sim/SceneRecordingWriter.h"
#include "sim/SceneScript.h"

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The defaults in parentheses are plain text, not read from Settings, so they have to be kept in
// step with it by hand.
const char* usage = R"(usage: stereo-sim --out FOLDER [options]

Renders an overhead stereo scene as side-by-side frames (left camera in the
left half) and writes, into FOLDER: "scaled rectification parameter.xml",
"fov.txt", "groundtruth.json", "frames.avi" (lossless FFV1) and, with --png,
"frames/frame_NNNNNN.png".

scene:
  --scene NAME          empty, boxes, standing, crossing, pair, short, mixed, spaced, queue, random (crossing)
  --seed N              seed of textures, colours and random walkers (1)
  --walkers N           walkers of the random scene (6)
  --duration S          length of the random scene in seconds (20)
  --list-scenes         print the scene names and exit
frames:
  --size WxH            frame size: 640x240, 1920x720, 1920x1080 (crop frame), ... (1920x720)
  --frames N            number of frames (whole scene)
  --fps F               frame rate (15)
  --png                 also write the PNG sequence
  --video FORMAT        avi, mkv or none (avi)
  --noise SIGMA         sensor noise in grey levels (0)
  --floor-texture C,F   coarse and fine feature sizes of the floor texture, metres (0.16,0.07)
rig:
  --ceiling M           camera height above the floor (3.0)
  --baseline M          distance between the cameras (0.15)
  --lens-degrees D      horizontal field of view of the raw lens (100)
  --distortion K1,K2,K3,K4  fisheye distortion (0,0,0,0)
  --fov-sets A,B,...    field-of-view indexes written to the calibration file (4..14)
  --fov-file N          index written to fov.txt (0: take the set from the file)
  --camera-offset X     "camera_offset" entry of the calibration file (0)
ground truth:
  --fov N               field-of-view index the head pixels refer to (10)
  --working WxH         working size of the rectified image (160x120)
  --line X1,Y1,X2,Y2,.. counting line on the 160 x 120 grid (0,60,159,60)
  --region-line X1,Y1,..  line of one more counting region (repeatable); its
                        crossings go to "regions" in the ground truth
  --min-height M        shortest person that counts (1.3)
)";

// Splits text at commas with getline and requires each item to parse fully as a double:
// "0.16,0.07" gives two values, while "1,,2" fails on the empty middle item. A trailing comma as
// in "1,2," adds no item, and empty text gives an empty vector.
std::vector<double> numbers(const std::string& text, const std::string& option)
{
    std::vector<double> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        size_t used = 0;
        double value = 0;
        try {
            value = std::stod(item, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != item.size())
            throw std::invalid_argument(option + ": \"" + text + "\" is not a list of numbers");
        values.push_back(value);
    }
    return values;
}

// Goes through numbers, so the size check refuses an empty value or a list such as "1,2".
double number(const std::string& text, const std::string& option)
{
    const auto v = numbers(text, option);
    if (v.size() != 1)
        throw std::invalid_argument(option + ": expected one number, got \"" + text + "\"");
    return v.front();
}

// Parses as a double first, so "1e2" is accepted as 100, while "3.5" fails the comparison with its
// int conversion.
int integer(const std::string& text, const std::string& option)
{
    const double v = number(text, option);
    if (v != static_cast<int>(v))
        throw std::invalid_argument(option + ": expected an integer, got \"" + text + "\"");
    return static_cast<int>(v);
}

// Splits at the first 'x'; both halves must be integers, and the option name passed in labels the
// error.
cv::Size size(const std::string& text, const std::string& option)
{
    const auto x = text.find('x');
    if (x == std::string::npos)
        throw std::invalid_argument(option + ": expected WIDTHxHEIGHT, got \"" + text + "\"");
    return {integer(text.substr(0, x), option), integer(text.substr(x + 1), option)};
}

// Fills Settings in command-line order, so a later option overrides an earlier one, except
// --region-line, which adds one line per use. --help and --list-scenes set done, but parsing goes
// on, so an unknown option after --help still throws.
stereoSim::SceneRecordingWriter::Settings parse(int argc, char** argv, bool& done)
{
    stereoSim::SceneRecordingWriter::Settings s;
    done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Captures i by reference, so each call consumes the next argument by advancing the loop
        // index; it throws when the option is the last argument.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(option + " needs a value");
            return argv[++i];
        };
        if (option == "--help" || option == "-h") {
            std::cout << usage;
            done = true;
        } else if (option == "--list-scenes") {
            for (const auto& name : stereoSim::SceneScript::names())
                std::cout << name << "\n";
            done = true;
        } else if (option == "--out") {
            s.outputFolder = value();
        } else if (option == "--scene") {
            s.scene = value();
        } else if (option == "--seed") {
            const int seed = integer(value(), option);
            if (seed < 0)
                throw std::invalid_argument("--seed must not be negative");
            s.seed = static_cast<std::uint32_t>(seed);
        } else if (option == "--walkers") {
            s.randomWalkers = integer(value(), option);
        } else if (option == "--duration") {
            s.randomDuration = number(value(), option);
        } else if (option == "--size") {
            s.render.frameSize = size(value(), option);
        } else if (option == "--frames") {
            s.frameCount = integer(value(), option);
        } else if (option == "--fps") {
            s.fps = number(value(), option);
        } else if (option == "--png") {
            s.png = true;
        } else if (option == "--video") {
            s.video = value();
        } else if (option == "--noise") {
            s.render.noiseSigma = number(value(), option);
        } else if (option == "--floor-texture") {
            const auto v = numbers(value(), option);
            if (v.size() != 2)
                throw std::invalid_argument("--floor-texture needs two sizes");
            s.render.floorCoarse = v[0];
            s.render.floorFine = v[1];
        } else if (option == "--ceiling") {
            s.rig.ceilingHeight = number(value(), option);
        } else if (option == "--baseline") {
            s.rig.baseline = number(value(), option);
        } else if (option == "--lens-degrees") {
            s.rig.lensDegrees = number(value(), option);
        } else if (option == "--distortion") {
            const auto k = numbers(value(), option);
            if (k.size() != 4)
                throw std::invalid_argument("--distortion needs four coefficients");
            s.rig.distortion = cv::Vec4d(k[0], k[1], k[2], k[3]);
        } else if (option == "--fov-sets") {
            // Replaces the default indexes with the given list. Each value is truncated toward
            // zero by the cast, so 4.7 becomes 4; no integer check is made here, unlike the
            // options that go through integer.
            s.fovIndexes.clear();
            for (double v : numbers(value(), option))
                s.fovIndexes.push_back(static_cast<int>(v));
        } else if (option == "--fov-file") {
            s.fovFileIndex = integer(value(), option);
        } else if (option == "--camera-offset") {
            s.cameraOffset = number(value(), option);
        } else if (option == "--fov") {
            s.truth.fovIndex = integer(value(), option);
        } else if (option == "--working") {
            s.truth.working = size(value(), option);
        } else if (option == "--line") {
            // An even count of at least four numbers, paired as x,y, replaces the default line:
            // "0,60,159,60" gives the points (0,60) and (159,60).
            const auto v = numbers(value(), option);
            if (v.size() < 4 || v.size() % 2 != 0)
                throw std::invalid_argument("--line needs at least two x,y points");
            s.truth.line.clear();
            for (size_t k = 0; k < v.size(); k += 2)
                s.truth.line.emplace_back(v[k], v[k + 1]);
        } else if (option == "--region-line") {
            const auto v = numbers(value(), option);
            if (v.size() < 4 || v.size() % 2 != 0)
                throw std::invalid_argument("--region-line needs at least two x,y points");
            std::vector<cv::Point2d> line;
            for (size_t k = 0; k < v.size(); k += 2)
                line.emplace_back(v[k], v[k + 1]);
            // Each --region-line adds one more line after those already given; the main counting
            // line is not touched.
            s.truth.regionLines.push_back(line);
        } else if (option == "--min-height") {
            s.truth.countMinHeight = number(value(), option);
        } else {
            throw std::invalid_argument("unknown option " + option + " (see --help)");
        }
    }
    return s;
}

}

int main(int argc, char** argv)
{
    try {
        bool done = false;
        const auto settings = parse(argc, argv, done);
        // Help or the scene list ends the run with status 0 before the --out check, so neither
        // needs an output folder.
        if (done)
            return 0;
        if (settings.outputFolder.empty())
            throw std::invalid_argument("--out FOLDER is required (see --help)");
        // write does all the rendering and file output; the lines below only report what it
        // returned, with renderSecondsPerFrame scaled by 1000 to print milliseconds.
        const auto result = stereoSim::SceneRecordingWriter::write(settings);
        std::cout << "scene " << settings.scene << ", " << result.frameCount << " frames of "
                  << settings.render.frameSize.width << "x" << settings.render.frameSize.height << " at "
                  << settings.fps << " fps, " << result.renderSecondsPerFrame * 1000 << " ms per frame\n"
                  << "calibration: " << result.calibrationFile << "\n"
                  << "fov file: " << result.fovFile << "\n"
                  << "ground truth: " << result.groundTruthFile << "\n";
        // The video and frames lines are printed only when write returned a non-empty path for
        // them.
        if (!result.videoFile.empty())
            std::cout << "video: " << result.videoFile << "\n";
        if (!result.framesFolder.empty())
            std::cout << "frames: " << result.framesFolder << "\n";
        std::cout << "crossings: in " << result.crossings.in << ", out " << result.crossings.out << " (all: in "
                  << result.crossings.inAll << ", out " << result.crossings.outAll << ")\n";
        return 0;
    } catch (const std::exception& e) {
        // Any std::exception from parsing or writing gives status 2, with the message on stderr.
        std::cerr << "stereo-sim: " << e.what() << "\n";
        return 2;
    }
}
