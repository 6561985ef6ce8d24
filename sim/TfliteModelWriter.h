#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace inference {

// Builds a small float32 TensorFlow Lite model (a FlatBuffers file with the
// identifier "TFL3") layer by layer: the tools that make stand-in classifier
// models and the tests of the model loader use it. Activations are NHWC with
// batch 1; each layer method takes the index of its input tensor, adds its
// constant tensors and its output tensor, and returns the output's index.
class TfliteModelWriter {
public:
    enum class Padding : std::int8_t { same = 0, valid = 1 };
    enum class Activation : std::int8_t { none = 0, relu = 1, relu6 = 3 };

    // Operator codes the layer methods use (values of the format's enum).
    static constexpr int averagePool2dCode = 1;
    static constexpr int conv2dCode = 3;
    static constexpr int depthwiseConv2dCode = 4;
    static constexpr int fullyConnectedCode = 9;
    static constexpr int maxPool2dCode = 17;
    static constexpr int reshapeCode = 22;
    static constexpr int softmaxCode = 25;

    // The model's input tensor [1, height, width, channels]; returns its index.
    int input(int height, int width, int channels);

    // Weights [outChannels, kernelH, kernelW, inChannels] flattened in that order.
    int conv2d(int in, int outChannels, int kernelH, int kernelW, std::vector<float> weights, std::vector<float> bias,
               int stride, Padding padding, Activation activation);
    // Depth multiplier 1; weights [1, kernelH, kernelW, channels] flattened.
    int depthwiseConv2d(int in, int kernelH, int kernelW, std::vector<float> weights, std::vector<float> bias,
                        int stride, Padding padding, Activation activation);
    int averagePool2d(int in, int filterH, int filterW, int stride, Padding padding);
    int maxPool2d(int in, int filterH, int filterW, int stride, Padding padding);
    int reshape(int in, std::vector<int> newShape);
    // Weights [outputs, inputs] flattened; the input is taken as [1, inputs].
    int fullyConnected(int in, int outputs, std::vector<float> weights, std::vector<float> bias,
                       Activation activation);
    int softmax(int in, float beta);
    // An operator without options whose output has the input's shape (for
    // models with an operator that a reader may not support).
    int plainOperator(int in, int builtinCode);

    // Marks the model's output tensor.
    void output(int tensor);

    // The whole file.
    std::vector<std::uint8_t> finish() const;

    const std::vector<int>& shapeOf(int tensor) const { return tensors.at(static_cast<std::size_t>(tensor)).shape; }

    // Writes the bytes to a file; false when it cannot be written.
    static bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

private:
    struct Tensor {
        std::vector<int> shape;
        std::string name;
        unsigned buffer = 0;  // 0: no constant data
    };
    struct Operator {
        int code = 0;
        std::vector<int> inputs;
        std::vector<int> outputs;
        std::uint8_t optionsType = 0;
        // Option fields in slot order, written by finish.
        std::vector<std::int32_t> intOptions;
        float floatOption = 0.0F;
        std::vector<int> shapeOption;
    };

    int pool2d(int code, int in, int filterH, int filterW, int stride, Padding padding);
    int addTensor(std::vector<int> shape, const std::string& prefix);
    int addConstant(std::vector<int> shape, const std::vector<float>& values, const std::string& prefix);
    static int convolvedSize(int size, int kernel, int stride, Padding padding);

    std::vector<Tensor> tensors;
    std::vector<std::vector<float>> buffers{{}};  // buffer 0 is the empty one
    std::vector<Operator> operators;
    int modelInput = -1;
    int modelOutput = -1;
};

}
