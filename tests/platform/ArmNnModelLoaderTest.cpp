/*
 * Checks ArmNnModelLoader in three ways. A small TFLite model built with TfliteModelWriter is run
 * through Arm NN and compared with a plain C++ computation of the same layers, and the models from
 * StandInClassifierModels are checked on drawn images. Malformed or mismatched model files must be
 * refused with an error text and no interpreter. The reference helpers use NHWC layout with a
 * batch of one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include <opencv2/imgproc.hpp>

#include "platform/ArmNnModelLoader.h"
#include "sim/StandInClassifierModels.h"
#include "sim/TfliteModelWriter.h"
#include "tests/support/TempRoot.h"

namespace {

using inference::ArmNnModelLoader;
using inference::StandInClassifierModels;
using inference::TfliteModelWriter;
using Padding = TfliteModelWriter::Padding;
using Activation = TfliteModelWriter::Activation;

// A plain NHWC tensor for the reference computation below.
struct Activations {
    int h = 0, w = 0, c = 0;
    std::vector<float> v;
    // Element (y, x, k) sits at (y * w + x) * c + k.
    float at(int y, int x, int k) const { return v[static_cast<std::size_t>((y * w + x) * c + k)]; }
};

// Output size and leading pad of SAME padding: the smaller half goes before.
std::pair<int, int> samePadding(int size, int kernel, int stride)
{
    // Example: size 6, kernel 3, stride 2 gives out = 7 / 2 = 3 and total = 2 x 2 + 3 - 6 = 1, so
    // the pad before is 0 and the single padded row goes after.
    const int out = (size + stride - 1) / stride;
    const int total = std::max((out - 1) * stride + kernel - size, 0);
    return {out, total / 2};
}

// Convolution written out directly; depthwise when `depthwise` is set.
Activations convolve(const Activations& in, int outChannels, int k, const std::vector<float>& weights,
                     const std::vector<float>& bias, int stride, bool relu, bool depthwise)
{
    // Regular weights are laid out [out][ky][kx][in]; depthwise weights are [ky][kx][channel] with
    // one output per input channel, so outChannels must equal in.c.
    const auto [oh, padTop] = samePadding(in.h, k, stride);
    const auto [ow, padLeft] = samePadding(in.w, k, stride);
    Activations out{oh, ow, outChannels, std::vector<float>(static_cast<std::size_t>(oh * ow * outChannels))};
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x)
            for (int o = 0; o < outChannels; ++o) {
                // Sums are kept in double so the reference adds less rounding error than the float
                // network.
                double sum = bias[static_cast<std::size_t>(o)];
                for (int ky = 0; ky < k; ++ky)
                    for (int kx = 0; kx < k; ++kx) {
                        const int iy = y * stride + ky - padTop;
                        const int ix = x * stride + kx - padLeft;
                        // Taps that fall outside the input are skipped, which equals zero padding.
                        if (iy < 0 || ix < 0 || iy >= in.h || ix >= in.w)
                            continue;
                        if (depthwise) {
                            sum += in.at(iy, ix, o) * weights[static_cast<std::size_t>((ky * k + kx) * in.c + o)];
                        } else {
                            for (int i = 0; i < in.c; ++i)
                                sum += in.at(iy, ix, i) *
                                       weights[static_cast<std::size_t>(((o * k + ky) * k + kx) * in.c + i)];
                        }
                    }
                out.v[static_cast<std::size_t>((y * ow + x) * outChannels + o)] =
                    static_cast<float>(relu ? std::max(sum, 0.0) : sum);
            }
    return out;
}

std::vector<float> randomValues(std::mt19937& random, std::size_t count)
{
    std::uniform_real_distribution<float> value(-1.0F, 1.0F);
    std::vector<float> values(count);
    for (float& v : values)
        v = value(random);
    return values;
}

void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    ASSERT_TRUE(TfliteModelWriter::writeFile(path, bytes));
}

// A random 6 x 6 x 3 input through every layer kind, by Arm NN and by the
// loops above: the writer's layouts, paddings and option slots must agree
// with what a reader of the format computes.
TEST(ArmNnModelLoaderTest, TinyModelMatchesADirectComputation)
{
    // A fixed seed keeps the weights and input the same on every run.
    std::mt19937 random(26);
    const auto convWeights = randomValues(random, 4 * 3 * 3 * 3);
    const auto convBias = randomValues(random, 4);
    const auto depthWeights = randomValues(random, 3 * 3 * 4);
    const auto depthBias = randomValues(random, 4);
    const auto denseWeights = randomValues(random, 3 * 16);
    const auto denseBias = randomValues(random, 3);

    TfliteModelWriter writer;
    int x = writer.input(6, 6, 3);
    // Convolution with stride 2 and SAME padding turns 6 x 6 x 3 into 3 x 3 x 4; the depthwise
    // layer keeps 3 x 3 x 4; the 2 x 2 valid pool with stride 1 gives 2 x 2 x 4, which is 16
    // values for the reshape.
    x = writer.conv2d(x, 4, 3, 3, convWeights, convBias, 2, Padding::same, Activation::relu);
    x = writer.depthwiseConv2d(x, 3, 3, depthWeights, depthBias, 1, Padding::same, Activation::none);
    x = writer.averagePool2d(x, 2, 2, 1, Padding::valid);
    x = writer.reshape(x, {1, 16});
    x = writer.fullyConnected(x, 3, denseWeights, denseBias, Activation::none);
    writer.output(writer.softmax(x, 0.5F));

    // The two sides passed are the input size the loader must find in the model.
    auto loaded = ArmNnModelLoader().loadBytes(writer.finish(), 6, 6);
    ASSERT_TRUE(loaded.interpreter) << loaded.error;
    const Activations input{6, 6, 3, randomValues(random, 6 * 6 * 3)};
    auto tensor = loaded.interpreter->inputTensor();
    ASSERT_EQ(input.v.size(), tensor.size());
    // The input is copied in NHWC order, which is the same order the reference reads.
    std::copy(input.v.begin(), input.v.end(), tensor.begin());
    ASSERT_TRUE(loaded.interpreter->invoke());

    const Activations conv = convolve(input, 4, 3, convWeights, convBias, 2, true, false);
    const Activations depth = convolve(conv, 4, 3, depthWeights, depthBias, 1, false, true);
    ASSERT_EQ(3, depth.h);
    // Average pooling in the reference: the mean of each 2 x 2 window.
    std::vector<double> pooled;  // 2 x 2 x 4, flattened NHWC
    for (int y = 0; y < 2; ++y)
        for (int xx = 0; xx < 2; ++xx)
            for (int k = 0; k < 4; ++k)
                pooled.push_back((depth.at(y, xx, k) + depth.at(y + 1, xx, k) + depth.at(y, xx + 1, k) +
                                  depth.at(y + 1, xx + 1, k)) / 4.0);
    std::vector<double> logits(3);
    double norm = 0.0;
    for (int o = 0; o < 3; ++o) {
        logits[static_cast<std::size_t>(o)] = denseBias[static_cast<std::size_t>(o)];
        for (int i = 0; i < 16; ++i)
            logits[static_cast<std::size_t>(o)] +=
                denseWeights[static_cast<std::size_t>(o * 16 + i)] * pooled[static_cast<std::size_t>(i)];
        // The 0.5 given to the softmax layer scales every logit before the exponent, so the
        // reference does the same here.
        norm += std::exp(0.5 * logits[static_cast<std::size_t>(o)]);
    }
    const auto output = loaded.interpreter->outputTensor();
    ASSERT_EQ(3U, output.size());
    for (std::size_t o = 0; o < 3; ++o)
        EXPECT_NEAR(std::exp(0.5 * logits[o]) / norm, output[o], 1e-5) << "class " << o;
}

float classify(inference::ClassifierInterpreterInterface& interpreter, const cv::Mat& image)
{
    cv::Mat floats;
    // Bytes are scaled to 0..1 floats; the fresh output of convertTo is continuous, so the copy
    // from one pointer covers every pixel.
    image.convertTo(floats, CV_32FC3, 1.0 / 255.0);
    auto tensor = interpreter.inputTensor();
    EXPECT_EQ(floats.total() * 3, tensor.size());
    std::copy_n(floats.ptr<float>(), tensor.size(), tensor.begin());
    EXPECT_TRUE(interpreter.invoke());
    // The score is the first output value.
    return interpreter.outputTensor()[0];
}

cv::Mat shape(const std::function<void(cv::Mat&)>& draw)
{
    // Shapes are drawn in white on a black 32 x 32 mask and then copied into all three colour
    // channels.
    cv::Mat mask = cv::Mat::zeros(32, 32, CV_8UC1);
    draw(mask);
    cv::Mat colour;
    cv::cvtColor(mask, colour, cv::COLOR_GRAY2BGR);
    return colour;
}

// The stand-in models give the classes they are built for: a round badge
// against ragged shapes of the same fill, a coloured shirt against grey floor.
TEST(ArmNnModelLoaderTest, StandInModelsKnowTheirClasses)
{
    ArmNnModelLoader loader;
    auto staff = loader.loadBytes(StandInClassifierModels::staffTagModel(), 32, 32);
    ASSERT_TRUE(staff.interpreter) << staff.error;
    struct Case {
        const char* name;
        cv::Mat image;
        bool tag;
    };
    const Case tagCases[] = {
        {"disc", shape([](cv::Mat& m) { cv::circle(m, {16, 16}, 15, 255, cv::FILLED, cv::LINE_AA); }), true},
        {"ellipse", shape([](cv::Mat& m) { cv::ellipse(m, {{16.F, 16.F}, {31.F, 31.F}, 0}, 255, cv::FILLED); }),
         true},
        {"diamond", shape([](cv::Mat& m) {
             const std::vector<cv::Point> p{{16, 0}, {31, 16}, {16, 31}, {0, 16}};
             cv::fillConvexPoly(m, p, 255);
         }),
         false},
        {"L shape", shape([](cv::Mat& m) {
             m(cv::Rect(0, 0, 14, 32)).setTo(255);
             m(cv::Rect(0, 18, 32, 14)).setTo(255);
         }),
         false},
        {"triangle", shape([](cv::Mat& m) {
             const std::vector<cv::Point> p{{0, 0}, {31, 0}, {0, 31}};
             cv::fillConvexPoly(m, p, 255);
         }),
         false},
        {"empty", shape([](cv::Mat&) {}), false},
    };
    for (const Case& c : tagCases) {
        const float score = classify(*staff.interpreter, c.image);
        // A score above 0.8 counts as a tag.
        EXPECT_EQ(c.tag, score > 0.8F) << c.name << " scored " << score;

    }

    auto human = loader.loadBytes(StandInClassifierModels::humanNoiseModel(), 64, 64);
    ASSERT_TRUE(human.interpreter) << human.error;
    // Grey floor texture: brightness varies, the slight tint stays.
    cv::Mat texture(64, 64, CV_32FC1);
    // Uniform values from 0.5 to 1.5 times 150, 155 and 160 per channel vary the brightness but
    // keep the slight tint, and stay below 256 for the 8-bit conversion.
    cv::randu(texture, 0.5, 1.5);
    cv::Mat floor;
    cv::merge(std::vector<cv::Mat>{texture * 150, texture * 155, texture * 160}, floor);
    floor.convertTo(floor, CV_8UC3);
    cv::Mat person = floor.clone();
    // A coloured ellipse with a dark circle in its middle is drawn on the same floor texture.
    cv::ellipse(person, {32, 32}, {24, 14}, 0, 0, 360, cv::Scalar(60, 140, 200), cv::FILLED);
    cv::circle(person, {32, 32}, 8, cv::Scalar(40, 40, 45), cv::FILLED);
    EXPECT_LT(classify(*human.interpreter, floor), 0.01F);
    EXPECT_GT(classify(*human.interpreter, person), 0.5F);
}

// What the loader refuses, each with its reason and without an interpreter.
TEST(ArmNnModelLoaderTest, RefusesFilesThatAreNotTheExpectedModel)
{
    testsupport::TempRoot root;
    const std::string folder = root.path();
    const auto valid = StandInClassifierModels::staffTagModel();

    auto truncated = valid;
    truncated.resize(valid.size() / 2);
    auto wrongMagic = valid;
    // Overwrites bytes 4 to 7, where a FlatBuffer file keeps its identifier.
    std::copy_n("XYZ9", 4, wrongMagic.begin() + 4);
    TfliteModelWriter unsupported;
    // A single operator of a code the loader cannot read.
    unsupported.output(unsupported.plainOperator(unsupported.input(32, 32, 3), 66));
    TfliteModelWriter greyInput;
    // One input channel, reshaped to 1 x 1024, so only the input shape is wrong.
    greyInput.output(greyInput.softmax(greyInput.reshape(greyInput.input(32, 32, 1), {1, 1024}), 1.0F));

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int side;
        const char* reason;
    };
    const Case cases[] = {
        {"empty file", {}, 32, "TFL3"},
        {"truncated", truncated, 32, "cannot be read"},
        {"wrong magic", wrongMagic, 32, "TFL3"},
        {"other input size", valid, 64, "expected [1, 64, 64, 3]"},
        {"one channel", greyInput.finish(), 32, "[1, 32, 32, 1]"},
        {"unsupported operator", unsupported.finish(), 32, "cannot be read"},
    };
    ArmNnModelLoader loader;
    for (const Case& c : cases) {
        // Every case overwrites the same file.
        const std::string path = folder + "/model.tflite";
        writeBytes(path, c.bytes);
        const auto result = loader.load(path, c.side, c.side);
        EXPECT_FALSE(result.interpreter) << c.name;
        EXPECT_NE(std::string::npos, result.error.find(c.reason)) << c.name << ": " << result.error;
    }
    const auto missing = loader.load(folder + "/none.tflite", 32, 32);
    EXPECT_FALSE(missing.interpreter);
    EXPECT_NE(std::string::npos, missing.error.find("cannot open")) << missing.error;

    // After the refusals the same loader and path still load a valid model.
    writeBytes(folder + "/model.tflite", valid);
    EXPECT_TRUE(loader.load(folder + "/model.tflite", 32, 32).interpreter);
}

}
