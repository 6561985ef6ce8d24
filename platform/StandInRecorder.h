#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/MmalStandIn.h"

namespace mmalStandIn {

// The process-wide record of the camera-stack stand-in: calls and parameter
// calls made, log lines, injected failures, live objects and frame counters.
// Every member is safe to use from any thread.
class StandInRecorder {
public:
    static StandInRecorder& instance();

    // The status an injected failure gives this call, if one applies (and uses it up).
    std::optional<MMAL_STATUS_T> injectedFailure(
        const std::string& function, const std::string& target, uint32_t parameterId = 0);
    void addFailure(const FailureRule& rule);
    void clearFailures();

    MMAL_STATUS_T recordCall(const std::string& function, const std::string& target, MMAL_STATUS_T status);
    void recordParameter(ParameterCall call);
    void log(const std::string& line);

    std::vector<CallRecord> calls() const;
    std::vector<ParameterCall> parameterCalls() const;
    std::vector<std::string> logLines() const;
    void clearRecords();

    std::atomic<int> components{0};
    std::atomic<int> pools{0};
    std::atomic<int> connections{0};
    std::atomic<int> queues{0};

    std::atomic<uint64_t> framesDelivered{0};
    std::atomic<uint64_t> framesDropped{0};
    std::atomic<uint64_t> sourceFrames{0};
    std::atomic<uint64_t> framesEncoded{0};
    std::atomic<uint64_t> bytesDelivered{0};
    std::atomic<uint64_t> bytesLost{0};

private:
    StandInRecorder() = default;

    static constexpr size_t maxEntries = 20000;

    mutable std::mutex lock;
    std::vector<FailureRule> failures;
    std::deque<CallRecord> callRecords;
    std::deque<ParameterCall> parameterRecords;
    std::deque<std::string> lines;
};

}
