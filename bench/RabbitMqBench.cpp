#include <benchmark/benchmark.h>

// The loopback bridge of the tests, built into this benchmark directly.
#include "net/RabbitMq.h"
#include "tests/support/LoopbackHttpServer.cpp"

namespace {

// Messages per second from insertMessage to the bridge's receipt: each
// iteration queues a burst (below the point where producers are paused)
// and waits until the bridge has recorded all of it.
void BM_PostMessagesToLoopbackBridge(benchmark::State& state)
{
    const int burst = static_cast<int>(state.range(0));
    testsupport::LoopbackHttpServer bridge;
    RabbitMq::Settings settings;
    settings.url = bridge.url("/queueRabbitMQ");
    RabbitMq poster(settings);
    const std::string data =
        R"({"CombineObjectTypeId":1,"EventEndLocalTime":"2024-05-01 10:00:05","EventEndTime":1714557605,)"
        R"("EventEndUTCTime":"2024-05-01 08:00:05","EventStartLocalTime":"2024-05-01 10:00:00",)"
        R"("EventStartTime":1714557600,"EventStartUTCTime":"2024-05-01 08:00:00","MetricId":1,)"
        R"("PeopleId":42,"PeopleTypeId":1,"RoiId":3})";
    std::size_t expected = 0;
    for (auto _ : state) {
        for (int k = 0; k < burst; ++k)
            expected += static_cast<std::size_t>(poster.insertMessage("qzr-eventrawdata", data));
        if (!bridge.waitForRequests(expected, std::chrono::seconds(30))) {
            state.SkipWithError("bridge did not receive every message");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(expected));
    state.counters["dropped"] = static_cast<double>(poster.getDroppedCount());
}
BENCHMARK(BM_PostMessagesToLoopbackBridge)->Arg(1)->Arg(50)->UseRealTime()->Unit(benchmark::kMicrosecond);

// What a producer pays per message while the queue has room: composing the
// text and queuing the job (the worker posts meanwhile).
void BM_InsertMessageProducerCost(benchmark::State& state)
{
    testsupport::LoopbackHttpServer bridge;
    RabbitMq::Settings settings;
    settings.url = bridge.url("/queueRabbitMQ");
    RabbitMq poster(settings);
    const std::string data = R"({"ObjectCount":4,"RoiId":1})";
    for (auto _ : state) {
        poster.insertMessage("qzr-occupancyrawdata", data);
        state.PauseTiming();
        bridge.waitForRequests(poster.getQueuedCount(), std::chrono::seconds(30));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertMessageProducerCost)->Unit(benchmark::kMicrosecond);

}
