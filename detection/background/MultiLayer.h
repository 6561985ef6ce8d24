#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "detection/background/CMultiLayerBGS.h"
#include "detection/background/IBGS.h"

namespace bgslibrary::algorithms {

// The multi-layer background model: reads its settings from an XML file,
// creates and configures the engine at the first frame, picks the learning
// rates from the learning speed (or the detect status), and writes the
// engine's model to the model file when it is created and when it ends.
class MultiLayer : public IBGS {
public:
    MultiLayer(const std::string& configPath, LearningSpeed speed);
    ~MultiLayer() override;

    bool setLearningSpeed(LearningSpeed speed) override;
    // Input: 8-bit 3-channel image. foreground: 8-bit mask (255 foreground),
    // background: 8-bit 3-channel; both of the input size, all 0 for a refused frame.
    void process(const cv::Mat& input, cv::Mat& foreground, cv::Mat& background) override;
    void saveConfig() override;
    void loadConfig() override;

    // The file the engine's model is written to: the engine writes
    // "<path>-temp", which is then copied over the model file whole.
    void setConfigFilePath(const std::string& path);
    // Writes the model (when a frame was processed and a model path is set) and drops the engine.
    void finish();

    enum Status : int { Learn = 0, Detect = 1 };
    int getStatus() const { return status; }
    std::uint64_t getFrameNumber() const { return frameNumber; }
    int getLearningSpeed() const { return learningSpeed; }
    // Mode rate, weight rate (per second) and initial mode weight last given to the engine.
    const std::array<float, 3>& getCurrentRates() const { return currentRates; }
    const std::string& getModelPath() const { return modelPath; }
    // The engine, once the first frame has created it.
    const CMultiLayerBGS* getEngine() const { return engine.get(); }

private:
    std::vector<BgsConfigKey> configKeys();
    void applyDetectLearning();
    void saveModel() const;

    std::string modelPath;
    std::string tempModelPath;
    std::uint64_t frameNumber = 0;
    bool disableDetectMode = true;
    bool disableLearningInDetecMode = false;
    int detectAfter = 0;
    std::unique_ptr<CMultiLayerBGS> engine;
    int status = Learn;
    int learningSpeed = Slow;
    cv::Mat foregroundMask;
    cv::Mat backgroundImage;

    bool loadDefaultParams = true;
    int maxModeNum = 5;
    double weightUpdatingConstant = 5.0;
    double textureWeight = 0.5;
    double bgModePercent = 0.6;
    int patternNeigHalfSize = 4;
    double patternNeigGausSigma = 3.0;
    double bgProbThreshold = 0.2;
    double bgProbUpdatingThreshold = 0.2;
    int robustLbpConstant = 3;
    double minNoisedAngle = 0.01768;
    double shadowRate = 0.6;
    double highlightRate = 1.2;
    double bilaterFilterSigmaS = 3.0;
    double bilaterFilterSigmaR = 0.1;
    double frameDuration = 0.1;

    std::array<float, 3> currentRates{0.001f, 0.001f, 0.0001f};
    double learnModeLearnRatePerSecond = 0.5;
    double learnWeightLearnRatePerSecond = 0.5;
    double learnInitModeWeight = 0.05;
    double detectModeLearnRatePerSecond = 0.01;
    double detectWeightLearnRatePerSecond = 0.01;
    double detectInitModeWeight = 0.001;
};

}
