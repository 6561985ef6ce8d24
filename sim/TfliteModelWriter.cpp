/*
 * Turns the layers recorded by TfliteModelWriter into TensorFlow Lite FlatBuffers bytes. Each
 * layer method adds its output tensor and any constant weight tensors to `tensors`, their float
 * data to `buffers`, and one Operator record with its code, tensor indices and option values;
 * nothing is serialized until finish. finish then writes, in order, the buffers, the tensors, a
 * deduplicated operator-code table, the operators, one subgraph named "main" and the model root.
 * The order matters because a FlatBuffers table can only refer to objects built before it starts.
 * input and output must both be called before finish, and each layer's input index must come from
 * an earlier call.
 */
#include "sim/TfliteModelWriter.h"

#include <fstream>
#include <map>
#include <stdexcept>

#include <flatbuffers/flatbuffers.h>

namespace inference {

namespace {

// Option tables of the format's builtin-options union, by union position.
constexpr std::uint8_t conv2dOptions = 1;
constexpr std::uint8_t depthwiseConv2dOptions = 2;
constexpr std::uint8_t pool2dOptions = 5;
constexpr std::uint8_t fullyConnectedOptions = 8;
constexpr std::uint8_t softmaxOptions = 9;
constexpr std::uint8_t reshapeOptions = 17;

// Type written for every tensor, so all tensors, constants included, are float32.
constexpr std::int8_t float32Type = 0;
// Written as the model root's first field.
constexpr std::uint32_t schemaVersion = 3;

// Empty tag type that only gives the builder's offsets a type; every table here is built field by
// field between StartTable and EndTable.
struct AnyTable {};

// Converts a field's position in its table to the vtable offset the builder expects: index 0 gives
// 4 and index 3 gives 10.
flatbuffers::voffset_t slot(int index)
{
    return flatbuffers::FieldIndexToOffset(static_cast<flatbuffers::voffset_t>(index));
}

// Product of the sides, e.g. {1, 4, 4, 8} gives 128; an empty shape gives 1.
std::size_t elementCount(const std::vector<int>& shape)
{
    std::size_t count = 1;
    for (const int side : shape)
        count *= static_cast<std::size_t>(side);
    return count;
}

}

// Output side of a convolution or pool. Same padding gives ceil(size / stride) whatever the
// kernel, e.g. size 7 with stride 2 gives 4. Valid padding counts the positions where the whole
// kernel fits, e.g. size 7, kernel 3, stride 2 gives (7 - 3) / 2 + 1 = 3.
int TfliteModelWriter::convolvedSize(int size, int kernel, int stride, Padding padding)
{
    if (padding == Padding::same)
        return (size + stride - 1) / stride;
    return (size - kernel) / stride + 1;
}

// The name is the prefix plus the tensor's own index (e.g. "conv_5"), so names never repeat.
// Buffer 0 marks a tensor with no constant data.
int TfliteModelWriter::addTensor(std::vector<int> shape, const std::string& prefix)
{
    tensors.push_back(Tensor{std::move(shape), prefix + "_" + std::to_string(tensors.size()), 0});
    return static_cast<int>(tensors.size()) - 1;
}

int TfliteModelWriter::addConstant(std::vector<int> shape, const std::vector<float>& values, const std::string& prefix)
{
    // The values must fill the shape exactly: a 3x3 conv from 8 to 16 channels needs 16 * 3 * 3 *
    // 8 = 1152 weights. A mismatch throws before anything is added, so the writer stays unchanged.
    if (values.size() != elementCount(shape))
        throw std::invalid_argument(prefix + ": " + std::to_string(values.size()) + " values for " +
                                    std::to_string(elementCount(shape)) + " elements");
    const int index = addTensor(std::move(shape), prefix);
    buffers.push_back(values);
    // buffers starts with the empty buffer 0, so a constant's buffer index is always at least 1.
    tensors.back().buffer = static_cast<unsigned>(buffers.size() - 1);
    return index;
}

int TfliteModelWriter::input(int height, int width, int channels)
{
    // Calling input again adds another tensor and makes it the model input; the earlier one stays
    // as an ordinary tensor.
    modelInput = addTensor({1, height, width, channels}, "input");
    return modelInput;
}

int TfliteModelWriter::conv2d(int in, int outChannels, int kernelH, int kernelW, std::vector<float> weights,
                              std::vector<float> bias, int stride, Padding padding, Activation activation)
{
    // shapeOf uses at(), so an index that no earlier call returned throws std::out_of_range.
    // shape[3], the input's channel count, becomes the weights' last side.
    const std::vector<int> shape = shapeOf(in);
    const int weightTensor = addConstant({outChannels, kernelH, kernelW, shape[3]}, weights, "conv_weights");
    const int biasTensor = addConstant({outChannels}, bias, "conv_bias");
    const int out = addTensor({1, convolvedSize(shape[1], kernelH, stride, padding),
                               convolvedSize(shape[2], kernelW, stride, padding), outChannels},
                              "conv");
    // The int options are padding, stride twice and activation, in slot order; finish writes slots
    // 0 and 3 as bytes.
    operators.push_back(Operator{conv2dCode, {in, weightTensor, biasTensor}, {out}, conv2dOptions,
                                 {static_cast<int>(padding), stride, stride, static_cast<int>(activation)}, 0.0F, {}});
    return out;
}

int TfliteModelWriter::depthwiseConv2d(int in, int kernelH, int kernelW, std::vector<float> weights,
                                       std::vector<float> bias, int stride, Padding padding, Activation activation)
{
    const std::vector<int> shape = shapeOf(in);
    const int weightTensor = addConstant({1, kernelH, kernelW, shape[3]}, weights, "depthwise_weights");
    const int biasTensor = addConstant({shape[3]}, bias, "depthwise_bias");
    const int out = addTensor({1, convolvedSize(shape[1], kernelH, stride, padding),
                               convolvedSize(shape[2], kernelW, stride, padding), shape[3]},
                              "depthwise");
    // The 1 between the strides and the activation is the depth multiplier; finish writes slots 0
    // and 4 as bytes.
    operators.push_back(Operator{depthwiseConv2dCode, {in, weightTensor, biasTensor}, {out}, depthwiseConv2dOptions,
                                 {static_cast<int>(padding), stride, stride, 1, static_cast<int>(activation)}, 0.0F,
                                 {}});
    return out;
}

int TfliteModelWriter::averagePool2d(int in, int filterH, int filterW, int stride, Padding padding)
{
    return pool2d(averagePool2dCode, in, filterH, filterW, stride, padding);
}

int TfliteModelWriter::maxPool2d(int in, int filterH, int filterW, int stride, Padding padding)
{
    return pool2d(maxPool2dCode, in, filterH, filterW, stride, padding);
}

int TfliteModelWriter::pool2d(int code, int in, int filterH, int filterW, int stride, Padding padding)
{
    const std::vector<int> shape = shapeOf(in);
    const int out = addTensor({1, convolvedSize(shape[1], filterH, stride, padding),
                               convolvedSize(shape[2], filterW, stride, padding), shape[3]},
                              "pool");
    // Options are padding, both strides, filter width then height, and activation none (0), which
    // finish writes as a byte in slot 5.
    operators.push_back(Operator{code, {in}, {out}, pool2dOptions,
                                 {static_cast<int>(padding), stride, stride, filterW, filterH, 0}, 0.0F, {}});
    return out;
}

int TfliteModelWriter::reshape(int in, std::vector<int> newShape)
{
    // Only the element count is checked, so [1, 4, 4, 8] may become [1, 128] but not [1, 100]. The
    // new shape becomes the output tensor's shape and also goes into the reshape options.
    if (elementCount(newShape) != elementCount(shapeOf(in)))
        throw std::invalid_argument("reshape changes the number of elements");
    const int out = addTensor(newShape, "reshape");
    operators.push_back(Operator{reshapeCode, {in}, {out}, reshapeOptions, {}, 0.0F, std::move(newShape)});
    return out;
}

int TfliteModelWriter::fullyConnected(int in, int outputs, std::vector<float> weights, std::vector<float> bias,
                                      Activation activation)
{
    // Every input element counts as one input, whatever the input's layout: [1, 4, 4, 8] gives 128
    // inputs, so 10 outputs need 1280 weights.
    const int inputs = static_cast<int>(elementCount(shapeOf(in)));
    const int weightTensor = addConstant({outputs, inputs}, weights, "dense_weights");
    const int biasTensor = addConstant({outputs}, bias, "dense_bias");
    const int out = addTensor({1, outputs}, "dense");
    // The activation is followed by two zero fields; finish writes every field of this options
    // kind as a byte.
    operators.push_back(Operator{fullyConnectedCode, {in, weightTensor, biasTensor}, {out}, fullyConnectedOptions,
                                 {static_cast<int>(activation), 0, 0}, 0.0F, {}});
    return out;
}

int TfliteModelWriter::softmax(int in, float beta)
{
    // beta is carried in floatOption and becomes the only field of the softmax options table.
    const int out = addTensor(shapeOf(in), "softmax");
    operators.push_back(Operator{softmaxCode, {in}, {out}, softmaxOptions, {}, beta, {}});
    return out;
}

int TfliteModelWriter::plainOperator(int in, int builtinCode)
{
    const int out = addTensor(shapeOf(in), "op");
    // optionsType 0 makes finish write no options union for this operator.
    operators.push_back(Operator{builtinCode, {in}, {out}, 0, {}, 0.0F, {}});
    return out;
}

void TfliteModelWriter::output(int tensor)
{
    // The index is not checked here; finish only refuses a negative one.
    modelOutput = tensor;
}

std::vector<std::uint8_t> TfliteModelWriter::finish() const
{
    // Both indices must have been set. The builder starts with 4096 bytes and grows as needed.
    if (modelInput < 0 || modelOutput < 0)
        throw std::logic_error("a model needs an input and an output");
    flatbuffers::FlatBufferBuilder b(4096);
    // With ForceDefaults, fields equal to their default are still written, e.g. same padding (0),
    // activation none and a tensor's buffer 0.
    b.ForceDefaults(true);

    std::vector<flatbuffers::Offset<AnyTable>> bufferTables;
    for (const auto& values : buffers) {
        flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> data;
        // Buffer 0 and any other empty buffer get a table with no data field. The floats are
        // copied as raw bytes in host byte order, and their vector is aligned to 16 bytes.
        if (!values.empty()) {
            const std::size_t bytes = values.size() * sizeof(float);
            b.ForceVectorAlignment(bytes, 1, 16);
            data = b.CreateVector(reinterpret_cast<const std::uint8_t*>(values.data()), bytes);
        }
        const auto start = b.StartTable();
        if (!values.empty())
            b.AddOffset(slot(0), data);
        bufferTables.emplace_back(b.EndTable(start));
    }

    std::vector<flatbuffers::Offset<AnyTable>> tensorTables;
    for (const Tensor& tensor : tensors) {
        // The vector and string are created before StartTable because the builder cannot create
        // other objects while a table is open.
        const auto shape = b.CreateVector(tensor.shape);
        const auto name = b.CreateString(tensor.name);
        const auto start = b.StartTable();
        b.AddOffset(slot(0), shape);
        // Fields in slot order: shape, type, buffer index, name. The tables follow the tensors'
        // index order, which the operators and subgraph refer to.
        b.AddElement<std::int8_t>(slot(1), float32Type, 0);
        b.AddElement<std::uint32_t>(slot(2), tensor.buffer, 0);
        b.AddOffset(slot(3), name);
        tensorTables.emplace_back(b.EndTable(start));
    }

    // Each distinct code gets one entry, in order of first use: conv2d, conv2d, softmax give codes
    // {3, 25} and code indices 0, 0, 1.
    std::map<int, std::uint32_t> codeIndex;
    std::vector<int> codes;
    for (const Operator& op : operators)
        if (codeIndex.emplace(op.code, static_cast<std::uint32_t>(codes.size())).second)
            codes.push_back(op.code);

    std::vector<flatbuffers::Offset<AnyTable>> operatorTables;
    for (const Operator& op : operators) {
        const auto inputs = b.CreateVector(op.inputs);
        const auto outputs = b.CreateVector(op.outputs);
        flatbuffers::uoffset_t options = 0;
        // The options table is finished before its operator's table is started, since the operator
        // refers to it.
        if (op.optionsType == reshapeOptions) {
            const auto newShape = b.CreateVector(op.shapeOption);
            const auto start = b.StartTable();
            b.AddOffset(slot(0), newShape);
            options = b.EndTable(start);
        } else if (op.optionsType == softmaxOptions) {
            const auto start = b.StartTable();
            b.AddElement<float>(slot(0), op.floatOption, 0.0F);
            options = b.EndTable(start);
        } else if (op.optionsType != 0) {
            // Padding, strides and the rest in slot order; padding, activation
            // and the weights format are bytes, everything else an int.
            const auto start = b.StartTable();
            for (std::size_t i = 0; i < op.intOptions.size(); ++i) {
                const int value = op.intOptions[i];
                // For conv2d's {0, 2, 2, 1}, slots 0 and 3 are written as bytes and the two
                // strides as 4-byte ints.
                const bool isByte = i == 0 || (op.optionsType == conv2dOptions && i == 3) ||
                                    (op.optionsType == depthwiseConv2dOptions && i == 4) ||
                                    (op.optionsType == pool2dOptions && i == 5) ||
                                    op.optionsType == fullyConnectedOptions;
                if (isByte)
                    b.AddElement<std::int8_t>(slot(static_cast<int>(i)), static_cast<std::int8_t>(value), 0);
                else
                    b.AddElement<std::int32_t>(slot(static_cast<int>(i)), value, 0);
            }
            options = b.EndTable(start);
        }
        const auto start = b.StartTable();
        // The operator names its code by position in the code table built above, not by the code
        // itself.
        b.AddElement<std::uint32_t>(slot(0), codeIndex.at(op.code), 0);
        b.AddOffset(slot(1), inputs);
        b.AddOffset(slot(2), outputs);
        // Only operators with options get the union type and value fields; plainOperator's
        // operators get neither.
        if (op.optionsType != 0) {
            b.AddElement<std::uint8_t>(slot(3), op.optionsType, 0);
            b.AddOffset(slot(4), flatbuffers::Offset<AnyTable>(options));
        }
        operatorTables.emplace_back(b.EndTable(start));
    }

    // Each code table has the code as a byte in slot 0, leaves slot 1 out, and writes version 1 in
    // slot 2.
    std::vector<flatbuffers::Offset<AnyTable>> codeTables;
    for (const int code : codes) {
        const auto start = b.StartTable();
        b.AddElement<std::int8_t>(slot(0), static_cast<std::int8_t>(code), 0);
        b.AddElement<std::int32_t>(slot(2), 1, 1);
        codeTables.emplace_back(b.EndTable(start));
    }

    // The subgraph's children are built first, then its table: tensors, inputs, outputs,
    // operators, name, with exactly one input and one output.
    const auto tensorVector = b.CreateVector(tensorTables);
    const auto subgraphInputs = b.CreateVector(std::vector<int>{modelInput});
    const auto subgraphOutputs = b.CreateVector(std::vector<int>{modelOutput});
    const auto operatorVector = b.CreateVector(operatorTables);
    const auto subgraphName = b.CreateString("main");
    auto start = b.StartTable();
    b.AddOffset(slot(0), tensorVector);
    b.AddOffset(slot(1), subgraphInputs);
    b.AddOffset(slot(2), subgraphOutputs);
    b.AddOffset(slot(3), operatorVector);
    b.AddOffset(slot(4), subgraphName);
    const flatbuffers::Offset<AnyTable> subgraph(b.EndTable(start));

    // Model root fields in slot order: version, operator codes, subgraphs, description, buffers.
    const auto codeVector = b.CreateVector(codeTables);
    const auto subgraphVector = b.CreateVector(std::vector<flatbuffers::Offset<AnyTable>>{subgraph});
    const auto description = b.CreateString("Kestrine stand-in classifier");
    const auto bufferVector = b.CreateVector(bufferTables);
    start = b.StartTable();
    b.AddElement<std::uint32_t>(slot(0), schemaVersion, 0);
    b.AddOffset(slot(1), codeVector);
    b.AddOffset(slot(2), subgraphVector);
    b.AddOffset(slot(3), description);
    b.AddOffset(slot(4), bufferVector);
    const flatbuffers::Offset<AnyTable> model(b.EndTable(start));
    // Writes the root offset and places the identifier "TFL3" in the file header.
    b.Finish(model, "TFL3");
    // The bytes are copied into the returned vector, so the result outlives the builder.
    return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

bool TfliteModelWriter::writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    // Replaces any existing file. Returns false when the file cannot be opened or the write fails.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

}
