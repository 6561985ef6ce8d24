/*
 * Wraps the PBAS engine as a background model. It checks each frame's format and passes the
 * configured parameters to the engine until the first segmented frame. It then blurs the input,
 * segments it and median-filters the mask. The first segmented frame fixes the accepted size and
 * type, and later frames must match them.
 */
#include "detection/background/PixelBasedAdaptiveSegmenter.h"

#include <iostream>

#include <opencv2/imgproc.hpp>

#include "util/Debug.h"
#include "util/DevicePath.h"

namespace bgslibrary::algorithms {

// T_dec follows the learning speed: 1.5 for Fast and 20 for anything else. setup is then given the
// device path of the shared configuration file.
PixelBasedAdaptiveSegmenter::PixelBasedAdaptiveSegmenter(LearningSpeed speed)
    : tDec(speed == Fast ? 1.5 : 20.0), learningSpeed(speed)
{
    std::cout << "PixelBasedAdaptiveSegmenter()" << std::endl;
    setup(devicePath(configDevicePath));
}

PixelBasedAdaptiveSegmenter::~PixelBasedAdaptiveSegmenter()
{
    std::cout << "~PixelBasedAdaptiveSegmenter()" << std::endl;
}

std::vector<BgsConfigKey> PixelBasedAdaptiveSegmenter::configKeys()
{
    return {
        {"enableInputBlur", &enableInputBlur, 1},
        {"enableOutputBlur", &enableOutputBlur, 1},
        {"alpha", &alpha, 7},
        {"beta", &beta, 1},
        {"N", &n, 20},
        {"Raute_min", &rauteMin, 2},
        {"R_incdec", &rIncdec, 0.05},
        {"R_lower", &rLower, 18},
        {"R_scale", &rScale, 5},
        {"T_dec", &tDec, 0.05},
        {"T_inc", &tInc, 1},
        {"T_init", &tInit, 18},
        {"T_lower", &tLower, 2},
        {"T_upper", &tUpper, 200},
        {"showOutput", &showOutput, 1},
    };
}

void PixelBasedAdaptiveSegmenter::saveConfig()
{
    writeConfigKeys(configKeys());
}

void PixelBasedAdaptiveSegmenter::loadConfig()
{
    readConfigKeys(configKeys());
}

// Returns true when the speed was already the requested one. Only Slow and Fast set T_dec; any
// other value keeps the current one.
bool PixelBasedAdaptiveSegmenter::setLearningSpeed(LearningSpeed speed)
{
    const bool unchanged = learningSpeed == speed;
    learningSpeed = speed;
    if (speed == Slow)
        tDec = 20.0;
    else if (speed == Fast)
        tDec = 1.5;
    return unchanged;
}

void PixelBasedAdaptiveSegmenter::process(const cv::Mat& input, cv::Mat& foreground, cv::Mat& background)
{
    foreground = cv::Mat::zeros(input.size(), CV_8UC1);
    background = cv::Mat::zeros(input.size(), CV_8UC3);
    // An empty input skips these checks and reaches the engine, which returns 0 for it. Before the
    // first segmented frame frameType is -1, so any size is accepted.
    if (!input.empty() &&
        (input.depth() != CV_8U || (input.channels() != 1 && input.channels() != 3) ||
         (frameType >= 0 && (input.size() != frameSize || input.type() != frameType)))) {
        cDebug << "PixelBasedAdaptiveSegmenter: frame of " << input.cols << "x" << input.rows << " type "
               << input.type() << " refused" << std::endl;
        return;
    }

    cv::Mat blurred;
    if (!input.empty()) {
        // The parameters reach the engine only while firstTime is set, so values loaded from the
        // configuration or set by setLearningSpeed later do not reach a running model.
        if (firstTime) {
            engine.setAlpha(alpha);
            engine.setBeta(beta);
            engine.setN(n);
            engine.setRaute_min(rauteMin);
            engine.setR_incdec(rIncdec);
            engine.setR_lower(rLower);
            engine.setR_scale(rScale);
            engine.setT_dec(tDec);
            engine.setT_inc(tInc);
            engine.setT_init(tInit);
            engine.setT_lower(tLower);
            engine.setT_upper(tUpper);
        }
        if (enableInputBlur)
            cv::GaussianBlur(input, blurred, cv::Size(5, 5), 1.5);
        else
            input.copyTo(blurred);
    }

    const bool segmented = engine.process(blurred, imgForeground) == 1;
    // imgBackground is always an all-zero image of the input's size and type.
    imgBackground = cv::Mat::zeros(input.size(), input.type());
    if (segmented && enableOutputBlur)
        cv::medianBlur(imgForeground, imgForeground, 5);

    imgForeground.copyTo(foreground);
    imgBackground.copyTo(background);
    // Only a frame the engine accepted fixes the size and type that later frames must have.
    if (segmented) {
        firstTime = false;
        frameSize = input.size();
        frameType = input.type();
    }
}

}
