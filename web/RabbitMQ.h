#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "net/AmqpTransportInterface.h"

class ParamHandler;

// Receives the staff-exclusion button's messages from the AMQP broker on the
// device. One consumer thread connects, declares the direct exchange
// "kestrine-exchange" and the durable queue "kestrine-queue", binds the queue
// with the routing key of its message kind and consumes it. Every message of
// the queue is handed to the callback, parsed as JSON (null when it is not
// JSON), then acknowledged. A message longer than maxBodyBytes or nested
// deeper than maxNesting is not parsed: it is acknowledged, logged and
// dropped.
//
// Messages are logged by burst, so a flood cannot push the other rows out of
// the bounded log: the first message of a burst is logged on its own ("Message
// received: ..." or why it was dropped); the further ones are only counted,
// and one row per kind gives their count once no message came for
// burstQuiet, at the latest every burstReport while they keep coming, and
// when the connection ends. Every message still reaches the callback.
//
// Failures never end the program: a connection, declaration or consume
// error is reported and the thread tries again after a back-off (doubling
// from firstRetry up to longestRetry), also after the broker went away or
// cancelled the consumer (its queue was deleted) while consuming. "RabbitMQ
// consumer is ready" is logged once per connection.
//
// The object owns its thread: stop() (and the destructor) ends and joins it
// within about one poll period or one connection timeout.
class RabbitMQ {
public:
    enum Kind { staffExclusionButton = 0 };

    static constexpr const char* exchangeName = "kestrine-exchange";
    static constexpr const char* queueName = "kestrine-queue";
    static constexpr const char* defaultPassword = "vormb";

    using Callback = std::function<void(const nlohmann::json& message)>;
    using TransportFactory = std::function<std::unique_ptr<AmqpTransportInterface>()>;

    struct Settings {
        // The broker on the local host at the AMQP port, default account.
        AmqpTransportInterface::Address address = defaultAddress();
        std::chrono::milliseconds firstRetry{1000};
        std::chrono::milliseconds longestRetry{5000};
        // How long the thread waits for a message before it looks at stop().
        std::chrono::milliseconds poll{200};
        // The largest message and the deepest nesting of arrays and objects parsed.
        std::size_t maxBodyBytes = 64 * 1024;
        int maxNesting = 32;
        // A burst ends after this long without a message.
        std::chrono::milliseconds burstQuiet{2000};
        // The longest time the messages of a burst go uncounted in the log.
        std::chrono::milliseconds burstReport{std::chrono::minutes(5)};
    };

    static AmqpTransportInterface::Address defaultAddress();
    // The routing key of a message kind; "" for an unknown kind.
    static std::string routingKeyOf(int kind);

    // The rabbitmq-c transport.
    RabbitMQ();
    explicit RabbitMQ(Settings settings, TransportFactory factory = {});
    ~RabbitMQ();
    RabbitMQ(const RabbitMQ&) = delete;
    RabbitMQ& operator=(const RabbitMQ&) = delete;

    // Log lines go to the handler's "RabbitMQ" channel from here on; the
    // handler must outlive the thread (stop() first).
    void setParamHandler(ParamHandler& handler);
    void setCallback(Callback callback);
    // Starts the consumer thread for the kind; false for an unknown kind or
    // when it was started before.
    bool start(int kind);
    // Ends and joins the consumer thread; harmless when it never started.
    void stop();

    // True while a consume is in place on a live connection.
    bool isReady() const { return ready.load(); }
    const std::string& getRoutingKey() const { return routingKey; }

private:
    void rConsumer();
    // One connection from open to loss or stop.
    void consumeOnce(AmqpTransportInterface& transport);
    void handle(AmqpTransportInterface& transport, const AmqpTransportInterface::Delivery& delivery);
    // Why the message is dropped unparsed; empty when it is parsed.
    std::string refusal(const AmqpTransportInterface::Delivery& delivery) const;
    // Notes a message in the current burst; true when it opens the burst
    // (then it is logged on its own).
    bool opensBurst(std::chrono::steady_clock::time_point now);
    // Writes the count rows when the burst has gone quiet, its report is due
    // or `ending` (the connection ends); a quiet or ended burst is closed.
    void reportBurst(std::chrono::steady_clock::time_point now, bool ending);
    // Waits for the back-off or stop(); true when stopped.
    bool waitOrStop(std::chrono::milliseconds span);
    bool stopping();

    void logInfo(const std::string& message);
    void logError(const std::string& message);

    const Settings settings;
    TransportFactory factory;
    std::atomic<ParamHandler*> handler{nullptr};
    std::string routingKey;
    std::atomic<bool> ready{false};

    // The messages of the current burst; used by the consumer thread only.
    struct Burst {
        bool open = false;
        std::chrono::steady_clock::time_point periodStart;
        std::chrono::steady_clock::time_point lastMessage;
        // Messages since periodStart without a row of their own.
        long long received = 0;
        long long dropped = 0;
    };
    Burst burst;

    std::mutex callbackLock;
    Callback callback;

    std::mutex stateLock;
    std::condition_variable wake;
    bool stopRequested = false; // guarded by stateLock
    std::thread consumer;
};
