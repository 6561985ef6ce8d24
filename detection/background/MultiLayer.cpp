/*
 * Adapts the CMultiLayerBGS engine to IBGS. The constructor reads or creates the settings file
 * through setup. process builds and configures the engine on the first frame that passes its
 * checks and picks the three learning rates from the status, loadDefaultParams and the learning
 * speed. It then runs each frame and copies the engine's mask and background out. When frameNumber
 * reaches detectAfter the model switches to detect status and rates. The engine's model is written
 * to modelPath when the engine is set up and again in finish, which the destructor calls.
 */
#include "detection/background/MultiLayer.h"

#include "util/Debug.h"
#include "util/SyncedFileCopy.h"

namespace bgslibrary::algorithms {

namespace {

// Each triple is mode learn rate, weight learn rate and initial mode weight, in the order
// SetParameters takes them after the mode count.
constexpr std::array<float, 3> slowRates{0.001f, 0.001f, 0.0001f};
constexpr std::array<float, 3> fastRates{0.5f, 0.5f, 0.05f};
constexpr std::array<float, 3> detectRates{0.01f, 0.01f, 0.001f};

}

// setup runs in this constructor body, so its saveConfig and loadConfig calls reach MultiLayer's
// overrides. The model path comes later through setConfigFilePath, which must be called before the
// first frame for the first-frame model write to happen.
MultiLayer::MultiLayer(const std::string& path, LearningSpeed speed) : learningSpeed(speed)
{
    cDebug << "learning mode" << static_cast<int>(speed) << std::endl;
    cDebug << "MultiLayer()" << std::endl;
    setup(path);
}

MultiLayer::~MultiLayer()
{
    finish();
    cDebug << "~MultiLayer()" << std::endl;
}

// The keys bind names to member addresses, so one list serves both reading and writing. The list
// points into this object and is rebuilt on every call.
std::vector<BgsConfigKey> MultiLayer::configKeys()
{
    return {
        {"detectAfter", &detectAfter, 0},
        {"disableDetectMode", &disableDetectMode, 1},
        {"disableLearningInDetecMode", &disableLearningInDetecMode, 0},
        {"loadDefaultParams", &loadDefaultParams, 1},
        {"max_mode_num", &maxModeNum, 5},
        {"weight_updating_constant", &weightUpdatingConstant, 5},
        {"texture_weight", &textureWeight, 0.5},
        {"bg_mode_percent", &bgModePercent, 0.6},
        {"pattern_neig_half_size", &patternNeigHalfSize, 4},
        {"pattern_neig_gaus_sigma", &patternNeigGausSigma, 3},
        {"bg_prob_threshold", &bgProbThreshold, 0.2},
        {"bg_prob_updating_threshold", &bgProbUpdatingThreshold, 0.2},
        {"robust_LBP_constant", &robustLbpConstant, 3},
        {"min_noised_angle", &minNoisedAngle, 0.01768},
        {"shadow_rate", &shadowRate, 0.6},
        {"highlight_rate", &highlightRate, 1.2},
        {"bilater_filter_sigma_s", &bilaterFilterSigmaS, 3},
        {"bilater_filter_sigma_r", &bilaterFilterSigmaR, 0.1},
        {"frame_duration", &frameDuration, 0.1},
        {"learn_mode_learn_rate_per_second", &learnModeLearnRatePerSecond, 0.5},
        {"learn_weight_learn_rate_per_second", &learnWeightLearnRatePerSecond, 0.5},
        {"learn_init_mode_weight", &learnInitModeWeight, 0.05},
        {"detect_mode_learn_rate_per_second", &detectModeLearnRatePerSecond, 0.01},
        {"detect_weight_learn_rate_per_second", &detectWeightLearnRatePerSecond, 0.01},
        {"detect_init_mode_weight", &detectInitModeWeight, 0.001},
        {"showOutput", &showOutput, 1},
    };
}

void MultiLayer::saveConfig()
{
    writeConfigKeys(configKeys());
}

void MultiLayer::loadConfig()
{
    readConfigKeys(configKeys());
}

void MultiLayer::setConfigFilePath(const std::string& path)
{
    modelPath = path;
    tempModelPath = path + "-temp";
}

// Slow and Fast replace currentRates, while Closed leaves them. Nothing is passed to the engine
// here, so it keeps the rates SetParameters last gave it.
bool MultiLayer::setLearningSpeed(LearningSpeed speed)
{
    cDebug << "learning mode" << static_cast<int>(speed) << std::endl;
    const bool unchanged = learningSpeed == speed;
    learningSpeed = speed;
    if (speed == Slow)
        currentRates = slowRates;
    else if (speed == Fast)
        currentRates = fastRates;
    return unchanged;
}

void MultiLayer::applyDetectLearning()
{
    engine->setDisableLearning(disableLearningInDetecMode);
    cDebug << (disableLearningInDetecMode ? "MultiLayer disabled learning in DETECT mode"
                                          : "MultiLayer enabled learning in DETECT mode")
           << std::endl;
}

void MultiLayer::process(const cv::Mat& input, cv::Mat& foreground, cv::Mat& background)
{
    // Outputs are zeroed first so that a refused or dropped frame still yields images of the input
    // size.
    foreground = cv::Mat::zeros(input.size(), CV_8UC1);
    background = cv::Mat::zeros(input.size(), CV_8UC3);
    // Once the engine exists, every frame must keep the size the engine was initialised with.
    if (input.empty() || input.type() != CV_8UC3 || (engine && input.size() != foregroundMask.size())) {
        cDebug << "MultiLayer: frame of " << input.cols << "x" << input.rows << " type " << input.type()
               << " refused" << std::endl;
        return;
    }

    // firstTime turns false only after a frame gets through the engine. If the engine rejects a
    // frame's input, this block runs again on the next frame and builds a new engine.
    if (firstTime) {
        if (disableDetectMode)
            status = Learn;
        cDebug << (status == Detect ? "MultiLayer in DETECT mode" : "MultiLayer in LEARN mode") << std::endl;

        foregroundMask = cv::Mat::zeros(input.size(), CV_8UC1);
        backgroundImage = cv::Mat::zeros(input.size(), CV_8UC3);
        engine = std::make_unique<CMultiLayerBGS>();
        engine->Init(input.cols, input.rows);

        if (status == Detect)
            applyDetectLearning();

        // With loadDefaultParams set, the file's values are overwritten by fixed ones before they
        // reach the engine. The learn rates below then come from the learning speed, not the file.
        if (loadDefaultParams) {
            cDebug << "MultiLayer loading default params" << std::endl;
            maxModeNum = 5;
            weightUpdatingConstant = 5.0;
            textureWeight = 0.5;
            bgModePercent = 0.6;
            patternNeigHalfSize = 4;
            patternNeigGausSigma = 3.0;
            bgProbThreshold = 0.2;
            bgProbUpdatingThreshold = 0.2;
            robustLbpConstant = 3;
            minNoisedAngle = 0.1745329;
            shadowRate = 0.6;
            highlightRate = 1.2;
            bilaterFilterSigmaS = 3.0;
            bilaterFilterSigmaR = 0.1;
            frameDuration = 0.1;
        } else {
            cDebug << "MultiLayer loading config params" << std::endl;
        }

        CMultiLayerBGS::Parameters& p = engine->parameters();
        p.maxModelNum = maxModeNum;
        p.weightUpdatingConstant = static_cast<float>(weightUpdatingConstant);
        p.textureWeight = static_cast<float>(textureWeight);
        p.backgroundModelPercent = static_cast<float>(bgModePercent);
        p.patternDistSmoothNeigHalfSize = patternNeigHalfSize;
        p.patternDistConvGaussianSigma = static_cast<float>(patternNeigGausSigma);
        p.patternColorDistBackgroundThreshold = static_cast<float>(bgProbThreshold);
        p.patternColorDistBackgroundUpdatedThreshold = static_cast<float>(bgProbUpdatingThreshold);
        p.robustColorOffset = static_cast<float>(robustLbpConstant);
        p.minNoisedAngle = static_cast<float>(minNoisedAngle);
        p.robustShadowRate = static_cast<float>(shadowRate);
        p.robustHighlightRate = static_cast<float>(highlightRate);
        p.bilateralSigmaS = static_cast<float>(bilaterFilterSigmaS);
        p.bilateralSigmaR = static_cast<float>(bilaterFilterSigmaR);
        engine->SetFrameRate(static_cast<float>(frameDuration));

        // In learn status with defaults on, the learning speed picks the rates: Fast gives 0.5,
        // 0.5 and 0.05, Slow gives 0.001, 0.001 and 0.0001, and Closed keeps whatever currentRates
        // already held.
        if (status == Detect) {
            currentRates = loadDefaultParams ? detectRates
                                             : std::array<float, 3>{static_cast<float>(detectModeLearnRatePerSecond),
                                                                    static_cast<float>(detectWeightLearnRatePerSecond),
                                                                    static_cast<float>(detectInitModeWeight)};
        } else if (!loadDefaultParams) {
            currentRates = {static_cast<float>(learnModeLearnRatePerSecond),
                            static_cast<float>(learnWeightLearnRatePerSecond), static_cast<float>(learnInitModeWeight)};
        } else if (learningSpeed == Slow) {
            currentRates = slowRates;
        } else if (learningSpeed == Fast) {
            currentRates = fastRates;
        }
        engine->SetParameters(maxModeNum, currentRates[0], currentRates[1], currentRates[2]);

        if (!modelPath.empty())
            saveModel();
    }

    // Fires while frameNumber equals detectAfter. With detectAfter 100, the switch comes before
    // the 101st frame the engine accepts; a value of 0 or less never switches.
    if (detectAfter > 0 && static_cast<std::uint64_t>(detectAfter) == frameNumber) {
        cDebug << "MultiLayer in DETECT mode" << std::endl;
        status = Detect;
        currentRates = detectRates;
        engine->SetParameters(maxModeNum, detectRates[0], detectRates[1], detectRates[2]);
        applyDetectLearning();
    }

    // A zero return drops the frame: the outputs stay zero, and neither frameNumber nor firstTime
    // advances.
    if (engine->SetRGBInputImage(input) == 0)
        return;
    engine->Process();
    engine->GetBackgroundImage(backgroundImage);
    engine->GetForegroundMaskImage(foregroundMask);

    // The members share data with the engine's output images, while copyTo fills the caller's
    // freshly zeroed buffers. Later frames therefore leave the returned images untouched.
    imgForeground = foregroundMask;
    imgBackground = backgroundImage;
    imgForeground.copyTo(foreground);
    imgBackground.copyTo(background);

    ++frameNumber;
    firstTime = false;
}

void MultiLayer::saveModel() const
{
    // The model goes to the temp file first; the copy then replaces the model
    // file whole, so a reader never meets a half-written model.
    if (engine->Save(tempModelPath))
        copyFileSynced(tempModelPath, modelPath);
}

// Only an engine that has processed a frame is written, and the engine is released either way. A
// second call, such as the destructor's after an explicit finish, writes nothing because the
// engine is gone.
void MultiLayer::finish()
{
    if (frameNumber > 0) {
        foregroundMask.release();
        backgroundImage.release();
        if (!modelPath.empty() && engine)
            saveModel();
    }
    engine.reset();
}

}
