/*
 * Tests the RabbitMQ button consumer against one broker node started for the whole suite. Each
 * case builds a consumer through makeConsumer, starts it and waits for isReady. It then publishes
 * to the exchange with routing key kestrine.SEButton and checks two things: what reached the
 * callback, and which rows the consumer wrote to the log database of a temporary handler root. The
 * fixture's received vector and inCallback hook are shared with the consumer's callback thread
 * under lock. The cases cover starting before the broker, acknowledgement order, size and nesting
 * limits, NUL bytes, burst logging, cancellation, restarts and a conflicting queue.
 */
#include <gtest/gtest.h>

#include <array>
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
#include "net/RabbitmqcTransport.h"
#include "web/RabbitMQ.h"

using namespace std::chrono_literals;
using testsupport::queryRows;
using testsupport::queryValue;

namespace {

// Objects holding arrays, 2 * levels deep, never closed.
std::string nestedObjects(int levels)
{
    // Each level adds {"a":[ and so opens two containers; nestedObjects(20) gives 40 open levels
    // and never closes them.
    std::string body;
    for (int i = 0; i < levels; ++i)
        body += R"({"a":[)";
    return body;
}

// The consumer against a broker node of the test's own, shared by the cases;
// each case starts from an empty button queue. Log lines go to the log table
// of a handler on a temporary root.
class RabbitMQTest : public ::testing::Test {
protected:
    // One broker serves every case of the suite and is torn down only after the last one.
    static void SetUpTestSuite() { broker = std::make_unique<testsupport::AmqpBroker>(); }
    static void TearDownTestSuite() { broker.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(broker);
        // A case that stops the broker and fails before starting it again would otherwise leave
        // the following cases without a broker.
        if (!broker->isRunning())
            broker->start();
        // Deleting the queue drops leftover messages from earlier cases and any queue declared
        // with other arguments, so each case starts from an empty queue.
        broker->deleteQueue(RabbitMQ::queueName);
    }

    std::unique_ptr<RabbitMQ> makeConsumer(const std::function<void(RabbitMQ::Settings&)>& adjust = {})
    {
        // Short retry times keep reconnection after a stopped, restarted or conflicting broker
        // well inside the tests' 60 s waits.
        RabbitMQ::Settings settings;
        settings.address.host = "127.0.0.1";
        settings.address.port = broker->port();
        settings.firstRetry = 200ms;
        settings.longestRetry = 1s;
        if (adjust)
            adjust(settings);
        // The callbacks of these tests may ask the broker's control tool for
        // its counts, which takes longer than two heartbeat periods on a busy
        // machine: the broker would close the connection meanwhile.
        auto consumer = std::make_unique<RabbitMQ>(settings, [] {
            return std::make_unique<RabbitmqcTransport>(RabbitmqcTransport::defaultTimeout, 600);
        });
        // The consumer logs through this handler, whose log database logged() and the SQL checks
        // read.
        consumer->setParamHandler(handlerRoot.handler());
        // The callback runs on the consumer's thread and calls inCallback while holding lock, so
        // messages() blocks until a slow callback returns.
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
        // Returns a copy, so callers can index it after the lock is released.
        return received;
    }

    int logged(const std::string& like)
    {
        // like is spliced unescaped into a LIKE pattern, where % matches any run of characters;
        // only rows of the RabbitMQ object are counted.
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
    // With the broker stopped, the first connection attempt fails and the retry path runs.
    broker->stop();
    auto consumer = makeConsumer();
    ASSERT_TRUE(consumer->start(RabbitMQ::staffExclusionButton));
    // A second start fails while the first consumer thread already exists.
    EXPECT_FALSE(consumer->start(RabbitMQ::staffExclusionButton)) << "one thread per consumer";
    // Repeated connection failures of the same kind leave exactly one row.
    ASSERT_TRUE(testsupport::waitUntil([&] { return logged("Consumer Error with connect to %") == 1; }, 60s));
    std::this_thread::sleep_for(2s); // further attempts, failing the same way, are not logged again
    EXPECT_EQ(1, logged("Consumer Error with connect to %"));
    EXPECT_FALSE(consumer->isReady());

    broker->start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return consumer->isReady(); }, 60s));
    publishButton(R"({"button": 1})");
    ASSERT_TRUE(testsupport::waitUntil([&] { return messages().size() == 1; }, 60s));
    EXPECT_EQ(messages()[0]["button"], 1);
    EXPECT_EQ(1, logged("RabbitMQ consumer is ready"));
    EXPECT_EQ(1, logged("Message received: kestrine.SEButton::{\"button\": 1}"));
    EXPECT_EQ("0", queryValue(handlerRoot.root.file("/home/pi/Kestrine/kestrineLog.db"),
                              "SELECT COUNT(*) FROM kestrineLog WHERE logMessage LIKE '%vormb%';"))
        << "the password is never logged";
}

TEST_F(RabbitMQTest, EveryMessageOfTheQueueReachesTheCallbackEachAcknowledgedAfterIt)
{
    auto consumer = makeConsumer();
    consumer->start(RabbitMQ::staffExclusionButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return consumer->isReady(); }, 60s));

    testsupport::AmqpBroker::QueueCounts duringCallback;
    inCallback = [&] {
        // Counts are taken only once, in the first callback, while ready still holds its
        // below-zero starting value.
        if (duringCallback.ready < 0)
            duringCallback = broker->counts(RabbitMQ::queueName);
    };
    // A body that is not JSON still reaches the callback, as null.
    publishButton("not json {");
    broker->publish(RabbitMQ::exchangeName, "kestrine.Other", R"({"foreign": true})"); // not bound: never queued
    // The default exchange routes by queue name, so this reaches the queue without the binding.
    broker->publish("", RabbitMQ::queueName, R"({"direct": true})");
    publishButton(R"({"press": 1})");
    // Only three arrive, because the kestrine.Other message has no binding.
    ASSERT_TRUE(testsupport::waitUntil([&] { return messages().size() == 3; }, 60s));

    const auto got = messages();
    EXPECT_TRUE(got[0].is_null()) << "a body that is not JSON still presses";
    EXPECT_EQ(got[1]["direct"], true);
    EXPECT_EQ(got[2]["press"], 1);
    // All three are with the consumer (no prefetch limit); the first is
    // acknowledged only once its callback has returned.
    EXPECT_EQ(0, duringCallback.ready);
    // All three were delivered before the first callback returned, so none was acknowledged yet.
    EXPECT_EQ(3, duringCallback.unacknowledged);
    EXPECT_EQ(1, logged("Message received: kestrine.SEButton::not json {"));
    EXPECT_EQ(0, logged("%ignored%"));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            const auto counts = broker->counts(RabbitMQ::queueName);
            return counts.ready == 0 && counts.unacknowledged == 0;
        },
        60s));
    EXPECT_EQ(3U, messages().size());
}

TEST_F(RabbitMQTest, MessagesTooLongOrTooDeepAreAcknowledgedLoggedOnceAndDropped)
{
    // Without a quiet time every message is a burst of its own, logged on its own.
    auto consumer = makeConsumer([](RabbitMQ::Settings& settings) { settings.burstQuiet = 0ms; });
    consumer->start(RabbitMQ::staffExclusionButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return consumer->isReady(); }, 60s));

    // Default Settings hold the limits the consumer uses, since makeConsumer changes only
    // burstQuiet here.
    const RabbitMQ::Settings limits;
    struct Case {
        std::string body;
        const char* logLike;
    };
    // One bracket past the limit; with maxNesting 32 this is 33 open brackets.
    const std::string deep(static_cast<std::size_t>(limits.maxNesting) + 1, '[');
    // 65537 is maxBodyBytes + 1, and 204802 is 200 * 1024 spaces plus "{}". Deep bodies are
    // dropped whether closed or not, and nestedObjects(20) reaches 40 levels.
    const Case cases[] = {
        {std::string(limits.maxBodyBytes + 1, '['), "Message of 65537 bytes dropped, longer than 65536 bytes"},
        {std::string(200 * 1024, ' ') + "{}", "Message of 204802 bytes dropped, longer than 65536 bytes"},
        {deep, "Message dropped, nested deeper than 32 levels"},
        {deep + std::string(deep.size(), ']'), "Message dropped, nested deeper than 32 levels"},
        {nestedObjects(20), "Message dropped, nested deeper than 32 levels"},
    };
    for (const auto& c : cases)
        publishButton(c.body);
    // Exactly maxNesting levels, balanced, is the boundary that must still be accepted.
    const std::string deepest = std::string(static_cast<std::size_t>(limits.maxNesting), '[') +
                                std::string(static_cast<std::size_t>(limits.maxNesting), ']');
    publishButton(deepest);
    // Of the six bodies, only the deepest accepted one reaches the callback.
    ASSERT_TRUE(testsupport::waitUntil([&] { return messages().size() == 1; }, 60s));
    EXPECT_TRUE(messages()[0].is_array()) << "the deepest accepted nesting presses";
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const auto counts = broker->counts(RabbitMQ::queueName);
            return counts.ready == 0 && counts.unacknowledged == 0;
        },
        60s));
    EXPECT_EQ(1U, messages().size());
    // Two rows for bodies over length, one for each size, and three for the nesting cases.
    EXPECT_EQ(2, logged("Message of % bytes dropped, longer than 65536 bytes"));
    EXPECT_EQ(1, logged(cases[0].logLike));
    EXPECT_EQ(1, logged(cases[1].logLike));
    EXPECT_EQ(3, logged(cases[2].logLike));
    EXPECT_EQ(1, logged("Message received: %")) << "a dropped message is logged once, by its refusal";
    EXPECT_TRUE(consumer->isReady()) << "the connection carries on";
}

TEST_F(RabbitMQTest, AMessageHoldingANulByteIsLoggedWhole)
{
    auto consumer = makeConsumer();
    consumer->start(RabbitMQ::staffExclusionButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return consumer->isReady(); }, 60s));
    // Giving the length 11 keeps the NUL and "after"; the one-argument constructor would stop at
    // the NUL.
    const std::string body("press\0after", 11);
    publishButton(body);
    ASSERT_TRUE(testsupport::waitUntil([&] { return messages().size() == 1; }, 60s));
    EXPECT_TRUE(messages()[0].is_null());
    // Read byte for byte: a row callback sees a text only up to its first NUL.
    EXPECT_EQ(testsupport::hexText("Message received: kestrine.SEButton::" + body),
              queryValue(handlerRoot.root.file("/home/pi/Kestrine/kestrineLog.db"),
                         "SELECT hex(logMessage) FROM kestrineLog WHERE objectName = 'RabbitMQ' AND logLevel = "
                         "'INFO' AND logMessage LIKE 'Message received: %';"));
}

// A flood of button messages, one in four nested too deep to be parsed (the
// first and the last are parsed): every parsed one still presses, and
// instead of a row per message the log gets the first message's row and rows
// counting the others, so the rows it held before (a set-up problem's ERROR
// row here) stay.
TEST_F(RabbitMQTest, AFloodIsLoggedByBurstAndTheLogKeepsItsOtherRows)
{
    // Each case clears this log and checks its own rows, so the cases do not see each other's
    // rows.
    const std::string logDb = handlerRoot.root.file("/home/pi/Kestrine/kestrineLog.db");
    const RabbitMQ::Settings defaults;
    struct Case {
        const char* name;
        int messages;
        std::chrono::milliseconds quiet;
        std::chrono::milliseconds report;
        std::chrono::milliseconds press;  // how long the callback takes
        bool stopAtOnce;                  // stop the consumer once the last press is in
        int leastReceivedRows;
    };
    // The first case floods 4000 messages and the second slows each press by 3 ms, so the 200 ms
    // report fires during the flood. The third case's one-hour quiet and report times mean only
    // stop can end its burst.
    const Case cases[] = {
        {"a burst ended by its quiet time", 4000, defaults.burstQuiet, defaults.burstReport, 0ms, false, 1},
        {"a steady flood reported periodically", 400, defaults.burstQuiet, 200ms, 3ms, false, 2},
        {"a burst ended by the consumer's stop", 400, 1h, 1h, 0ms, true, 1},
    };
    const std::string deep(static_cast<std::size_t>(defaults.maxNesting) + 1, '[');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptying the log first makes the row tallies count only this case's messages.
        testsupport::execSql(logDb, "DELETE FROM kestrineLog;");
        {
            std::lock_guard<std::mutex> guard(lock);
            received.clear();
        }
        // A row from another object that must survive the flood, as checked further down.
        handlerRoot.handler().getDatabaseLogger().getSystemLog().error("Failed to detect camera");
        auto consumer = makeConsumer([&](RabbitMQ::Settings& settings) {
            settings.burstQuiet = c.quiet;
            settings.burstReport = c.report;
        });
        inCallback = [&] { std::this_thread::sleep_for(c.press); };
        consumer->start(RabbitMQ::staffExclusionButton);
        ASSERT_TRUE(testsupport::waitUntil([&] { return consumer->isReady(); }, 60s));

        std::vector<std::string> bodies;
        for (int i = 0; i < c.messages; ++i)
            bodies.push_back(i % 4 == 1 ? deep : R"({"press": )" + std::to_string(i) + "}");
        // For 4000 messages, 1000 are deep and 3000 are parsed; for 400, 100 and 300.
        const int parsed = c.messages - c.messages / 4;
        // The whole vector is published in one call, so the messages arrive as a flood.
        broker->publish(RabbitMQ::exchangeName, "kestrine.SEButton", bodies);
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return messages().size() == static_cast<std::size_t>(parsed); }, 120s));

        // Of one kind: its rows of their own, the messages its count rows count, and its count rows.
        const auto tally = [&](const std::string& level, const std::string& ownRow, const std::string& counted) {
            const std::string rows =
                " FROM kestrineLog WHERE objectName = 'RabbitMQ' AND logLevel = '" + level + "' AND logMessage LIKE ";
            const std::string own = queryValue(logDb, "SELECT COUNT(*)" + rows + "'" + ownRow + "';");
            // "Message burst: " is 15 characters, so substr from 16 starts at the count and CAST
            // reads its leading integer. COALESCE yields 0 when there are no count rows.
            const auto counts = queryRows(logDb, "SELECT COALESCE(SUM(CAST(substr(logMessage, 16) AS INTEGER)), 0),"
                                                 " COUNT(*)" + rows + "'Message burst: % more message(s) " + counted +
                                                     " in % s%';")[0];
            // Gives {own rows, messages counted by count rows, count rows}.
            return std::array<int, 3>{std::stoi(own), std::stoi(counts[0]), std::stoi(counts[1])};
        };
        const auto pressesLogged = [&] { return tally("INFO", "Message received: %", "received"); };
        const auto dropsLogged = [&] {
            return tally("ERROR", "Message dropped, nested deeper than 32 levels", "dropped");
        };
        if (c.stopAtOnce) {
            // With an hour of quiet, the burst is still open here, so no count row exists yet.
            EXPECT_EQ(0, pressesLogged()[2]) << "no count before the burst ends";
            consumer->stop();
        }
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                // Spaces out the polls, each of which runs several queries against the database.
                std::this_thread::sleep_for(20ms);
                const auto presses = pressesLogged();
                const auto drops = dropsLogged();
                // Every message has to be accounted for, either by a row of its own or inside a
                // count row.
                return presses[0] + presses[1] == parsed && drops[0] + drops[1] == c.messages / 4;
            },
            60s))
            << "presses (own rows, counted, count rows): " << testing::PrintToString(pressesLogged())
            << ", drops: " << testing::PrintToString(dropsLogged());
        EXPECT_LE(1, pressesLogged()[0]) << "the first message of the flood has its own row";
        // 300 presses at 3 ms each last about 900 ms, enough for at least two 200 ms reports.
        EXPECT_LE(c.leastReceivedRows, pressesLogged()[2]);
        EXPECT_EQ("1", queryValue(logDb, "SELECT COUNT(*) FROM kestrineLog WHERE objectName = 'System' AND logLevel = "
                                         "'ERROR' AND logMessage = 'Failed to detect camera';"));
        // Fewer than 100 rows in all, where one row per message would give thousands.
        EXPECT_GT(100, std::stoi(queryValue(logDb, "SELECT COUNT(*) FROM kestrineLog;")));
        // The consumer goes before inCallback is cleared, since its callback calls inCallback.
        consumer.reset();
        inCallback = nullptr;
        EXPECT_EQ(static_cast<std::size_t>(parsed), messages().size()) << "every parsed message pressed";
    }
}

TEST_F(RabbitMQTest, WhenTheBrokerCancelsTheConsumerItSaysSoAndConsumesAgain)
{
    auto consumer = makeConsumer();
    consumer->start(RabbitMQ::staffExclusionButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return consumer->isReady(); }, 60s));
    // Deleting the queue under a running consumer makes the broker cancel it.
    broker->deleteQueue(RabbitMQ::queueName);
    ASSERT_TRUE(testsupport::waitUntil([&] { return logged("Consumer Error with %cancelled the consumer%") == 1; }, 60s));
    // A second ready row shows the queue was declared, bound and consumed again.
    ASSERT_TRUE(testsupport::waitUntil([&] { return logged("RabbitMQ consumer is ready") == 2; }, 60s))
        << "declared, bound and consumed again";
    publishButton(R"({"after": "cancel"})");
    ASSERT_TRUE(testsupport::waitUntil([&] { return messages().size() == 1; }, 60s));
    EXPECT_EQ(messages()[0]["after"], "cancel");
}

TEST_F(RabbitMQTest, AfterTheBrokerRestartsTheNextPressStillArrives)
{
    auto consumer = makeConsumer();
    consumer->start(RabbitMQ::staffExclusionButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return consumer->isReady(); }, 60s));
    broker->stop();
    // Waits until the consumer has noticed the lost connection before starting the broker again.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !consumer->isReady(); }, 60s));
    broker->start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return consumer->isReady(); }, 60s));
    publishButton(R"({"after": "restart"})");
    ASSERT_TRUE(testsupport::waitUntil([&] { return messages().size() == 1; }, 60s));
    EXPECT_EQ(2, logged("RabbitMQ consumer is ready")) << "once per connection";
}

TEST_F(RabbitMQTest, AQueueDeclaredWithOtherArgumentsIsRetriedUntilItIsGone)
{
    // A queue of the consumer's name but with other arguments makes the consumer's own declaration
    // fail.
    broker->declareQueue(RabbitMQ::queueName, false);
    auto consumer = makeConsumer();
    consumer->start(RabbitMQ::staffExclusionButton);
    // Retries keep failing the same way, but the failure is logged once.
    ASSERT_TRUE(testsupport::waitUntil([&] { return logged("Consumer Error with declare queue: %") == 1; }, 60s));
    EXPECT_FALSE(consumer->isReady());

    broker->deleteQueue(RabbitMQ::queueName);
    ASSERT_TRUE(testsupport::waitUntil([&] { return consumer->isReady(); }, 60s));
    publishButton("{}");
    EXPECT_TRUE(testsupport::waitUntil([&] { return messages().size() == 1; }, 60s));
    consumer->stop();
    // After stop, the consumer reports not ready at once.
    EXPECT_FALSE(consumer->isReady());
}

}
