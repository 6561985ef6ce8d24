#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ModelLoaderInterface.h"

namespace testsupport {

// What the scripted interpreters of one loader share: the scores they give,
// in order (then `fallback`), the number of runs, and a gate that holds every
// run while it is closed.
struct ClassifierScript {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<float> scores;
    float fallback = 0.0F;
    int runs = 0;
    bool gateOpen = true;
    int waiting = 0;

    void open();
    void close();
    // Waits until a run is held at the closed gate.
    bool waitForHeldRun();
    int runCount();
};

// A model loader whose interpreters take any input of the asked shape and
// answer from the script; `refuse` makes every load fail with that reason.
class ScriptedModelLoader : public inference::ModelLoaderInterface {
public:
    explicit ScriptedModelLoader(std::shared_ptr<ClassifierScript> script, std::string refuse = "");
    Result load(const std::string& path, int height, int width) const override;

    mutable std::vector<std::string> loadedPaths;
    std::string refuse;

private:
    std::shared_ptr<ClassifierScript> script;
};

}
