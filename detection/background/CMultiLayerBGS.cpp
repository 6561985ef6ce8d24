/*
 * Runs a per-pixel, multi-mode background model over colour frames. Init sizes the pixel array and
 * fixes derived weights, and SetRGBInputImage stores a frame and its grey version. Process
 * computes texture patterns from the grey image, then matches each pixel's colour and pattern
 * against its stored modes in updatePixel. updatePixel learns from the match, creates or replaces
 * modes, promotes reliable modes to background layers, and drops stale layers through
 * removeBackgroundLayers and sortModes. The per-pixel distances are Gaussian-smoothed and
 * thresholded into the foreground mask, and GetBackgroundImage and Save read the same pixel array.
 */
#include "detection/background/CMultiLayerBGS.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "util/Debug.h"

// Must run before any frame is given, since SetRGBInputImage rejects images whose size differs
// from the width and height set here. The texture operator gets params.robustColorOffset as its
// noise offset here, so a later change to that parameter does not reach it until Init runs again.
void CMultiLayerBGS::Init(int newWidth, int newHeight)
{
    width = std::max(newWidth, 0);
    height = std::max(newHeight, 0);
    channels = 3;
    lbpLevelNum = 1;
    lbpRadiuses = {2.0f};
    lbpNeighbourPointNums = {6};
    patternLength = lbpNeighbourPointNums[0];

    grey = cv::Mat::zeros(height, width, CV_8UC1);
    distance = cv::Mat::zeros(height, width, CV_32FC1);
    foregroundMask = cv::Mat::zeros(height, width, CV_8UC1);

    // With the default tolerance of 0.1, a pattern entry counts as differing only when pixel and
    // mode differ by more than 0.9. minBackgroundLayerWeight is reset here, whatever the caller
    // set.
    patternBitThreshold = 1.0f - patternTolerance;
    colorWeight = 1.0f - params.textureWeight;
    params.minNoisedAngleSine = std::sin(params.minNoisedAngle);
    params.minBackgroundLayerWeight = 0.0001f;

    // Every pixel starts with no modes; the first processed frame seeds one mode per pixel.
    pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), PixelLBP{});
    lbp.Initialization(&grey, 1, lbpLevelNum, lbpRadiuses.data(), lbpNeighbourPointNums.data(),
                       params.robustColorOffset);
    hasInput = false;
}

void CMultiLayerBGS::SetFrameRate(float frameDuration)
{
    params.frameDuration = frameDuration;
    // Per-frame rates are the per-second rates scaled by the frame duration: 0.04 s × 0.2 gives
    // 0.008.
    params.modelUpdatingLearnRate = frameDuration * modeLearnRatePerSecond;
    params.weightUpdatingLearnRate = frameDuration * weightLearnRatePerSecond;
}

void CMultiLayerBGS::SetParameters(int maxModes, float modeLearnRate, float weightLearnRate, float initialWeight)
{
    // Clamped to 1..5 because each pixel stores at most maxModeCapacity modes.
    params.maxModelNum = std::clamp(maxModes, 1, maxModeCapacity);
    modeLearnRatePerSecond = modeLearnRate;
    weightLearnRatePerSecond = weightLearnRate;
    params.lowInitialModeWeight = initialWeight;
    params.modelUpdatingLearnRate = params.frameDuration * modeLearnRatePerSecond;
    params.weightUpdatingLearnRate = params.frameDuration * weightLearnRatePerSecond;
}

int CMultiLayerBGS::SetRGBInputImage(const cv::Mat& image)
{
    if (image.empty()) {
        cDebug << "Please allocate the IplImage memory!\n";
        return 0;
    }
    if (image.cols != width || image.rows != height || image.type() != CV_8UC3) {
        cDebug << "Please provide the correct IplImage pointer, \ne.g. inputImage = cvCreateImage(imgSize, IPL_DEPTH_8U, 3);\n";
        return 0;
    }
    // The frame is copied, so the caller may reuse its buffer. The grey image feeds the texture
    // operator in Process, and frameCount stamps the mode times.
    image.copyTo(input);
    cv::cvtColor(input, grey, cv::COLOR_BGR2GRAY);
    ++frameCount;
    hasInput = true;
    return 1;
}

float CMultiLayerBGS::textureDistance(const PixelLBP& pixel, const Mode& mode) const
{
    // Counts the fraction of pattern entries where pixel and mode differ by more than
    // patternBitThreshold. Mode entries are running averages, so a 0/1 pixel entry differs only
    // when the mode entry sits within 0.1 of the opposite value. Three of six entries differing
    // gives 0.5.
    int differing = 0;
    for (int i = 0; i < patternLength; ++i) {
        if (std::fabs(pixel.pattern[static_cast<std::size_t>(i)] - mode.pattern[static_cast<std::size_t>(i)]) >
            patternBitThreshold)
            ++differing;
    }
    return static_cast<float>(differing) / static_cast<float>(patternLength);
}

float CMultiLayerBGS::colorDistance(const PixelLBP& pixel, const Mode& mode) const
{
    double dot = 0.0;
    double pixelNorm2 = 0.0;
    double meanNorm2 = 0.0;
    for (int c = 0; c < channels; ++c) {
        const auto i = static_cast<std::size_t>(c);
        const float p = pixel.color[i];
        const float m = mode.meanColor[i];
        // Each channel must lie within the mode's seen range, widened by the shadow and highlight
        // rates, or the distance is 1. For mean 100, lower = min(minColor, 60 − 5 = 55) and upper
        // = max(maxColor, 5 + 120 = 125), so a value of 50 returns 1.
        const float lower = std::min(mode.minColor[i], m * params.robustShadowRate - 5.0f);
        const float upper = std::max(mode.maxColor[i], 5.0f + m * params.robustHighlightRate);
        if (p < lower || p > upper)
            return 1.0f;
        dot += static_cast<double>(p) * m;
        pixelNorm2 += static_cast<double>(p) * p;
        meanNorm2 += static_cast<double>(m) * m;
    }

    // This is the sine of the angle between the pixel and mean colour vectors. It stays 0 when
    // either vector is black, or when rounding makes the radicand non-positive.
    double sine = 0.0;
    if (pixelNorm2 > 0.0 && meanNorm2 > 0.0) {
        const double radicand = 1.0 - dot * dot / (pixelNorm2 * meanNorm2);
        if (radicand > 0.0)
            sine = std::sqrt(radicand);
    }

    // noiseAngle is the threshold the sine must exceed. With offset 6 and mean (100,100,100), q =
    // 6 / 173.2 ≈ 0.035, which is below minNoisedAngleSine, so minNoisedAngle is used. A zero mean
    // keeps π, which no sine exceeds.
    double noiseAngle = CV_PI;
    const double meanNorm = std::sqrt(meanNorm2);
    if (meanNorm > 0.0) {
        const double q = std::max(static_cast<double>(params.robustColorOffset), 5.0) / meanNorm;
        if (q < params.minNoisedAngleSine)
            noiseAngle = params.minNoisedAngle;
        else if (q >= 1.0)
            noiseAngle = CV_PI;
        else
            noiseAngle = q;
    }
    // Only the excess over the threshold counts, mapped to a value from 0 up to about 1: an excess
    // of 0.1 gives 1 − e^−1 ≈ 0.63.
    const double excess = std::max(0.0, sine - noiseAngle);
    return static_cast<float>(1.0 - std::exp(-100.0 * excess * excess));
}

void CMultiLayerBGS::createMode(PixelLBP& pixel, int slot)
{
    // Seeds the mode in slot from the pixel's current colour and pattern, with the low initial
    // weight and no layer. It leaves order and modeCount alone; callers maintain those.
    Mode& mode = pixel.modes[static_cast<std::size_t>(slot)];
    mode.pattern = pixel.pattern;
    for (int c = 0; c < 3; ++c) {
        const auto i = static_cast<std::size_t>(c);
        mode.meanColor[i] = mode.maxColor[i] = mode.minColor[i] = pixel.color[i];
    }
    mode.weight = params.lowInitialModeWeight;
    mode.maxWeight = params.lowInitialModeWeight;
    mode.layer = 0;
    mode.firstTime = frameCount;
    mode.lastTime = frameCount;
    mode.hitCount = 1;
    mode.layerTime = 0xFFFFFFFFu;
}

void CMultiLayerBGS::decayWeight(Mode& mode) const
{
    // Modes that have been heavy decay more slowly. With rate 0.008 and constant 5, maxWeight 1
    // gives a factor of 1 − 0.008/6 ≈ 0.9987, while maxWeight 0.01 gives about 0.9924.
    mode.weight *= 1.0f - params.weightUpdatingLearnRate / (params.weightUpdatingConstant * mode.maxWeight + 1.0f);
}

void CMultiLayerBGS::sortModes(PixelLBP& pixel, bool zeroWhenNone) const
{
    // At most five entries: a stable insertion sort, highest weight first.
    for (int i = 1; i < pixel.modeCount; ++i) {
        const std::uint16_t slot = pixel.order[static_cast<std::size_t>(i)];
        const float weight = pixel.modes[slot].weight;
        int j = i;
        for (; j > 0 && pixel.modes[pixel.order[static_cast<std::size_t>(j - 1)]].weight < weight; --j)
            pixel.order[static_cast<std::size_t>(j)] = pixel.order[static_cast<std::size_t>(j - 1)];
        pixel.order[static_cast<std::size_t>(j)] = slot;
    }
    float total = 0.0f;
    for (int pos = 0; pos < pixel.modeCount; ++pos)
        total += pixel.modes[pixel.order[static_cast<std::size_t>(pos)]].weight;
    // backgroundModeCount becomes the smallest k whose leading weights exceed
    // backgroundModelPercent of the total: weights 0.5, 0.3, 0.2 with 0.6 give k = 2. When no k
    // qualifies, as with all weights zero, it becomes 0 only if zeroWhenNone is set; otherwise it
    // keeps its old value.
    const float limit = params.backgroundModelPercent * total;
    float sum = 0.0f;
    for (int k = 1; k <= pixel.modeCount; ++k) {
        sum += pixel.modes[pixel.order[static_cast<std::size_t>(k - 1)]].weight;
        if (sum > limit) {
            pixel.backgroundModeCount = k;
            return;
        }
    }
    if (zeroWhenNone)
        pixel.backgroundModeCount = 0;
}

void CMultiLayerBGS::removeBackgroundLayers(PixelLBP& pixel, const std::array<bool, maxModeCapacity>* marks) const
{
    if (marks == nullptr) {
        // Nothing faded and the layers already numbered 1..k: nothing to do.
        bool faded = false;
        int layeredModes = 0;
        int topLayer = 0;
        for (int pos = 0; pos < pixel.modeCount; ++pos) {
            const Mode& mode = pixel.modes[pixel.order[static_cast<std::size_t>(pos)]];
            if (mode.layer > 0) {
                ++layeredModes;
                topLayer = std::max(topLayer, mode.layer);
                faded = faded || mode.weight < params.minBackgroundLayerWeight;
            }
        }
        if (!faded && topLayer == layeredModes)
            return;
    }
    const int countBefore = pixel.modeCount;
    std::array<int, maxModeCapacity> removedLayers{};
    int removedCount = 0;

    int kept = 0;
    bool removedOne = false;
    // Compacts order in place while keeping weight order. Without marks, only the first faded
    // layered mode is removed per call; with marks, every marked slot goes. A removed slot
    // vanishes from order, which is how updatePixel later finds it free.
    for (int pos = 0; pos < pixel.modeCount; ++pos) {
        const std::uint16_t slot = pixel.order[static_cast<std::size_t>(pos)];
        const Mode& mode = pixel.modes[slot];
        bool remove = false;
        if (marks != nullptr)
            remove = (*marks)[slot];
        else if (!removedOne && mode.layer > 0 && mode.weight < params.minBackgroundLayerWeight)
            remove = removedOne = true;
        if (remove) {
            if (mode.layer > 0)
                removedLayers[static_cast<std::size_t>(removedCount++)] = mode.layer;
        } else {
            pixel.order[static_cast<std::size_t>(kept++)] = slot;
        }
    }
    pixel.modeCount = kept;

    // Each surviving layer drops by the number of removed layers beneath it: layers 1, 2, 3 with
    // layer 2 removed become 1 and 2.
    if (removedCount > 0) {
        for (int pos = 0; pos < pixel.modeCount; ++pos) {
            Mode& mode = pixel.modes[pixel.order[static_cast<std::size_t>(pos)]];
            int below = 0;
            for (int r = 0; r < removedCount; ++r)
                if (mode.layer > removedLayers[static_cast<std::size_t>(r)])
                    ++below;
            if (mode.layer > 0)
                mode.layer -= below;
        }
    }

    // With a mode gone, the background count is recomputed. zeroWhenNone keeps it from exceeding
    // the new modeCount.
    if (pixel.modeCount != countBefore)
        sortModes(pixel, true);

    std::array<std::uint16_t, maxModeCapacity> layered{};
    int layeredCount = 0;
    for (int pos = 0; pos < pixel.modeCount; ++pos) {
        const std::uint16_t slot = pixel.order[static_cast<std::size_t>(pos)];
        if (pixel.modes[slot].layer > 0)
            layered[static_cast<std::size_t>(layeredCount++)] = slot;
    }
    if (layeredCount == 0)
        return;
    // Renumbers the layered modes 1..n in their present layer order. The sort is stable, so equal
    // layers keep weight order, and any gap is closed.
    std::stable_sort(layered.begin(), layered.begin() + layeredCount, [&pixel](std::uint16_t a, std::uint16_t b) {
        return pixel.modes[a].layer < pixel.modes[b].layer;
    });
    for (int i = 0; i < layeredCount; ++i)
        pixel.modes[layered[static_cast<std::size_t>(i)]].layer = i + 1;
}

void CMultiLayerBGS::updatePixel(PixelLBP& pixel, float& outputDistance)
{
    // Each mode's score is textureWeight × texture distance + colorWeight × colour distance,
    // skipping a term whose weight is 0, and the lowest score wins. Process calls this only with
    // at least one mode, and scores stay at or below 1, so the 999 start is always replaced.
    int best = 0;
    float bestDistance = 999.0f;
    for (int pos = 0; pos < pixel.modeCount; ++pos) {
        const Mode& mode = pixel.modes[pixel.order[static_cast<std::size_t>(pos)]];
        const float texture = params.textureWeight > 0.0f ? textureDistance(pixel, mode) : 0.0f;
        const float color = colorWeight > 0.0f ? colorDistance(pixel, mode) : 0.0f;
        const float d = params.textureWeight * texture + colorWeight * color;
        if (d < bestDistance) {
            bestDistance = d;
            best = pos;
        }
    }

    const std::uint16_t winnerSlot = pixel.order[static_cast<std::size_t>(best)];
    Mode& winner = pixel.modes[winnerSlot];
    outputDistance = bestDistance;
    // A best match that is neither a background mode nor ever reliable is reported as foreground.
    // Its distance is raised to at least 2.5 × 0.2 = 0.5, above the mask threshold.
    if (best >= pixel.backgroundModeCount && winner.maxWeight < params.reliableBackgroundModeWeight)
        outputDistance = std::max(bestDistance, 2.5f * params.patternColorDistBackgroundThreshold);

    // With learning off, the model is only read: no weights, modes or layers change.
    if (disableLearning)
        return;

    // When no mode matches well enough, all modes decay and the pixel's current look becomes a new
    // mode. It goes into the first slot absent from order or, when maxModelNum modes exist, over
    // the last mode in order, the lightest as of the latest sort.
    if (bestDistance >= params.patternColorDistBackgroundUpdatedThreshold) {
        for (int pos = 0; pos < pixel.modeCount; ++pos)
            decayWeight(pixel.modes[pixel.order[static_cast<std::size_t>(pos)]]);
        if (pixel.modeCount < params.maxModelNum) {
            int slot = 0;
            for (; slot < maxModeCapacity; ++slot) {
                const auto end = pixel.order.begin() + pixel.modeCount;
                if (std::find(pixel.order.begin(), end, static_cast<std::uint16_t>(slot)) == end)
                    break;
            }
            createMode(pixel, slot);
            pixel.order[static_cast<std::size_t>(pixel.modeCount++)] = static_cast<std::uint16_t>(slot);
        } else {
            createMode(pixel, pixel.order[static_cast<std::size_t>(pixel.modeCount - 1)]);
        }
    } else {
        // On a match, the winner learns the pixel. Colour min and max widen to include it, and the
        // mean and pattern move by the mode learning rate: rate 0.008 moves a mean of 100 toward a
        // value of 150 by 0.4.
        winner.firstTime = std::min(winner.firstTime, frameCount);
        pixel.firstTimeMatched = static_cast<float>(winner.firstTime);
        winner.lastTime = frameCount;
        ++winner.hitCount;
        const float rate = params.modelUpdatingLearnRate;
        if (colorWeight > 0.0f) {
            for (int c = 0; c < channels; ++c) {
                const auto i = static_cast<std::size_t>(c);
                const float p = pixel.color[i];
                winner.meanColor[i] = winner.meanColor[i] * (1.0f - rate) + p * rate;
                winner.minColor[i] = std::min(winner.minColor[i], p);
                winner.maxColor[i] = std::max(winner.maxColor[i], p);
            }
        }
        if (params.textureWeight > 0.0f) {
            for (int i = 0; i < patternLength; ++i) {
                const auto j = static_cast<std::size_t>(i);
                winner.pattern[j] = pixel.pattern[j] * rate + winner.pattern[j] * (1.0f - rate);
            }
        }
        // Weight rises toward 1, faster for modes that have been heavy: maxWeight 0.01, constant 5
        // and rate 0.008 give boost 0.0084, taking a weight of 0.01 to about 0.0183.
        const float boost =
            (winner.maxWeight * params.weightUpdatingConstant + 1.0f) * params.weightUpdatingLearnRate;
        winner.weight = boost + (1.0f - boost) * winner.weight;
        winner.maxWeight = std::max(winner.maxWeight, winner.weight);

        // An unlayered mode whose peak weight passes reliableBackgroundModeWeight becomes a new
        // layer on top of the existing ones.
        if (winner.layer == 0) {
            if (winner.maxWeight > params.reliableBackgroundModeWeight) {
                int topLayer = 0;
                for (int pos = 0; pos < pixel.modeCount; ++pos)
                    topLayer = std::max(topLayer, pixel.modes[pixel.order[static_cast<std::size_t>(pos)]].layer);
                winner.layer = topLayer + 1;
                winner.layerTime = frameCount;
            }
        } else if (winner.weight > 0.2f * winner.maxWeight) {
            // A layered winner back above 20% of its peak means the pixel shows an older layer
            // again, so higher layers that have fallen below 90% of their peak are removed. Only
            // layers above the winner can be marked, so winnerSlot stays valid.
            std::array<bool, maxModeCapacity> marks{};
            bool anyMarked = false;
            for (int pos = 0; pos < pixel.modeCount; ++pos) {
                const std::uint16_t slot = pixel.order[static_cast<std::size_t>(pos)];
                const Mode& other = pixel.modes[slot];
                if (other.layer > winner.layer && other.weight < 0.9f * other.maxWeight)
                    marks[slot] = anyMarked = true;
            }
            if (anyMarked)
                removeBackgroundLayers(pixel, &marks);
        }
        // Other modes decay only after the winner's boost, so the winner alone gains weight this
        // frame.
        pixel.currentLayer = winner.layer;
        for (int pos = 0; pos < pixel.modeCount; ++pos) {
            const std::uint16_t slot = pixel.order[static_cast<std::size_t>(pos)];
            if (slot != winnerSlot)
                decayWeight(pixel.modes[slot]);
        }
    }

    // Restores weight order and the background count for the next frame.
    if (pixel.modeCount >= 2)
        sortModes(pixel, false);
}

int CMultiLayerBGS::Process()
{
    // Without a frame from SetRGBInputImage there is nothing to process; the call still returns 1.
    if (!hasInput)
        return 1;
    // Patterns are computed only when texture counts; otherwise the pixel patterns keep their old
    // values.
    if (params.textureWeight > 0.0f) {
        lbp.SetNewImages(&grey);
        lbp.ComputeLBP(currentPatterns);
    }

    bool lastWithoutModes = false;
    for (int y = 0; y < height; ++y) {
        const auto* row = input.ptr<cv::Vec3b>(y);
        auto* distanceRow = distance.ptr<float>(y);
        for (int x = 0; x < width; ++x) {
            const std::size_t index = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                      static_cast<std::size_t>(x);
            PixelLBP& pixel = pixels[index];
            // At most one faded layer per pixel is pruned each frame, before matching.
            if (!disableLearning)
                removeBackgroundLayers(pixel, nullptr);
            pixel.currentLayer = 0;
            for (int c = 0; c < 3; ++c)
                pixel.color[static_cast<std::size_t>(c)] = row[x][c];
            // Each pixel's slice starts at index × patternLength in the pixel-major buffer filled
            // by ComputeLBP.
            if (params.textureWeight > 0.0f)
                std::copy_n(currentPatterns.begin() + static_cast<std::ptrdiff_t>(index * patternLength),
                            patternLength, pixel.pattern.begin());

            // A pixel with no modes adopts the current frame as its only mode, counted as
            // background, with distance 0.
            if (pixel.modeCount == 0) {
                createMode(pixel, 0);
                pixel.order[0] = 0;
                pixel.modeCount = 1;
                pixel.backgroundModeCount = 1;
                distanceRow[x] = 0.0f;
                lastWithoutModes = true;
                continue;
            }
            lastWithoutModes = false;
            updatePixel(pixel, distanceRow[x]);
        }
    }

    if (lastWithoutModes) {
        distance.setTo(0.0f);
        foregroundMask.setTo(0);
        return 1;
    }
    // The distance image is Gaussian-blurred over a square of side 2 × half + 1, which is 13 for
    // the default of 6, spreading each distance over its neighbours. A negative half skips
    // smoothing.
    cv::Mat smoothed;
    const int half = params.patternDistSmoothNeigHalfSize;
    if (half >= 0) {
        cv::GaussianBlur(distance, smoothed, cv::Size(2 * half + 1, 2 * half + 1),
                         params.patternDistConvGaussianSigma, params.patternDistConvGaussianSigma);
    } else {
        smoothed = distance;
    }
    // The mask is 255 where the smoothed distance exceeds patternColorDistBackgroundThreshold and
    // 0 elsewhere.
    cv::compare(smoothed, params.patternColorDistBackgroundThreshold, foregroundMask, cv::CMP_GT);
    return 1;
}

void CMultiLayerBGS::GetBackgroundImage(cv::Mat& background) const
{
    background.create(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        auto* row = background.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            // Each output pixel is the mean colour of that pixel's heaviest mode, rounded and
            // clamped to 0..255. Pixels without modes are black.
            const PixelLBP& p = pixel(x, y);
            if (p.modeCount == 0) {
                row[x] = cv::Vec3b(0, 0, 0);
                continue;
            }
            const Mode& first = p.modes[p.order[0]];
            for (int c = 0; c < 3; ++c)
                row[x][c] = cv::saturate_cast<unsigned char>(cvRound(first.meanColor[static_cast<std::size_t>(c)]));
        }
    }
}

void CMultiLayerBGS::GetForegroundMaskImage(cv::Mat& mask) const
{
    foregroundMask.copyTo(mask);
}

// Writes a text file: a header of the parameters and texture settings, then one line per pixel in
// row order. Each line holds modeCount, backgroundModeCount, currentLayer and the slots in order.
// Then, for each mode heaviest first, it holds mean/max/min per channel, the pattern, weight,
// maxWeight, layer, first and last times, and hit count.
bool CMultiLayerBGS::Save(const std::string& path) const
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        cDebug << "Error opening background model output file %s.\n" << path << std::endl;
        return false;
    }
    const Parameters& p = params;
    std::fprintf(file, "FILE_TYPE:  MODEL_PARAS_INFO\n\n");
    std::fprintf(file, "CHANNELS_NUM: %5d\n", channels);
    std::fprintf(file, "IMAGE_SIZE: %5d %5d\n\n", width, height);
    std::fprintf(file, "MAX_MODEL_NUM: %5d\n", p.maxModelNum);
    std::fprintf(file, "FRAME_DURATION: %f\n", static_cast<double>(p.frameDuration));
    std::fprintf(file, "MODEL_UPDATING_LEARN_RATE: %f\n", static_cast<double>(p.modelUpdatingLearnRate));
    std::fprintf(file, "WEIGHT_UPDATING_LEARN_RATE: %f\n", static_cast<double>(p.weightUpdatingLearnRate));
    std::fprintf(file, "WEIGHT_UPDATING_CONSTANT: %f\n", static_cast<double>(p.weightUpdatingConstant));
    std::fprintf(file, "LOW_INITIAL_MODE_WEIGHT: %f\n", static_cast<double>(p.lowInitialModeWeight));
    std::fprintf(file, "RELIABLE_BACKGROUND_MODE_WEIGHT: %f\n", static_cast<double>(p.reliableBackgroundModeWeight));
    std::fprintf(file, "ROBUST_COLOR_OFFSET: %f\n", static_cast<double>(p.robustColorOffset));
    std::fprintf(file, "BACKGROUND_MODEL_PERCENT: %f\n", static_cast<double>(p.backgroundModelPercent));
    std::fprintf(file, "ROBUST_SHADOW_RATE: %f\n", static_cast<double>(p.robustShadowRate));
    std::fprintf(file, "ROBUST_HIGHLIGHT_RATE: %f\n", static_cast<double>(p.robustHighlightRate));
    std::fprintf(file, "PATTERN_COLOR_DIST_BACKGROUND_THRESHOLD: %f\n",
                 static_cast<double>(p.patternColorDistBackgroundThreshold));
    std::fprintf(file, "PATTERN_COLOR_DIST_BACKGROUND_UPDATED_THRESHOLD: %f\n",
                 static_cast<double>(p.patternColorDistBackgroundUpdatedThreshold));
    std::fprintf(file, "MIN_BACKGROUND_LAYER_WEIGHT: %f\n", static_cast<double>(p.minBackgroundLayerWeight));
    std::fprintf(file, "PATTERN_DIST_SMOOTH_NEIG_HALF_SIZE: %d\n", p.patternDistSmoothNeigHalfSize);
    std::fprintf(file, "PATTERN_DIST_CONV_GAUSSIAN_SIGMA: %f\n", static_cast<double>(p.patternDistConvGaussianSigma));
    std::fprintf(file, "TEXTURE_WEIGHT: %f\n", static_cast<double>(p.textureWeight));
    std::fprintf(file, "MIN_NOISED_ANGLE: %f\n", static_cast<double>(p.minNoisedAngle));
    std::fprintf(file, "MIN_NOISED_ANGLE_SINE: %f\n", static_cast<double>(p.minNoisedAngleSine));
    std::fprintf(file, "BILATERAL_SIGMA_S: %f\n", static_cast<double>(p.bilateralSigmaS));
    std::fprintf(file, "BILATERAL_SIGMA_R: %f\n", static_cast<double>(p.bilateralSigmaR));

    std::fprintf(file, "LBP_LENGTH: %5d\n", patternLength);
    std::fprintf(file, "LBP_LEVEL_NUM: %5d\n", lbpLevelNum);
    std::fprintf(file, "LBP_RADIUSES: ");
    for (int level = 0; level < lbpLevelNum; ++level)
        std::fprintf(file, "%10.5f", static_cast<double>(lbpRadiuses[static_cast<std::size_t>(level)]));
    std::fprintf(file, "\nLBP_NEIG_POINT_NUMS: ");
    for (int level = 0; level < lbpLevelNum; ++level)
        std::fprintf(file, "%6d", lbpNeighbourPointNums[static_cast<std::size_t>(level)]);
    std::fprintf(file, "\nMAX_MODEL_NUM: %5d\n", p.maxModelNum);
    std::fprintf(file, "LBP_LENGTH: %5d\n", patternLength);
    std::fprintf(file, "MODEL_INFO_PIXEL_BY_PIXEL:\n");

    for (const PixelLBP& pixel : pixels) {
        std::fprintf(file, "%3d %3d %3d", pixel.modeCount, pixel.backgroundModeCount, pixel.currentLayer);
        for (int pos = 0; pos < pixel.modeCount; ++pos)
            std::fprintf(file, " %3d", static_cast<int>(pixel.order[static_cast<std::size_t>(pos)]));
        for (int pos = 0; pos < pixel.modeCount; ++pos) {
            const Mode& mode = pixel.modes[pixel.order[static_cast<std::size_t>(pos)]];
            for (int c = 0; c < channels; ++c) {
                const auto i = static_cast<std::size_t>(c);
                std::fprintf(file, " %7.1f %7.1f %7.1f", static_cast<double>(mode.meanColor[i]),
                             static_cast<double>(mode.maxColor[i]), static_cast<double>(mode.minColor[i]));
            }
            for (int i = 0; i < patternLength; ++i)
                std::fprintf(file, " %7.3f", static_cast<double>(mode.pattern[static_cast<std::size_t>(i)]));
            std::fprintf(file, " %10.5f", static_cast<double>(mode.weight));
            std::fprintf(file, " %10.5f", static_cast<double>(mode.maxWeight));
            std::fprintf(file, " %3d", mode.layer);
            std::fprintf(file, " %20u", mode.firstTime);
            std::fprintf(file, " %20u", mode.lastTime);
            std::fprintf(file, " %8d", mode.hitCount);
        }
        std::fprintf(file, "\n");
    }
    // Flushes the stdio buffers and asks the system to write the file to disk before closing it.
    std::fflush(file);
    fsync(fileno(file));
    std::fclose(file);
    return true;
}
