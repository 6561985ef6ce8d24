/*
 * Reads a TensorFlow Lite model file into memory, checks it and turns it into an ArmNnInterpreter.
 * load bounds the file size and reads all its bytes. loadBytes then checks the identifier and
 * parses the network. It requires one float32 input of shape [1, height, width, 3] and a float32
 * output, then optimises and loads the network for the CPU reference backend. Every failure comes
 * back as a Result with no interpreter and a reason text, not as an exception.
 */
#include "platform/ArmNnModelLoader.h"

#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include <armnn/ArmNN.hpp>
#include <armnnTfLiteParser/ITfLiteParser.hpp>

#include "platform/ArmNnInterpreter.h"

namespace inference {

namespace {

// A FlatBuffer file holds its four-byte file identifier right after the four-byte root offset,
// hence offset 4.
constexpr std::size_t identifierOffset = 4;
constexpr char identifier[] = "TFL3";

// Example: a 1x224x224x3 shape gives "[1, 224, 224, 3]".
std::string describe(const armnn::TensorShape& shape)
{
    std::string text = "[";
    for (unsigned i = 0; i < shape.GetNumDimensions(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

ModelLoaderInterface::Result refused(std::string reason)
{
    return {nullptr, std::move(reason)};
}

}

ModelLoaderInterface::Result ArmNnModelLoader::load(const std::string& path, int height, int width) const
{
    // Opened at the end, so tellg gives the file size before anything is read.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return refused("cannot open model file " + path);
    const std::streamoff size = file.tellg();
    // Refused when tellg fails and returns -1, or when the file is over 64 MiB.
    if (size < 0 || static_cast<std::size_t>(size) > maximumFileBytes)
        return refused("model file " + path + " is larger than " + std::to_string(maximumFileBytes) + " bytes");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size))
        return refused("cannot read model file " + path);
    Result result = loadBytes(bytes, height, width);
    if (!result.interpreter)
        result.error = path + ": " + result.error;
    return result;
}

ModelLoaderInterface::Result ArmNnModelLoader::loadBytes(const std::vector<std::uint8_t>& bytes, int height,
                                                         int width) const
{
    // Buffers shorter than 8 bytes are refused before memcmp could read past their end.
    if (bytes.size() < identifierOffset + 4 ||
        std::memcmp(bytes.data() + identifierOffset, identifier, 4) != 0)
        return refused("not a TensorFlow Lite model (no \"TFL3\" identifier)");
    try {
        // The parser verifies the whole buffer before it reads a table.
        auto parser = armnnTfLiteParser::ITfLiteParser::Create();
        armnn::INetworkPtr network = parser->CreateNetworkFromBinary(bytes);
        if (!network || parser->GetSubgraphCount() < 1)
            return refused("the model holds no graph");
        const auto inputNames = parser->GetSubgraphInputTensorNames(0);
        const auto outputNames = parser->GetSubgraphOutputTensorNames(0);
        // Exactly one input is required. Several outputs are accepted, but only the first is bound
        // below.
        if (inputNames.size() != 1 || outputNames.empty())
            return refused("the model must have one input and at least one output");
        const auto inputInfo = parser->GetNetworkInputBindingInfo(0, inputNames.front());
        const auto outputInfo = parser->GetNetworkOutputBindingInfo(0, outputNames.front());

        const armnn::TensorShape& shape = inputInfo.second.GetShape();
        // Example: height 224 and width 224 accept only [1, 224, 224, 3], one image with three
        // channels in height, width, channel order.
        const bool shapeMatches = shape.GetNumDimensions() == 4 && shape[0] == 1 &&
                                  shape[1] == static_cast<unsigned>(height) &&
                                  shape[2] == static_cast<unsigned>(width) && shape[3] == 3;
        if (!shapeMatches)
            return refused("model input is " + describe(shape) + ", expected [1, " + std::to_string(height) + ", " +
                           std::to_string(width) + ", 3]");
        if (inputInfo.second.GetDataType() != armnn::DataType::Float32)
            return refused("model input is not float32");
        if (outputInfo.second.GetDataType() != armnn::DataType::Float32 ||
            outputInfo.second.GetNumElements() == 0)
            return refused("model output is not a float32 tensor");

        armnn::IRuntime::CreationOptions options;
        armnn::IRuntimePtr runtime = armnn::IRuntime::Create(options);
        armnn::IOptimizedNetworkPtr optimised =
            armnn::Optimize(*network, {armnn::Compute::CpuRef}, runtime->GetDeviceSpec());
        if (!optimised)
            return refused("the CPU reference backend cannot run this model");
        armnn::NetworkId id = 0;
        std::string message;
        if (runtime->LoadNetwork(id, std::move(optimised), message) !=
            armnn::Status::Success)
            return refused("the model cannot be loaded: " + message);
        // Tensor infos are read back from the runtime for the loaded network, and the interpreter
        // sizes its buffers from these.
        ArmNnInterpreter::Binding input{inputInfo.first, runtime->GetInputTensorInfo(id, inputInfo.first)};
        ArmNnInterpreter::Binding output{outputInfo.first, runtime->GetOutputTensorInfo(id, outputInfo.first)};
        return {std::make_unique<ArmNnInterpreter>(std::move(runtime), id, input, output), ""};
    } catch (const armnn::Exception& error) {
        return refused(std::string("the model cannot be read: ") + error.what());
    } catch (const std::exception& error) {
        return refused(std::string("the model cannot be read: ") + error.what());
    }
}

}
