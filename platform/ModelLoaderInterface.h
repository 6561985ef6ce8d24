#pragma once

#include <memory>
#include <string>

#include "platform/ClassifierInterpreterInterface.h"

namespace inference {

// Loads an image-classifier model file and builds an interpreter for it.
// The file comes from a setting anyone with the web API can change, so a
// loader checks it whole before anything is copied: a readable model whose
// single input is float32 [1, height, width, 3] and whose first output is
// float32; anything else is refused with the reason.
class ModelLoaderInterface {
public:
    struct Result {
        std::unique_ptr<ClassifierInterpreterInterface> interpreter;  // empty when refused
        std::string error;
    };

    virtual ~ModelLoaderInterface() = default;
    virtual Result load(const std::string& path, int height, int width) const = 0;
};

}
