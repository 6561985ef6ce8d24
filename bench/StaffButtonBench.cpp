/*
 * Measures two latencies of the staff-exclusion button over AMQP against a test broker whose
 * support code is compiled into this benchmark. The first runs from a raw publish on an already
 * open connection until StaffExclusionButton::takePress reports the press made by the consumer's
 * callback. The second runs from a broker restart until the program's consumer reports ready
 * again. Both use manual timing, so only the measured interval counts, and both wait through a
 * polling helper that has a deadline.
 */
#include <benchmark/benchmark.h>

#include <amqp.h>
#include <amqp_tcp_socket.h>

#include <chrono>
#include <thread>

// The test broker node, built into this benchmark directly.
#include "tests/support/AmqpBroker.cpp"
#include "tests/support/ChildProcess.cpp"
#include "tests/support/TempRoot.cpp"
#include "tracking/StaffExclusionButton.h"
#include "web/RabbitMQ.h"

namespace {

using Clock = std::chrono::steady_clock;

// The consumer connects over loopback to the port the test broker chose; every other setting keeps
// its default.
RabbitMQ::Settings settingsFor(const testsupport::AmqpBroker& broker)
{
    RabbitMQ::Settings settings;
    settings.address.host = "127.0.0.1";
    settings.address.port = broker.port();
    return settings;
}

// The condition is checked before the deadline, so one that is already true returns at once.
// Otherwise it is polled every 50 µs, which sets the resolution of the measured latencies.
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

// From the publish of a button message (on an open connection) to the press
// waiting for the tracker, which takes it on its next frame.
void BM_ButtonLatencyPublishToTrackerFlag(benchmark::State& state)
{
    testsupport::AmqpBroker broker;
    RabbitMQ consumer(settingsFor(broker));
    consumer.setCallback([](const nlohmann::json&) { tckPpl::StaffExclusionButton::press(); });
    consumer.start(RabbitMQ::staffExclusionButton);
    // A consumer that is not ready within 30 s skips the benchmark instead of timing a dead
    // connection.
    if (!waitFor([&] { return consumer.isReady(); }, std::chrono::seconds(30))) {
        state.SkipWithError("consumer not ready");
        return;
    }
    // The publisher is a raw librabbitmq connection, opened and logged in once before the loop so
    // that connection setup is not timed.
    amqp_connection_state_t publisher = amqp_new_connection();
    amqp_socket_t* socket = amqp_tcp_socket_new(publisher);
    amqp_socket_open(socket, "127.0.0.1", broker.port());
    amqp_login(publisher, "/", 0, AMQP_DEFAULT_FRAME_SIZE, 0, AMQP_SASL_METHOD_PLAIN, "guest",
               testsupport::AmqpBroker::password);
    amqp_channel_open(publisher, 1);
    const std::string body = R"({"button": "pressed"})";
    for (auto _ : state) {
        const auto start = Clock::now();
        // The message goes to the program's exchange under the button's routing key, with the
        // mandatory and immediate flags off and no properties.
        amqp_basic_publish(publisher, 1, amqp_cstring_bytes(RabbitMQ::exchangeName),
                           amqp_cstring_bytes("kestrine.SEButton"), 0, 0, nullptr,
                           amqp_bytes_t{body.size(), const_cast<char*>(body.data())});
        // A press that has not arrived after 10 s ends the loop with an error.
        if (!waitFor([] { return tckPpl::StaffExclusionButton::takePress(); }, std::chrono::seconds(10))) {
            state.SkipWithError("press did not arrive");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    // The channel and connection are closed before the connection state is destroyed.
    amqp_channel_close(publisher, 1, AMQP_REPLY_SUCCESS);
    amqp_connection_close(publisher, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(publisher);
}
// The run is fixed at 200 iterations, and each reported time is the publish-to-press interval.
BENCHMARK(BM_ButtonLatencyPublishToTrackerFlag)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// From the restarted broker accepting logins again to the consumer being
// ready, with the program's back-off (1 s doubling to 5 s). The broker's own
// restart (seconds) is not counted.
void BM_ConsumerReconnectAfterBrokerRestart(benchmark::State& state)
{
    testsupport::AmqpBroker broker;
    RabbitMQ consumer(settingsFor(broker));
    consumer.start(RabbitMQ::staffExclusionButton);
    if (!waitFor([&] { return consumer.isReady(); }, std::chrono::seconds(30))) {
        state.SkipWithError("consumer not ready");
        return;
    }
    double longest = 0;
    for (auto _ : state) {
        // The clock starts only after start() returns, so the broker's own restart is left out and
        // only the consumer's back-off and reconnect are measured.
        broker.stop();
        broker.start();
        const auto start = Clock::now();
        if (!waitFor([&] { return consumer.isReady(); }, std::chrono::seconds(30))) {
            state.SkipWithError("consumer did not reconnect");
            break;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The mean is reported by the framework; the worst single reconnect is kept separately.
        longest = std::max(longest, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["longest_s"] = longest;
}
// Each iteration restarts the broker and takes seconds, so the run is limited to 4.
BENCHMARK(BM_ConsumerReconnectAfterBrokerRestart)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

}
