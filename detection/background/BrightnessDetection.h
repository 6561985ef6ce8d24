#pragma once

#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

class ParamHandler;
namespace sqlDatabase {
class BrightnessDetectLogTable;
}

// Population variance: the mean of the squared differences from the mean
// (the mean summed in order in single precision). Called on non-empty vectors.
template <typename T>
T calculateVariance(const std::vector<T>& values)
{
    T sum = 0;
    for (const T& value : values)
        sum += value;
    const T mean = sum / static_cast<T>(values.size());
    T squares = 0;
    for (const T& value : values)
        squares += (value - mean) * (value - mean);
    return squares / static_cast<T>(values.size());
}

// Watches the brightness of the rectified image frame by frame: reports how
// dark the scene is (level 0 normal, 1 dim, 2 dark) and whether the light has
// just changed, and every 30 seconds writes one row of statistics to the
// brightness log. The warm-up time and the time of the last log row belong to
// the whole process and are shared by every detector.
class BrightnessDetection {
public:
    // One brightness-log row: row time (epoch seconds), the integer means of
    // channels 0, 2 and 1 (in that order), window mean and deviation of the
    // brightness and of the bright-pixel percentage, level, changed flag.
    using LogWriter = std::function<void(long timestamp, int channel0, int channel2, int channel1,
                                         float brightnessMean, float brightnessStd, float brightPercentMean,
                                         float brightPercentStd, int level, int changed)>;
    using Clock = std::function<std::time_t()>;

    struct FrameFeatures {
        float brightness = 0.0f;
        float brightPercentage = 0.0f;
        float channel0 = 0.0f;
        float channel1 = 0.0f;
        float channel2 = 0.0f;
    };

    // writer receives the log rows; clock gives the epoch time of a row (the system clock by default).
    explicit BrightnessDetection(LogWriter writer, Clock clock = {});
    // The rows go to the brightness log table, which must outlive the detector.
    explicit BrightnessDetection(sqlDatabase::BrightnessDetectLogTable& table, Clock clock = {});
    // The pipeline's form: the handler's brightness log table.
    explicit BrightnessDetection(ParamHandler& handler, Clock clock = {});
    ~BrightnessDetection() = default;

    // period: seconds since the previous analysed frame; image: 8-bit 3-channel.
    // Both outputs are always written; an image that is empty or of another type
    // leaves them 0 and changes nothing else.
    void checkIsLightChanged(const float& period, cv::Mat image, short& level, short& changed);

    // Mean luma (0..1), percentage of pixels with luma above 51, channel means.
    // An empty image leaves features as they were.
    static void calculateBrightnessPercentage(const cv::Mat& image, FrameFeatures& features);

    std::size_t getWindowLength() const { return brightnessHistory.size(); }

    // Program start for the process-wide warm-up time and last log time.
    static void resetProcessStateForTesting();

private:
    LogWriter logWriter;
    Clock clock;
    float warmUpTime = 15.0f;
    float darkThreshold = 0.1f;
    float dimThreshold = 0.2f;
    std::vector<float> brightnessHistory;
    std::vector<float> brightPixelHistory;
    std::vector<std::uint16_t> channel0History;
    std::vector<std::uint16_t> channel1History;
    std::vector<std::uint16_t> channel2History;

    static float accumulatedTime;
    static long lastLogTime;
};
