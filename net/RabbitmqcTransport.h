#pragma once

#include <chrono>

#include "net/AmqpTransportInterface.h"

struct amqp_connection_state_t_;

// The AMQP transport on the rabbitmq-c client library, over plain TCP on
// channel 1. Connecting and every broker round trip wait at most
// `timeout`; the connection sends heartbeats, so a broker that vanishes
// without closing the socket is noticed within a few heartbeat periods. The
// login asks the broker to tell the consumer when it cancels it.
class RabbitmqcTransport : public AmqpTransportInterface {
public:
    static constexpr std::chrono::seconds defaultTimeout{5};
    static constexpr int heartbeatSeconds = 10;

    explicit RabbitmqcTransport(std::chrono::milliseconds timeout = defaultTimeout, int heartbeat = heartbeatSeconds)
        : timeout(timeout), heartbeat(heartbeat)
    {
    }
    ~RabbitmqcTransport() override;
    RabbitmqcTransport(const RabbitmqcTransport&) = delete;
    RabbitmqcTransport& operator=(const RabbitmqcTransport&) = delete;

    void open(const Address& address) override;
    void declareExchange(const std::string& name, const std::string& type, bool durable) override;
    void declareQueue(const std::string& name, bool durable) override;
    void bindQueue(const std::string& queue, const std::string& exchange, const std::string& routingKey) override;
    void consume(const std::string& queue) override;
    std::optional<Delivery> nextDelivery(std::chrono::milliseconds wait, std::size_t maxBodyBytes) override;
    void ack(std::uint64_t deliveryTag) override;
    void close() override;

private:
    // Throws AmqpError("<step>: <reason>") unless the last round trip succeeded.
    void checkReply(const char* step);
    amqp_connection_state_t_& connection(const char* step);
    // The header and body frames of a message whose delivery was just read.
    Delivery readMessage(amqp_connection_state_t_& live, Delivery delivery, std::size_t maxBodyBytes);
    // Throws AmqpError("receive: <reason>") for a failed frame wait.
    [[noreturn]] void receiveFailed(int status);

    const std::chrono::milliseconds timeout;
    const int heartbeat;
    amqp_connection_state_t_* state = nullptr;
    bool channelOpen = false;
    bool loggedIn = false;
};
