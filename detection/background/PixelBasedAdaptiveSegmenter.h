#pragma once

#include <string>
#include <vector>

#include "detection/background/IBGS.h"
#include "detection/background/PBAS.h"

namespace bgslibrary::algorithms {

// The pixel-based adaptive segmenter as a background model: blurs the input,
// runs the engine, median-filters the mask. The learning speed sets how fast
// a still object is absorbed (T_dec). Every instance shares one
// configuration file in the project folder.
class PixelBasedAdaptiveSegmenter : public IBGS {
public:
    static constexpr const char* configDevicePath = "/home/pi/projects/Ombrevale/PixelBasedAdaptiveSegmenter.xml";

    explicit PixelBasedAdaptiveSegmenter(LearningSpeed speed);
    ~PixelBasedAdaptiveSegmenter() override;

    bool setLearningSpeed(LearningSpeed speed) override;
    // Input: 8-bit 1- or 3-channel image of one size for the model's life; a
    // frame of another size or type is refused with an all-zero mask. The
    // background output is all zeros.
    void process(const cv::Mat& input, cv::Mat& foreground, cv::Mat& background) override;
    void saveConfig() override;
    void loadConfig() override;

    int getLearningSpeed() const { return learningSpeed; }
    double getTDec() const { return tDec; }
    const PBAS& getEngine() const { return engine; }

private:
    std::vector<BgsConfigKey> configKeys();

    PBAS engine;
    bool enableInputBlur = true;
    bool enableOutputBlur = true;
    double alpha = 7.0;
    double beta = 1.0;
    int n = 20;
    int rauteMin = 2;
    double rIncdec = 0.05;
    int rLower = 18;
    int rScale = 5;
    double tDec = 20.0;
    int tInc = 1;
    int tInit = 18;
    int tLower = 2;
    int tUpper = 200;
    int learningSpeed = Slow;
    cv::Size frameSize;
    int frameType = -1;
};

}
