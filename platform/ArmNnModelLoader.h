#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ModelLoaderInterface.h"

namespace inference {

// Loads .tflite models with Arm NN's TensorFlow Lite parser and runs them on
// its CPU reference backend. Each interpreter owns its own runtime and
// network, so two interpreters never share state.
class ArmNnModelLoader : public ModelLoaderInterface {
public:
    // Larger files are refused before they are read.
    static constexpr std::size_t maximumFileBytes = 64U * 1024U * 1024U;

    Result load(const std::string& path, int height, int width) const override;
    // The same checks on a model already in memory.
    Result loadBytes(const std::vector<std::uint8_t>& bytes, int height, int width) const;
};

}
