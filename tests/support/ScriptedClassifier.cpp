/*
 * Fakes a two-class classifier for tests. A loader hands out interpreters that all share one
 * ClassifierScript, and each invoke() takes its score from that script under the script's mutex. A
 * test can queue scores and close the gate so that runs block inside invoke(). It then waits with
 * waitForHeldRun() until a run is held, and opens the gate to let it finish.
 */
#include "tests/support/ScriptedClassifier.h"

#include <chrono>

namespace testsupport {

namespace {

class ScriptedInterpreter : public inference::ClassifierInterpreterInterface {
public:
    ScriptedInterpreter(std::shared_ptr<ClassifierScript> script, std::size_t inputSize)
        : script(std::move(script)), input(inputSize, 0.0F), output(2, 0.0F)
    {
    }

    std::span<float> inputTensor() override { return input; }
    std::span<const float> outputTensor() const override { return output; }

    // Counting itself as waiting and notifying before it blocks is what lets waitForHeldRun() see
    // a run parked at a closed gate; with the gate open the wait returns at once.
    bool invoke() override
    {
        std::unique_lock<std::mutex> guard(script->lock);
        ++script->waiting;
        script->changed.notify_all();
        script->changed.wait(guard, [this] { return script->gateOpen; });
        --script->waiting;
        ++script->runs;
        // Each queued score is used once, in order; when the queue is empty every run answers
        // fallback. The output is the score and its complement, e.g. 0.8 gives {0.8, 0.2}.
        float score = script->fallback;
        if (!script->scores.empty()) {
            score = script->scores.front();
            script->scores.pop_front();
        }
        output = {score, 1.0F - score};
        return true;
    }

private:
    std::shared_ptr<ClassifierScript> script;
    std::vector<float> input;
    std::vector<float> output;
};

}

void ClassifierScript::open()
{
    std::lock_guard<std::mutex> guard(lock);
    gateOpen = true;
    changed.notify_all();
}

void ClassifierScript::close()
{
    std::lock_guard<std::mutex> guard(lock);
    gateOpen = false;
}

bool ClassifierScript::waitForHeldRun()
{
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), [this] { return waiting > 0; });
}

int ClassifierScript::runCount()
{
    std::lock_guard<std::mutex> guard(lock);
    return runs;
}

ScriptedModelLoader::ScriptedModelLoader(std::shared_ptr<ClassifierScript> script, std::string refuse)
    : refuse(std::move(refuse)), script(std::move(script))
{
}

inference::ModelLoaderInterface::Result ScriptedModelLoader::load(const std::string& path, int height,
                                                                  int width) const
{
    // The path is recorded before the refusal check, so refused loads appear in loadedPaths too.
    loadedPaths.push_back(path);
    if (!refuse.empty())
        return {nullptr, refuse};
    // The input holds height*width*3 floats, e.g. a 2x3 model asks for 18.
    return {std::make_unique<ScriptedInterpreter>(script, static_cast<std::size_t>(height * width * 3)), ""};
}

}
