#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/background/CBackgroundSubtractionAPI.h"
#include "detection/background/CLocalBinaryPattern.h"

// Multi-layer background engine. Every pixel keeps up to five modes, each an
// appearance of the pixel described by a local-binary-pattern texture and a
// colour (mean, minimum, maximum). Modes gain weight while they are seen and
// lose it otherwise; a reliable mode becomes a background layer, and layers
// that fade, or that lie above an older layer seen again, are removed. The
// distance of a pixel to its best mode, smoothed and thresholded, is the
// foreground mask.
class CMultiLayerBGS : public CBackgroundSubtractionAPI {
public:
    // Per-pixel storage is sized for this many modes; a larger mode count is clamped.
    static constexpr int maxModeCapacity = 5;
    // One grey image, one level of 6 points.
    static constexpr int patternCapacity = 6;

    // The settings written to the model file under their upper-case labels.
    struct Parameters {
        int maxModelNum = 5;
        float frameDuration = 0.04f;
        float modelUpdatingLearnRate = 0.01f;
        float weightUpdatingLearnRate = 0.01f;
        float weightUpdatingConstant = 5.0f;
        float lowInitialModeWeight = 0.01f;
        float reliableBackgroundModeWeight = 0.9f;
        float robustColorOffset = 6.0f;
        float backgroundModelPercent = 0.6f;
        float robustShadowRate = 0.6f;
        float robustHighlightRate = 1.2f;
        float patternColorDistBackgroundThreshold = 0.2f;
        float patternColorDistBackgroundUpdatedThreshold = 0.2f;
        float minBackgroundLayerWeight = 0.0001f;
        int patternDistSmoothNeigHalfSize = 6;
        float patternDistConvGaussianSigma = 2.5f;
        float textureWeight = 0.5f;
        float minNoisedAngle = 0.05235988f;
        float minNoisedAngleSine = 0.05233596f;
        float bilateralSigmaS = 3.0f;
        float bilateralSigmaR = 0.1f;
    };

    struct Mode {
        std::array<float, patternCapacity> pattern{};
        std::array<float, 3> meanColor{};
        std::array<float, 3> maxColor{};
        std::array<float, 3> minColor{};
        float weight = 0.0f;
        float maxWeight = 0.0f;
        int layer = 0;
        std::uint32_t firstTime = 0xFFFFFFFFu;
        std::uint32_t lastTime = 0xFFFFFFFFu;
        int hitCount = -1;
        std::uint32_t layerTime = 0xFFFFFFFFu;
    };

    struct PixelLBP {
        std::array<Mode, maxModeCapacity> modes{};
        // The first modeCount entries are the pixel's modes, highest weight first.
        std::array<std::uint16_t, maxModeCapacity> order{};
        int currentLayer = 0;
        int modeCount = 0;
        int backgroundModeCount = 0;
        std::array<unsigned char, 3> color{};
        std::array<float, patternCapacity> pattern{};
        float firstTimeMatched = 0.0f;
    };

    CMultiLayerBGS() = default;
    ~CMultiLayerBGS() override = default;
    CMultiLayerBGS(const CMultiLayerBGS&) = delete;
    CMultiLayerBGS& operator=(const CMultiLayerBGS&) = delete;

    // Sizes the model for 8-bit 3-channel images of width x height and fixes
    // the derived values (colour weight, noise-angle sine, minimum layer
    // weight, texture noise offset) from the parameters as they stand now.
    void Init(int width, int height);
    void SetFrameRate(float frameDuration);
    void SetParameters(int maxModes, float modeLearnRatePerSecond, float weightLearnRatePerSecond, float initialWeight);
    // Takes the next frame; 0 (and a message) when it is missing or not of the model's size and type.
    int SetRGBInputImage(const cv::Mat& image);
    // Updates the model with the frame given last and builds the mask; returns 1.
    int Process();
    void GetBackgroundImage(cv::Mat& background) const;
    void GetForegroundMaskImage(cv::Mat& mask) const;
    // Writes the model as text; false (and a message) when the file cannot be opened.
    bool Save(const std::string& path) const;

    Parameters& parameters() { return params; }
    const Parameters& parameters() const { return params; }
    void setDisableLearning(bool disabled) { disableLearning = disabled; }
    bool isLearningDisabled() const { return disableLearning; }

    float getColorWeight() const { return colorWeight; }
    std::uint32_t getFrameCount() const { return frameCount; }
    const PixelLBP& pixel(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    // Output distance of each pixel in the last frame, before smoothing.
    const cv::Mat& getDistanceImage() const { return distance; }
    const CLocalBinaryPattern& getTextureOperator() const { return lbp; }

private:
    float colorDistance(const PixelLBP& pixel, const Mode& mode) const;
    float textureDistance(const PixelLBP& pixel, const Mode& mode) const;
    void createMode(PixelLBP& pixel, int slot);
    void decayWeight(Mode& mode) const;
    void sortModes(PixelLBP& pixel, bool zeroWhenNone) const;
    // Removes faded layers (marks null) or the marked modes, then renumbers the layers.
    void removeBackgroundLayers(PixelLBP& pixel, const std::array<bool, maxModeCapacity>* marks) const;
    void updatePixel(PixelLBP& pixel, float& outputDistance);

    Parameters params;
    float modeLearnRatePerSecond = 0.2f;
    float weightLearnRatePerSecond = 0.2f;
    float colorWeight = 0.5f;
    float patternTolerance = 0.1f;
    float patternBitThreshold = 0.9f;
    std::uint32_t frameCount = 0;
    bool disableLearning = false;
    int width = 0;
    int height = 0;
    int channels = 3;
    int patternLength = patternCapacity;
    int lbpLevelNum = 1;
    std::array<float, 1> lbpRadiuses{2.0f};
    std::array<int, 1> lbpNeighbourPointNums{6};

    std::vector<PixelLBP> pixels;
    std::vector<float> currentPatterns;
    CLocalBinaryPattern lbp;
    cv::Mat input;
    cv::Mat grey;
    cv::Mat distance;
    cv::Mat foregroundMask;
    bool hasInput = false;
};
