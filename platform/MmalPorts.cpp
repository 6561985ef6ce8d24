// Components, ports, parameters and connections of the camera-stack stand-in.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/CameraComponent.h"
#include "platform/Mmal.h"
#include "platform/SinkComponent.h"
#include "platform/SplitterComponent.h"
#include "platform/StandInComponent.h"
#include "platform/StandInRecorder.h"
#include "platform/VideoEncoderComponent.h"
#include "platform/Vcos.h"

using mmalStandIn::StandInComponent;
using mmalStandIn::StandInRecorder;

namespace {

std::string portName(MMAL_PORT_T* port)
{
    // Gives an empty target for a null port or a null name, so the recorder always gets a string.
    return port && port->name ? port->name : "";
}

MMAL_STATUS_T record(const char* function, const std::string& target, MMAL_STATUS_T status)
{
    // Returns whatever the recorder gives back, and callers pass that straight out as their own
    // status.
    return StandInRecorder::instance().recordCall(function, target, status);
}

std::unique_ptr<StandInComponent> makeComponent(const std::string& name, MMAL_STATUS_T& status)
{
    // Maps each known component name to its class. An unknown name returns null with MMAL_ENOSYS.
    // The camera may also return null and set a failure status itself.
    status = MMAL_SUCCESS;
    if (name == MMAL_COMPONENT_DEFAULT_CAMERA)
        return mmalStandIn::CameraComponent::create(status);
    if (name == MMAL_COMPONENT_DEFAULT_VIDEO_ENCODER)
        return std::make_unique<mmalStandIn::VideoEncoderComponent>();
    if (name == MMAL_COMPONENT_DEFAULT_VIDEO_SPLITTER)
        return std::make_unique<mmalStandIn::SplitterComponent>();
    if (name == MMAL_COMPONENT_DEFAULT_VIDEO_RENDERER || name == MMAL_COMPONENT_DEFAULT_NULL_SINK)
        return std::make_unique<mmalStandIn::SinkComponent>(name);
    status = MMAL_ENOSYS;
    return nullptr;
}

}

// ---------------------------------------------------------------------------
// Components

MMAL_STATUS_T mmal_component_create(const char* name, MMAL_COMPONENT_T** component)
{
    // target is built before the null check, so even a rejected call is recorded under its name,
    // or under an empty name.
    const std::string target = name ? name : "";
    if (!name || !component)
        return record(__func__, target, MMAL_EINVAL);
    *component = nullptr;
    // Injected failures are checked before construction, so no component exists when one fires.
    if (auto failure = StandInRecorder::instance().injectedFailure(__func__, target))
        return record(__func__, target, *failure);
    MMAL_STATUS_T status;
    auto created = makeComponent(target, status);
    if (!created)
        return record(__func__, target, status);
    *component = created.release()->handle();
    return record(__func__, target, MMAL_SUCCESS);
}

MMAL_STATUS_T mmal_component_destroy(MMAL_COMPONENT_T* component)
{
    auto* owner = StandInComponent::of(component);
    if (!owner)
        return record(__func__, "", MMAL_EINVAL);
    // The name is copied because the component's memory goes away with its owner.
    const std::string target = component->name;
    owner->shutdown();
    delete owner;
    return record(__func__, target, MMAL_SUCCESS);
}

MMAL_STATUS_T mmal_component_enable(MMAL_COMPONENT_T* component)
{
    auto* owner = StandInComponent::of(component);
    if (!owner)
        return record(__func__, "", MMAL_EINVAL);
    if (auto failure = StandInRecorder::instance().injectedFailure(__func__, component->name))
        return record(__func__, component->name, *failure);
    // Unlike enable, disable checks for no injected failure, so a test cannot make teardown fail
    // this way.
    return record(__func__, component->name, owner->enable());
}

MMAL_STATUS_T mmal_component_disable(MMAL_COMPONENT_T* component)
{
    auto* owner = StandInComponent::of(component);
    if (!owner)
        return record(__func__, "", MMAL_EINVAL);
    return record(__func__, component->name, owner->disable());
}

// ---------------------------------------------------------------------------
// Ports

MMAL_STATUS_T mmal_port_format_commit(MMAL_PORT_T* port)
{
    auto* owner = StandInComponent::of(port);
    if (!owner)
        return record(__func__, "", MMAL_EINVAL);
    if (auto failure = StandInRecorder::instance().injectedFailure(__func__, port->name))
        return record(__func__, port->name, *failure);
    return record(__func__, port->name, owner->commitFormat(port));
}

MMAL_STATUS_T mmal_port_enable(MMAL_PORT_T* port, MMAL_PORT_BH_CB_T callback)
{
    auto* owner = StandInComponent::of(port);
    if (!owner)
        return record(__func__, "", MMAL_EINVAL);
    if (auto failure = StandInRecorder::instance().injectedFailure(__func__, port->name))
        return record(__func__, port->name, *failure);
    return record(__func__, port->name, owner->enablePort(port, callback));
}

MMAL_STATUS_T mmal_port_disable(MMAL_PORT_T* port)
{
    auto* owner = StandInComponent::of(port);
    if (!owner)
        return record(__func__, "", MMAL_EINVAL);
    const std::string target = port->name;
    return record(__func__, target, owner->disablePort(port));
}

MMAL_STATUS_T mmal_port_flush(MMAL_PORT_T* port)
{
    auto* owner = StandInComponent::of(port);
    if (!owner)
        return MMAL_EINVAL;
    // Flushes are neither recorded nor subject to injected failures.
    return owner->flushPort(port);
}

MMAL_STATUS_T mmal_port_send_buffer(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer)
{
    auto* owner = StandInComponent::of(port);
    if (!owner)
        return MMAL_EINVAL;
    if (auto failure = StandInRecorder::instance().injectedFailure(__func__, port->name))
        return record(__func__, port->name, *failure);
    // Sending buffers is the per-frame path: only failures are recorded.
    const MMAL_STATUS_T status = owner->sendBuffer(port, buffer);
    if (status != MMAL_SUCCESS)
        record(__func__, port->name, status);
    return status;
}

MMAL_POOL_T* mmal_port_pool_create(MMAL_PORT_T* port, unsigned int headers, uint32_t payload_size)
{
    // The name is taken before the null check, so a null port is still recorded, with an empty
    // target.
    const std::string target = portName(port);
    if (!port) {
        record(__func__, target, MMAL_EINVAL);
        return nullptr;
    }
    if (auto failure = StandInRecorder::instance().injectedFailure(__func__, target)) {
        record(__func__, target, *failure);
        return nullptr;
    }
    record(__func__, target, MMAL_SUCCESS);
    // The pool is built from the counts passed in. The port's own buffer_num and buffer_size are
    // not read.
    return mmal_pool_create(headers, payload_size);
}

void mmal_port_pool_destroy(MMAL_PORT_T* port, MMAL_POOL_T* pool)
{
    // An enabled port is disabled first, while the pool still exists.
    if (port && port->is_enabled)
        mmal_port_disable(port);
    record(__func__, portName(port), MMAL_SUCCESS);
    mmal_pool_destroy(pool);
}

// ---------------------------------------------------------------------------
// Parameters

MMAL_STATUS_T mmal_port_parameter_set(MMAL_PORT_T* port, const MMAL_PARAMETER_HEADER_T* param)
{
    auto* owner = StandInComponent::of(port);
    // The size must cover at least the header, because param->size bytes are copied from the
    // struct below.
    if (!owner || !param || param->size < sizeof(MMAL_PARAMETER_HEADER_T))
        return MMAL_EINVAL;
    MMAL_STATUS_T status;
    // Injected failures can be keyed by parameter id as well as port name. Injected failures are
    // still recorded along with the parameter bytes.
    if (auto failure = StandInRecorder::instance().injectedFailure(__func__, port->name, param->id))
        status = *failure;
    else
        status = owner->setParameter(port, param);
    mmalStandIn::ParameterCall call;
    call.port = port->name;
    call.id = param->id;
    const auto* bytes = reinterpret_cast<const uint8_t*>(param);
    // Copies the whole struct as its header describes it. For example, the boolean wrapper records
    // sizeof(MMAL_PARAMETER_BOOLEAN_T) bytes: the id, the size and the flag.
    call.bytes.assign(bytes, bytes + param->size);
    call.status = status;
    StandInRecorder::instance().recordParameter(std::move(call));
    return status;
}

MMAL_STATUS_T mmal_port_parameter_get(MMAL_PORT_T* port, MMAL_PARAMETER_HEADER_T* param)
{
    auto* owner = StandInComponent::of(port);
    if (!owner || !param || param->size < sizeof(MMAL_PARAMETER_HEADER_T))
        return MMAL_EINVAL;
    // Reads are not recorded, only injected failures apply.
    if (auto failure = StandInRecorder::instance().injectedFailure(__func__, port->name, param->id))
        return *failure;
    return owner->getParameter(port, param);
}

MMAL_STATUS_T mmal_port_parameter_set_boolean(MMAL_PORT_T* port, uint32_t id, MMAL_BOOL_T value)
{
    // Each typed setter fills the header with the id and the size of the whole wrapper struct,
    // then goes through mmal_port_parameter_set.
    MMAL_PARAMETER_BOOLEAN_T param = {{id, sizeof(param)}, value};
    return mmal_port_parameter_set(port, &param.hdr);
}

MMAL_STATUS_T mmal_port_parameter_get_boolean(MMAL_PORT_T* port, uint32_t id, MMAL_BOOL_T* value)
{
    // The out value is written only on success, so a failed read leaves the caller's value as it
    // was.
    MMAL_PARAMETER_BOOLEAN_T param = {{id, sizeof(param)}, 0};
    const MMAL_STATUS_T status = mmal_port_parameter_get(port, &param.hdr);
    if (status == MMAL_SUCCESS && value)
        *value = param.enable;
    return status;
}

MMAL_STATUS_T mmal_port_parameter_set_uint32(MMAL_PORT_T* port, uint32_t id, uint32_t value)
{
    MMAL_PARAMETER_UINT32_T param = {{id, sizeof(param)}, value};
    return mmal_port_parameter_set(port, &param.hdr);
}

MMAL_STATUS_T mmal_port_parameter_get_uint32(MMAL_PORT_T* port, uint32_t id, uint32_t* value)
{
    MMAL_PARAMETER_UINT32_T param = {{id, sizeof(param)}, 0};
    const MMAL_STATUS_T status = mmal_port_parameter_get(port, &param.hdr);
    if (status == MMAL_SUCCESS && value)
        *value = param.value;
    return status;
}

MMAL_STATUS_T mmal_port_parameter_set_int32(MMAL_PORT_T* port, uint32_t id, int32_t value)
{
    MMAL_PARAMETER_INT32_T param = {{id, sizeof(param)}, value};
    return mmal_port_parameter_set(port, &param.hdr);
}

MMAL_STATUS_T mmal_port_parameter_get_int32(MMAL_PORT_T* port, uint32_t id, int32_t* value)
{
    MMAL_PARAMETER_INT32_T param = {{id, sizeof(param)}, 0};
    const MMAL_STATUS_T status = mmal_port_parameter_get(port, &param.hdr);
    if (status == MMAL_SUCCESS && value)
        *value = param.value;
    return status;
}

MMAL_STATUS_T mmal_port_parameter_set_rational(MMAL_PORT_T* port, uint32_t id, MMAL_RATIONAL_T value)
{
    MMAL_PARAMETER_RATIONAL_T param = {{id, sizeof(param)}, value};
    return mmal_port_parameter_set(port, &param.hdr);
}

MMAL_STATUS_T mmal_port_parameter_get_rational(MMAL_PORT_T* port, uint32_t id, MMAL_RATIONAL_T* value)
{
    // The default is {0, 1}, so the denominator is never zero before the read.
    MMAL_PARAMETER_RATIONAL_T param = {{id, sizeof(param)}, {0, 1}};
    const MMAL_STATUS_T status = mmal_port_parameter_get(port, &param.hdr);
    if (status == MMAL_SUCCESS && value)
        *value = param.value;
    return status;
}

int mmal_util_rgb_order_fixed(MMAL_PORT_T*)
{
    // Reports the fixed RGB order for any port, null included.
    return 1;
}

// ---------------------------------------------------------------------------
// Connections. The connection keeps a pool of its own: the output port fills its
// buffers, they are sent on to the input port, and once consumed they go back
// to the output port.

namespace {

// The connection is the first member, so the storage is found again from it.
struct ConnectionStorage {
    // The name buffer lives in the same allocation, so connection->name stays valid until
    // mmal_connection_destroy.
    MMAL_CONNECTION_T connection{};
    char name[256]{};
};

void connectionOutputDone(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer)
{
    // Passes a filled output buffer on to the input. Event buffers (nonzero cmd), a missing or
    // disabled input, and failed sends all return the buffer to the connection pool instead.
    MMAL_CONNECTION_T* connection = port->priv->connection;
    if (buffer->cmd != 0 || !connection || !connection->in->is_enabled ||
        mmal_port_send_buffer(connection->in, buffer) != MMAL_SUCCESS)
        mmal_buffer_header_release(buffer);
}

void connectionInputDone(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer)
{
    MMAL_CONNECTION_T* connection = port->priv->connection;
    // The consumed buffer goes back to the pool first, then one free buffer is handed to the
    // output. For example, with 3 headers all in flight, each consumed buffer refills the output
    // with exactly one.
    mmal_buffer_header_release(buffer);
    if (!connection || !connection->out->is_enabled)
        return;
    if (auto* fresh = mmal_queue_get(connection->pool->queue)) {
        if (mmal_port_send_buffer(connection->out, fresh) != MMAL_SUCCESS)
            mmal_buffer_header_release(fresh);
    }
}

}

MMAL_STATUS_T mmal_connection_create(MMAL_CONNECTION_T** connection, MMAL_PORT_T* out, MMAL_PORT_T* in, uint32_t flags)
{
    if (!connection || !StandInComponent::of(out) || !StandInComponent::of(in) || out->type != MMAL_PORT_TYPE_OUTPUT ||
        in->type != MMAL_PORT_TYPE_INPUT)
        return record(__func__, "", MMAL_EINVAL);
    const std::string target = std::string(out->name) + "->" + in->name;
    if (auto failure = StandInRecorder::instance().injectedFailure(__func__, target))
        return record(__func__, target, *failure);
    // A port belongs to at most one connection, so a second link to either port fails with
    // MMAL_EISCONN.
    if (out->priv->connection || in->priv->connection)
        return record(__func__, target, MMAL_EISCONN);
    // The input takes the output's format, as a tunnel does.
    mmal_format_full_copy(in->format, out->format);
    // The input is committed before any storage is allocated, so a failed commit leaves nothing to
    // undo.
    MMAL_STATUS_T status = mmal_port_format_commit(in);
    if (status != MMAL_SUCCESS)
        return record(__func__, target, status);
    auto storage = std::make_unique<ConnectionStorage>();
    // snprintf cuts long names to 255 characters plus the terminator.
    std::snprintf(storage->name, sizeof(storage->name), "%s", target.c_str());
    MMAL_CONNECTION_T& created = storage->connection;
    created.flags = flags;
    created.out = out;
    created.in = in;
    created.name = storage->name;
    // At least 3 headers are used. For example, buffer_num values of 1 and 2 give 3, while 10 and
    // 2 give 10. The payload size is the larger of the two ports' sizes.
    const uint32_t headers = std::max({out->buffer_num, in->buffer_num, 3u});
    const uint32_t size = std::max(out->buffer_size, in->buffer_size);
    created.pool = mmal_pool_create(headers, size);
    created.queue = mmal_queue_create();
    // These links are how the two callbacks find the connection.
    out->priv->connection = &created;
    in->priv->connection = &created;
    *connection = &storage.release()->connection;
    ++StandInRecorder::instance().connections;
    return record(__func__, target, MMAL_SUCCESS);
}

MMAL_STATUS_T mmal_connection_enable(MMAL_CONNECTION_T* connection)
{
    if (!connection)
        return record(__func__, "", MMAL_EINVAL);
    if (auto failure = StandInRecorder::instance().injectedFailure(__func__, connection->name))
        return record(__func__, connection->name, *failure);
    // Enabling an already enabled connection succeeds without re-enabling the ports.
    if (connection->is_enabled)
        return record(__func__, connection->name, MMAL_SUCCESS);
    // The input is enabled first, so buffers forwarded from the output find it ready. If the
    // output then fails, the input is disabled again.
    MMAL_STATUS_T status = mmal_port_enable(connection->in, connectionInputDone);
    if (status != MMAL_SUCCESS)
        return record(__func__, connection->name, status);
    status = mmal_port_enable(connection->out, connectionOutputDone);
    if (status != MMAL_SUCCESS) {
        mmal_port_disable(connection->in);
        return record(__func__, connection->name, status);
    }
    // Primes the output with every free buffer. A failed buffer is released back into the same
    // queue, so the break stops the loop from taking it again forever.
    while (auto* buffer = mmal_queue_get(connection->pool->queue)) {
        if (mmal_port_send_buffer(connection->out, buffer) != MMAL_SUCCESS) {
            mmal_buffer_header_release(buffer);
            break;
        }
    }
    connection->is_enabled = 1;
    return record(__func__, connection->name, MMAL_SUCCESS);
}

MMAL_STATUS_T mmal_connection_disable(MMAL_CONNECTION_T* connection)
{
    if (!connection)
        return record(__func__, "", MMAL_EINVAL);
    if (!connection->is_enabled)
        return record(__func__, connection->name, MMAL_SUCCESS);
    // The output stops first, so nothing new is forwarded to the input while it shuts down.
    if (connection->out->is_enabled)
        mmal_port_disable(connection->out);
    if (connection->in->is_enabled)
        mmal_port_disable(connection->in);
    connection->is_enabled = 0;
    return record(__func__, connection->name, MMAL_SUCCESS);
}

MMAL_STATUS_T mmal_connection_destroy(MMAL_CONNECTION_T* connection)
{
    if (!connection)
        return record(__func__, "", MMAL_EINVAL);
    const std::string target = connection->name;
    // Disabling comes before unlinking. mmal_pool_destroy logs any buffers that are still out.
    mmal_connection_disable(connection);
    connection->out->priv->connection = nullptr;
    connection->in->priv->connection = nullptr;
    mmal_pool_destroy(connection->pool);
    mmal_queue_destroy(connection->queue);
    delete reinterpret_cast<ConnectionStorage*>(connection);
    --StandInRecorder::instance().connections;
    return record(__func__, target, MMAL_SUCCESS);
}
