#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/background/MultiplyWithCarryRandom.h"

// Pixel-based adaptive segmentation engine. Every pixel keeps N recent
// samples of two features per channel (gradient magnitude and intensity); a
// pixel is background when at least Raute_min samples lie within its own
// distance threshold R. Background pixels renew a sample of their own and of a
// neighbour at random, with a probability set by the per-pixel rate T.
class PBAS {
public:
    // The precomputed draws used per pixel (refilled when N or T_upper changes).
    struct RandomTables {
        std::vector<int> sampleIndex;      // A: 0..N-1
        std::vector<int> unusedIndex;      // D: 0..N-1, drawn but not used
        std::vector<int> xOffset;          // B: -1..1
        std::vector<int> yOffset;          // C: -1..1
        std::vector<int> selfUpdate;       // E: 0..T_upper-1
        std::vector<int> neighbourUpdate;  // F: 0..T_upper-1
    };
    static constexpr int randomTableSize = 1000;

    PBAS();
    ~PBAS();
    PBAS(const PBAS&) = delete;
    PBAS& operator=(const PBAS&) = delete;

    // Segments one 8-bit 1- or 3-channel image into output (8-bit, 255 foreground).
    // Returns 0 (output untouched) for an empty image or one whose size or type
    // differs from the samples already learnt, else 1.
    int process(const cv::Mat& input, cv::Mat& output);

    void setAlpha(double value) { alpha = value; }
    void setBeta(double value) { beta = value; }
    void setN(int value);
    void setRaute_min(int value) { rauteMin = value; }
    void setR_incdec(double value) { rIncdec = value; }
    void setR_lower(double value) { rLower = value; }
    void setR_scale(double value) { rScale = value; }
    void setT_dec(double value) { tDec = value; }
    void setT_inc(double value) { tInc = value; }
    void setT_init(double value) { tInit = value; }
    void setT_lower(double value) { tLower = value; }
    void setT_upper(double value);

    int getSampleCount() const { return static_cast<int>(samples.size()); }
    double getMeanGradient() const { return meanGradient; }
    const cv::Mat& getR() const { return thresholdR; }
    const cv::Mat& getT() const { return rateT; }
    const cv::Mat& getD() const { return meanMinDistance; }
    const RandomTables& getRandomTables() const { return tables; }

private:
    void newInitialization();
    void calculateFeatures(const cv::Mat& input);
    void init();

    cv::Mat meanMinDistance;
    int width = 0;
    int height = 0;
    int channels = 0;
    int inputType = -1;
    double alpha = 7.0;
    double beta = 1.0;
    MultiplyWithCarryRandom random;
    RandomTables tables;
    int sampleCountLimit = 20;
    double gradientSum = 0.0;
    long gradientCount = 0;
    double meanGradient = 20.0;
    // Per pixel: the gradient magnitude of every channel, then the intensity of every channel.
    std::vector<float> features;
    std::vector<std::vector<float>> samples;
    double rLower = 18.0;
    double rScale = 5.0;
    double rIncdec = 0.05;
    cv::Mat thresholdR;
    int rauteMin = 2;
    double tInit = 18.0;
    double tInc = 1.0;
    double tUpper = 200.0;
    double tLower = 2.0;
    double tDec = 0.05;
    cv::Mat rateT;
};
