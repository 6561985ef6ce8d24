#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// One consuming connection to an AMQP broker on a single channel. Every call
// but close throws AmqpError on failure; after a failure the connection is
// unusable and only close remains. Not thread-safe: one thread owns it.
class AmqpTransportInterface {
public:
    struct Address {
        std::string host = "localhost";
        int port = 5672;
        std::string user = "guest";
        std::string password;
        std::string virtualHost = "/";
    };

    // One message taken from the consumed queue. A body longer than the
    // receiver asked for is not kept: body stays empty, bodySize tells its length.
    struct Delivery {
        std::string exchange;
        std::string routingKey;
        std::string body;
        std::uint64_t deliveryTag = 0;
        std::uint64_t bodySize = 0;
    };

    virtual ~AmqpTransportInterface() = default;

    // Connects, logs in and opens the channel.
    virtual void open(const Address& address) = 0;
    virtual void declareExchange(const std::string& name, const std::string& type, bool durable) = 0;
    virtual void declareQueue(const std::string& name, bool durable) = 0;
    virtual void bindQueue(const std::string& queue, const std::string& exchange, const std::string& routingKey) = 0;
    // Starts consuming with acknowledgements.
    virtual void consume(const std::string& queue) = 0;
    // The next message, or nothing when none came within the timeout. A body
    // beyond maxBodyBytes is read past without being held. The broker
    // cancelling the consumer (its queue was deleted) is a failure.
    virtual std::optional<Delivery> nextDelivery(std::chrono::milliseconds timeout, std::size_t maxBodyBytes) = 0;
    // Acknowledges one message.
    virtual void ack(std::uint64_t deliveryTag) = 0;
    // Closes the channel and the connection as far as they are open; never throws.
    virtual void close() = 0;
};
