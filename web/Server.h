#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "camera/LiveViewSinkInterface.h"

// The live-view server: streams the counter's view images as Motion-JPEG
// over HTTP ("/mjpg/video.mjpg", "/mjpg/videoRight.mjpg", "/mjpg/blob.mjpg").
// init() runs the accept loop on its own thread; the camera callback calls the
// three write operations once per frame.
//
// Nothing here ever blocks on a viewer: sockets are non-blocking, a viewer
// that has not taken its previous part yet skips frames, and one that takes
// nothing for staleClientTimeout is dropped. So an idle or stalled viewer can
// neither hold up the accept loop nor the camera callback.
class Server : public LiveViewSinkInterface {
public:
    Server();
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // What serve returns.
    static constexpr int ended = 0;        // stopped
    static constexpr int setupFailed = 1;  // no listening socket (lookup, socket, option, bind or listen)
    static constexpr int pollFailed = 2;   // the loop gave up after maxPollFailures failed polls in a row

    // Accept loop on the given address ("" for all) and service (port). The
    // live-stream flag is set while a live viewer is served (null: no flag).
    // Never ends the process: the caller decides what a failure means.
    int serve(const std::string& address, const std::string& service, std::atomic<int>* liveStreamActive);

    // Replaces poll() in the accept loop (tests).
    void setPollForTesting(std::function<int(pollfd*, nfds_t, int)> function) { pollFunction = std::move(function); }

    void write_data_live(cv::Mat& image) override;
    void write_data_live_right(cv::Mat& image) override;
    void write_data(cv::Mat& image) override;

    static void sigchld_handler(int);

    // Ends the accept loop and closes every viewer.
    void stop();
    // The bound port once listening (0 before), for tests that bind port 0.
    int boundPort() const { return listeningPort.load(); }
    std::size_t clientCount() const;

    static constexpr int maxClientsPerList = 3;
    static constexpr int maxPollFailures = 10;
    static constexpr std::chrono::milliseconds pollBackoffStart{5};
    static constexpr std::chrono::milliseconds pollBackoffLimit{200};
    static constexpr std::chrono::seconds requestTimeout{5};
    static constexpr std::chrono::seconds staleClientTimeout{10};

private:
    struct Client {
        int fd = -1;
        int ready = 1;
        std::string pending;  // bytes of the current part not yet sent
        std::size_t sent = 0;
        std::chrono::steady_clock::time_point lastProgress;
    };
    struct ClientList {
        std::vector<Client> clients;
        const char* debugPrefix;
        const char* headerError;
        const char* contentError;
    };
    struct PendingRequest {
        int fd;
        std::chrono::steady_clock::time_point accepted;
    };

    void writeToList(ClientList& list, const cv::Mat& image);
    // Sleeps for the pause or until stop() is called.
    void waitForStop(std::chrono::milliseconds pause);
    // Sends what the socket takes now. Returns false when the client failed.
    bool flush(Client& client);
    void flushAll();
    void dropStaleClients();
    void handleRequest(int fd);
    void addClient(ClientList& list, int fd);
    void removeClient(ClientList& list, std::size_t index);
    void afterRemoval();
    void setLiveStreamActive(int value);
    int getLiveStreamActive() const;
    static void reportSendError(int error);

    mutable std::mutex lock;
    ClientList live;
    ClientList blob;
    ClientList right;
    std::vector<PendingRequest> pendingRequests;
    std::atomic<int>* liveStreamFlag = nullptr;
    std::atomic<bool> stopFlag{false};
    std::atomic<int> listeningPort{0};
    int wakeFds[2] = {-1, -1};
    std::function<int(pollfd*, nfds_t, int)> pollFunction;
};
