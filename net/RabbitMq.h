#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "net/HttpRequest.h"
#include "util/QueueProcessedManagement.h"

// Posts the program's bus messages to the local HTTP bridge of the message
// bus: each message is one POST of {"Topic": ..., "Data": ...} with
// "Content-Type: application/json". Producers never wait for the network:
// insertMessage only queues the post on queue 1 of the poster's own
// QueueProcessedManagement (capacity 100, jobs run outside its lock), whose
// single worker sends the messages one after the other, in order.
//
// Queue 1 is shared: the person history puts its commit jobs there too
// (getQueue().insertQueueProcess(job, 1)), so they run in order with the posts.
//
// A bridge that is down or hangs costs each post at most the HTTP client's
// time-outs; meanwhile the queue fills and further messages are dropped at
// once. Drops are counted and reported, the first at once and then at most
// once per report interval.
class RabbitMq {
public:
    static constexpr const char* defaultUrl = "http://127.0.0.1:8088/queueRabbitMQ";
    static constexpr unsigned short queueCapacity = 100;

    struct Settings {
        std::string url = defaultUrl;
        std::chrono::milliseconds timeout = http::Request::defaultTimeout;
        std::chrono::milliseconds dropReportInterval = std::chrono::seconds(60);
    };

    RabbitMq();
    explicit RabbitMq(Settings settings);
    // Drops the waiting messages (also those the worker has already taken)
    // and waits for a post in progress, which the time-out bounds.
    ~RabbitMq();
    RabbitMq(const RabbitMq&) = delete;
    RabbitMq& operator=(const RabbitMq&) = delete;

    // Queues the message; 1 when it was queued, 0 when the queue was full and
    // it was dropped. data must already be JSON text; it is embedded unchanged.
    int insertMessage(std::string topic, std::string data);

    // The text posted for a message: " {\"Topic\": <topic as JSON string>,\"Data\":<data>}".
    static std::string composeMessage(const std::string& topic, const std::string& data);

    QueueProcessedManagement& getQueue() { return queue; }

    unsigned long long getQueuedCount() const { return queuedCount.load(); }
    unsigned long long getDroppedCount() const { return droppedCount.load(); }

    // Where drop reports go; until set they go to the console debug stream.
    // Start-up points them at the logger's "RabbitMQ" channel, as warnings;
    // whatever the sink refers to must outlive the poster (or be replaced first).
    void setWarningSink(std::function<void(const std::string&)> sink);

private:
    void sendData(const std::string& message);
    void noteDropped();

    const http::Request request;
    const std::chrono::milliseconds dropReportInterval;

    std::atomic<bool> stopping{false};
    std::atomic<unsigned long long> queuedCount{0};
    std::atomic<unsigned long long> droppedCount{0};

    std::mutex reportLock;
    std::function<void(const std::string&)> warningSink;
    bool dropReported = false;
    std::chrono::steady_clock::time_point lastDropReport;
    unsigned long long droppedAtLastReport = 0;

    // Last member: destroyed first, so its worker stops before anything it uses.
    QueueProcessedManagement queue;
};
