/*
 * Runs one consumer thread that receives messages of a single kind from an AMQP broker and hands
 * them to a callback. rConsumer makes one transport per attempt through the factory and passes it
 * to consumeOnce, which declares, binds, consumes and polls deliveries until stop or failure.
 * handle screens each delivery through refusal (size first, then nesting through a SAX probe),
 * parses the body, calls the callback and acknowledges it. stateLock and the condition variable
 * carry stop() to the thread, callbackLock serialises setCallback against delivery, and the burst
 * counters are used by the consumer thread alone.
 */
#include "web/RabbitMQ.h"

#include <algorithm>
#include <iostream>

#include "net/AmqpError.h"
#include "net/RabbitmqcTransport.h"
#include "params/ParamHandler.h"
#include "util/Debug.h"

namespace {

// Bodies are logged up to this many bytes.
constexpr std::size_t loggedBodyLimit = 256;

// Returns the body unchanged up to 256 bytes; a 1000-byte body becomes its first 256 bytes
// followed by "... (1000 bytes)".
std::string shortened(const std::string& body)
{
    if (body.size() <= loggedBodyLimit)
        return body;
    return body.substr(0, loggedBodyLimit) + "... (" + std::to_string(body.size()) + " bytes)";
}

// Follows the nesting of arrays and objects without building anything and
// stops at the first level beyond the limit.
class NestingProbe : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit NestingProbe(int limit) : limit(limit) {}

    bool tooDeep() const { return exceeded; }

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    // Returning false ends the scan, so a malformed body is not refused here; exceeded stays false
    // and the real parse in handle turns it into null.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool enter()
    {
        // depth counts open arrays and objects. With limit 32 the 33rd nested opening sets
        // exceeded and returns false, which aborts sax_parse at once so nothing deeper is read.
        exceeded = ++depth > limit;
        return !exceeded;
    }
    bool leave()
    {
        --depth;
        return true;
    }

    const int limit;
    int depth = 0;
    bool exceeded = false;
};

}

AmqpTransportInterface::Address RabbitMQ::defaultAddress()
{
    AmqpTransportInterface::Address address;
    address.host = "localhost";
    address.port = 5672;
    address.user = "guest";
    address.password = defaultPassword;
    address.virtualHost = "/";
    return address;
}

// Only staffExclusionButton has a key; the empty string is what start takes as an unknown kind.
std::string RabbitMQ::routingKeyOf(int kind)
{
    switch (kind) {
    case staffExclusionButton:
        return "kestrine.SEButton";
    default:
        return "";
    }
}

RabbitMQ::RabbitMQ() : RabbitMQ(Settings{}) {}

// The test reads the member because the parameter has been moved from; an empty factory becomes
// the rabbitmq-c transport, so rConsumer can always call factory().
RabbitMQ::RabbitMQ(Settings settings, TransportFactory factory) : settings(std::move(settings)), factory(std::move(factory))
{
    if (!this->factory)
        this->factory = [] { return std::make_unique<RabbitmqcTransport>(); };
}

RabbitMQ::~RabbitMQ()
{
    // The thread is joined here, before the members it uses (settings, burst, locks) are
    // destroyed.
    stop();
}

void RabbitMQ::setParamHandler(ParamHandler& paramHandler)
{
    // Atomic because the consumer thread loads it in logInfo and logError, so the handler may be
    // set while the thread runs.
    handler.store(&paramHandler);
}

void RabbitMQ::setCallback(Callback newCallback)
{
    // handle holds this lock while calling, so a replacement waits until a running callback
    // returns and is never destroyed mid-call.
    std::lock_guard<std::mutex> guard(callbackLock);
    callback = std::move(newCallback);
}

bool RabbitMQ::start(int kind)
{
    const std::string key = routingKeyOf(kind);
    // A thread that has not been joined refuses a second start; after stop() has joined it, start
    // works again. routingKey is written before the thread is created, so the thread sees it.
    if (key.empty() || consumer.joinable())
        return false;
    routingKey = key;
    {
        std::lock_guard<std::mutex> guard(stateLock);
        // A previous stop() left the flag true; without this reset the new thread would leave its
        // loop at once.
        stopRequested = false;
    }
    consumer = std::thread([this] { rConsumer(); });
    return true;
}

void RabbitMQ::stop()
{
    {
        std::lock_guard<std::mutex> guard(stateLock);
        // Set under the lock before notifying, so the predicate in waitOrStop cannot miss it.
        stopRequested = true;
    }
    wake.notify_all();
    if (consumer.joinable())
        consumer.join();
    ready = false;
}

bool RabbitMQ::stopping()
{
    std::lock_guard<std::mutex> guard(stateLock);
    return stopRequested;
}

bool RabbitMQ::waitOrStop(std::chrono::milliseconds span)
{
    std::unique_lock<std::mutex> lock(stateLock);
    // True when stopRequested is already set or becomes set within span; a span of 0 just checks
    // the flag.
    return wake.wait_for(lock, span, [this] { return stopRequested; });
}

void RabbitMQ::rConsumer()
{
    // With firstRetry 1000 and longestRetry 5000, failed attempts wait 1000, 2000, 4000, 5000,
    // 5000 ms; a connection that had become ready resets this to 1000 and reconnects with no wait.
    std::chrono::milliseconds retry = settings.firstRetry;
    // A failure like the one before is not logged again (a missing broker
    // would otherwise add a row every few seconds).
    std::string lastFailure;
    auto report = [&](const std::string& failure) {
        if (failure != lastFailure)
            logError(failure);
        else
            cDebug << "RabbitMQ: " << failure << std::endl;
        lastFailure = failure;
    };
    while (!stopping()) {
        bool wasReady = false;
        try {
            std::unique_ptr<AmqpTransportInterface> transport = factory();
            try {
                consumeOnce(*transport);
            } catch (const AmqpError& error) {
                // Reads and clears ready in one step, telling whether the connection had been
                // consuming; if so, lastFailure is cleared so that the same error after a working
                // connection is logged again.
                wasReady = ready.exchange(false);
                if (wasReady)
                    lastFailure.clear();
                report("Consumer Error with " + std::string(error.what()) + ".");
            }
            // Also reached after a caught AmqpError; if close() itself throws, the outer handlers
            // report it.
            transport->close();
        } catch (const std::exception& error) {
            // The || keeps the value from the inner handler when close() throws after it.
            wasReady = ready.exchange(false) || wasReady;
            report(std::string("Consumer failed: ") + error.what());
        } catch (...) {
            wasReady = ready.exchange(false) || wasReady;
            report("Consumer failed with an unknown error");
        }
        // consumeOnce returns normally only on stop, with ready still true; this clears it.
        ready = false;
        if (stopping())
            break;
        cDebug << "Event loop stopped" << std::endl;
        // A connection that was consuming is tried again at once, with the
        // back-off only between failed attempts.
        if (wasReady)
            retry = settings.firstRetry;
        cDebug << "Wait " << retry.count() << " ms for next retry..." << std::endl;
        if (waitOrStop(wasReady ? std::chrono::milliseconds(0) : retry))
            break;
        // Doubled after the wait, so the first failure waits exactly firstRetry.
        if (!wasReady)
            retry = std::min(retry * 2, settings.longestRetry);
    }
}

void RabbitMQ::consumeOnce(AmqpTransportInterface& transport)
{
    // Each step below logs which step failed and rethrows, leaving the report and close() to
    // rConsumer; the exchange and the queue must exist before the bind, and the bind before
    // consume.
    transport.open(settings.address);
    cDebug << "Channel ready" << std::endl;
    try {
        transport.declareExchange(exchangeName, "direct", false);
    } catch (const AmqpError& error) {
        cDebug << "declareExchange Error: " << error.what() << std::endl;
        throw;
    }
    try {
        transport.declareQueue(queueName, true);
    } catch (const AmqpError& error) {
        cDebug << "declareQueue error: " << error.what() << std::endl;
        throw;
    }
    try {
        transport.bindQueue(queueName, exchangeName, routingKey);
    } catch (const AmqpError& error) {
        cDebug << "bindQueue error: " << error.what() << std::endl;
        throw;
    }
    cDebug << "Queue bound" << std::endl;
    cDebug << "    Exchange: " << exchangeName << std::endl;
    cDebug << "    Queue: " << queueName << std::endl;
    cDebug << "    Routing Key: " << routingKey << std::endl;
    cDebug << "Starting consumer loop..." << std::endl;
    transport.consume(queueName);

    std::cout << "Consumer operation." << std::endl;
    logInfo("RabbitMQ consumer is ready");
    // Set only once consume succeeded, so isReady means a consume is in place.
    ready = true;

    try {
        while (!stopping()) {
            // A falsy delivery means none arrived within poll, so stopping() is checked at least
            // once per poll period.
            const auto delivery = transport.nextDelivery(settings.poll, settings.maxBodyBytes);
            if (delivery)
                handle(transport, *delivery);
            // Called on every pass, with or without a message, so a burst that has gone quiet is
            // reported without waiting for the next message.
            reportBurst(std::chrono::steady_clock::now(), false);
        }
    } catch (...) {
        // On any failure the counts of the open burst are written and the burst closed before
        // rethrowing.
        reportBurst(std::chrono::steady_clock::now(), true);
        throw;
    }
    reportBurst(std::chrono::steady_clock::now(), true);
}

std::string RabbitMQ::refusal(const AmqpTransportInterface::Delivery& delivery) const
{
    // The size is checked first so an oversized body is never scanned; 70000 bytes against 65536
    // gives "Message of 70000 bytes dropped, longer than 65536 bytes".
    if (delivery.bodySize > settings.maxBodyBytes)
        return "Message of " + std::to_string(delivery.bodySize) + " bytes dropped, longer than " +
               std::to_string(settings.maxBodyBytes) + " bytes";
    NestingProbe probe(settings.maxNesting);
    // Non-strict, so trailing text does not matter here; only the nesting depth is decided.
    nlohmann::json::sax_parse(delivery.body, &probe, nlohmann::json::input_format_t::json, false);
    if (probe.tooDeep())
        return "Message dropped, nested deeper than " + std::to_string(settings.maxNesting) + " levels";
    return {};
}

bool RabbitMQ::opensBurst(std::chrono::steady_clock::time_point now)
{
    // lastMessage moves on every message; true only for the first message after the burst was
    // closed.
    burst.lastMessage = now;
    if (burst.open)
        return false;
    burst.open = true;
    burst.periodStart = now;
    return true;
}

void RabbitMQ::reportBurst(std::chrono::steady_clock::time_point now, bool ending)
{
    if (!burst.open)
        return;
    // Reports only when ending, quiet (no message for burstQuiet) or burstReport has passed since
    // periodStart; otherwise it returns at once.
    const bool quiet = now - burst.lastMessage >= settings.burstQuiet;
    if (!ending && !quiet && now - burst.periodStart < settings.burstReport)
        return;
    // Rounded to tenths of a second: 1234 ms gives (1234 + 50) / 100 = 12, written as "1.2 s".
    const auto tenths =
        (std::chrono::duration_cast<std::chrono::milliseconds>(burst.lastMessage - burst.periodStart).count() + 50) / 100;
    const std::string span = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
    if (burst.received > 0)
        logInfo("Message burst: " + std::to_string(burst.received) + " more message(s) received in " + span);
    if (burst.dropped > 0)
        logError("Message burst: " + std::to_string(burst.dropped) + " more message(s) dropped in " + span +
                 ", too long or nested too deep");
    burst.received = 0;
    burst.dropped = 0;
    burst.periodStart = now;
    // The burst stays open only when the report was due by time while messages keep coming; its
    // counting restarts at now.
    burst.open = !ending && !quiet;
}

void RabbitMQ::handle(AmqpTransportInterface& transport, const AmqpTransportInterface::Delivery& delivery)
{
    // Called before refusal, so a dropped message also opens or extends the burst.
    const bool logged = opensBurst(std::chrono::steady_clock::now());
    if (const std::string why = refusal(delivery); !why.empty()) {
        // Refused messages are acknowledged without reaching the callback, so the broker does not
        // deliver them again.
        transport.ack(delivery.deliveryTag);
        if (logged)
            logError(why);
        else
            ++burst.dropped;
        return;
    }
    if (logged)
        logInfo("Message received: " + routingKey + "::" + shortened(delivery.body));
    else
        ++burst.received;
    // With exceptions off, a non-JSON body yields a discarded value instead of throwing; it is
    // passed on as null.
    nlohmann::json message = nlohmann::json::parse(delivery.body, nullptr, false);
    if (message.is_discarded()) {
        cDebug << "Message not in json format: " << shortened(delivery.body) << std::endl;
        message = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(callbackLock);
        if (callback) {
            // Exceptions from the callback are logged and swallowed so they never end the
            // connection; the message is acknowledged either way.
            try {
                callback(message);
            } catch (const std::exception& error) {
                logError(std::string("Message callback failed: ") + error.what());
            } catch (...) {
                logError("Message callback failed");
            }
        }
    }
    transport.ack(delivery.deliveryTag);
}

void RabbitMQ::logInfo(const std::string& message)
{
    // Without a handler the line goes to the debug stream only.
    if (ParamHandler* paramHandler = handler.load())
        paramHandler->getDatabaseLogger().getRabbitMQLog().info(message);
    else
        cDebug << "RabbitMQ: " << message << std::endl;
}

void RabbitMQ::logError(const std::string& message)
{
    if (ParamHandler* paramHandler = handler.load())
        paramHandler->getDatabaseLogger().getRabbitMQLog().error(message);
    else
        cDebug << "RabbitMQ: " << message << std::endl;
}
