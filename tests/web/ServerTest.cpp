/*
 * Exercises a multipart MJPEG server over real loopback TCP connections. The fixture runs serve on
 * a background thread with port "0", waits until boundPort becomes nonzero, and in teardown calls
 * stop before joining so that serve can return, then closes every client socket it opened. Helpers
 * send a bare GET for a stream path, read exactly the response head, then parse each part line by
 * line and decode its JPEG. The tests cover per-path routing, the liveStreamActive flag, closing
 * of bad requests, the per-path viewer limit, removal of dead and stalled viewers, and the
 * statuses serve returns when setup or poll fails.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "web/Server.h"

namespace {

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port "0" lets the kernel pick a free port, which boundPort reports once the socket
        // listens; serve blocks until stop, hence the thread.
        loop = std::thread([this] { server.serve("127.0.0.1", "0", &liveStreamActive); });
        // Up to 500 checks at 10 ms, about five seconds, before the assertion fails the test.
        for (int i = 0; i < 500 && server.boundPort() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(0, server.boundPort());
    }
    void TearDown() override
    {
        // stop must come first: serve only returns after it, so joining first would block forever.
        server.stop();
        loop.join();
        for (int fd : sockets)
            close(fd);
    }

    int connectClient()
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(server.boundPort()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
        // A five-second receive timeout turns a missing part into a failed recv, so readExactly
        // and readLine return short instead of hanging the test.
        timeval timeout{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        sockets.push_back(fd);
        return fd;
    }

    int viewer(const std::string& path)
    {
        const int fd = connectClient();
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
        send(fd, request.data(), request.size(), 0);
        // Reading exactly the head's length leaves the stream at the CRLF that ends the header,
        // which readPart expects as its first line.
        const std::string head = readExactly(fd, std::string(headText).size());
        EXPECT_EQ(headText, head);
        return fd;
    }

    void waitForClients(std::size_t n)
    {
        // The server registers and drops clients on its own thread, so the count is polled for up
        // to about five seconds.
        for (int i = 0; i < 500 && server.clientCount() != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(n, server.clientCount());
    }

    static std::string readExactly(int fd, std::size_t n)
    {
        std::string out;
        char buffer[65536];
        while (out.size() < n) {
            // Each recv asks only for the bytes still wanted, so it never takes bytes of the next
            // part; zero (closed) or negative (timeout) ends the loop with a short result.
            const ssize_t got = recv(fd, buffer, std::min(sizeof(buffer), n - out.size()), 0);
            if (got <= 0)
                break;
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }

    static std::string readLine(int fd)
    {
        std::string line;
        char c;
        // One byte per recv so nothing past the CRLF is consumed; on close or timeout the partial
        // line is returned and the caller's comparison fails.
        while (recv(fd, &c, 1, 0) == 1) {
            line.push_back(c);
            if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
                break;
        }
        return line;
    }

    // Reads one multipart part and decodes its JPEG.
    static cv::Mat readPart(int fd)
    {
        // Each part starts with the CRLF that ends the response head or the previous JPEG body,
        // then the boundary line.
        EXPECT_EQ("\r\n", readLine(fd));
        EXPECT_EQ("--myboundary\r\n", readLine(fd));
        EXPECT_EQ("Content-Type: image/jpeg\r\n", readLine(fd));
        const std::string length = readLine(fd);
        EXPECT_EQ(0u, length.rfind("Content-Length: ", 0)) << length;
        EXPECT_EQ("\r\n", readLine(fd));
        // 16 is the length of "Content-Length: "; stoul stops at the trailing CRLF, so
        // "Content-Length: 5120\r\n" gives 5120.
        const std::size_t bytes = std::stoul(length.substr(16));
        const std::string jpeg = readExactly(fd, bytes);
        return cv::imdecode(std::vector<uchar>(jpeg.begin(), jpeg.end()), cv::IMREAD_COLOR);
    }

    static bool closedByServer(int fd)
    {
        char c;
        // Zero means an orderly close by the peer; received data or a timeout (-1) both count as
        // not closed.
        return recv(fd, &c, 1, 0) == 0;
    }

    static cv::Mat testImage(int value)
    {
        // 160 wide, 120 high, three channels, tinted by value so successive frames differ, with a
        // filled white circle giving a sharp edge.
        cv::Mat image(120, 160, CV_8UC3, cv::Scalar(value, 255 - value, 40));
        cv::circle(image, {80, 60}, 20, cv::Scalar(255, 255, 255), -1);
        return image;
    }

    static constexpr const char* headText =
        "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=myboundary\r\n";

    Server server;
    // Passed to serve by pointer; the tests expect 0 with no viewers or only a blob viewer before
    // any image, and 1 with a live or right viewer or once images are sent.
    std::atomic<int> liveStreamActive{0};
    std::thread loop;
    std::vector<int> sockets;
};

}

TEST_F(ServerTest, ViewersReceiveJpegPartsOfTheirOwnView)
{
    const int liveViewer = viewer("/mjpg/video.mjpg");
    const int rightViewer = viewer("/mjpg/videoRight.mjpg");
    waitForClients(2);
    // 1 with two viewers: a flag rather than a count, raised before any image is written.
    EXPECT_EQ(1, liveStreamActive);

    for (int frame = 0; frame < 3; ++frame) {
        cv::Mat liveImage = testImage(10 + frame);
        cv::Mat rightImage(60, 80, CV_8UC3, cv::Scalar(200, 0, 0));
        server.write_data_live(liveImage);
        server.write_data_live_right(rightImage);
        const cv::Mat gotLive = readPart(liveViewer);
        ASSERT_EQ(liveImage.size(), gotLive.size());
        // L1 distance divided by pixels and 3 channels is the mean absolute per-channel error;
        // under 3 of 255 means JPEG loss only, not another picture.
        EXPECT_LT(cv::norm(liveImage, gotLive, cv::NORM_L1) / liveImage.total() / 3, 3.0);  // lossy, but the same picture
        // The right view keeps its own 80x60 size, so parts are not mixed between paths.
        EXPECT_EQ(cv::Size(80, 60), readPart(rightViewer).size());
    }
}

TEST_F(ServerTest, BlobViewerAloneDoesNotRaiseLiveFlag)
{
    const int blobViewer = viewer("/mjpg/blob.mjpg");
    waitForClients(1);
    EXPECT_EQ(0, liveStreamActive);
    cv::Mat image = testImage(1);
    server.write_data(image);
    EXPECT_EQ(image.size(), readPart(blobViewer).size());
    EXPECT_EQ(1, liveStreamActive);  // images are being sent
}

TEST_F(ServerTest, UnknownPathsAndMalformedRequestsAreClosed)
{
    // An unknown path, a line without spaces, and a request line lacking the HTTP version: each is
    // closed without a stream.
    for (const std::string request : {"GET /index.html HTTP/1.1\r\n\r\n", "nospaces\r\n\r\n", "GET /mjpg/video.mjpg\r\n"}) {
        const int fd = connectClient();
        send(fd, request.data(), request.size(), 0);
        EXPECT_TRUE(closedByServer(fd)) << request;
    }
    EXPECT_EQ(0u, server.clientCount());
    EXPECT_EQ(0, liveStreamActive);
}

TEST_F(ServerTest, FourthViewerOfAPathClosesTheOldest)
{
    const int first = viewer("/mjpg/video.mjpg");
    viewer("/mjpg/video.mjpg");
    viewer("/mjpg/video.mjpg");
    waitForClients(3);
    const int fourth = viewer("/mjpg/video.mjpg");
    // Still three: the fourth viewer takes the place of the first.
    waitForClients(3);
    EXPECT_TRUE(closedByServer(first));
    cv::Mat image = testImage(5);
    server.write_data_live(image);
    EXPECT_EQ(image.size(), readPart(fourth).size());
}

TEST_F(ServerTest, ClosedViewerIsRemovedAndFlagDropsWithTheLast)
{
    const int fd = viewer("/mjpg/video.mjpg");
    waitForClients(1);
    EXPECT_EQ(1, liveStreamActive);
    // shutdown rather than close keeps the descriptor in sockets for TearDown to close once.
    shutdown(fd, SHUT_RDWR);
    cv::Mat image = testImage(3);
    // The failure shows at a send after the peer is gone.
    for (int i = 0; i < 50 && server.clientCount() != 0; ++i) {
        // The first sends after shutdown can still land in kernel buffers; writing every 20 ms for
        // up to a second lets the failure surface.
        server.write_data_live(image);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(0u, server.clientCount());
    EXPECT_EQ(0, liveStreamActive);
}

TEST_F(ServerTest, IdleAndStalledViewersStallNeitherOthersNorTheCaller)
{
    // One connection that never sends its request, one viewer that never reads.
    connectClient();
    const int stalled = viewer("/mjpg/video.mjpg");
    int small = 1;
    // The kernel raises a one-byte request to its smallest allowed buffer, so the stalled viewer's
    // window fills after a few parts.
    setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    const int healthy = viewer("/mjpg/video.mjpg");
    waitForClients(2);

    cv::Mat noisy(720, 1920, CV_8UC3);
    cv::randu(noisy, 0, 255);  // large parts that fill the stalled viewer's socket quickly
    // On its own thread, a blocking write_data_live shows up as a wait_for timeout rather than a
    // hung test.
    auto writer = std::async(std::launch::async, [&] {
        for (int frame = 0; frame < 20; ++frame) {
            server.write_data_live(noisy);
            // The healthy viewer is read each frame, so it must keep receiving while the stalled
            // one's buffer is full.
            readPart(healthy);
        }
    });
    // A generous bound that only catches a hang, not a speed figure.
    ASSERT_EQ(std::future_status::ready, writer.wait_for(std::chrono::seconds(60)));
    writer.get();

    // The accept loop still takes new viewers.
    const int late = viewer("/mjpg/blob.mjpg");
    cv::Mat image = testImage(9);
    server.write_data(image);
    EXPECT_EQ(image.size(), readPart(late).size());
}

namespace {

// A listening socket on a free loopback port, so that the server cannot bind it.
struct TakenPort {
    // bind with port 0 picks a free port; listen occupies it and getsockname reads back which one.
    TakenPort()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(fd, 1);
        socklen_t length = sizeof(address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~TakenPort() { close(fd); }
    int fd = -1;
    int port = 0;
};

}

TEST(ServerSetUpTest, SocketThatCannotBeSetUpIsReturnedNotFatal)
{
    const TakenPort taken;
    Server server;
    std::atomic<int> flag{0};
    // A taken port and an unresolvable host both return setupFailed instead of terminating, and
    // boundPort stays 0.
    EXPECT_EQ(Server::setupFailed, server.serve("127.0.0.1", std::to_string(taken.port), &flag));
    EXPECT_EQ(Server::setupFailed, server.serve("no such host.invalid", "0", &flag));
    EXPECT_EQ(0, server.boundPort());
}

TEST(ServerSetUpTest, PersistentPollErrorsBackOffAndEndTheLoop)
{
    struct Case {
        const char* name;
        int failures;  // failed polls before poll works again (-1: never)
        int status;
    } cases[] = {
        {"poll keeps failing", -1, Server::pollFailed},
        {"poll recovers before the limit", Server::maxPollFailures - 1, Server::ended},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        std::vector<std::chrono::steady_clock::time_point> failedCalls;
        std::atomic<int> calls{0};
        // Fails with ENOMEM for the first failures calls, or for every call when failures is -1,
        // then passes through to the real poll.
        server.setPollForTesting([&](pollfd* fds, nfds_t count, int timeout) {
            ++calls;
            // failedCalls is written only from the serve thread inside this hook and read after
            // loop.get has returned.
            if (c.failures < 0 || static_cast<int>(failedCalls.size()) < c.failures) {
                failedCalls.push_back(std::chrono::steady_clock::now());
                errno = ENOMEM;
                return -1;
            }
            return poll(fds, count, timeout);
        });
        std::atomic<int> flag{0};
        auto loop = std::async(std::launch::async, [&] { return server.serve("127.0.0.1", "0", &flag); });
        if (c.status == Server::ended) {
            // Waits for a call past the failures, a working poll, before stopping, so ended comes
            // after recovery.
            while (calls.load() <= c.failures)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            server.stop();
        }
        ASSERT_EQ(std::future_status::ready, loop.wait_for(std::chrono::seconds(20)));
        EXPECT_EQ(c.status, loop.get());
        if (c.failures < 0) {
            // Never recovering, serve gives up after exactly maxPollFailures failed calls.
            EXPECT_EQ(static_cast<std::size_t>(Server::maxPollFailures), failedCalls.size());
        }
        // Between failures the loop waits, longer each time: it never spins.
        for (std::size_t i = 1; i < failedCalls.size(); ++i)
            EXPECT_GE(failedCalls[i] - failedCalls[i - 1], Server::pollBackoffStart) << i;
        EXPECT_GE(failedCalls.back() - failedCalls.front(), Server::pollBackoffLimit);
    }
}
