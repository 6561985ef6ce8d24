/*
 * Serves JPEG frames as multipart MJPEG streams to three lists of viewers (live, right, blob) from
 * one poll loop. serve accepts connections into pendingRequests, reads each request's path once it
 * is readable and moves the socket into the matching list with the response head queued. Producer
 * threads call the write_data functions, which encode a frame and start sending it to every viewer
 * that has finished its previous part; a partial send leaves the viewer not ready, and serve polls
 * those for POLLOUT and finishes them in flushAll. lock guards the lists and pending requests
 * shared between these threads, and the wake pipe lets stop() and writeToList cut a poll short.
 */
#include "web/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "util/Debug.h"

namespace {

// Ends with a single CRLF; each frame part starts with "\r\n--myboundary", which supplies the
// blank line closing this head.
constexpr const char* responseHead =
    "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=myboundary\r\n";

void setNonBlocking(int fd)
{
    // The existing flags are kept and only O_NONBLOCK is added.
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

std::string peerAddress(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text, sizeof(text));
    else
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text, sizeof(text));
    return text;
}

// The path of a request: the text between the first and the second space of its first line.
std::string requestPath(const std::string& request)
{
    // "GET /mjpg/video.mjpg HTTP/1.1\r\n..." gives "/mjpg/video.mjpg"; a first line with fewer
    // than two spaces gives an empty path, which matches no stream.
    const std::string firstLine = request.substr(0, request.find_first_of("\r\n"));
    const auto first = firstLine.find(' ');
    if (first == std::string::npos)
        return {};
    const auto second = firstLine.find(' ', first + 1);
    if (second == std::string::npos)
        return {};
    return firstLine.substr(first + 1, second - first - 1);
}

}

Server::Server()
    : live{{}, "fds: ", "LIVE ERROR HEADER", "LIVE ERROR CONTENT"},
      blob{{}, "fdsb: ", "BLOB ERROR HEADER", "BLOB ERROR CONTENT"},
      right{{}, "fdsb2: ", "LIVERIGHT ERROR HEADER", "LIVERIGHT ERROR CONTENT"}
{
    // Both ends non-blocking: a full pipe never blocks stop() or writeToList, and the drain loop
    // in serve ends when the pipe is empty.
    if (pipe(wakeFds) == 0) {
        setNonBlocking(wakeFds[0]);
        setNonBlocking(wakeFds[1]);
    }
}

Server::~Server()
{
    stop();
    std::lock_guard<std::mutex> guard(lock);
    for (auto* list : {&live, &blob, &right})
        for (auto& c : list->clients)
            close(c.fd);
    for (auto& p : pendingRequests)
        close(p.fd);
    for (int fd : wakeFds)
        if (fd >= 0)
            close(fd);
}

// Reaps every exited child without blocking; errno is restored because the handler can interrupt
// code that is about to read it.
void Server::sigchld_handler(int)
{
    const int savedErrno = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = savedErrno;
}

void Server::stop()
{
    // The flag is set before the byte is written, so the woken poll finds it set; if the pipe is
    // full, a wake byte is already waiting.
    stopFlag = true;
    if (wakeFds[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] auto ignored = ::write(wakeFds[1], &byte, 1);
    }
}

std::size_t Server::clientCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return live.clients.size() + blob.clients.size() + right.clients.size();
}

void Server::setLiveStreamActive(int value)
{
    if (liveStreamFlag != nullptr)
        liveStreamFlag->store(value);
}

int Server::getLiveStreamActive() const
{
    return liveStreamFlag != nullptr ? liveStreamFlag->load() : 0;
}

// Returns setupFailed when no socket can be set up, pollFailed after repeated poll errors,
// otherwise ended.
int Server::serve(const std::string& address, const std::string& service, std::atomic<int>* liveStreamActive)
{
    liveStreamFlag = liveStreamActive;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* results = nullptr;
    // An empty address passes a null host, which with AI_PASSIVE binds the wildcard address.
    const int lookup = getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &results);
    if (lookup != 0) {
        cDebug << "getaddrinfo: " << gai_strerror(lookup) << std::endl;
        return setupFailed;
    }

    int listener = -1;
    // The first result that binds is used; a socket or bind failure moves on to the next.
    for (addrinfo* p = results; p != nullptr; p = p->ai_next) {
        listener = socket(p->ai_family, p->ai_socktype, p->ai_protocol);
        if (listener == -1) {
            perror("server: socket");
            continue;
        }
        const int yes = 1;
        if (setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(int)) == -1) {
            perror("setsockopt");
            close(listener);
            freeaddrinfo(results);
            return setupFailed;
        }
        if (bind(listener, p->ai_addr, p->ai_addrlen) == -1) {
            close(listener);
            listener = -1;
            perror("server: bind");
            continue;
        }
        break;
    }
    freeaddrinfo(results);
    if (listener == -1) {
        cDebug << "server: failed to bind" << std::endl;
        return setupFailed;
    }
    if (listen(listener, 10) == -1) {
        perror("listen");
        close(listener);
        return setupFailed;
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof(bound);
    // Read back from the socket, so a service of "0" records the port the kernel chose.
    getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    listeningPort = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                                      : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    setNonBlocking(listener);
    cDebug << "server: waiting for connections..." << std::endl;

    int status = ended;
    int pollFailures = 0;
    try {
        while (!stopFlag) {
            std::vector<pollfd> fds;
            // The listener and the wake pipe always take slots 0 and 1; the loops below rely on
            // these positions.
            fds.push_back({listener, POLLIN, 0});
            fds.push_back({wakeFds[0], POLLIN, 0});
            {
                std::lock_guard<std::mutex> guard(lock);
                for (const auto& p : pendingRequests)
                    fds.push_back({p.fd, POLLIN, 0});
                for (auto* list : {&live, &blob, &right})
                    for (const auto& c : list->clients)
                        if (!c.ready)
                            fds.push_back({c.fd, POLLOUT, 0});
            }
            // pollFunction replaces poll when set; the 500 ms timeout bounds how long stopFlag and
            // the request timeouts go unchecked.
            const int ready = pollFunction ? pollFunction(fds.data(), fds.size(), 500)
                                           : poll(fds.data(), fds.size(), 500);
            if (ready < 0 && errno != EINTR) {
                // A poll that keeps failing is waited out a little longer
                // each time; after maxPollFailures in a row the loop ends.
                perror("poll");
                if (++pollFailures >= maxPollFailures) {
                    cDebug << "server: poll failed " << pollFailures << " times in a row; the live view ends"
                           << std::endl;
                    status = pollFailed;
                    break;
                }
                // The pause doubles per failure from pollBackoffStart up to pollBackoffLimit (the
                // third failure in a row waits 4 × pollBackoffStart); the shift is capped at 10.
                waitForStop(std::min(pollBackoffLimit, pollBackoffStart * (1 << std::min(pollFailures - 1, 10))));
                continue;
            }
            // An EINTR also lands here, resetting the count and going on with every revents still
            // 0.
            pollFailures = 0;
            if (stopFlag)
                break;
            if (fds[1].revents & POLLIN) {
                char drain[16];
                // Several wake bytes can pile up, so reading goes on until the pipe is empty.
                while (::read(wakeFds[0], drain, sizeof(drain)) > 0) {
                }
            }

            // Held for the rest of the pass, so request handling and flushing never overlap
            // writeToList.
            std::lock_guard<std::mutex> guard(lock);
            if (fds[0].revents & POLLIN) {
                sockaddr_storage peer{};
                socklen_t length = sizeof(peer);
                // The listener is non-blocking, so a connection that vanished before accept gives
                // EAGAIN and is skipped quietly.
                const int fd = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
                if (fd == -1) {
                    if (errno != EAGAIN && errno != EWOULDBLOCK)
                        perror("accept");
                } else {
                    cDebug << "************************* Accepting new socket: " << fd
                           << " ********************************" << std::endl;
                    cDebug << "server: got connection from " << peerAddress(peer) << std::endl;
                    setNonBlocking(fd);
                    pendingRequests.push_back({fd, std::chrono::steady_clock::now()});
                }
            }
            // Only pending requests need a match here; viewers' POLLOUT events need none because
            // flushAll retries every viewer that is not ready. A hang-up or error on a pending
            // socket also reaches handleRequest, whose recv then closes it.
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0)
                    continue;
                auto pending = std::find_if(pendingRequests.begin(), pendingRequests.end(),
                                            [&](const PendingRequest& p) { return p.fd == fds[i].fd; });
                if (pending != pendingRequests.end()) {
                    const int fd = pending->fd;
                    pendingRequests.erase(pending);
                    handleRequest(fd);
                }
            }
            // A viewer that connects and never sends its request is closed after a while.
            const auto now = std::chrono::steady_clock::now();
            for (auto it = pendingRequests.begin(); it != pendingRequests.end();) {
                if (now - it->accepted > requestTimeout) {
                    close(it->fd);
                    it = pendingRequests.erase(it);
                } else {
                    ++it;
                }
            }
            // Flushing comes first, so a viewer that can take bytes now gets them before the stale
            // check.
            flushAll();
            dropStaleClients();
        }
    } catch (const std::exception& e) {
        cDebug << "Server Error: " << e.what() << std::endl;
    }
    close(listener);
    listeningPort = 0;
    return status;
}

void Server::waitForStop(std::chrono::milliseconds pause)
{
    // With the pipe, stop() ends the pause early; the byte is left in the pipe for the next pass
    // of serve to drain.
    if (wakeFds[0] < 0) {
        std::this_thread::sleep_for(pause);
        return;
    }
    pollfd wake{wakeFds[0], POLLIN, 0};
    poll(&wake, 1, static_cast<int>(pause.count()));
}

void Server::handleRequest(int fd)
{
    char buffer[512];
    // A single read of at most 511 bytes; a request split over several packets is judged by its
    // first part only.
    const ssize_t received = recv(fd, buffer, 511, 0);
    if (received <= 0) {
        close(fd);
        return;
    }
    const std::string path = requestPath(std::string(buffer, static_cast<std::size_t>(received)));
    cDebug << "'" << path << "'" << std::endl;
    ClientList* list = nullptr;
    // A substring match, so a query string or a longer prefix still selects the stream; only the
    // live and right streams set the live-stream flag.
    if (path.find("/mjpg/video.mjpg") != std::string::npos) {
        setLiveStreamActive(1);
        list = &live;
    } else if (path.find("/mjpg/videoRight.mjpg") != std::string::npos) {
        setLiveStreamActive(1);
        list = &right;
    } else if (path.find("/mjpg/blob.mjpg") != std::string::npos) {
        list = &blob;
    }
    if (list == nullptr) {
        close(fd);
        return;
    }
    addClient(*list, fd);
}

void Server::addClient(ClientList& list, int fd)
{
    // At maxClientsPerList the oldest viewer is closed to make room for the new one.
    if (list.clients.size() >= static_cast<std::size_t>(maxClientsPerList)) {
        close(list.clients.front().fd);
        list.clients.erase(list.clients.begin());
    }
    Client client;
    client.fd = fd;
    client.pending = responseHead;
    client.ready = 0;
    client.lastProgress = std::chrono::steady_clock::now();
    // The head is sent at once; whatever the socket does not take stays pending and serve finishes
    // it.
    if (!flush(client)) {
        perror("send");
        close(fd);
        return;
    }
    list.clients.push_back(std::move(client));
}

// Returns true when all is sent (then ready is 1) or the socket would block (ready stays 0, sent
// records the progress); false on any other error, with errno left for the caller.
bool Server::flush(Client& client)
{
    while (client.sent < client.pending.size()) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that would end the
        // process.
        const ssize_t n = send(client.fd, client.pending.data() + client.sent, client.pending.size() - client.sent,
                               MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            return false;
        }
        client.sent += static_cast<std::size_t>(n);
        // Updated on every accepted chunk, so dropStaleClients measures the time since the viewer
        // last took bytes.
        client.lastProgress = std::chrono::steady_clock::now();
    }
    client.pending.clear();
    client.sent = 0;
    client.ready = 1;
    return true;
}

void Server::flushAll()
{
    for (auto* list : {&live, &blob, &right}) {
        for (std::size_t i = 0; i < list->clients.size();) {
            Client& c = list->clients[i];
            if (!c.ready && !flush(c)) {
                // errno is saved right after flush, before the debug output can change it.
                const int error = errno;
                cDebug << list->contentError << std::endl;
                reportSendError(error);
                // removeClient erases index i, so i is not advanced.
                removeClient(*list, i);
                continue;
            }
            ++i;
        }
    }
    afterRemoval();
}

void Server::dropStaleClients()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto* list : {&live, &blob, &right}) {
        for (std::size_t i = 0; i < list->clients.size();) {
            const Client& c = list->clients[i];
            // Only viewers with bytes still pending can go stale; an idle ready viewer is never
            // dropped here.
            if (!c.ready && now - c.lastProgress > staleClientTimeout) {
                removeClient(*list, i);
                continue;
            }
            ++i;
        }
    }
    afterRemoval();
}

void Server::removeClient(ClientList& list, std::size_t index)
{
    close(list.clients[index].fd);
    list.clients.erase(list.clients.begin() + static_cast<std::ptrdiff_t>(index));
}

void Server::afterRemoval()
{
    // Cleared only once all three lists are empty.
    if (live.clients.empty() && blob.clients.empty() && right.clients.empty() && getLiveStreamActive() != 0)
        setLiveStreamActive(0);
}

void Server::reportSendError(int error)
{
    if (error == EPIPE)
        std::cerr << "Broken pipe, client closed the connection." << std::endl;
    else if (error == ECONNRESET)
        std::cerr << "Connection reset by peer." << std::endl;
    else if (error == EAGAIN)
        std::cerr << "Send would block, try again later." << std::endl;
    else
        std::cerr << "Error sending data: " << std::strerror(error) << std::endl;
}

// Runs on the producer's thread and holds lock while encoding and sending, which stalls the serve
// loop meanwhile.
void Server::writeToList(ClientList& list, const cv::Mat& image)
{
    std::lock_guard<std::mutex> guard(lock);
    cDebug << list.debugPrefix << std::endl;
    if (cDebug.isEnabled())
        for (const auto& c : list.clients)
            cDebug << "[" << c.fd << ", " << c.ready << "]" << std::endl;
    if (list.clients.empty())
        return;
    // Set by any frame that has a viewer, including the blob stream.
    if (getLiveStreamActive() == 0)
        setLiveStreamActive(1);

    std::vector<uchar> jpeg;
    cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95});
    const std::string header = "\r\n--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: "
                               + std::to_string(jpeg.size()) + "\r\n\r\n";

    for (std::size_t i = 0; i < list.clients.size();) {
        Client& c = list.clients[i];
        // A viewer still taking an earlier part first gets the rest of it; it skips this frame.
        if (!c.ready) {
            if (!flush(c)) {
                const int error = errno;
                cDebug << list.contentError << std::endl;
                reportSendError(error);
                removeClient(list, i);
                break;
            }
            ++i;
            continue;
        }
        // Marked busy before the send, so a partial send leaves the viewer for serve to finish.
        c.ready = 0;
        c.pending.reserve(header.size() + jpeg.size());
        c.pending.assign(header);
        c.pending.append(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
        c.sent = 0;
        if (!flush(c)) {
            const int error = errno;
            // sent shows how far the part got: with an 80-byte header and 50 bytes sent, the
            // header error is printed.
            cDebug << (c.sent < header.size() ? list.headerError : list.contentError) << std::endl;
            reportSendError(error);
            removeClient(list, i);
            break;
        }
        ++i;
    }
    afterRemoval();
    if (wakeFds[1] >= 0) {
        // Let the accept loop watch viewers that still have bytes to take.
        const char byte = 1;
        [[maybe_unused]] auto ignored = ::write(wakeFds[1], &byte, 1);
    }
}

void Server::write_data_live(cv::Mat& image)
{
    writeToList(live, image);
}

void Server::write_data_live_right(cv::Mat& image)
{
    writeToList(right, image);
}

void Server::write_data(cv::Mat& image)
{
    writeToList(blob, image);
}
