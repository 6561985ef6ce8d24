/*
 * Classifies how dark each frame is and whether the light has just changed.
 * calculateBrightnessPercentage reduces a frame to mean luma, bright-pixel percentage and channel
 * means, and checkIsLightChanged appends these to per-detector histories. Once the process-wide
 * accumulated time reaches the warm-up, each frame is judged against the window's mean and
 * deviation, and from then on each frame adds one entry and removes the oldest. The warm-up clock
 * and the last log time are static, so all detectors share them and at most one row is written per
 * 30-second slot.
 */
#include "detection/background/BrightnessDetection.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <opencv2/core/hal/intrin.hpp>

#include "params/ParamHandler.h"
#include "storage/BrightnessDetectLogTable.h"
#include "util/Debug.h"

float BrightnessDetection::accumulatedTime = 0.0f;
long BrightnessDetection::lastLogTime = -1;

namespace {

// Callers push the current frame first, so the vectors are not empty here.
float meanOf(const std::vector<float>& values)
{
    float sum = 0.0f;
    for (float value : values)
        sum += value;
    return sum / static_cast<float>(values.size());
}

int integerMean(const std::vector<std::uint16_t>& values)
{
    long sum = 0;
    for (std::uint16_t value : values)
        sum += value;
    return static_cast<int>(sum / static_cast<long>(values.size()));
}

}

BrightnessDetection::BrightnessDetection(LogWriter writer, Clock clockSource)
    : logWriter(std::move(writer)), clock(std::move(clockSource))
{
    // An empty clock falls back to the system time in epoch seconds.
    if (!clock)
        clock = [] { return std::time(nullptr); };
}

BrightnessDetection::BrightnessDetection(sqlDatabase::BrightnessDetectLogTable& table, Clock clockSource)
    : BrightnessDetection(
          [&table](long timestamp, int channel0, int channel2, int channel1, float brightnessMean, float brightnessStd,
                   float brightPercentMean, float brightPercentStd, int level, int changed) {
              table.insert(timestamp, channel0, channel2, channel1, brightnessMean, brightnessStd, brightPercentMean,
                           brightPercentStd, level, changed);
          },
          std::move(clockSource))
{
}

BrightnessDetection::BrightnessDetection(ParamHandler& handler, Clock clockSource)
    : BrightnessDetection(handler.getBrightnessDetectLogTable(), std::move(clockSource))
{
}

void BrightnessDetection::resetProcessStateForTesting()
{
    accumulatedTime = 0.0f;
    lastLogTime = -1;
}

void BrightnessDetection::calculateBrightnessPercentage(const cv::Mat& image, FrameFeatures& features)
{
    if (image.rows == 0 || image.cols == 0)
        return;
    // Pixels are summed in runs short enough for 32-bit sums, 16 at a time
    // where the vector unit allows.
    constexpr int run = 1 << 16;
    std::uint64_t lumaSum = 0;
    std::uint64_t sums[3] = {0, 0, 0};
    std::uint64_t brightCount = 0;
    // A continuous image is walked as one row of rows × cols pixels, and each pixel is read as
    // three bytes with channel 0 first.
    const int rows = image.isContinuous() ? 1 : image.rows;
    const int cols = image.isContinuous() ? image.rows * image.cols : image.cols;
    for (int y = 0; y < rows; ++y) {
        const unsigned char* row = image.ptr<unsigned char>(y);
        for (int start = 0; start < cols; start += run) {
            const unsigned char* p = row + 3 * static_cast<std::size_t>(start);
            const int end = std::min(cols - start, run);
            int x = 0;
#if CV_SIMD128
            cv::v_uint32x4 luma32 = cv::v_setzero_u32(), bright32 = cv::v_setzero_u32();
            cv::v_uint32x4 blue32 = cv::v_setzero_u32(), green32 = cv::v_setzero_u32(), red32 = cv::v_setzero_u32();
            const auto add = [](cv::v_uint32x4& sum, const cv::v_uint16x8& low, const cv::v_uint16x8& high) {
                cv::v_uint32x4 a, b, c, d;
                cv::v_expand(low, a, b);
                cv::v_expand(high, c, d);
                sum += (a + b) + (c + d);
            };
            const cv::v_uint16x8 limit = cv::v_setall_u16(51), one = cv::v_setall_u16(1);
            for (; x + 16 <= end; x += 16) {
                cv::v_uint8x16 blue, green, red;
                cv::v_load_deinterleave(p + 3 * x, blue, green, red);
                cv::v_uint16x8 b0, b1, g0, g1, r0, r1;
                cv::v_expand(blue, b0, b1);
                cv::v_expand(green, g0, g1);
                cv::v_expand(red, r0, r1);
                // Luma is (B + 4G + 3R) / 8 in 16-bit lanes, at most 2040 before the shift; B = G
                // = R = 100 gives 800 >> 3 = 100.
                const cv::v_uint16x8 l0 = (b0 + (g0 << 2) + r0 + (r0 << 1)) >> 3;
                const cv::v_uint16x8 l1 = (b1 + (g1 << 2) + r1 + (r1 << 1)) >> 3;
                add(luma32, l0, l1);
                // A lane compare yields all ones where luma exceeds 51, and masking with one turns
                // that into a count of 1 per bright pixel.
                add(bright32, (l0 > limit) & one, (l1 > limit) & one);
                add(blue32, b0, b1);
                add(green32, g0, g1);
                add(red32, r0, r1);
            }
            lumaSum += cv::v_reduce_sum(luma32);
            brightCount += cv::v_reduce_sum(bright32);
            sums[0] += cv::v_reduce_sum(blue32);
            sums[1] += cv::v_reduce_sum(green32);
            sums[2] += cv::v_reduce_sum(red32);
#endif
            // The scalar loop uses the same formula for the pixels left after the 16-pixel blocks,
            // or for every pixel without the vector unit.
            for (; x < end; ++x) {
                const unsigned char* pixel = p + 3 * x;
                const unsigned luma =
                    (static_cast<unsigned>(pixel[0]) + 4u * pixel[1] + 3u * pixel[2]) >> 3;
                lumaSum += luma;
                sums[0] += pixel[0];
                sums[1] += pixel[1];
                sums[2] += pixel[2];
                if (luma > 51)
                    ++brightCount;
            }
        }
    }
    const float n = static_cast<float>(image.rows) * static_cast<float>(image.cols);
    // Dividing luma by 255 puts brightness in 0..1, and the bright count becomes a percentage of
    // all pixels.
    features.brightness = static_cast<float>(lumaSum) / (n * 255.0f);
    features.brightPercentage = static_cast<float>(brightCount) * 100.0f / n;
    features.channel0 = static_cast<float>(sums[0]) / n;
    features.channel1 = static_cast<float>(sums[1]) / n;
    features.channel2 = static_cast<float>(sums[2]) / n;
}

void BrightnessDetection::checkIsLightChanged(const float& period, cv::Mat image, short& level, short& changed)
{
    // The outputs are cleared first, so every early return reports level 0 and no change.
    level = 0;
    changed = 0;
    if (image.empty() || image.type() != CV_8UC3) {
        cDebug << "brightness check: frame of " << image.cols << "x" << image.rows << " type " << image.type()
               << " refused" << std::endl;
        return;
    }

    FrameFeatures frame;
    calculateBrightnessPercentage(image, frame);
    brightnessHistory.push_back(frame.brightness);
    brightPixelHistory.push_back(frame.brightPercentage);
    channel0History.push_back(static_cast<std::uint16_t>(frame.channel0));
    channel1History.push_back(static_cast<std::uint16_t>(frame.channel1));
    channel2History.push_back(static_cast<std::uint16_t>(frame.channel2));

    accumulatedTime += period;
    // During warm-up the histories only grow, and no statistics, level or log row are produced.
    if (warmUpTime > accumulatedTime)
        return;

    const float meanB = meanOf(brightnessHistory);
    const float stdB = std::sqrt(calculateVariance(brightnessHistory));
    const float meanP = meanOf(brightPixelHistory);
    const float stdP = std::sqrt(calculateVariance(brightPixelHistory));
    const int mean0 = integerMean(channel0History);
    const int mean1 = integerMean(channel1History);
    const int mean2 = integerMean(channel2History);

    // The oldest entry is dropped after the statistics, which still include the current frame.
    brightnessHistory.erase(brightnessHistory.begin());
    brightPixelHistory.erase(brightPixelHistory.begin());
    channel0History.erase(channel0History.begin());
    channel1History.erase(channel1History.begin());
    channel2History.erase(channel2History.begin());

    // The first level comes from mean brightness: below 0.1 is dark and below 0.2 is dim. The
    // bright-pixel statistics then refine dark and normal and leave dim untouched. Example: meanB
    // 0.05 with stdP 1 and meanP 60 stays 2, while meanP 40 drops it to 1.
    if (meanB < darkThreshold)
        level = 2;
    else if (meanB < dimThreshold)
        level = 1;
    if (level == 2) {
        if (stdP > 10.0f || meanP < 10.0f || (stdP > 5.0f && meanP < 20.0f))
            level = 1;
        else if (stdP < 2.0f && meanP > 50.0f)
            level = 2;
        else if (stdP < 2.0f)
            level = 1;
    } else if (level == 0) {
        if (stdP > 5.0f && meanP < 30.0f)
            level = 2;
    }

    // The difference is taken against a mean that includes this frame. Example: frame 0.5, mean
    // 0.35 and deviation 0.06 give 0.15 > 0.1, which is not above 3.5 × 0.06 = 0.21. So changed is
    // 1 unless both values reach 0.4 (here they do not) or both bright percentages reach 50.
    const float difference = std::fabs(frame.brightness - meanB);
    if (static_cast<double>(difference) > 0.1) {
        if (difference > 3.5f * stdB) {
            changed = 1;
            cDebug << "light changed with brightness diff of " << difference << std::endl;
            cDebug << "standard deviation " << stdB << std::endl;
        } else if (stdB > 0.01f) {
            const bool bothBright = frame.brightness >= 0.4f && meanB >= 0.4f;
            const bool bothWellLit = frame.brightPercentage >= 50.0f && meanP >= 50.0f;
            changed = (bothBright || bothWellLit) ? 0 : 1;
        }
    }

    const long now = static_cast<long>(clock());
    // The first call aligns the log time down to a multiple of 30, so now = 1000 gives 990. A row
    // is written once now exceeds 1020, stamped with now rounded down, so 1021 gives 1020, and the
    // next row needs now above 1050.
    if (lastLogTime < 0)
        lastLogTime = now - now % 30;
    if (now > lastLogTime + 30) {
        const long rowTime = now - now % 30;
        if (logWriter)
            logWriter(rowTime, mean0, mean2, mean1, meanB, stdB, meanP, stdP, level, changed);
        lastLogTime = rowTime;
    }
}
