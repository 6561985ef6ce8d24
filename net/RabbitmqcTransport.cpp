/*
 * Implements the AMQP transport with the rabbitmq-c library, keeping one connection state and one
 * channel. open() creates the state, connects, logs in and opens the channel. The declare, bind
 * and consume calls then each send one method and check the broker's reply. nextDelivery() waits
 * for a frame and, on a delivery, readMessage() collects the header and body frames. The two flags
 * channelOpen and loggedIn record what close() still has to shut down, and every error path that
 * learns the broker or the socket has already ended them clears them first.
 */
#include "net/RabbitmqcTransport.h"

#include <sys/time.h>

#include <amqp.h>
#include <amqp_framing.h>
#include <amqp_tcp_socket.h>

#include "net/AmqpError.h"

namespace {

// Every method in this file uses this single channel number. readMessage also uses it to reject
// frames that arrive on any other channel.
constexpr amqp_channel_t channel = 1;

// Splits milliseconds into seconds and microseconds for the library's waits. For example, 1500 ms
// becomes tv_sec 1 and tv_usec 500000. A negative span is clamped to zero, which turns it into a
// poll that does not wait.
timeval toTimeval(std::chrono::milliseconds span)
{
    if (span.count() < 0)
        span = std::chrono::milliseconds(0);
    timeval value{};
    value.tv_sec = static_cast<time_t>(span.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((span.count() % 1000) * 1000);
    return value;
}

// An empty amqp_bytes_t gives an empty string without reading its data pointer, because that
// pointer may be null when len is 0.
std::string bytesText(const amqp_bytes_t& bytes)
{
    return bytes.len == 0 ? std::string() : std::string(static_cast<const char*>(bytes.bytes), bytes.len);
}

// Turns a library reply into readable text for AmqpError. For a broker exception it decodes the
// close method to show the reply code and text, such as "channel closed by the broker (404
// NOT_FOUND ...)".
std::string replyText(const amqp_rpc_reply_t& reply)
{
    switch (reply.reply_type) {
    case AMQP_RESPONSE_NORMAL:
        return "no error";
    case AMQP_RESPONSE_NONE:
        return "no reply from the broker";
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
        return amqp_error_string2(reply.library_error);
    case AMQP_RESPONSE_SERVER_EXCEPTION:
        if (reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
            const auto* closing = static_cast<const amqp_channel_close_t*>(reply.reply.decoded);
            return "channel closed by the broker (" + std::to_string(closing->reply_code) + " " +
                   bytesText(closing->reply_text) + ")";
        }
        if (reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
            const auto* closing = static_cast<const amqp_connection_close_t*>(reply.reply.decoded);
            return "connection closed by the broker (" + std::to_string(closing->reply_code) + " " +
                   bytesText(closing->reply_text) + ")";
        }
        return "unexpected broker method " + std::to_string(reply.reply.id);
    }
    return "unknown reply";
}

}

RabbitmqcTransport::~RabbitmqcTransport()
{
    close();
}

// Every broker operation after open() goes through this accessor. It throws "<step>: not
// connected" before open() or after close(), so no call ever reaches the library with a null
// state.
amqp_connection_state_t_& RabbitmqcTransport::connection(const char* step)
{
    if (state == nullptr)
        throw AmqpError(std::string(step) + ": not connected");
    return *state;
}

void RabbitmqcTransport::checkReply(const char* step)
{
    // Reads the reply of the round trip that the caller just sent, so it must be called directly
    // after that call.
    const amqp_rpc_reply_t reply = amqp_get_rpc_reply(state);
    if (reply.reply_type == AMQP_RESPONSE_NORMAL)
        return;
    // The broker has closed the channel (or the connection) already: the
    // clean-up must not close it again.
    if (reply.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION) {
        channelOpen = false;
        if (reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD)
            loggedIn = false;
    }
    // After a library exception the state of the socket is unknown, so close() then skips both
    // closing handshakes and only destroys the state.
    if (reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION) {
        channelOpen = false;
        loggedIn = false;
    }
    throw AmqpError(std::string(step) + ": " + replyText(reply));
}

void RabbitmqcTransport::open(const Address& address)
{
    // Any earlier connection is torn down first, so calling open() again reconnects instead of
    // leaking the old state.
    close();
    state = amqp_new_connection();
    if (state == nullptr)
        throw AmqpError("connect: out of memory");
    // If any step from here on throws, state stays non-null. The next close() or the destructor
    // still destroys it.
    amqp_socket_t* socket = amqp_tcp_socket_new(state);
    if (socket == nullptr)
        throw AmqpError("connect: cannot create a socket");
    // The same timeout limits the TCP connect, the login handshake and every later RPC round trip.
    timeval wait = toTimeval(timeout);
    amqp_set_handshake_timeout(state, &wait);
    amqp_set_rpc_timeout(state, &wait);
    const int opened = amqp_socket_open_noblock(socket, address.host.c_str(), address.port, &wait);
    if (opened != AMQP_STATUS_OK)
        throw AmqpError("connect to " + address.host + ":" + std::to_string(address.port) + ": " +
                        amqp_error_string2(opened));
    // Without this capability a broker drops a cancelled consumer silently.
    amqp_table_entry_t capability{};
    capability.key = amqp_cstring_bytes("consumer_cancel_notify");
    capability.value.kind = AMQP_FIELD_KIND_BOOLEAN;
    capability.value.value.boolean = 1;
    // Builds the client properties {capabilities: {consumer_cancel_notify: true}}. These tables
    // point at the stack variables above, which live only until this call ends, and the library
    // reads them only during login.
    amqp_table_entry_t capabilities{};
    capabilities.key = amqp_cstring_bytes("capabilities");
    capabilities.value.kind = AMQP_FIELD_KIND_TABLE;
    capabilities.value.value.table = amqp_table_t{1, &capability};
    const amqp_table_t properties{1, &capabilities};
    // Passes channel_max 0, which leaves the channel limit to the broker, the library's default
    // frame size, the configured heartbeat in seconds, and PLAIN authentication.
    const amqp_rpc_reply_t login = amqp_login_with_properties(
        state, address.virtualHost.c_str(), 0, AMQP_DEFAULT_FRAME_SIZE, heartbeat, &properties,
        AMQP_SASL_METHOD_PLAIN, address.user.c_str(), address.password.c_str());
    if (login.reply_type != AMQP_RESPONSE_NORMAL)
        throw AmqpError("login as " + address.user + ": " + replyText(login));
    // This is set before the channel opens, so if the channel open fails, close() still closes the
    // connection cleanly.
    loggedIn = true;
    amqp_channel_open(state, channel);
    checkReply("open channel");
    channelOpen = true;
}

void RabbitmqcTransport::declareExchange(const std::string& name, const std::string& type, bool durable)
{
    // Declares the exchange as not passive, not auto-delete and not internal, so it is created if
    // it is missing. Only its durability can be chosen.
    amqp_exchange_declare(&connection("declare exchange"), channel, amqp_cstring_bytes(name.c_str()),
                          amqp_cstring_bytes(type.c_str()), 0, durable ? 1 : 0, 0, 0, amqp_empty_table);
    checkReply("declare exchange");
}

void RabbitmqcTransport::declareQueue(const std::string& name, bool durable)
{
    // Declares the queue as not passive, not exclusive and not auto-delete. A durable mismatch
    // with an existing queue makes the broker close the channel, and checkReply reports that.
    amqp_queue_declare(&connection("declare queue"), channel, amqp_cstring_bytes(name.c_str()), 0, durable ? 1 : 0, 0,
                       0, amqp_empty_table);
    checkReply("declare queue");
}

void RabbitmqcTransport::bindQueue(const std::string& queue, const std::string& exchange,
                                   const std::string& routingKey)
{
    amqp_queue_bind(&connection("bind queue"), channel, amqp_cstring_bytes(queue.c_str()),
                    amqp_cstring_bytes(exchange.c_str()), amqp_cstring_bytes(routingKey.c_str()), amqp_empty_table);
    checkReply("bind queue");
}

void RabbitmqcTransport::consume(const std::string& queue)
{
    // Uses an empty consumer tag, so the broker picks one. no_ack is 0, so every delivery stays
    // unacknowledged until ack() is called with its delivery tag.
    amqp_basic_consume(&connection("consume"), channel, amqp_cstring_bytes(queue.c_str()), amqp_empty_bytes, 0, 0, 0,
                       amqp_empty_table);
    checkReply("consume");
}

// A failed frame wait leaves the connection unusable, so both flags are cleared and close() only
// destroys the state.
void RabbitmqcTransport::receiveFailed(int status)
{
    channelOpen = false;
    loggedIn = false;
    throw AmqpError(std::string("receive: ") + amqp_error_string2(status));
}

std::optional<AmqpTransportInterface::Delivery> RabbitmqcTransport::nextDelivery(std::chrono::milliseconds wait,
                                                                                  std::size_t maxBodyBytes)
{
    amqp_connection_state_t_& live = connection("receive");
    // Frees the frame memory from earlier reads before waiting. Earlier deliveries have already
    // been copied into std::string, so their frames are no longer needed.
    amqp_maybe_release_buffers(&live);
    amqp_frame_t frame{};
    timeval limit = toTimeval(wait);
    const int got = amqp_simple_wait_frame_noblock(&live, &frame, &limit);
    // A timeout is not an error: the caller simply gets no delivery and may poll again.
    if (got == AMQP_STATUS_TIMEOUT)
        return std::nullopt;
    if (got != AMQP_STATUS_OK)
        receiveFailed(got);
    // Frames that are not methods are ignored here and yield no delivery.
    if (frame.frame_type != AMQP_FRAME_METHOD)
        return std::nullopt;
    switch (frame.payload.method.id) {
    case AMQP_BASIC_DELIVER_METHOD: {
        const auto* deliver = static_cast<const amqp_basic_deliver_t*>(frame.payload.method.decoded);
        // The body starts out empty and bodySize at 0. readMessage fills in both from the header
        // and body frames.
        Delivery delivery{bytesText(deliver->exchange), bytesText(deliver->routing_key), {}, deliver->delivery_tag, 0};
        return readMessage(live, std::move(delivery), maxBodyBytes);
    }
    case AMQP_BASIC_CANCEL_METHOD:
        throw AmqpError("receive: the broker cancelled the consumer");
    case AMQP_CHANNEL_CLOSE_METHOD: {
        const auto* closing = static_cast<const amqp_channel_close_t*>(frame.payload.method.decoded);
        const std::string why = std::to_string(closing->reply_code) + " " + bytesText(closing->reply_text);
        channelOpen = false;
        throw AmqpError("receive: the broker closed the channel (" + why + ")");
    }
    // When the broker closes the connection, it is answered with close-ok on channel 0. loggedIn
    // is then cleared so that close() does not start a second closing handshake.
    case AMQP_CONNECTION_CLOSE_METHOD: {
        const auto* closing = static_cast<const amqp_connection_close_t*>(frame.payload.method.decoded);
        const std::string why = std::to_string(closing->reply_code) + " " + bytesText(closing->reply_text);
        amqp_connection_close_ok_t done{};
        amqp_send_method(&live, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &done);
        channelOpen = false;
        loggedIn = false;
        throw AmqpError("receive: connection closed by the broker (" + why + ")");
    }
    // Any other method on the connection yields no delivery rather than an error.
    default:
        return std::nullopt;
    }
}

AmqpTransportInterface::Delivery RabbitmqcTransport::readMessage(amqp_connection_state_t_& live, Delivery delivery,
                                                                 std::size_t maxBodyBytes)
{
    amqp_frame_t frame{};
    // Each of these waits gets the full timeout again, so a message with n body frames may take up
    // to (n + 1) times the timeout.
    timeval limit = toTimeval(timeout);
    int got = amqp_simple_wait_frame_noblock(&live, &frame, &limit);
    if (got != AMQP_STATUS_OK)
        receiveFailed(got);
    if (frame.frame_type != AMQP_FRAME_HEADER || frame.channel != channel)
        receiveFailed(AMQP_STATUS_UNEXPECTED_STATE);
    delivery.bodySize = frame.payload.properties.body_size;
    // An oversized body is still read to its end, so the frame stream stays in step, but it is
    // thrown away. For example, with maxBodyBytes 1000 and bodySize 1500 the result has an empty
    // body and bodySize 1500, which lets the caller tell the two cases apart.
    const bool kept = delivery.bodySize <= maxBodyBytes;
    if (kept)
        delivery.body.reserve(static_cast<std::size_t>(delivery.bodySize));
    std::uint64_t received = 0;
    while (received < delivery.bodySize) {
        // What was read so far is copied out: the frames' memory can go.
        amqp_maybe_release_buffers_on_channel(&live, channel);
        limit = toTimeval(timeout);
        got = amqp_simple_wait_frame_noblock(&live, &frame, &limit);
        if (got != AMQP_STATUS_OK)
            receiveFailed(got);
        if (frame.frame_type != AMQP_FRAME_BODY || frame.channel != channel)
            receiveFailed(AMQP_STATUS_UNEXPECTED_STATE);
        const amqp_bytes_t& fragment = frame.payload.body_fragment;
        received += fragment.len;
        // A fragment that goes past the size declared in the header means the frame stream is
        // corrupt, and this is treated like a failed receive.
        if (received > delivery.bodySize)
            receiveFailed(AMQP_STATUS_BAD_AMQP_DATA);
        if (kept)
            delivery.body.append(static_cast<const char*>(fragment.bytes), fragment.len);
    }
    return delivery;
}

void RabbitmqcTransport::ack(std::uint64_t deliveryTag)
{
    // multiple is 0, so only this one delivery is acknowledged. The status only reports whether
    // sending the ack succeeded, because the broker sends no reply to it.
    const int status = amqp_basic_ack(&connection("acknowledge"), channel, deliveryTag, 0);
    if (status != AMQP_STATUS_OK)
        throw AmqpError(std::string("acknowledge: ") + amqp_error_string2(status));
}

// Shuts down in order: the channel, then the connection, then the library state. Each handshake is
// sent only if its flag is still set. Calling close() again is a no-op, and the destructor relies
// on this.
void RabbitmqcTransport::close()
{
    if (state == nullptr)
        return;
    if (channelOpen)
        amqp_channel_close(state, channel, AMQP_REPLY_SUCCESS);
    if (loggedIn)
        amqp_connection_close(state, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(state);
    state = nullptr;
    channelOpen = false;
    loggedIn = false;
}
