#pragma once

#include <chrono>
#include <string>

#include <opencv2/core.hpp>

namespace testsupport {

// A live-view client on 127.0.0.1: sends the request for one stream and
// reads its multipart parts, decoding each JPEG. Every read gives up after
// the receive time-out. The socket is closed on destruction.
class MjpegViewer {
public:
    MjpegViewer(int port, std::chrono::milliseconds receiveTimeout = std::chrono::seconds(5));
    ~MjpegViewer();
    MjpegViewer(const MjpegViewer&) = delete;
    MjpegViewer& operator=(const MjpegViewer&) = delete;

    bool isConnected() const { return fd >= 0; }
    int socket() const { return fd; }
    // Sends "GET <path>" and reads the response head; false when it is not
    // the head of a multipart JPEG stream.
    bool request(const std::string& path);
    // The next part's picture; empty when the stream ended, a read timed out
    // or the part is not a JPEG picture.
    cv::Mat readPart();

private:
    std::string readLine();
    std::string readExactly(std::size_t count);

    int fd = -1;
};

}
