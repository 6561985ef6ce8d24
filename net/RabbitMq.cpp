#include "net/RabbitMq.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "util/Debug.h"

namespace {

std::vector<QueueProcessedManagement::QueueProcess> posterQueues()
{
    QueueProcessedManagement::QueueProcess queue;
    queue.capacity = RabbitMq::queueCapacity;
    queue.runUnderLock = false;
    return {queue};
}

}

RabbitMq::RabbitMq() : RabbitMq(Settings{}) {}

RabbitMq::RabbitMq(Settings settings)
    : request(settings.url, http::InternetProtocol::V4, settings.timeout),
      dropReportInterval(settings.dropReportInterval), queue(posterQueues())
{
}

RabbitMq::~RabbitMq()
{
    // The worker runs whole batches; with a bridge that hangs, each post of a
    // long batch would wait out the time-out before the queue could stop.
    stopping = true;
}

std::string RabbitMq::composeMessage(const std::string& topic, const std::string& data)
{
    // The topic is written as a JSON string, so a quotation mark in it cannot
    // break the message; the usual topics come out exactly as given.
    return " {\"Topic\": " + nlohmann::json(topic).dump() + ",\"Data\":" + data + "}";
}

int RabbitMq::insertMessage(std::string topic, std::string data)
{
    std::string message = composeMessage(topic, data);
    const bool queued =
        queue.insertQueueProcess([this, message = std::move(message)] { sendData(message); }, 1);
    if (queued) {
        ++queuedCount;
        return 1;
    }
    noteDropped();
    return 0;
}

void RabbitMq::setWarningSink(std::function<void(const std::string&)> sink)
{
    std::lock_guard<std::mutex> guard(reportLock);
    warningSink = std::move(sink);
}

void RabbitMq::noteDropped()
{
    const auto dropped = ++droppedCount;
    std::lock_guard<std::mutex> guard(reportLock);
    const auto now = std::chrono::steady_clock::now();
    if (dropReported && now - lastDropReport < dropReportInterval)
        return;
    const std::string text = "Bus message queue full: " + std::to_string(dropped - droppedAtLastReport) +
                             " message(s) dropped since the last report, " + std::to_string(dropped) + " in all";
    dropReported = true;
    lastDropReport = now;
    droppedAtLastReport = dropped;
    if (warningSink)
        warningSink(text);
    else
        cDebug << text << std::endl;
}

void RabbitMq::sendData(const std::string& message)
{
    if (stopping)
        return;
    cDebug << "message to send:" << message << std::endl;
    try {
        const auto response = request.send("POST", message, {"Content-Type: application/json"});
        cDebug << "Http post request return: " << response.body << "\n";
    } catch (const std::exception&) {
        cDebug << "rabbitmq http request failed" << std::endl;
    }
}
