#include "platform/StandInRecorder.h"

#include <iostream>

namespace mmalStandIn {

StandInRecorder& StandInRecorder::instance()
{
    // A function-local static is built once, on first use, and C++11 makes that construction
    // thread-safe.
    static StandInRecorder recorder;
    return recorder;
}

std::optional<MMAL_STATUS_T> StandInRecorder::injectedFailure(
    const std::string& function, const std::string& target, uint32_t parameterId)
{
    std::lock_guard<std::mutex> guard(lock);
    // Rules are tried in the order they were added, and the first match wins.
    for (auto it = failures.begin(); it != failures.end(); ++it) {
        if (it->function != function)
            continue;
        // An empty target or a zero parameterId in a rule acts as a wildcard; e.g. a rule for
        // function "f" with no target matches "f" on every target.
        if (!it->target.empty() && it->target != target)
            continue;
        if (it->parameterId != 0 && it->parameterId != parameterId)
            continue;
        const MMAL_STATUS_T status = it->status;
        // A rule with times above zero counts down and is erased when it reaches zero, so times 2
        // fails exactly two calls. A rule whose count is not above zero is never erased and keeps
        // matching. The status is copied first because erasing invalidates the iterator.
        if (it->times > 0 && --it->times == 0)
            failures.erase(it);
        return status;
    }
    return std::nullopt;
}

void StandInRecorder::addFailure(const FailureRule& rule)
{
    // A rule that would apply zero times never enters the list.
    if (rule.times == 0)
        return;
    std::lock_guard<std::mutex> guard(lock);
    failures.push_back(rule);
}

void StandInRecorder::clearFailures()
{
    std::lock_guard<std::mutex> guard(lock);
    failures.clear();
}

MMAL_STATUS_T StandInRecorder::recordCall(const std::string& function, const std::string& target, MMAL_STATUS_T status)
{
    std::lock_guard<std::mutex> guard(lock);
    callRecords.push_back({function, target, status});
    // Each queue keeps at most maxEntries (20000) items, dropping the oldest first.
    if (callRecords.size() > maxEntries)
        callRecords.pop_front();
    // Returns the status it was given, so a caller can record a call and return its status in one
    // expression.
    return status;
}

void StandInRecorder::recordParameter(ParameterCall call)
{
    std::lock_guard<std::mutex> guard(lock);
    parameterRecords.push_back(std::move(call));
    if (parameterRecords.size() > maxEntries)
        parameterRecords.pop_front();
}

void StandInRecorder::log(const std::string& line)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(line);
        if (lines.size() > maxEntries)
            lines.pop_front();
    }
    // The line is written to standard error after the lock is released, so printing does not hold
    // up other recorder calls.
    std::cerr << "mmal: " << line << std::endl;
}

std::vector<CallRecord> StandInRecorder::calls() const
{
    std::lock_guard<std::mutex> guard(lock);
    return {callRecords.begin(), callRecords.end()};
}

std::vector<ParameterCall> StandInRecorder::parameterCalls() const
{
    std::lock_guard<std::mutex> guard(lock);
    return {parameterRecords.begin(), parameterRecords.end()};
}

std::vector<std::string> StandInRecorder::logLines() const
{
    std::lock_guard<std::mutex> guard(lock);
    return {lines.begin(), lines.end()};
}

void StandInRecorder::clearRecords()
{
    std::lock_guard<std::mutex> guard(lock);
    callRecords.clear();
    parameterRecords.clear();
    lines.clear();
}

void injectFailure(const FailureRule& rule)
{
    StandInRecorder::instance().addFailure(rule);
}

void clearFailures()
{
    StandInRecorder::instance().clearFailures();
}

std::vector<ParameterCall> parameterCalls()
{
    return StandInRecorder::instance().parameterCalls();
}

std::vector<ParameterCall> parameterCalls(uint32_t id, const std::string& port)
{
    std::vector<ParameterCall> matching;
    // An empty port keeps calls for this id on every port; matching entries are moved out of the
    // copy that parameterCalls returned.
    for (auto& call : StandInRecorder::instance().parameterCalls())
        if (call.id == id && (port.empty() || call.port == port))
            matching.push_back(std::move(call));
    return matching;
}

std::vector<CallRecord> calls()
{
    return StandInRecorder::instance().calls();
}

std::vector<std::string> logLines()
{
    return StandInRecorder::instance().logLines();
}

void clearRecords()
{
    StandInRecorder::instance().clearRecords();
}

LiveObjects liveObjects()
{
    auto& recorder = StandInRecorder::instance();
    // Each counter is loaded on its own, so the four values need not come from one instant.
    return {recorder.components.load(), recorder.pools.load(), recorder.connections.load(), recorder.queues.load()};
}

EncoderCounters encoderCounters()
{
    auto& recorder = StandInRecorder::instance();
    return {recorder.framesEncoded.load(), recorder.bytesDelivered.load(), recorder.bytesLost.load()};
}

void resetEncoderCounters()
{
    auto& recorder = StandInRecorder::instance();
    // Only the three encoder counters are reset; framesDelivered, framesDropped and sourceFrames
    // keep their values.
    recorder.framesEncoded = 0;
    recorder.bytesDelivered = 0;
    recorder.bytesLost = 0;
}

}
