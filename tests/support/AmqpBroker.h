#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace testsupport {

// A RabbitMQ broker node of the test's own: its own node name, listener on
// 127.0.0.1 at a free port, its own distribution and port-mapper ports, and
// its data, logs and configuration in a temporary folder (removed at the
// end). The default account is "guest" with the device's password, so the
// program's default address reaches it but for the port. Starting takes
// seconds: share one broker across the tests of an executable. The node and
// its port mapper are stopped by their pids.
class AmqpBroker {
public:
    static constexpr const char* password = "vormb";

    // Starts the node and waits until it accepts logins; throws
    // std::runtime_error when it does not come up.
    AmqpBroker();
    ~AmqpBroker();
    AmqpBroker(const AmqpBroker&) = delete;
    AmqpBroker& operator=(const AmqpBroker&) = delete;

    int port() const { return amqpPort; }
    bool isRunning() const { return node != nullptr; }

    // Stops the node (its data stays) and starts it again on the same port.
    void stop();
    void start();

    // Publishes one message; throws std::runtime_error on failure.
    void publish(const std::string& exchange, const std::string& routingKey, const std::string& body);
    // Publishes the messages in order on one connection (a flood); throws on failure.
    void publish(const std::string& exchange, const std::string& routingKey, const std::vector<std::string>& bodies);
    // Declares a queue (a test's own or a conflicting one); throws on failure.
    void declareQueue(const std::string& name, bool durable);
    // Deletes a queue if it exists.
    void deleteQueue(const std::string& name);

    struct QueueCounts {
        int ready = -1;
        int unacknowledged = -1;
    };
    // Messages ready and unacknowledged of a queue (-1, -1 when not found).
    QueueCounts counts(const std::string& queue);
    // The node's log so far (start-up output and log file).
    std::string output() const;

private:
    std::string folder;
    int amqpPort = 0;
    int distributionPort = 0;
    int portMapperPort = 0;
    std::string nodeName;
    std::unique_ptr<ChildProcess> portMapper;
    std::unique_ptr<ChildProcess> node;
    int starts = 0;
};

}
