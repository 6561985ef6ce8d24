/*
 * Exercises FastCGIServer as a FastCGI responder over loopback sockets. Each test drives it from
 * the test thread with explicit process() rounds, while a FastCGIClient sends hand-built records
 * and collects the replies. The fixture installs request, data and complete handlers that append
 * to a shared call log, so tests can check the order in which the server invokes them; a test
 * swaps onRequest or onComplete before it connects. The tests cover record framing and padding,
 * name-value pair encoding, management records, aborts, and limits on connections, open requests,
 * held bytes and idle time. They also cover background workers, running out of descriptors, bind
 * errors and, when nginx is installed, a real web server in front.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/FastCGIClient.h"
#include "tests/support/NginxServer.h"
#include "web/FastCGIServer.h"

using testsupport::FastCGIClient;

namespace {

// Record type numbers of the FastCGI protocol that replies are checked against; other types (1
// begin, 2 abort, 4 params, 5 stdin, 9 get-values) are passed to the client as plain literals.
constexpr std::uint8_t STDOUT = 6;
constexpr std::uint8_t STDERR = 7;
constexpr std::uint8_t END_REQUEST = 3;

// Adapts a std::function to the server's handler interface so each callback can be a capturing
// lambda; operator() returns whatever the function returns, which the server uses as the handler's
// result.
class LambdaHandler : public FastCGIServer::HandlerBase {
public:
    explicit LambdaHandler(std::function<int(FastCGIRequest&)> fn) : fn(std::move(fn)) {}
    int operator()(FastCGIRequest& request) override { return fn(request); }

private:
    std::function<int(FastCGIRequest&)> fn;
};

// A responder on a free loopback port whose three callbacks record what they
// see; the test drives it one round at a time from its own thread.
class FastCGIServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Logs the call and copies the parameters before delegating to onRequest, so a test that
        // replaces onRequest still gets the log and lastParams.
        server.request_handler(std::make_unique<LambdaHandler>([this](FastCGIRequest& r) {
            calls.push_back("request");
            lastParams = r.params;
            return onRequest(r);
        }));
        // Clearing r.in after logging makes each entry hold only the bytes added since the
        // previous call, so the body test sees "data:CD" and "data:EF" as separate entries.
        server.data_handler(std::make_unique<LambdaHandler>([this](FastCGIRequest& r) {
            calls.push_back("data:" + r.in);
            r.in.clear();
            return 0;
        }));
        server.complete_handler(std::make_unique<LambdaHandler>([this](FastCGIRequest& r) {
            calls.push_back("complete");
            return onComplete(r);
        }));
        // Port 0 lets the system pick a free port; boundPort() reads back the one chosen, and
        // every client of the fixture connects to it.
        server.listen(0);
        port = static_cast<int>(server.boundPort());
        ASSERT_GT(port, 0);
    }

    // Packs one process() round into a callable for FastCGIClient::waitFor, so the single-threaded
    // test keeps the server working while it waits on the client side.
    std::function<void()> pump()
    {
        return [this] { server.process(5); };
    }

    // Serves a plain GET on a fresh connection and returns its STDOUT text.
    std::string simpleRequest(const std::string& script)
    {
        FastCGIClient client(port);
        client.send(FastCGIClient::getRequest(1, script));
        EXPECT_TRUE(client.waitFor([&] { return client.hasEnd(1); }, pump()));
        return client.stream(1, STDOUT);
    }

    std::vector<std::string> calls;
    std::map<std::string, std::string> lastParams;
    // Default answer: a header block, then the SCRIPT_NAME parameter as the body; several tests
    // compare against exactly this text.
    std::function<int(FastCGIRequest&)> onRequest = [](FastCGIRequest& r) {
        r.out += "Content-Type: text/plain\r\n\r\n" + r.params["SCRIPT_NAME"];
        return 0;
    };
    std::function<int(FastCGIRequest&)> onComplete = [](FastCGIRequest&) { return 0; };
    // Declared after what its handlers use: its workers are joined first.
    FastCGIServer server;
    int port = 0;
};

TEST_F(FastCGIServerTest, RequestRunsThroughParamsAndStdinAndEndsBothStreams)
{
    onComplete = [](FastCGIRequest& r) {
        r.out += "-done";
        return 7;
    };
    // 300 is over 127, so the length of the LONG value must take the four-byte form inside the
    // params stream.
    const std::string longValue(300, 'v');
    FastCGIClient client(port);
    client.send(FastCGIClient::beginRequest(1)
                + FastCGIClient::params(1, {{"SCRIPT_NAME", "/pi-cgi/x.cgi"}, {"LONG", longValue}, {"A", "1"}}));

    // The request handler's output goes out as soon as the parameters are complete.
    ASSERT_TRUE(client.waitFor([&] { return !client.stream(1, STDOUT).empty(); }, pump()));
    // The request handler has already run, but END_REQUEST waits for the end of stdin.
    EXPECT_FALSE(client.hasEnd(1));
    EXPECT_EQ((std::vector<std::string> {"request"}), calls);
    EXPECT_EQ(longValue, lastParams["LONG"]);
    EXPECT_EQ("1", lastParams["A"]);

    // An empty stdin record ends the body; only then does the complete handler run, append "-done"
    // and return 7.
    client.send(FastCGIClient::stdinStream(1, ""));
    ASSERT_TRUE(client.waitFor([&] { return client.hasEnd(1); }, pump()));
    EXPECT_EQ((std::vector<std::string> {"request", "complete"}), calls);
    EXPECT_EQ("Content-Type: text/plain\r\n\r\n/pi-cgi/x.cgi-done", client.stream(1, STDOUT));
    // endOf gives the application status and the protocol status: 7 is onComplete's return value,
    // and 0 means the request completed.
    EXPECT_EQ(std::make_pair(7u, std::uint8_t {0}), client.endOf(1));

    // The tail: empty STDOUT, empty STDERR, END_REQUEST; every record padded to 8.
    const auto& records = client.records();
    ASSERT_GE(records.size(), 3u);
    const auto n = records.size();
    EXPECT_EQ(STDOUT, records[n - 3].type);
    EXPECT_EQ("", records[n - 3].content);
    EXPECT_EQ(STDERR, records[n - 2].type);
    EXPECT_EQ("", records[n - 2].content);
    EXPECT_EQ(END_REQUEST, records[n - 1].type);
    EXPECT_EQ(0, records[n - 1].padding);
    // The padding rounds every record's content up to a multiple of 8; for example, 3 content
    // bytes need 5 padding bytes.
    for (const auto& r : records) {
        EXPECT_EQ(1, r.version);
        EXPECT_EQ(0u, (r.content.size() + r.padding) % 8);
    }
    // Without the keep-connection flag the responder closes after the end.
    EXPECT_TRUE(client.waitFor([&] { return client.closedByPeer(); }, pump()));
}

TEST_F(FastCGIServerTest, NonZeroRequestResultEndsTheRequestBeforeItsBody)
{
    onRequest = [](FastCGIRequest& r) {
        r.out += "partial";
        return 1;
    };
    FastCGIClient client(port);
    // Role 1 with flags 1 keeps the connection open after the end, so the late stdin record below
    // can still arrive.
    client.send(FastCGIClient::beginRequest(1, 1, 1) + FastCGIClient::params(1, {{"SCRIPT_NAME", "/x"}}));
    ASSERT_TRUE(client.waitFor([&] { return client.hasEnd(1); }, pump()));
    EXPECT_EQ("partial", client.stream(1, STDOUT));
    // The handler's non-zero return becomes the application status, and the output it wrote before
    // returning is still sent.
    EXPECT_EQ(1u, client.endOf(1).first);

    // Body bytes of the finished request reach no callback.
    client.send(FastCGIClient::stdinStream(1, "late"));
    // A predicate that never holds makes waitFor just run the server for 50 ms, giving it time to
    // read the late bytes.
    client.waitFor([] { return false; }, pump(), std::chrono::milliseconds(50));
    EXPECT_EQ((std::vector<std::string> {"request"}), calls);
}

TEST_F(FastCGIServerTest, BodyBeforeAndAfterTheParametersReachesTheDataHandler)
{
    FastCGIClient client(port);
    // Type 5 is stdin: "AB" arrives before the parameters are complete, and the log shows it
    // delivered right after the request handler, then "CD" and "EF" in order; the empty record
    // ends the body.
    client.send(FastCGIClient::beginRequest(1) + FastCGIClient::record(5, 1, "AB")
                + FastCGIClient::params(1, {{"SCRIPT_NAME", "/x"}}) + FastCGIClient::record(5, 1, "CD")
                + FastCGIClient::record(5, 1, "EF") + FastCGIClient::record(5, 1, ""));
    ASSERT_TRUE(client.waitFor([&] { return client.hasEnd(1); }, pump()));
    EXPECT_EQ((std::vector<std::string> {"request", "data:AB", "data:CD", "data:EF", "complete"}), calls);
}

TEST_F(FastCGIServerTest, RecordsSplitAcrossReadsAndJoinedInOneRead)
{
    FastCGIClient client(port);
    // The final argument 1 sets the keep-connection flag, so all three requests share this one
    // connection.
    const std::string first = FastCGIClient::getRequest(1, "/first", "", 1);
    // One byte at a time, with a server round after each.
    for (char byte : first) {
        client.send(std::string(1, byte));
        // process(0) after every byte makes the server meet each header and body cut at every
        // possible point.
        server.process(0);
    }
    ASSERT_TRUE(client.waitFor([&] { return client.hasEnd(1); }, pump()));
    // Two whole requests in one write.
    client.send(FastCGIClient::getRequest(2, "/second", "", 1) + FastCGIClient::getRequest(3, "/third", "", 1));
    ASSERT_TRUE(client.waitFor([&] { return client.hasEnd(2) && client.hasEnd(3); }, pump()));
    EXPECT_EQ("Content-Type: text/plain\r\n\r\n/first", client.stream(1, STDOUT));
    EXPECT_EQ("Content-Type: text/plain\r\n\r\n/second", client.stream(2, STDOUT));
    EXPECT_EQ("Content-Type: text/plain\r\n\r\n/third", client.stream(3, STDOUT));
    // Every request carried the keep-connection flag: still open.
    EXPECT_TRUE(client.poll());
    // One connection: only this client is connected.
    EXPECT_EQ(1u, server.connectionCount());
}

TEST_F(FastCGIServerTest, LargeOutputIsCutIntoPaddedRecords)
{
    onRequest = [](FastCGIRequest& r) {
        r.out.assign(70000, 'x');
        return 0;
    };
    FastCGIClient client(port);
    client.send(FastCGIClient::getRequest(1, "/big"));
    ASSERT_TRUE(client.waitFor([&] { return client.hasEnd(1); }, pump()));
    std::vector<std::pair<std::size_t, int>> stdoutRecords;
    for (const auto& r : client.records())
        if (r.type == STDOUT)
            stdoutRecords.emplace_back(r.content.size(), r.padding);
    // 70000 bytes is more than a record's 16-bit content length allows, so it goes out as 65535 +
    // 4465. 65535 % 8 = 7 needs 1 padding byte, and 4465 % 8 = 1 needs 7; the empty STDOUT record
    // that ends the stream follows them.
    EXPECT_EQ((std::vector<std::pair<std::size_t, int>> {{65535, 1}, {4465, 7}, {0, 0}}), stdoutRecords);
}

TEST_F(FastCGIServerTest, ManagementRecordsAndOtherRoles)
{
    FastCGIClient client(port);
    // Role 2 (authorizer) is refused with "unknown role" and creates no request.
    client.send(FastCGIClient::beginRequest(4, 2, 1) + FastCGIClient::params(4, {{"SCRIPT_NAME", "/x"}}));
    // GET_VALUES asks for one known and one unknown name.
    client.send(FastCGIClient::record(9, 0,
                                      FastCGIClient::encodePairs({{"FCGI_MAX_CONNS", ""}, {"NO_SUCH_NAME", ""}})));
    // A record type the web server should not send.
    client.send(FastCGIClient::record(7, 0, "zz"));
    // Types 10 and 11 are GET_VALUES_RESULT and UNKNOWN_TYPE; the wait ends when both have come
    // back and request 4 has its END_REQUEST.
    ASSERT_TRUE(client.waitFor(
        [&] {
            int seen = 0;
            for (const auto& r : client.records())
                seen += (r.type == 10 || r.type == 11);
            return seen == 2 && client.hasEnd(4);
        },
        pump()));

    // Protocol status 3 means unknown role. The empty call log shows that neither the begin record
    // nor the parameters reached a handler.
    EXPECT_EQ(std::make_pair(0u, std::uint8_t {3}), client.endOf(4));
    EXPECT_TRUE(calls.empty());
    for (const auto& r : client.records()) {
        if (r.type == 10) {
            EXPECT_EQ(0, r.id);
            EXPECT_EQ(0, r.padding);
            // Only the known name is answered, with the server's connection limit as its value;
            // the unknown name is left out.
            EXPECT_EQ((FastCGIClient::Pairs {{"FCGI_MAX_CONNS", std::to_string(server.maxConnections())}}),
                      FastCGIClient::decodePairs(r.content));
        }
        if (r.type == 11) {
            EXPECT_EQ(0, r.id);
            // The UNKNOWN_TYPE body is the rejected type byte, 7, followed by seven zero bytes.
            EXPECT_EQ(std::string("\x07\0\0\0\0\0\0\0", 8), r.content);
        }
    }
}

TEST_F(FastCGIServerTest, AbortEndsALiveRequest)
{
    FastCGIClient client(port);
    // Type 2 is ABORT_REQUEST. Id 5 has begun, so it is ended with application status 1; id 6
    // never began, so its abort gets no END_REQUEST.
    client.send(FastCGIClient::beginRequest(5, 1, 1) + FastCGIClient::record(2, 5, "")
                + FastCGIClient::record(2, 6, ""));
    ASSERT_TRUE(client.waitFor([&] { return client.hasEnd(5); }, pump()));
    EXPECT_EQ(std::make_pair(1u, std::uint8_t {0}), client.endOf(5));
    EXPECT_FALSE(client.hasEnd(6));
    // The aborted request is gone: its parameters reach no callback.
    client.send(FastCGIClient::params(5, {{"SCRIPT_NAME", "/x"}}));
    client.waitFor([] { return false; }, pump(), std::chrono::milliseconds(50));
    EXPECT_TRUE(calls.empty());
}

TEST(FastCGIPairs, DecodingStopsAtTheFirstIncompletePair)
{
    std::string encoded;
    // "NAME"/"value" takes 1 + 1 + 4 + 5 = 11 bytes, so index 11 holds the first byte of the
    // 200-byte name's length, which must use four bytes.
    FastCGIServer::write_pair(encoded, "NAME", "value");
    FastCGIServer::write_pair(encoded, std::string(200, 'n'), std::string(70000, 'w'));
    FastCGIServer::write_pair(encoded, "NAME", "second");
    // Four-byte lengths have their top bit set.
    EXPECT_EQ(static_cast<char>(0x80), encoded[11]);

    const auto all = FastCGIServer::parse_pairs(encoded.data(), encoded.size());
    // Two entries, not three: for the repeated "NAME" the first value stays and "second" is
    // dropped.
    EXPECT_EQ(2u, all.size());
    EXPECT_EQ("value", all.at("NAME"));
    EXPECT_EQ(std::string(70000, 'w'), all.at(std::string(200, 'n')));

    struct Case {
        std::string bytes;
        std::size_t pairs;
    };
    // Literals are split after hex escapes where a letter follows, since an escape like \x01 would
    // otherwise take the hex digits a or b into itself.
    const std::vector<Case> cases = {
        {"", 0},
        {std::string("\x01", 1), 0},                     // name length only
        {std::string("\x01\x01" "a", 3), 0},             // value missing
        {std::string("\x01\x01" "ab\x05\x00" "x", 7), 1}, // second value cut short
        {std::string("\x80\x00\x00", 3), 0},             // four-byte length cut short
        {std::string("\xff\xff\xff\xff\x00", 5), 0},     // length beyond the data
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.pairs, FastCGIServer::parse_pairs(c.bytes.data(), c.bytes.size()).size()) << c.bytes.size();
}

// Each hostile peer is dropped on its own; a well-behaved request on a new
// connection is answered afterwards, and no exception leaves process().
TEST_F(FastCGIServerTest, HostilePeersAreDroppedAndTheServerGoesOn)
{
    // The "/throw" case checks that an exception from a handler does not leave process().
    onRequest = [](FastCGIRequest& r) {
        if (r.params["SCRIPT_NAME"] == "/throw")
            throw std::runtime_error("handler fault");
        r.out += "ok";
        return 0;
    };
    struct Case {
        const char* name;
        std::function<std::string()> bytes;
        bool closeEarly;
    };
    // The closeEarly cases drop the client at once; the others wait until the server closes the
    // connection or ends request 1.
    const std::vector<Case> cases = {
        {"record cut short, then close", [] { return FastCGIClient::getRequest(1, "/x").substr(0, 13); }, true},
        {"header cut short, then close", [] { return std::string("\x01\x01\x00", 3); }, true},
        {"wrong version", [] { return FastCGIClient::record(1, 1, std::string(8, '\0'), -1, 2); }, false},
        {"parameter block too large",
         [] {
             // Twenty full PARAMS records, 20 × 65535 = 1,310,700 bytes, that never end the
             // parameter stream.
             std::string bytes = FastCGIClient::beginRequest(1);
             const std::string chunk(65535, 'p');
             for (int i = 0; i < 20; ++i)
                 bytes += FastCGIClient::record(4, 1, chunk);
             return bytes;
         },
         false},
        {"body too large",
         [] {
             // The same volume as stdin records, sent right after the begin record.
             std::string bytes = FastCGIClient::beginRequest(1);
             const std::string chunk(65535, 'b');
             for (int i = 0; i < 20; ++i)
                 bytes += FastCGIClient::record(5, 1, chunk);
             return bytes;
         },
         false},
        {"malformed pairs", [] { return FastCGIClient::beginRequest(1) + FastCGIClient::record(4, 1, "\x7f\x7f" "ab")
                                        + FastCGIClient::record(4, 1, "") + FastCGIClient::stdinStream(1, ""); },
         false},
        {"handler throws", [] { return FastCGIClient::getRequest(1, "/throw", "", 1); }, false},
        {"request, then close before the answer", [] { return FastCGIClient::getRequest(1, "/x"); }, true},
    };
    // After each case the server gets five rounds to notice the gone peer, and must then still
    // answer a plain request on a new connection.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner block destroys the hostile client before those rounds, so the server sees
            // its connection close.
            FastCGIClient hostile(port);
            try {
                hostile.send(c.bytes());
            } catch (const std::exception&) {
                // The responder may drop the connection while the client still writes.
            }
            if (!c.closeEarly) {
                EXPECT_TRUE(hostile.waitFor([&] { return hostile.closedByPeer() || hostile.hasEnd(1); }, pump()));
            }
        }
        for (int i = 0; i < 5; ++i)
            EXPECT_NO_THROW(server.process(5));
        EXPECT_EQ("ok", simpleRequest("/x"));
    }
    // Nothing is left open once the peers are gone.
    for (int i = 0; i < 5; ++i)
        server.process(5);
    EXPECT_EQ(0u, server.connectionCount());
}

TEST_F(FastCGIServerTest, ServesDescriptorsAbove1024)
{
    // The soft limit is raised to 1300 where the hard limit allows. /dev/null is then opened until
    // a descriptor of at least 1100 is taken, so the next accepted connection gets a number beyond
    // what a select() fd_set of 1024 can hold. The listening socket, made in SetUp, keeps a low
    // number.
    rlimit limit {};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    if (limit.rlim_max < 1300)
        GTEST_SKIP() << "descriptor limit too low";
    const rlimit previous = limit;
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 1300);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
    std::vector<int> filler;
    while (filler.empty() || filler.back() < 1100)
        filler.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));

    EXPECT_EQ("Content-Type: text/plain\r\n\r\n/high", simpleRequest("/high"));

    // Frees the filler descriptors and restores the previous limit so later tests run as before.
    for (int fd : filler)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &previous);
}

// At the limit the connection idle longest makes room for a new peer; a
// connection whose request is being answered is never the one closed, and
// with none idle the new peer is refused.
TEST_F(FastCGIServerTest, AtTheConnectionLimitTheOldestIdleMakesRoomForANewPeer)
{
    // started tells the test that the slow handler is running; release lets it finish. The
    // Releaser destructor sets release even when an assertion returns early, so the worker is not
    // left waiting when the server joins it.
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    struct Releaser {
        std::promise<void>& promise;
        bool fired = false;
        void fire()
        {
            if (!fired)
                promise.set_value();
            fired = true;
        }
        ~Releaser() { fire(); }
    } releaser {release};
    onRequest = [released, &started](FastCGIRequest& r) {
        if (r.params["SCRIPT_NAME"] == "/slow") {
            started.set_value();
            released.wait();
        }
        r.out += "Content-Type: text/plain\r\n\r\n" + r.params["SCRIPT_NAME"];
        return 0;
    };
    // Only /slow goes to a background worker, so process() stays free to accept and answer while
    // that handler waits.
    server.background_requests([](const FastCGIRequest& r) { return r.params.at("SCRIPT_NAME") == "/slow"; });
    // With room for a single connection, busy fills it.
    server.setMaxConnections(1);

    FastCGIClient busy(port);
    busy.send(FastCGIClient::getRequest(1, "/slow", "", FastCGIServer::flagKeepConnection));
    auto running = started.get_future();
    ASSERT_TRUE(busy.waitFor([&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                             pump()));
    // Nothing idle: a new peer is refused and the busy one goes on.
    FastCGIClient refused(port);
    EXPECT_TRUE(refused.waitFor([&] { return refused.closedByPeer(); }, pump()));

    // Raised to 3: busy, oldest and second fill it. Neither of the new two sends anything, so
    // oldest is the one idle longest.
    server.setMaxConnections(3);
    FastCGIClient oldest(port);
    ASSERT_TRUE(oldest.waitFor([&] { return server.connectionCount() == 2; }, pump()));
    FastCGIClient second(port);
    ASSERT_TRUE(second.waitFor([&] { return server.connectionCount() == 3; }, pump()));

    // The fourth peer: oldest is closed to make room, so the count stays at 3.
    FastCGIClient newcomer(port);
    newcomer.send(FastCGIClient::getRequest(1, "/new", "", FastCGIServer::flagKeepConnection));
    EXPECT_TRUE(newcomer.waitFor([&] { return newcomer.hasEnd(1); }, pump()));
    EXPECT_EQ("Content-Type: text/plain\r\n\r\n/new", newcomer.stream(1, STDOUT));
    EXPECT_TRUE(oldest.waitFor([&] { return oldest.closedByPeer(); }, pump()));
    EXPECT_EQ(3u, server.connectionCount());

    second.send(FastCGIClient::getRequest(1, "/second", "", FastCGIServer::flagKeepConnection));
    EXPECT_TRUE(second.waitFor([&] { return second.hasEnd(1); }, pump()));
    // The newcomer's answer went out before the second's: it is the one idle longest now.
    FastCGIClient later(port);
    // Connecting later is what triggers this eviction; second, answered more recently, stays open.
    EXPECT_TRUE(newcomer.waitFor([&] { return newcomer.closedByPeer(); }, pump()));
    EXPECT_FALSE(second.closedByPeer());

    // Busy was never chosen for eviction while its answer was in progress; only now does its
    // request finish.
    releaser.fire();
    EXPECT_TRUE(busy.waitFor([&] { return busy.hasEnd(1); }, pump()));
    EXPECT_EQ("Content-Type: text/plain\r\n\r\n/slow", busy.stream(1, STDOUT));
}

TEST_F(FastCGIServerTest, IdleConnectionsAreClosedAfterTheIdleTimeout)
{
    // The idle timeout is 150 ms, while /slow sleeps 400 ms on a worker, longer than the timeout.
    server.setIdleTimeout(std::chrono::milliseconds(150));
    onRequest = [](FastCGIRequest& r) {
        if (r.params["SCRIPT_NAME"] == "/slow")
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        r.out += "Content-Type: text/plain\r\n\r\n" + r.params["SCRIPT_NAME"];
        return 0;
    };
    server.background_requests([](const FastCGIRequest& r) { return r.params.at("SCRIPT_NAME") == "/slow"; });

    // silent never sends anything; kept finishes a request and keeps its connection. The timeout
    // must close both.
    FastCGIClient silent(port);
    FastCGIClient kept(port);
    kept.send(FastCGIClient::getRequest(1, "/a", "", FastCGIServer::flagKeepConnection));
    ASSERT_TRUE(kept.waitFor([&] { return kept.hasEnd(1); }, pump()));
    FastCGIClient slow(port);
    slow.send(FastCGIClient::getRequest(1, "/slow", "", FastCGIServer::flagKeepConnection));

    // An own loop instead of waitFor, since two clients must be polled; the 3-second deadline
    // keeps a failure from hanging the test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!(silent.closedByPeer() && kept.closedByPeer()) && std::chrono::steady_clock::now() < until) {
        server.process(1000);
        silent.poll();
        kept.poll();
    }
    EXPECT_TRUE(silent.closedByPeer());
    EXPECT_TRUE(kept.closedByPeer());
    // A request taking longer than the idle timeout is answered in full.
    EXPECT_TRUE(slow.waitFor([&] { return slow.hasEnd(1); }, pump()));
    EXPECT_EQ("Content-Type: text/plain\r\n\r\n/slow", slow.stream(1, STDOUT));
    EXPECT_TRUE(slow.waitFor([&] { return slow.closedByPeer(); }, pump())) << "and then idles out too";
}

TEST_F(FastCGIServerTest, OpenRequestsOfOneConnectionAreBounded)
{
    struct Case {
        std::size_t begun;
        bool dropped;
    };
    // At exactly maxRequestsPerConnection begun and unfinished requests the connection stays; one
    // more makes the server drop it. The wait is short where nothing should happen and long where
    // a close is expected.
    for (const Case c : {Case {FastCGIServer::maxRequestsPerConnection, false},
                         Case {FastCGIServer::maxRequestsPerConnection + 1, true}}) {
        SCOPED_TRACE(c.begun);
        FastCGIClient client(port);
        std::string bytes;
        for (std::size_t id = 1; id <= c.begun; ++id)
            bytes += FastCGIClient::beginRequest(static_cast<std::uint16_t>(id));
        client.send(bytes);
        client.waitFor([&] { return client.closedByPeer(); }, pump(), std::chrono::milliseconds(c.dropped ? 3000 : 200));
        EXPECT_EQ(c.dropped, client.closedByPeer());
    }
    // Finished requests do not count: many pipelined short requests are all answered.
    FastCGIClient client(port);
    std::string bytes;
    // Forty complete requests in one write stay within the limit, because finished requests leave
    // the count.
    for (std::uint16_t id = 1; id <= 40; ++id)
        bytes += FastCGIClient::getRequest(id, "/short", "", 1);
    client.send(bytes);
    EXPECT_TRUE(client.waitFor([&] { return client.hasEnd(40); }, pump()));
    EXPECT_FALSE(client.closedByPeer());
}

TEST_F(FastCGIServerTest, BytesHeldForAllConnectionsAreBounded)
{
    // 3 << 20 is 3 MiB held across all connections.
    server.setMaxHeldBytes(3 << 20);
    // Parameter blocks of almost 1 MB that are never finished, on six connections.
    std::vector<std::unique_ptr<FastCGIClient>> clients;
    const std::string chunk(65535, 'p');
    // One unfinished parameter stream carries 15 × 65535 = 983,025 content bytes. Six of them hold
    // about 5.9 MB, while three fit under the 3,145,728-byte cap and four do not, so at least
    // three connections must be dropped.
    std::string block = FastCGIClient::beginRequest(1);
    for (int i = 0; i < 15; ++i)
        block += FastCGIClient::record(4, 1, chunk);
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::make_unique<FastCGIClient>(port));
        // send may throw once the server has dropped this connection mid-write.
        try {
            clients.back()->send(block);
        } catch (const std::exception&) {
        }
        for (int round = 0; round < 400; ++round)
            server.process(1);
        // The test allows the held bytes to exceed the cap by at most 64 read chunks.
        EXPECT_LE(server.heldBytes(), (3u << 20) + FastCGIServer::readChunkBytes * 64);
    }
    std::size_t dropped = 0;
    for (auto& client : clients) {
        client->poll();
        dropped += client->closedByPeer() ? 1 : 0;
    }
    EXPECT_GE(dropped, 3u);
    // The first connection, which arrived when nothing was held, must not be the one dropped.
    EXPECT_FALSE(clients.front()->closedByPeer());
    clients.clear();
    for (int i = 0; i < 5; ++i)
        server.process(5);
    // Once the clients are gone and the server has run a few rounds, no bytes stay held.
    EXPECT_EQ(0u, server.heldBytes());
}

TEST_F(FastCGIServerTest, BackgroundRequestsDoNotHoldUpTheOthers)
{
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Lets the worker go even when an assertion ends the test early.
    struct Releaser {
        std::promise<void>& promise;
        bool fired = false;
        void fire()
        {
            if (!fired)
                promise.set_value();
            fired = true;
        }
        ~Releaser() { fire(); }
    } releaser {release};
    onRequest = [released, &started](FastCGIRequest& r) {
        if (r.params["SCRIPT_NAME"] == "/slow") {
            started.set_value();
            released.wait();
        }
        r.out += "Content-Type: text/plain\r\n\r\n" + r.params["SCRIPT_NAME"] + ":" + r.in;
        return 0;
    };
    // Only /slow runs on a worker, so the quick request below is answered on the test thread.
    server.background_requests([](const FastCGIRequest& r) { return r.params.at("SCRIPT_NAME") == "/slow"; });

    FastCGIClient slow(port);
    slow.send(FastCGIClient::beginRequest(1) + FastCGIClient::params(1, {{"SCRIPT_NAME", "/slow"}})
              + FastCGIClient::stdinStream(1, "body"));
    // The slow request has reached its handler on the worker thread (and waits there).
    auto running = started.get_future();
    ASSERT_TRUE(slow.waitFor([&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                             pump()));
    FastCGIClient quick(port);
    quick.send(FastCGIClient::getRequest(1, "/quick"));
    // quick is answered while slow's handler is still blocked on the worker.
    EXPECT_TRUE(quick.waitFor([&] { return quick.hasEnd(1); }, pump()));
    EXPECT_FALSE(slow.hasEnd(1));

    releaser.fire();
    ASSERT_TRUE(slow.waitFor([&] { return slow.hasEnd(1); }, pump()));
    // The same handlers, in their usual order, ran for it on the worker thread.
    EXPECT_EQ("Content-Type: text/plain\r\n\r\n/slow:body", slow.stream(1, STDOUT));
    // slow's request entry comes first, quick's request and complete run in between, and slow's
    // data and complete entries follow after release.
    EXPECT_EQ((std::vector<std::string> {"request", "request", "complete", "data:body", "complete"}), calls);
    EXPECT_EQ(0u, slow.endOf(1).first);
}

// Slow requests of different connections are answered side by side: each
// handler here waits until both have started.
TEST_F(FastCGIServerTest, BackgroundRequestsOfTwoConnectionsRunAtTheSameTime)
{
    // With fewer than two workers, the two handlers could never be running at the same moment.
    static_assert(FastCGIServer::backgroundWorkers >= 2);
    // Shared with the workers, which may outlive this body when it ends early.
    struct Meeting {
        std::mutex lock;
        std::condition_variable changed;
        int running = 0;
        bool released = false;
        void release()
        {
            std::lock_guard<std::mutex> guard(lock);
            released = true;
            changed.notify_all();
        }
        int count()
        {
            std::lock_guard<std::mutex> guard(lock);
            return running;
        }
    };
    const auto meeting = std::make_shared<Meeting>();
    // Lets the workers go even when an assertion ends the test early.
    struct Releaser {
        std::shared_ptr<Meeting> meeting;
        ~Releaser() { meeting->release(); }
    } releaser {meeting};
    // Each handler counts itself in and waits up to 10 seconds for the other. "together" is
    // written only if both were running at once, so handlers run one after the other would answer
    // "alone".
    server.request_handler(std::make_unique<LambdaHandler>([meeting](FastCGIRequest& r) {
        std::unique_lock<std::mutex> guard(meeting->lock);
        ++meeting->running;
        meeting->changed.notify_all();
        meeting->changed.wait_for(guard, std::chrono::seconds(10),
                                  [&] { return meeting->running == 2 || meeting->released; });
        r.out += "Content-Type: text/plain\r\n\r\n" + std::string(meeting->running == 2 ? "together" : "alone");
        return 0;
    }));
    // The fixture's logging data and complete handlers are replaced by ones that do nothing.
    server.data_handler(std::make_unique<LambdaHandler>([](FastCGIRequest&) { return 0; }));
    server.complete_handler(std::make_unique<LambdaHandler>([](FastCGIRequest&) { return 0; }));
    server.background_requests([](const FastCGIRequest&) { return true; });

    FastCGIClient first(port);
    FastCGIClient second(port);
    first.send(FastCGIClient::getRequest(1, "/a"));
    second.send(FastCGIClient::getRequest(1, "/b"));
    // Waiting until both have counted in, before the release, proves that they overlapped.
    ASSERT_TRUE(first.waitFor([&] { return meeting->count() == 2; }, pump()));
    meeting->release();
    ASSERT_TRUE(first.waitFor([&] { return first.hasEnd(1); }, pump()));
    ASSERT_TRUE(second.waitFor([&] { return second.hasEnd(1); }, pump()));
    EXPECT_EQ("Content-Type: text/plain\r\n\r\ntogether", first.stream(1, STDOUT));
    EXPECT_EQ("Content-Type: text/plain\r\n\r\ntogether", second.stream(1, STDOUT));
}

TEST_F(FastCGIServerTest, PipelinedLargeAnswersWaitForTheirPeer)
{
    // As many pipelined requests as a connection may have, whose answers are
    // 3 MB each, and a peer that reads nothing for a while: the answers are
    // made one after the other as the peer takes them, not all at once.
    onRequest = [](FastCGIRequest& r) {
        // 3 << 20 = 3 MiB per answer.
        r.out += std::string(3 << 20, 'x');
        return 0;
    };
    server.background_requests([](const FastCGIRequest&) { return true; });
    FastCGIClient greedy(port);
    std::string bytes;
    constexpr auto count = static_cast<std::uint16_t>(FastCGIServer::maxRequestsPerConnection);
    for (std::uint16_t id = 1; id <= count; ++id)
        bytes += FastCGIClient::getRequest(id, "/year", "", 1);
    greedy.send(bytes);
    std::size_t most = 0;
    for (int round = 0; round < 200; ++round) {
        server.process(2);
        most = std::max(most, server.heldBytes());
    }
    // Held bytes must stay under 14 MiB, fewer than five answers' worth, although count answers
    // were requested.
    EXPECT_LT(most, std::size_t {14} << 20);
    // Reading, it gets every answer.
    EXPECT_TRUE(greedy.waitFor([&] { return greedy.hasEnd(count); }, pump(), std::chrono::seconds(120)));
    for (std::uint16_t id = 1; id <= count; ++id)
        EXPECT_EQ(std::size_t {3} << 20, greedy.stream(id, STDOUT).size()) << id;
}

// Runs in a child process whose descriptor limit is 64: a client is served,
// then the process runs out of descriptors while one more peer waits. The
// responder must serve the open connection on and accept the waiting peer
// once descriptors are free again. Returns 0, or the number of the step that failed.
int runOutOfDescriptors()
{
    // Soft and hard limit are both 64, in the child process only.
    const rlimit low {64, 64};
    if (setrlimit(RLIMIT_NOFILE, &low) != 0)
        return 1;
    FastCGIServer server;
    server.request_handler(std::make_unique<LambdaHandler>([](FastCGIRequest& r) {
        r.out += "Content-Type: text/plain\r\n\r\nok";
        return 0;
    }));
    server.listen(0);
    const int port = static_cast<int>(server.boundPort());
    // Step 2: the server must report 16 as its connection limit under this descriptor limit.
    if (server.maxConnections() != 16)
        return 2;
    const auto pump = [&] { server.process(5); };
    try {
        FastCGIClient open(port);
        open.send(FastCGIClient::getRequest(1, "/a", "", 1));
        if (!open.waitFor([&] { return open.hasEnd(1); }, pump))
            return 3;
        // Every descriptor but one taken; the waiting peer takes that one.
        std::vector<int> filler;
        // Takes descriptors until open() fails; closing the last one leaves exactly one free.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            filler.push_back(fd);
        ::close(filler.back());
        filler.pop_back();
        // This client's socket takes the one free descriptor, leaving the server none with which
        // to accept it.
        FastCGIClient waiting(port);
        open.send(FastCGIClient::getRequest(2, "/b", "", 1));
        if (!open.waitFor([&] { return open.hasEnd(2); }, pump))
            return 4;
        // Twenty rounds in which accepting keeps failing; step 5 then checks that the open
        // connection was kept and the waiting peer not yet accepted.
        for (int i = 0; i < 20; ++i)
            server.process(5);
        if (server.connectionCount() != 1)
            return 5;
        // Four freed descriptors let the server accept the waiting peer and answer it.
        for (int i = 0; i < 4; ++i) {
            ::close(filler.back());
            filler.pop_back();
        }
        waiting.send(FastCGIClient::getRequest(1, "/c"));
        if (!waiting.waitFor([&] { return waiting.hasEnd(1); }, pump))
            return 6;
        if (waiting.stream(1, STDOUT) != "Content-Type: text/plain\r\n\r\nok")
            return 7;
        for (int fd : filler)
            ::close(fd);
    } catch (const std::exception& error) {
        // The child's stderr appears in the test output, so an exception's text is not lost.
        std::fprintf(stderr, "%s\n", error.what());
        return 8;
    }
    return 0;
}

TEST(FastCGIDescriptors, OutOfDescriptorsPausesAcceptingAndServesTheOpenConnections)
{
    // fork keeps the lowered limit and the exhausted descriptor table out of the test process;
    // _exit ends the child without running the parent's test teardown or atexit handlers.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(runOutOfDescriptors());
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    // The exit code is the number of the step that failed, or 0.
    EXPECT_EQ(0, WEXITSTATUS(status)) << "failed at step " << WEXITSTATUS(status);
}

TEST(FastCGIListen, BindFailureIsReported)
{
    FastCGIServer first;
    first.listen(0);
    FastCGIServer second;
    try {
        // The port is still bound by first, so listen must throw a runtime_error with exactly this
        // message.
        second.listen(first.boundPort());
        FAIL() << "second bind succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ("bind() failed", error.what());
    }
}

}

namespace {

// The web server of the device forwards "/pi-cgi/" to the responder; here a
// real nginx does, with and without kept upstream connections.
TEST(FastCGIBehindNginx, RequestsArriveWithTheirScriptNameAndQuery)
{
    if (!testsupport::NginxServer::available())
        GTEST_SKIP() << "nginx is not installed";
    FastCGIServer server;
    // Unary + converts the captureless lambda to a plain function pointer, which request_handler
    // accepts here.
    server.request_handler(+[](FastCGIRequest& r) {
        // Returns 1 with no output, so nginx gets no response at all for this script.
        if (r.params["SCRIPT_NAME"] == "/pi-cgi/none.cgi")
            return 1;
        r.out += "Content-Type: text/plain\r\n\r\n" + r.params["SCRIPT_NAME"] + "?" + r.params["QUERY_STRING"];
        return 0;
    });
    server.listen(0);
    // A serving thread runs rounds until stop is set, since the test thread blocks inside
    // nginx.get.
    std::atomic<bool> stop {false};
    std::thread serving([&] {
        while (!stop)
            server.process(20);
    });

    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept upstream connections" : "one connection per request");
        // keep chooses whether nginx keeps its upstream connections; each mode sends three
        // requests.
        testsupport::NginxServer nginx({static_cast<int>(server.boundPort()), {}, keep});
        for (int i = 0; i < 3; ++i) {
            // The query, with %41 still encoded, must reach QUERY_STRING unchanged.
            const auto response = nginx.get("/pi-cgi/echo.cgi?a=1&b=%41");
            EXPECT_EQ(200, response.status);
            EXPECT_EQ("text/plain", response.headers.at("content-type"));
            EXPECT_EQ("/pi-cgi/echo.cgi?a=1&b=%41", response.body);
        }
        // No output at all: nginx has no response to pass on.
        EXPECT_EQ(502, nginx.get("/pi-cgi/none.cgi").status);
        // After the 502, the next request is still served.
        EXPECT_EQ(200, nginx.get("/pi-cgi/echo.cgi").status);
    }
    stop = true;
    serving.join();
}

// Idle local connections up to the limit do not lock the web server out.
TEST(FastCGIBehindNginx, ConnectionsHeldIdleUpToTheLimitLeaveRoomForTheWebServer)
{
    if (!testsupport::NginxServer::available())
        GTEST_SKIP() << "nginx is not installed";
    FastCGIServer server;
    server.request_handler(+[](FastCGIRequest& r) {
        r.out += "Content-Type: text/plain\r\n\r\ncounted";
        return 0;
    });
    // Eight connections: the holders take all of them, and each one is confirmed as counted before
    // the next connects.
    server.setMaxConnections(8);
    server.listen(0);
    std::vector<std::unique_ptr<FastCGIClient>> holders;
    for (std::size_t i = 0; i < server.maxConnections(); ++i) {
        holders.push_back(std::make_unique<FastCGIClient>(static_cast<int>(server.boundPort())));
        ASSERT_TRUE(holders.back()->waitFor([&] { return server.connectionCount() == i + 1; },
                                            [&] { server.process(5); }));
    }
    // nginx's connection is the ninth peer; it is served only if an idle holder makes room for it.
    testsupport::NginxServer nginx(static_cast<int>(server.boundPort()));
    // Without a serving thread here, nginx.get takes the pump so the server runs while it waits.
    const auto response = nginx.get("/pi-cgi/count.cgi", [&] { server.process(5); });
    EXPECT_EQ(200, response.status) << nginx.errorLog();
    EXPECT_EQ("counted", response.body);
}

}
