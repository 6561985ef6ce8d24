#pragma once

#include <ctime>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "detection/background/BackgroundSettingsInterface.h"
#include "detection/background/IBGS.h"
#include "util/LocalClock.h"

// Background front end of the counting pipeline: turns the rectified image
// into a foreground mask of the floor-space box. It feeds a background model
// (multi-layer or adaptive segmenter, by BackgroundType) a half-size crop of
// the box and cleans and enlarges its mask. The learning speed follows the
// operating hours; the model is re-created when the schedule state or the
// floor space changes, a light change the model cannot absorb switches to a
// fast-learning model, and once an hour during operating hours a new model
// learns beside the running one and replaces it five minutes into the hour.
// Runs on the analysis worker only.
namespace sqlDatabase {
class OperateHourTable;
class ParamTable;
}

class multiLayerFactory {
public:
    static constexpr const char* defaultConfigPath = "/home/pi/projects/Ombrevale/MultiLayerBGS.xml";
    static constexpr const char* defaultModelPath = "/home/pi/projects/Ombrevale/background.yml";

    // configPath and modelPath are device paths (placed under KESTRINE_ROOT
    // when it is set); the pipeline passes the two defaults and scale 0.5.
    // The clock gives the local hour and minute of the hourly renewal.
    multiLayerFactory(std::unique_ptr<BackgroundSettingsInterface> settings, const std::string& configPath,
                      const std::string& modelPath, const float& scale, LocalClock clock = LocalClock());
    // The pipeline's form: settings read from the live parameter table and
    // the opening hours (give both the same clock).
    multiLayerFactory(const sqlDatabase::OperateHourTable& hours, const sqlDatabase::ParamTable& params,
                      const std::string& configPath, const std::string& modelPath, const float& scale,
                      LocalClock clock = LocalClock());
    ~multiLayerFactory();
    multiLayerFactory(const multiLayerFactory&) = delete;
    multiLayerFactory& operator=(const multiLayerFactory&) = delete;

    // Before the first frame and after every parameter refresh.
    void init();
    // period: frame period in seconds; image: 8-bit 3-channel crop of the
    // rectified image holding the floor-space box; level and changed: the
    // brightness detector's outputs of the same frame (level 2 is never
    // passed). Returns the foreground mask of the box (8-bit, sharing its data
    // with the stored mask): all 1 without a model, all 0 for a refused image.
    cv::Mat process(const float& period, const cv::Mat& image, short& level, short& changed);
    // Replaces the running model; -1 lets the operating hours choose the speed.
    void recreateMultiLayer(int speed);
    // Whether process must re-create the model before this frame.
    bool getChangedMode();

    // State, for the pipeline's diagnostics and for tests.
    bool hasModel() const { return model != nullptr; }
    bool hasNewModel() const { return newModel != nullptr; }
    const bgslibrary::algorithms::IBGS* getModel() const { return model.get(); }
    const bgslibrary::algorithms::IBGS* getNewModel() const { return newModel.get(); }
    int getScheduleState() const { return scheduleState; }
    int getModelHour() const { return modelHour; }
    bool isFastLearning() const { return fastLearning; }
    bool followsSchedule() const { return scheduleFlag; }
    const cv::Rect& getFloorSpaceBox() const { return floorSpaceBox; }
    const std::string& getConfigPath() const { return configPath; }
    const std::string& getModelPath() const { return modelPath; }

private:
    std::unique_ptr<bgslibrary::algorithms::IBGS> makeModel(int speed) const;
    cv::Rect currentFloorSpaceBox() const;
    std::tm localNow() const;

    std::unique_ptr<BackgroundSettingsInterface> settings;
    LocalClock clock;
    unsigned short modelType = 0;
    std::unique_ptr<bgslibrary::algorithms::IBGS> model;
    std::unique_ptr<bgslibrary::algorithms::IBGS> newModel;
    cv::Mat foreground;
    cv::Rect floorSpaceBox;
    int scheduleState = 0;
    int modelHour = -1;
    bool fastLearning = false;
    std::string configPath;
    std::string modelPath;
    float scale = 0.5f;
    bool scheduleFlag = true;
};
