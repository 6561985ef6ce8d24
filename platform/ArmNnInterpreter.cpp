/*
 * Runs one loaded Arm NN network on host buffers owned by the interpreter. The constructor sizes
 * the input and output vectors from the element counts of the binding infos and fills them with
 * zeros. invoke wraps those buffers as tensors on each call and enqueues the network. The
 * destructor unloads the network from its runtime.
 */
#include "platform/ArmNnInterpreter.h"

#include <exception>

namespace inference {

ArmNnInterpreter::ArmNnInterpreter(armnn::IRuntimePtr runtime, armnn::NetworkId network, Binding input,
                                   Binding output)
    : runtime(std::move(runtime)), network(network), inputBinding(input), outputBinding(output),
      input(input.info.GetNumElements(), 0.0F), output(output.info.GetNumElements(), 0.0F)
{
}

ArmNnInterpreter::~ArmNnInterpreter()
{
    runtime->UnloadNetwork(network);
}

bool ArmNnInterpreter::invoke()
{
    try {
        const armnn::InputTensors inputs{{inputBinding.id, armnn::ConstTensor(inputBinding.info, input.data())}};
        const armnn::OutputTensors outputs{{outputBinding.id, armnn::Tensor(outputBinding.info, output.data())}};
        return runtime->EnqueueWorkload(network, inputs, outputs) == armnn::Status::Success;
    } catch (const std::exception&) {
        return false;
    }
}

}
