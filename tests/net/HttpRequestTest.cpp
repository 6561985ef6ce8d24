/*
 * Tests http::Request against a loopback server. It covers how a URL is split into scheme, domain,
 * port and path, and the exact request text that is written. It also covers bodies framed by
 * Content-Length, by chunks or by connection close. Finally it checks which exceptions are raised
 * by bad answers, unsupported settings and socket failures. One Request object serves several
 * sends in a row, and the server is told how to answer before each send.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "net/HttpRequest.h"
#include "net/HttpRequestError.h"
#include "net/HttpResponseError.h"
#include "tests/support/LoopbackHttpServer.h"

using namespace std::chrono_literals;
using testsupport::LoopbackHttpServer;

// Without a scheme the request assumes http, and without a port it assumes 80. A fragment after
// '#' is dropped while the query stays in the path. A '#' before any '/' ends the host and leaves
// the path "/".
TEST(HttpRequestTest, SplitsUrl)
{
    struct Case {
        std::string url, scheme, domain, port, path;
    };
    const std::vector<Case> cases = {
        {"server:8080/queue", "http", "server", "8080", "/queue"},
        {"server", "http", "server", "80", "/"},
        {"http://127.0.0.1:8088/queueRabbitMQ", "http", "127.0.0.1", "8088", "/queueRabbitMQ"},
        {"http://host/a#b", "http", "host", "80", "/a"},
        {"http://host/a?x=1&y=2#frag", "http", "host", "80", "/a?x=1&y=2"},
        {"https://secure:443", "https", "secure", "443", "/"},
        {"host#frag/not-a-path", "http", "host", "80", "/"},
    };
    // The cases share one loop, so each failure names its URL.
    for (const auto& c : cases) {
        const http::Request request(c.url);
        EXPECT_EQ(c.scheme, request.getScheme()) << c.url;
        EXPECT_EQ(c.domain, request.getDomain()) << c.url;
        EXPECT_EQ(c.port, request.getPort()) << c.url;
        EXPECT_EQ(c.path, request.getPath()) << c.url;
    }
}

TEST(HttpRequestTest, SendsRequestTextExactly)
{
    LoopbackHttpServer server;
    const http::Request request(server.url("/queueRabbitMQ?x=1"));
    // Extra headers go out in the given order, then Host without the port, then a Content-Length
    // counted from the body ({"a":1} is 7 bytes).
    const auto response = request.send("POST", "{\"a\":1}", {"Content-Type: application/json", "X-Extra: 2"});
    EXPECT_EQ(200, response.status);
    EXPECT_EQ("ok", response.body);
    ASSERT_EQ(1u, server.requestCount());
    EXPECT_EQ("POST /queueRabbitMQ?x=1 HTTP/1.1\r\n"
              "Content-Type: application/json\r\n"
              "X-Extra: 2\r\n"
              "Host: 127.0.0.1\r\n"
              "Content-Length: 7\r\n"
              "\r\n"
              "{\"a\":1}",
              server.requests()[0].raw);

    // A send without a body still writes Content-Length: 0, and adds only the Host header besides.
    request.send("GET");
    ASSERT_EQ(2u, server.requestCount());
    EXPECT_EQ("GET /queueRabbitMQ?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n",
              server.requests()[1].raw)
        << "one object serves request after request";
}

TEST(HttpRequestTest, ReadsEveryBodyForm)
{
    struct Case {
        std::string name;
        // answer sets the server's reply before the send. headers holds the header lines as
        // received, without the status line.
        std::function<void(LoopbackHttpServer&)> answer;
        int status;
        std::string body;
        std::vector<std::string> headers;
    };
    // The reader keeps bytes past Content-Length when they came in the same read. It returns a
    // short body without error when the connection closes early. It lists only complete header
    // lines, so the half line cut off by a close is dropped.
    const std::vector<Case> cases = {
        {"content length, connection kept open", [](auto& s) { s.answerNormally("hello world"); }, 200,
         "hello world", {"Content-Length: 11", "Content-Type: text/plain"}},
        {"not found is returned like any answer", [](auto& s) { s.answerNormally("missing", 404); }, 404, "missing",
         {"Content-Length: 7", "Content-Type: text/plain"}},
        {"chunks of 4 and 6", [](auto& s) { s.answerChunked({"abcd", "efghij"}); }, 200, "abcdefghij",
         {"Transfer-Encoding: chunked"}},
        {"close delimited", [](auto& s) { s.answerCloseDelimited(std::string(10000, 'x')); }, 200,
         std::string(10000, 'x'), {"Content-Type: text/plain"}},
        {"content length in two reads",
         [](auto& s) { s.answerRaw({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", "cde"}); }, 200, "abcde",
         {"Content-Length: 5"}},
        {"bytes beyond the length in the same read are kept",
         [](auto& s) { s.answerRaw({"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcXY"}); }, 200, "abcXY",
         {"Content-Length: 3"}},
        {"length with blanks around the digits",
         [](auto& s) { s.answerRaw({"HTTP/1.1 200 OK\r\nContent-Length:   12  \r\n\r\n", "0123456789AB"}); }, 200,
         "0123456789AB", {"Content-Length:   12  "}},
        {"chunk end in a later read, chunk extension, status line split",
         [](auto& s) {
             // The status line, the chunk-size line with its ";ext=1" extension and the CRLF after
             // a chunk are each split across reads, and blanks around "chunked" are tolerated.
             s.answerRaw({"HTTP/1.1 2", "01 Created\r\nTransfer-Encoding:  chunked \r\n\r\n4;ext=1\r\nabcd", "\r",
                          "\n6\r\nefg", "hij\r\n0\r\n\r\n"});
         },
         201, "abcdefghij", {"Transfer-Encoding:  chunked "}},
        {"status line only", [](auto& s) { s.answerRaw({"HTTP/1.1   204   No Content\r\n\r\n"}); }, 204, "", {}},
        {"connection closed before the declared length",
         [](auto& s) { s.answerRaw({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd"}); }, 200, "abcd",
         {"Content-Length: 10"}},
        {"connection closed inside the headers", [](auto& s) { s.answerRaw({"HTTP/1.1 200 OK\r\nX-A: 1\r\nX-B"}); },
         200, "", {"X-A: 1"}},
    };
    LoopbackHttpServer server;
    // Pieces of a raw answer come 30 ms apart, so the reader meets split lines. The connection
    // stays open after an answer, so framed bodies must end by their own framing, not by close.
    server.setPiecePause(30ms);
    server.setKeepOpenAfterAnswer(true);
    // The third argument is the receive time-out, so a stuck read fails its case after 2 s instead
    // of stalling the test.
    const http::Request request(server.url("/"), http::InternetProtocol::V4, 2000ms);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.answer(server);
        const auto response = request.send("GET");
        EXPECT_EQ(c.status, response.status);
        EXPECT_EQ(c.body, response.body);
        EXPECT_EQ(c.headers, response.headers);
    }
}

TEST(HttpRequestTest, ReportsErrors)
{
    LoopbackHttpServer server;
    const http::Request request(server.url("/"), http::InternetProtocol::V4, 300ms);
    const std::string where = "127.0.0.1:" + std::to_string(server.port());

    // Any transfer encoding other than chunked is refused with a ResponseError that names it.
    server.answerRaw({"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxx"});
    try {
        request.send("GET");
        ADD_FAILURE() << "gzip accepted";
    } catch (const http::ResponseError& error) {
        EXPECT_STREQ("Unsupported transfer encoding: gzip", error.what());
    }

    server.answerRaw({"HTTP/1.1 abc OK\r\n\r\n"});
    // A non-numeric status code or Content-Length surfaces as std::invalid_argument, not as a
    // ResponseError.
    EXPECT_THROW(request.send("GET"), std::invalid_argument);
    server.answerRaw({"HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\n"});
    EXPECT_THROW(request.send("GET"), std::invalid_argument);

    try {
        // An https URL is refused with RequestError.
        http::Request("https://127.0.0.1/").send("GET");
        ADD_FAILURE() << "https accepted";
    } catch (const http::RequestError& error) {
        EXPECT_STREQ("Only HTTP scheme is supported", error.what());
    }
    try {
        // A value outside the InternetProtocol enum is refused as well.
        http::Request(server.url("/"), static_cast<http::InternetProtocol>(7)).send("GET");
        ADD_FAILURE() << "unknown family accepted";
    } catch (const http::RequestError& error) {
        EXPECT_STREQ("Unsupported protocol", error.what());
    }

    // Posts a one-byte body and expects a std::system_error whose message starts with prefix; a
    // code of 0 skips the errno check.
    auto expectSystemError = [](const http::Request& r, const std::string& prefix, int code) {
        try {
            r.send("POST", "x");
            ADD_FAILURE() << "no error for " << prefix;
        } catch (const std::system_error& error) {
            EXPECT_EQ(0u, std::string(error.what()).rfind(prefix, 0)) << error.what();
            if (code != 0) {
                EXPECT_EQ(code, error.code().value()) << error.what();
            }
        }
    };
    // A non-numeric port makes the address lookup fail; only the message is checked here.
    expectSystemError(http::Request("http://127.0.0.1:no-such-port/"), "Failed to get address info of 127.0.0.1", 0);

    // The server accepts but never answers, so the read waits out the 300 ms time-out and reports
    // ETIMEDOUT. The 5 s bound shows that the time-out applied.
    server.hang();
    const auto start = std::chrono::steady_clock::now();
    expectSystemError(request, "Failed to read data from " + where, ETIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the receive time-out was not honoured";
    server.release();

    // While refused, connect fails with ECONNREFUSED. After listenAgain, the same Request object
    // works again, so a failure leaves it usable.
    server.refuse();
    expectSystemError(request, "Failed to connect to " + where, ECONNREFUSED);
    server.listenAgain();
    EXPECT_EQ("ok", request.send("GET").body);
}
