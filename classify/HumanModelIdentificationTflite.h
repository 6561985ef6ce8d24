#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/ModelLoaderInterface.h"
#include "tracking/HumanPoint.h"
#include "tracking/People.h"

class DatabaseLogger;

namespace sqlDatabase {
class ParamTable;
}

// Decides for at most six of each frame's detections whether the blob is a
// person or noise: cuts the head-and-body region out of the raw frame, scales
// it to 64 x 64 and writes the model's human score into the detection, with
// its classified flag. The trackers drop classified detections scored as noise.
//
// Threads: built, initialised and run on the analysis worker; process asks
// for two classifier threads, each with its own interpreter and its own half
// of the picked detections (one thread scores them all when the runtime
// gives a team of one). The models and interpreters belong to this instance.
class HumanModelIdentificationTflite {
public:
    using PeopleList = std::vector<std::shared_ptr<tckCmn::People>>;

    static constexpr int threadCount = 2;
    static constexpr int maxPoints = 6;
    static constexpr int imageSide = 64;

    struct Options {
        std::string modelPath = "/home/pi/projects/Ombrevale/HN_mobilenetv2_0.5_0.9765_lowlatency.tflite";
        std::shared_ptr<const inference::ModelLoaderInterface> loader;  // empty: Arm NN
        // Seed of the random choice of detections; empty: the time in seconds.
        std::optional<std::uint32_t> seed;
    };

    HumanModelIdentificationTflite(const sqlDatabase::ParamTable& params, DatabaseLogger& logger);
    HumanModelIdentificationTflite(const sqlDatabase::ParamTable& params, DatabaseLogger& logger, Options options);

    // Loads the models again while the classifier is disabled.
    void init();

    void process(std::vector<tckCmn::humanPoint>& points, const cv::Mat& frame, const cv::Mat& mapX,
                 const cv::Mat& mapY, const PeopleList& people);

    // Sets the classified flag on at most six points: all of up to six; else
    // the zone's points in order, then those nearest the people, or a random
    // choice when nobody is tracked. The list itself keeps its order.
    void pickHumanPointsToClassify(std::vector<tckCmn::humanPoint>& points, const PeopleList& people);
    // Indices of the n smallest values, smallest first.
    static std::vector<int> findNSmallestElementIndices(const std::vector<float>& values, const int& n);
    // The first output value for one 64 x 64 colour image.
    static float classifyHumanBasedOnImage(inference::ClassifierInterpreterInterface& interpreter,
                                           const cv::Mat& image);

    bool isEnabled() const { return interpreters.size() == static_cast<std::size_t>(threadCount); }

private:
    void loadModels();

    const sqlDatabase::ParamTable& params;
    DatabaseLogger& logger;
    Options options;
    std::mt19937 random;
    std::vector<std::unique_ptr<inference::ClassifierInterpreterInterface>> interpreters;
};
