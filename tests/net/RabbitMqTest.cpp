/*
 * Tests RabbitMq. It wraps each topic and its JSON data in one message and posts it over HTTP to a
 * bridge from a background queue, so insertMessage returns without waiting on the network. The
 * tests check the message text, the posting order, the debug lines for failed and answered posts,
 * the bounded queue with its periodic drop reports, and a destructor that drops waiting messages.
 * drain and insertQueueProcess let a test wait until everything queued earlier has run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "net/RabbitMq.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"
#include "util/Debug.h"

using namespace std::chrono_literals;
using testsupport::LoopbackHttpServer;
using testsupport::waitUntil;

namespace {

// Only the URL and the time-out differ between tests; every other setting keeps its default.
RabbitMq::Settings settingsFor(const std::string& url, std::chrono::milliseconds timeout = 2000ms)
{
    RabbitMq::Settings settings;
    settings.url = url;
    settings.timeout = timeout;
    return settings;
}

// Queues a marker job behind everything queued so far and waits until it ran.
void drain(RabbitMq& poster)
{
    // The flag has shared ownership, so the marker job can still set it even if the wait times out
    // and drain returns first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(poster.getQueue().insertQueueProcess([done] { *done = true; }, 1));
    ASSERT_TRUE(waitUntil([&] { return done->load(); }, 10s));
}

class RabbitMqTest : public ::testing::Test {
protected:
    // Debug output is put back after every test, because a test points it at a local stream that
    // is gone once the test ends.
    void TearDown() override { Debug::getInstance().setOutputForTesting(nullptr, false); }
};

}

TEST_F(RabbitMqTest, ComposesTopicAndDataMessage)
{
    // The message starts with a blank and has fixed spacing; the data goes in as raw JSON, not as
    // a quoted string.
    EXPECT_EQ(" {\"Topic\": \"qzr-eventrawdata\",\"Data\":{\"a\":1}}",
              RabbitMq::composeMessage("qzr-eventrawdata", "{\"a\":1}"));
    // A quote and a backslash in the topic are escaped, so the message still parses and the topic
    // reads back unchanged.
    const std::string odd = RabbitMq::composeMessage("bad\"topic\\", "[1,2]");
    const auto parsed = nlohmann::json::parse(odd);
    EXPECT_EQ("bad\"topic\\", parsed["Topic"]);
    EXPECT_EQ(nlohmann::json::parse("[1,2]"), parsed["Data"]);
}

TEST_F(RabbitMqTest, PostsJsonMessagesToBridgeInOrder)
{
    LoopbackHttpServer bridge;
    RabbitMq poster(settingsFor(bridge.url("/queueRabbitMQ")));
    const std::string data = R"({"EventEndTime":2,"RoiId":1,"Text":"it's"})";
    EXPECT_EQ(1, poster.insertMessage("qzr-eventrawdata", data));

    // A job queued behind a message runs after that message was posted.
    std::atomic<std::size_t> seenByJob{0};
    // This job was queued after the first message and before the others, so it sees exactly one
    // request at the bridge. Messages and jobs therefore run in queue order.
    poster.getQueue().insertQueueProcess([&] { seenByJob = bridge.requestCount(); }, 1);
    for (int k = 0; k < 30; ++k)
        EXPECT_EQ(1, poster.insertMessage("qzr-occupancyrawdata", "{\"n\":" + std::to_string(k) + "}"));
    // 31 is the first message plus the 30 that follow.
    ASSERT_TRUE(bridge.waitForRequests(31, 10s));
    EXPECT_EQ(1u, seenByJob.load());

    const auto requests = bridge.requests();
    const auto& first = requests[0];
    EXPECT_EQ("POST", first.method);
    EXPECT_EQ("/queueRabbitMQ", first.path);
    EXPECT_EQ("application/json", first.header("Content-Type"));
    EXPECT_EQ(std::to_string(first.body.size()), first.header("Content-Length"));
    EXPECT_EQ(" {\"Topic\": \"qzr-eventrawdata\",\"Data\":" + data + "}", first.body);
    const auto parsed = nlohmann::json::parse(first.body);
    EXPECT_EQ(nlohmann::json::parse(data), parsed["Data"]) << "data is embedded as JSON, not as a string";
    for (int k = 0; k < 30; ++k) {
        const auto message = nlohmann::json::parse(requests[k + 1].body);
        EXPECT_EQ("qzr-occupancyrawdata", message["Topic"]);
        EXPECT_EQ(k, message["Data"]["n"]);
    }
    // The count holds the 31 messages; the job queued between them is not counted.
    EXPECT_EQ(31u, poster.getQueuedCount());
    EXPECT_EQ(0u, poster.getDroppedCount());
}

TEST_F(RabbitMqTest, DeadBridgeCostsOneDebugLinePerMessage)
{
    std::ostringstream out;
    Debug::getInstance().setOutputForTesting(&out, true);
    // No one listens on this port, so every post fails.
    const int port = testsupport::freeLoopbackPort();
    RabbitMq poster(settingsFor("http://127.0.0.1:" + std::to_string(port) + "/queueRabbitMQ"));
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(1, poster.insertMessage("qzr-eventrawdata", "{}"));
    drain(poster);
    const std::string sent = "message to send: {\"Topic\": \"qzr-eventrawdata\",\"Data\":{}}\n";
    const std::string failed = "rabbitmq http request failed\n";
    // Each message gives exactly two lines, the text sent and the failure, in queue order, with no
    // retry between them.
    EXPECT_EQ(sent + failed + sent + failed + sent + failed, out.str());
}

TEST_F(RabbitMqTest, AnsweringBridgeIsEchoedOnDebugStream)
{
    std::ostringstream out;
    Debug::getInstance().setOutputForTesting(&out, true);
    LoopbackHttpServer bridge;
    // The chunked reply "acc" + "epted" is joined and echoed as one body.
    bridge.answerChunked({"acc", "epted"});
    RabbitMq poster(settingsFor(bridge.url("/queueRabbitMQ")));
    poster.insertMessage("t", "1");
    drain(poster);
    EXPECT_EQ("message to send: {\"Topic\": \"t\",\"Data\":1}\nHttp post request return: accepted\n", out.str());
}

TEST_F(RabbitMqTest, HangingBridgeNeverBlocksProducers)
{
    LoopbackHttpServer bridge;
    bridge.hang();
    // A 10 s time-out keeps the first post hanging for the whole test, and the 300 ms interval
    // bounds how often drops are reported.
    RabbitMq::Settings settings = settingsFor(bridge.url("/queueRabbitMQ"), 10000ms);
    settings.dropReportInterval = 300ms;
    RabbitMq poster(settings);
    std::mutex lock;
    std::vector<std::string> reports;
    poster.setWarningSink([&](const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        reports.push_back(text);
    });

    ASSERT_EQ(1, poster.insertMessage("qzr-eventrawdata", "{\"n\":0}"));
    // Waiting for the first request puts that message in flight before the queue fills.
    ASSERT_TRUE(bridge.waitForRequests(1));
    int queued = 1;
    for (int k = 1; k < 150; ++k)
        queued += poster.insertMessage("qzr-eventrawdata", "{\"n\":" + std::to_string(k) + "}");
    // All 150 calls returned while the first post still hangs.
    EXPECT_EQ(1u, bridge.connectionCount());
    // insertMessage returns 1 for a queued message and 0 for a dropped one, so queued adds up what
    // got in.
    EXPECT_EQ(1 + RabbitMq::queueCapacity + 1, queued) << "one in flight, capacity + 1 waiting";
    EXPECT_EQ(static_cast<unsigned long long>(150 - queued), poster.getDroppedCount());
    {
        std::lock_guard<std::mutex> guard(lock);
        // The first drop is reported at once; later drops are only counted until the interval has
        // passed.
        ASSERT_EQ(1u, reports.size()) << "drops are reported once in a while, not one by one";
        EXPECT_EQ("Bus message queue full: 1 message(s) dropped since the last report, 1 in all", reports[0]);
    }

    // Sleeping past the 300 ms interval lets the next drop report the whole batch. Since "49 in
    // all" includes that drop, 48 of the 150 calls were dropped, and queued is 102.
    std::this_thread::sleep_for(350ms);
    EXPECT_EQ(0, poster.insertMessage("qzr-eventrawdata", "{}"));
    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(2u, reports.size());
        EXPECT_EQ("Bus message queue full: 48 message(s) dropped since the last report, 49 in all", reports[1]);
    }

    // Once the bridge answers again the waiting messages go out in order.
    bridge.release();
    // Once released, the bridge receives the held message and the waiting ones, and their n values
    // show they went out in the order given.
    ASSERT_TRUE(bridge.waitForRequests(static_cast<std::size_t>(queued), 20s));
    const auto requests = bridge.requests();
    for (int k = 0; k < queued; ++k)
        EXPECT_EQ(k, nlohmann::json::parse(requests[k].body)["Data"]["n"]);
}

TEST_F(RabbitMqTest, DestructorReturnsWithinTimeoutWhileBridgeHangs)
{
    LoopbackHttpServer bridge;
    bridge.hang();
    const auto start = std::chrono::steady_clock::now();
    {
        RabbitMq poster(settingsFor(bridge.url("/queueRabbitMQ"), 300ms));
        for (int k = 0; k < 20; ++k)
            poster.insertMessage("qzr-eventrawdata", "{}");
        // Waiting for the first request ensures one post is in flight when the poster is
        // destroyed.
        ASSERT_TRUE(bridge.waitForRequests(1));
    }
    // Posting every message in turn would take 20 time-outs (6 s).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(1u, bridge.connectionCount()) << "waiting messages are dropped on destruction";
}
