#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/AmqpBroker.h"
#include "tests/support/HandlerRoot.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"
#include "web/RabbitMQ.h"

using namespace std::chrono_literals;
using testsupport::queryRows;
using testsupport::queryValue;

namespace {

// The consumer against a broker node of the test's own, shared by the cases;
// each case starts from an empty button queue. Log lines go to the log table
// of a handler on a temporary root.
class RabbitMQTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { broker = std::make_unique<testsupport::AmqpBroker>(); }
    static void TearDownTestSuite() { broker.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(broker);
        if (!broker->isRunning())
            broker->start();
        broker->deleteQueue(RabbitMQ::queueName);
    }

    std::unique_ptr<RabbitMQ> makeConsumer()
    {
        RabbitMQ::Settings settings;
        settings.address.host = "127.0.0.1";
        settings.address.port = broker->port();
        settings.firstRetry = 200ms;
        settings.longestRetry = 1s;
        auto consumer = std::make_unique<RabbitMQ>(settings);
        consumer->setParamHandler(handlerRoot.handler());
        consumer->setCallback([this](const nlohmann::json& message) {
            std::lock_guard<std::mutex> guard(lock);
            received.push_back(message);
            if (inCallback)
                inCallback();
        });
        return consumer;
    }

    std::vector<nlohmann::json> messages()
    {
        std::lock_guard<std::mutex> guard(lock);
        return received;
    }

    int logged(const std::string& like)
    {
        return std::stoi(queryValue(handlerRoot.root.file("/home/pi/Kestrine/kestrineLog.db"),
                                    "SELECT COUNT(*) FROM kestrineLog WHERE objectName = 'RabbitMQ' AND logMessage LIKE '" +
                                        like + "';"));
    }

    void publishButton(const std::string& body) { broker->publish(RabbitMQ::exchangeName, "kestrine.SEButton", body); }

    static inline std::unique_ptr<testsupport::AmqpBroker> broker;
    testsupport::HandlerRoot handlerRoot;
    std::mutex lock;
    std::vector<nlohmann::json> received;
    std::function<void()> inCallback;
};

TEST_F(RabbitMQTest, StartedBeforeTheBrokerItRetriesAndBecomesReadyOnce)
{
    broker->stop();
    auto consumer = makeConsumer();
    ASSERT_TRUE(consumer->start(RabbitMQ::staffExclusionButton));
    EXPECT_FALSE(consumer->start(RabbitMQ::staffExclusionButton)) << "one thread per consumer";
    ASSERT_TRUE(testsupport::waitUntil([&] { return logged("Consumer Error with connect to %") == 1; }, 20s));
    std::this_thread::sleep_for(2s); // further attempts, failing the same way, are not logged again
    EXPECT_EQ(1, logged("Consumer Error with connect to %"));
    EXPECT_FALSE(consumer->isReady());

    broker->start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return consumer->isReady(); }, 20s));
    publishButton(R"({"button": 1})");
    ASSERT_TRUE(testsupport::waitUntil([&] { return messages().size() == 1; }, 10s));
    EXPECT_EQ(messages()[0]["button"], 1);
    EXPECT_EQ(1, logged("RabbitMQ consumer is ready"));
    EXPECT_EQ(1, logged("Message received: kestrine.SEButton::{\"button\": 1}"));
    EXPECT_EQ("0", queryValue(handlerRoot.root.file("/home/pi/Kestrine/kestrineLog.db"),
                              "SELECT COUNT(*) FROM kestrineLog WHERE logMessage LIKE '%vormb%';"))
        << "the password is never logged";
}

TEST_F(RabbitMQTest, OnlyJsonMessagesWithTheButtonKeyReachTheCallbackEachAcknowledgedAfterIt)
{
    auto consumer = makeConsumer();
    consumer->start(RabbitMQ::staffExclusionButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return consumer->isReady(); }, 20s));

    testsupport::AmqpBroker::QueueCounts duringCallback;
    inCallback = [&] {
        if (duringCallback.ready < 0)
            duringCallback = broker->counts(RabbitMQ::queueName);
    };
    publishButton("not json {");
    broker->publish(RabbitMQ::exchangeName, "kestrine.Other", R"({"foreign": true})"); // not bound: never queued
    broker->publish("", RabbitMQ::queueName, R"({"direct": true})");                 // queued, but not the button's
    publishButton(R"({"press": 1})");
    publishButton(R"({"press": 2})");
    ASSERT_TRUE(testsupport::waitUntil([&] { return messages().size() == 2; }, 10s));

    const auto got = messages();
    EXPECT_EQ(got[0]["press"], 1);
    EXPECT_EQ(got[1]["press"], 2);
    // Both presses are with the consumer (no prefetch limit); the first is
    // acknowledged only once its callback has returned.
    EXPECT_EQ(0, duringCallback.ready);
    EXPECT_EQ(2, duringCallback.unacknowledged);
    EXPECT_EQ(1, logged("Message not in json format, ignored"));
    EXPECT_EQ(1, logged("Message ignored, it came through the default exchange with routing key kestrine-queue"));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            const auto counts = broker->counts(RabbitMQ::queueName);
            return counts.ready == 0 && counts.unacknowledged == 0;
        },
        20s));
    EXPECT_EQ(2U, messages().size());
}

TEST_F(RabbitMQTest, AfterTheBrokerRestartsTheNextPressStillArrives)
{
    auto consumer = makeConsumer();
    consumer->start(RabbitMQ::staffExclusionButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return consumer->isReady(); }, 20s));
    broker->stop();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !consumer->isReady(); }, 20s));
    broker->start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return consumer->isReady(); }, 20s));
    publishButton(R"({"after": "restart"})");
    ASSERT_TRUE(testsupport::waitUntil([&] { return messages().size() == 1; }, 10s));
    EXPECT_EQ(2, logged("RabbitMQ consumer is ready")) << "once per connection";
}

TEST_F(RabbitMQTest, AQueueDeclaredWithOtherArgumentsIsRetriedUntilItIsGone)
{
    broker->declareQueue(RabbitMQ::queueName, false);
    auto consumer = makeConsumer();
    consumer->start(RabbitMQ::staffExclusionButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return logged("Consumer Error with declare queue: %") == 1; }, 20s));
    EXPECT_FALSE(consumer->isReady());

    broker->deleteQueue(RabbitMQ::queueName);
    ASSERT_TRUE(testsupport::waitUntil([&] { return consumer->isReady(); }, 20s));
    publishButton("{}");
    EXPECT_TRUE(testsupport::waitUntil([&] { return messages().size() == 1; }, 10s));
    consumer->stop();
    EXPECT_FALSE(consumer->isReady());
}

}
