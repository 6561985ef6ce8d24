#pragma once

#include <memory>
#include <vector>

#include <armnn/ArmNN.hpp>

#include "platform/ClassifierInterpreterInterface.h"

namespace inference {

// One Arm NN network loaded into a runtime of its own, with the input and
// output buffers bound to it. Built by ArmNnModelLoader after its checks.
class ArmNnInterpreter : public ClassifierInterpreterInterface {
public:
    struct Binding {
        armnn::LayerBindingId id = 0;
        armnn::TensorInfo info;
    };

    ArmNnInterpreter(armnn::IRuntimePtr runtime, armnn::NetworkId network, Binding input, Binding output);
    ~ArmNnInterpreter() override;
    ArmNnInterpreter(const ArmNnInterpreter&) = delete;
    ArmNnInterpreter& operator=(const ArmNnInterpreter&) = delete;

    std::span<float> inputTensor() override { return input; }
    bool invoke() override;
    std::span<const float> outputTensor() const override { return output; }

private:
    armnn::IRuntimePtr runtime;
    armnn::NetworkId network;
    Binding inputBinding;
    Binding outputBinding;
    std::vector<float> input;
    std::vector<float> output;
};

}
