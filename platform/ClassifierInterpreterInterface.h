#pragma once

#include <span>

namespace inference {

// One loaded image-classifier model with its own working memory, used by one
// thread at a time: fill the input tensor, invoke, read the output tensor.
// The input is one float32 image [1, H, W, 3] in row-major NHWC order; the
// output is the model's first output tensor, flattened.
class ClassifierInterpreterInterface {
public:
    virtual ~ClassifierInterpreterInterface() = default;

    // Exactly H x W x 3 floats.
    virtual std::span<float> inputTensor() = 0;
    // Runs the model on the input tensor; false (with the output left as it
    // was) when the run failed.
    virtual bool invoke() = 0;
    virtual std::span<const float> outputTensor() const = 0;
};

}
