/*
 * Turns the rectified image into a foreground mask of the floor-space box, using a settings source
 * and a background model. The model is a MultiLayer or an adaptive segmenter, chosen by the
 * background type. The constructor and init create the model when background is enabled. process
 * first re-creates the model if the schedule state or the box changed. It then crops the box,
 * scales it by scale, runs the model, dilates the mask and scales it back to box size. Brightness
 * inputs can swap in a fast-learning model, and the local clock drives an hourly replacement model
 * that learns beside the running one.
 */
#include "detection/background/MultiLayerFactory.h"

#include <iostream>

#include <opencv2/imgproc.hpp>

#include "detection/background/MultiLayer.h"
#include "detection/background/ParamTableBackgroundSettings.h"
#include "detection/background/PixelBasedAdaptiveSegmenter.h"
#include "util/Debug.h"
#include "util/DevicePath.h"

using bgslibrary::algorithms::IBGS;

multiLayerFactory::multiLayerFactory(std::unique_ptr<BackgroundSettingsInterface> settingsSource,
                                     const std::string& configFile, const std::string& modelFile,
                                     const float& imageScale, LocalClock clockSource)
    : settings(std::move(settingsSource)), clock(std::move(clockSource)), configPath(devicePath(configFile)),
      modelPath(devicePath(modelFile)), scale(imageScale)
{
    // makeModel picks the model class from modelType, so it is read first. The box and schedule
    // state stored here are the baseline that getChangedMode compares against.
    modelType = static_cast<unsigned short>(settings->getBackgroundType());
    floorSpaceBox = currentFloorSpaceBox();
    scheduleState = settings->isOperating();
    if (settings->getBackgroundEnable() != 0)
        model = makeModel(settings->isOperating());
}

multiLayerFactory::multiLayerFactory(const sqlDatabase::OperateHourTable& hours, const sqlDatabase::ParamTable& params,
                                     const std::string& configFile, const std::string& modelFile,
                                     const float& imageScale, LocalClock clockSource)
    : multiLayerFactory(std::make_unique<ParamTableBackgroundSettings>(hours, params), configFile, modelFile,
                        imageScale, std::move(clockSource))
{
}

multiLayerFactory::~multiLayerFactory()
{
    model.reset();
    newModel.reset();
}

std::tm multiLayerFactory::localNow() const
{
    return clock.toLocal(clock.now());
}

cv::Rect multiLayerFactory::currentFloorSpaceBox() const
{
    const std::vector<cv::Point> polygon = settings->getScaledFloorSpace();
    // An empty polygon gives an empty box, and process then refuses every frame because the scaled
    // size is zero.
    return polygon.empty() ? cv::Rect() : cv::boundingRect(polygon);
}

// Type 0 builds a MultiLayer with both paths; any other type builds the adaptive segmenter from
// the speed alone. The speed is cast unchecked, with 0, 1 and 2 meaning Closed, Slow and Fast.
std::unique_ptr<IBGS> multiLayerFactory::makeModel(int speed) const
{
    const auto learningSpeed = static_cast<IBGS::LearningSpeed>(speed);
    if (modelType == 0) {
        auto multiLayer = std::make_unique<bgslibrary::algorithms::MultiLayer>(configPath, learningSpeed);
        multiLayer->setConfigFilePath(modelPath);
        return multiLayer;
    }
    return std::make_unique<bgslibrary::algorithms::PixelBasedAdaptiveSegmenter>(learningSpeed);
}

void multiLayerFactory::init()
{
    modelHour = localNow().tm_hour;
    modelType = static_cast<unsigned short>(settings->getBackgroundType());
    // Detection mode 3 or queue counting 3 turns schedule following off. A new model then starts
    // Slow whatever the hours, and a schedule change alone no longer re-creates the model.
    scheduleFlag = !(settings->getDetectionMode() == 3 || settings->getQueueCounting() == 3);
    if (settings->getBackgroundEnable() != 0) {
        if (!model)
            model = makeModel(scheduleFlag ? settings->isOperating() : 1);
    } else {
        model.reset();
    }
}

void multiLayerFactory::recreateMultiLayer(int speed)
{
    model.reset();
    if (settings->getBackgroundEnable() == 0)
        return;
    const int operating = settings->isOperating();
    model = makeModel(speed == -1 ? operating : speed);
    // Speed 2, or the hours asking for 2, forces Fast and sets fastLearning. That flag stops
    // getChangedMode from asking for further re-creation until process clears it.
    if (speed == 2 || operating == 2) {
        model->setLearningSpeed(IBGS::Fast);
        fastLearning = true;
    }
}

bool multiLayerFactory::getChangedMode()
{
    if (!model || fastLearning)
        return false;
    // When the hours' state differs, the model is switched to Fast first, and if it was not
    // already Fast the answer is scheduleFlag. Example: state 1 becomes 0 with scheduleFlag false.
    // This frame returns false; on the next frame setLearningSpeed reports Fast already, so only
    // the box test remains.
    if (scheduleState != settings->isOperating()) {
        if (!model->setLearningSpeed(IBGS::Fast))
            return scheduleFlag;
    }
    return currentFloorSpaceBox() != floorSpaceBox;
}

cv::Mat multiLayerFactory::process(const float& period, const cv::Mat& image, short& level, short& changed)
{
    foreground.release();
    if (getChangedMode()) {
        recreateMultiLayer(-1);
        scheduleState = settings->isOperating();
        floorSpaceBox = currentFloorSpaceBox();
    }

    if (!model) {
        // Without a model the whole box counts as foreground, with value 1 rather than 255.
        foreground = cv::Mat(floorSpaceBox.size(), CV_8UC1, cv::Scalar(1));
        return foreground;
    }

    // Example: a 400x300 box at scale 0.5 gives a 200x150 crop. At that scale a box 1 pixel wide
    // scales to width 0 and is refused.
    const cv::Size smallSize(static_cast<int>(static_cast<float>(floorSpaceBox.width) * scale),
                             static_cast<int>(static_cast<float>(floorSpaceBox.height) * scale));
    const bool boxInside = floorSpaceBox.x >= 0 && floorSpaceBox.y >= 0 &&
                           floorSpaceBox.x + floorSpaceBox.width <= image.cols &&
                           floorSpaceBox.y + floorSpaceBox.height <= image.rows;
    if (image.type() != CV_8UC3 || !boxInside || smallSize.width < 1 || smallSize.height < 1) {
        cDebug << "background: frame of " << image.cols << "x" << image.rows << " type " << image.type()
               << " does not hold the floor-space box " << floorSpaceBox.width << "x" << floorSpaceBox.height
               << " at " << floorSpaceBox.x << "," << floorSpaceBox.y << ", refused" << std::endl;
        foreground = cv::Mat::zeros(floorSpaceBox.size(), CV_8UC1);
        return foreground;
    }

    cv::Mat small;
    cv::resize(image(floorSpaceBox), small, smallSize, 0, 0, cv::INTER_LINEAR);
    cv::Mat smallMask;
    cv::Mat background;
    // The replacement model learns from the same crop, but the running model then overwrites
    // smallMask, so only the running model's mask is used.
    if (newModel) {
        newModel->process(small, smallMask, background);
        std::cout << "temp background is running" << std::endl;
    }
    model->process(small, smallMask, background);

    cv::dilate(smallMask, smallMask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    // Linear upscaling leaves values between 0 and 255 along mask edges. The settings' SAD window
    // then adds a square dilation at full size, which is skipped below 1.
    cv::resize(smallMask, foreground, floorSpaceBox.size(), 0, 0, cv::INTER_LINEAR);
    const int window = settings->getScaledSADWindow();
    if (window >= 1)
        cv::dilate(foreground, foreground, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(window, window)));

    if (settings->getEnvironmentChangeDetection()) {
        if (changed != 0 || level != 0) {
            const int active = cv::countNonZero(foreground);
            const int area = floorSpaceBox.area();
            // Example: a 200x100 box (area 20000) with 12001 nonzero pixels is over 60%, so unless
            // already in state 2 it switches to a fast-learning model. Otherwise, at level 1, more
            // than 16000 nonzero pixels blank the mask.
            if (static_cast<double>(active) > 0.6 * static_cast<double>(area) && scheduleState != 2) {
                cDebug << "light changed with multilayer not effective, change mode" << std::endl;
                recreateMultiLayer(2);
                scheduleState = 2;
                floorSpaceBox = currentFloorSpaceBox();
            } else if (level == 1 && active > static_cast<int>(0.8 * area)) {
                foreground.setTo(0);
            }
        } else if (scheduleState == 2 && settings->isOperating() != 2) {
            cDebug << "change back normal mode" << std::endl;
            recreateMultiLayer(-1);
            scheduleState = settings->isOperating();
            floorSpaceBox = currentFloorSpaceBox();
            fastLearning = false;
        }
        cDebug << "islowlight" << level << std::endl;
    }

    const int operating = settings->isOperating();
    if (operating != 0 && model) {
        const std::tm now = localNow();
        // Example: modelHour is 9. On the first frame after 10:00 a new model starts learning. On
        // a frame at 10:05 it replaces the running model and modelHour becomes 10.
        if (now.tm_hour != modelHour && !newModel) {
            cDebug << "create new model" << std::endl;
            newModel = makeModel(operating);
            cDebug << "done create new model" << std::endl;
        } else if (now.tm_hour != modelHour && newModel && now.tm_min == 5) {
            std::cout << "swap model" << std::endl;
            model = std::move(newModel);
            modelHour = now.tm_hour;
        }
    }
    return foreground;
}
