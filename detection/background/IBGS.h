#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/background/BgsConfigKey.h"

namespace bgslibrary::algorithms {

// A background model: fed one image per frame, it returns the frame's
// foreground mask (8-bit, 255 foreground) and its background image. Its
// settings live in an OpenCV XML file of one node per key.
class IBGS {
public:
    // 0 is passed outside operating hours; 1 learns slowly, 2 fast.
    enum LearningSpeed : int { Closed = 0, Slow = 1, Fast = 2 };

    IBGS() = default;
    IBGS(const IBGS&) = delete;
    IBGS& operator=(const IBGS&) = delete;

    // Stores the speed; true when it already was that speed.
    virtual bool setLearningSpeed(LearningSpeed speed) = 0;
    virtual void process(const cv::Mat& input, cv::Mat& foreground, cv::Mat& background) = 0;
    virtual ~IBGS() = default;
    virtual void saveConfig() = 0;
    virtual void loadConfig() = 0;

    // Keeps the configuration path; unless it is empty, creates the file with
    // the current settings when it cannot be read, then loads it.
    void setup(const std::string& path);

    const std::string& getConfigPath() const { return configPath; }
    bool getShowOutput() const { return showOutput; }

protected:
    // Writes every key in order; false (with a message) when the file cannot be written.
    bool writeConfigKeys(const std::vector<BgsConfigKey>& keys) const;
    // Reads every key; a missing or wrong-typed key (or an unreadable file)
    // takes its default, and then the file is rewritten with the values in use.
    void readConfigKeys(const std::vector<BgsConfigKey>& keys);

    bool firstTime = true;
    bool showOutput = true;
    cv::Mat imgBackground;
    cv::Mat imgForeground;
    std::string configPath;
};

}
