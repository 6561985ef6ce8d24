/*
 * Implements what every component shares: the constructor builds the control, input and output
 * ports with their private records, and the port calls keep per-port queues under one component
 * mutex. Enabling a port starts a worker thread that waits on the condition variable for pending
 * buffers and runs the callback, or consume on an input, with the mutex released. Output buffers
 * pass from the empty queue through takeEmptyLocked to deliverLocked or giveBackLocked, counted in
 * inFlight so disablePort can wait for them. shutdown has to end every worker before the component
 * is destroyed, since the destructor joins no thread.
 */
#include "platform/StandInComponent.h"

#include <algorithm>
#include <cstring>

#include "platform/StandInRecorder.h"
#include "platform/Vcos.h"

namespace mmalStandIn {

namespace {

// At most eight events can wait for the control callback at once, each with at most 256 bytes of
// data; raiseEventLocked drops any more.
constexpr unsigned int eventBuffers = 8;
constexpr uint32_t eventBufferSize = 256;

// The size a known parameter's record must have; 0 for an identifier the stack
// does not know (any size of at least the header is taken).
uint32_t expectedParameterSize(uint32_t id)
{
    // A MMAL_PARAMETER_ROTATION record, for example, must be exactly
    // sizeof(MMAL_PARAMETER_INT32_T) bytes, header included, or setParameter rejects it.
    switch (id) {
    case MMAL_PARAMETER_CHANGE_EVENT_REQUEST:
        return sizeof(MMAL_PARAMETER_CHANGE_EVENT_REQUEST_T);
    case MMAL_PARAMETER_ROTATION:
    case MMAL_PARAMETER_EXPOSURE_COMP:
        return sizeof(MMAL_PARAMETER_INT32_T);
    case MMAL_PARAMETER_CAMERA_NUM:
    case MMAL_PARAMETER_ISO:
    case MMAL_PARAMETER_CAMERA_CUSTOM_SENSOR_CONFIG:
    case MMAL_PARAMETER_SHUTTER_SPEED:
    case MMAL_PARAMETER_INTRAPERIOD:
    case MMAL_PARAMETER_VIDEO_ENCODE_MIN_QUANT:
    case MMAL_PARAMETER_VIDEO_ENCODE_MAX_QUANT:
    case MMAL_PARAMETER_VIDEO_ENCODE_INITIAL_QUANT:
        return sizeof(MMAL_PARAMETER_UINT32_T);
    case MMAL_PARAMETER_CAPTURE:
    case MMAL_PARAMETER_VIDEO_STABILISATION:
    case MMAL_PARAMETER_CAPTURE_STATS_PASS:
    case MMAL_PARAMETER_VIDEO_IMMUTABLE_INPUT:
    case MMAL_PARAMETER_VIDEO_ENCODE_INLINE_HEADER:
    case MMAL_PARAMETER_VIDEO_ENCODE_INLINE_VECTORS:
        return sizeof(MMAL_PARAMETER_BOOLEAN_T);
    case MMAL_PARAMETER_SHARPNESS:
    case MMAL_PARAMETER_CONTRAST:
    case MMAL_PARAMETER_BRIGHTNESS:
    case MMAL_PARAMETER_SATURATION:
    case MMAL_PARAMETER_ANALOG_GAIN:
    case MMAL_PARAMETER_DIGITAL_GAIN:
        return sizeof(MMAL_PARAMETER_RATIONAL_T);
    case MMAL_PARAMETER_AWB_MODE:
        return sizeof(MMAL_PARAMETER_AWBMODE_T);
    case MMAL_PARAMETER_IMAGE_EFFECT:
        return sizeof(MMAL_PARAMETER_IMAGEFX_T);
    case MMAL_PARAMETER_COLOUR_EFFECT:
        return sizeof(MMAL_PARAMETER_COLOURFX_T);
    case MMAL_PARAMETER_FLICKER_AVOID:
        return sizeof(MMAL_PARAMETER_FLICKERAVOID_T);
    case MMAL_PARAMETER_MIRROR:
        return sizeof(MMAL_PARAMETER_MIRROR_T);
    case MMAL_PARAMETER_EXPOSURE_MODE:
        return sizeof(MMAL_PARAMETER_EXPOSUREMODE_T);
    case MMAL_PARAMETER_EXP_METERING_MODE:
        return sizeof(MMAL_PARAMETER_EXPOSUREMETERINGMODE_T);
    case MMAL_PARAMETER_CAMERA_CONFIG:
        return sizeof(MMAL_PARAMETER_CAMERA_CONFIG_T);
    case MMAL_PARAMETER_INPUT_CROP:
        return sizeof(MMAL_PARAMETER_INPUT_CROP_T);
    case MMAL_PARAMETER_DYNAMIC_RANGE_COMPRESSION:
        return sizeof(MMAL_PARAMETER_DRC_T);
    case MMAL_PARAMETER_CUSTOM_AWB_GAINS:
        return sizeof(MMAL_PARAMETER_AWB_GAINS_T);
    case MMAL_PARAMETER_CAMERA_SETTINGS:
        return sizeof(MMAL_PARAMETER_CAMERA_SETTINGS_T);
    case MMAL_PARAMETER_ANNOTATE:
        return sizeof(MMAL_PARAMETER_CAMERA_ANNOTATE_T);
    case MMAL_PARAMETER_STEREOSCOPIC_MODE:
        return sizeof(MMAL_PARAMETER_STEREOSCOPIC_MODE_T);
    case MMAL_PARAMETER_FPS_RANGE:
        return sizeof(MMAL_PARAMETER_FPS_RANGE_T);
    case MMAL_PARAMETER_DISPLAYREGION:
        return sizeof(MMAL_DISPLAYREGION_T);
    case MMAL_PARAMETER_PROFILE:
        return sizeof(MMAL_PARAMETER_VIDEO_PROFILE_T);
    case MMAL_PARAMETER_VIDEO_INTRA_REFRESH:
        return sizeof(MMAL_PARAMETER_VIDEO_INTRA_REFRESH_T);
    default:
        return 0;
    }
}

}

// Port order fixes index_all: control is 0, then inputs, then outputs, so one input and four
// outputs give ports 0 to 5. The input, output and port arrays in component point into member
// vectors that are not grown after this.
StandInComponent::StandInComponent(const std::string& componentName, unsigned int inputCount, unsigned int outputCount)
    : name(componentName)
{
    privateRecord.owner = this;
    component.priv = &privateRecord;
    component.name = name.c_str();
    unsigned int indexAll = 0;
    component.control = &addPort(MMAL_PORT_TYPE_CONTROL, 0, indexAll++)->port;
    for (unsigned int i = 0; i < inputCount; ++i)
        inputs.push_back(&addPort(MMAL_PORT_TYPE_INPUT, i, indexAll++)->port);
    for (unsigned int i = 0; i < outputCount; ++i)
        outputs.push_back(&addPort(MMAL_PORT_TYPE_OUTPUT, i, indexAll++)->port);
    for (auto& slot : slots)
        allPorts.push_back(&slot->port);
    component.input_num = inputCount;
    component.input = inputs.empty() ? nullptr : inputs.data();
    component.output_num = outputCount;
    component.output = outputs.empty() ? nullptr : outputs.data();
    component.port_num = static_cast<uint32_t>(allPorts.size());
    component.port = allPorts.data();
    eventPool = mmal_pool_create(eventBuffers, eventBufferSize);
    // The recorder's count rises here and falls in the destructor, so it tracks live components.
    ++StandInRecorder::instance().components;
}

StandInComponent::~StandInComponent()
{
    // Frees only what addPort and the constructor allocated; no thread is joined here.
    for (auto& slot : slots)
        mmal_format_free(slot->port.format);
    mmal_pool_destroy(eventPool);
    --StandInRecorder::instance().components;
}

MMAL_PORT_PRIVATE_T* StandInComponent::addPort(MMAL_PORT_TYPE_T type, unsigned int index, unsigned int indexAll)
{
    // A heap record per port keeps the MMAL_PORT_T and its name at fixed addresses while slots
    // grows, since port.priv, port.name and callers' port pointers refer to them.
    auto slot = std::make_unique<MMAL_PORT_PRIVATE_T>();
    slot->owner = this;
    const char* kind = type == MMAL_PORT_TYPE_CONTROL ? "ctr" : type == MMAL_PORT_TYPE_INPUT ? "in" : "out";
    // Names take the form component:kind:index, for example vc.null_sink:in:0 or
    // vc.ril.video_splitter:out:3.
    slot->name = name + ":" + kind + ":" + std::to_string(index);
    MMAL_PORT_T& port = slot->port;
    port.priv = slot.get();
    port.name = slot->name.c_str();
    port.type = type;
    port.index = static_cast<uint16_t>(index);
    port.index_all = static_cast<uint16_t>(indexAll);
    port.format = mmal_format_alloc();
    port.format->type = type == MMAL_PORT_TYPE_CONTROL ? MMAL_ES_TYPE_CONTROL : MMAL_ES_TYPE_VIDEO;
    port.component = &component;
    port.buffer_alignment_min = 16;
    slots.push_back(std::move(slot));
    return slots.back().get();
}

StandInComponent* StandInComponent::of(MMAL_COMPONENT_T* component)
{
    // The owner is found through priv; a null handle or null priv gives null.
    return component && component->priv ? component->priv->owner : nullptr;
}

StandInComponent* StandInComponent::of(MMAL_PORT_T* port)
{
    return port && port->priv ? port->priv->owner : nullptr;
}

uint32_t StandInComponent::pictureBytes(const MMAL_ES_FORMAT_T& format)
{
    // For example 640 x 480 gives 921600 bytes in RGB24 or BGR24 and 460800 in I420, whose two
    // chroma planes are each a quarter of the luma plane.
    const uint32_t width = format.es->video.width;
    const uint32_t height = format.es->video.height;
    switch (format.encoding) {
    case MMAL_ENCODING_RGB24:
    case MMAL_ENCODING_BGR24:
        return width * height * 3;
    case MMAL_ENCODING_I420:
        return width * height * 3 / 2;
    default:
        return 0;
    }
}

MMAL_STATUS_T StandInComponent::enable()
{
    std::lock_guard<std::mutex> guard(lock);
    // Enabling twice is accepted and does nothing, so stateChanged only sees real changes; disable
    // behaves the same way.
    if (component.is_enabled)
        return MMAL_SUCCESS;
    component.is_enabled = 1;
    stateChanged();
    changed.notify_all();
    return MMAL_SUCCESS;
}

MMAL_STATUS_T StandInComponent::disable()
{
    std::lock_guard<std::mutex> guard(lock);
    if (!component.is_enabled)
        return MMAL_SUCCESS;
    component.is_enabled = 0;
    stateChanged();
    changed.notify_all();
    return MMAL_SUCCESS;
}

MMAL_STATUS_T StandInComponent::acceptFormat(MMAL_PORT_T* port)
{
    MMAL_ES_FORMAT_T& format = *port->format;
    MMAL_VIDEO_FORMAT_T& video = format.es->video;
    if (video.width == 0 || video.height == 0)
        return MMAL_EINVAL;
    // A crop without positive size means the whole picture: 640 x 480 gives {0, 0, 640, 480}.
    if (video.crop.width <= 0 || video.crop.height <= 0)
        video.crop = {0, 0, static_cast<int32_t>(video.width), static_cast<int32_t>(video.height)};
    // The crop must lie inside the picture: x 600 with width 100 on a 640-wide picture ends at 700
    // and is rejected.
    if (video.crop.x < 0 || video.crop.y < 0 || static_cast<uint32_t>(video.crop.x + video.crop.width) > video.width ||
        static_cast<uint32_t>(video.crop.y + video.crop.height) > video.height)
        return MMAL_EINVAL;
    const uint32_t bytes = pictureBytes(format);
    // This default refuses every encoding pictureBytes does not know.
    if (bytes == 0)
        return MMAL_EINVAL;
    port->buffer_size_min = bytes;
    port->buffer_size_recommended = bytes;
    port->buffer_num_min = 1;
    port->buffer_num_recommended = 1;
    return MMAL_SUCCESS;
}

MMAL_STATUS_T StandInComponent::commitFormat(MMAL_PORT_T* port)
{
    std::lock_guard<std::mutex> guard(lock);
    // A control port takes no format, and an enabled port keeps its format until it is disabled.
    if (port->type == MMAL_PORT_TYPE_CONTROL || port->is_enabled)
        return MMAL_EINVAL;
    const MMAL_STATUS_T status = acceptFormat(port);
    if (status != MMAL_SUCCESS)
        return status;
    // Caller values are only raised, never lowered: buffer_num 0 becomes the recommended 1, while
    // 3 stays 3.
    if (port->buffer_num < port->buffer_num_min)
        port->buffer_num = port->buffer_num_recommended;
    if (port->buffer_size < port->buffer_size_min)
        port->buffer_size = port->buffer_size_recommended;
    return MMAL_SUCCESS;
}

MMAL_STATUS_T StandInComponent::enablePort(MMAL_PORT_T* port, MMAL_PORT_BH_CB_T callback)
{
    std::lock_guard<std::mutex> guard(lock);
    auto* slot = port->priv;
    // Refused while a disable is still finishing, without a callback, or once shutdown has begun,
    // so no worker starts that shutdown would not wait for.
    if (port->is_enabled || slot->disabling || !callback || shutDown)
        return MMAL_EINVAL;
    slot->callback = callback;
    port->is_enabled = 1;
    // Counted before the thread starts so shutdown's wait for zero cannot miss it; the worker
    // keeps the generation it was started with.
    ++runningWorkers;
    slot->worker = std::thread(&StandInComponent::work, this, slot, slot->generation);
    stateChanged();
    changed.notify_all();
    return MMAL_SUCCESS;
}

MMAL_STATUS_T StandInComponent::disablePort(MMAL_PORT_T* port)
{
    auto* slot = port->priv;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Marking the slot disabling refuses a second enable or disable, while sendBuffer still
        // accepts buffers so the sweep below reclaims them.
        if (!port->is_enabled || slot->disabling)
            return MMAL_EINVAL;
        slot->disabling = true;
    }
    // Runs with the lock released and the port still enabled; the worker keeps running callbacks
    // until the generation changes below.
    portDisabling(port);
    std::thread worker;
    {
        std::lock_guard<std::mutex> guard(lock);
        port->is_enabled = 0;
        // The new generation wakes and ends this worker; a later enable starts a worker with its
        // own generation.
        ++slot->generation;
        worker = std::move(slot->worker);
        stateChanged();
        changed.notify_all();
    }
    if (worker.joinable()) {
        // Disabling a port from its own callback: the worker ends once the callback returns.
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach();
        else
            worker.join();
    }
    // With is_enabled cleared, deliverLocked releases buffers straight to their pool and
    // giveBackLocked returns them to empty, so once inFlight is zero the two queues hold every
    // buffer left.
    std::vector<MMAL_BUFFER_HEADER_T*> reclaimed;
    {
        std::unique_lock<std::mutex> guard(lock);
        // A buffer the component is filling now is delivered (and so reclaimed) first.
        changed.wait(guard, [slot] { return slot->inFlight == 0; });
        reclaimed.assign(slot->empty.begin(), slot->empty.end());
        reclaimed.insert(reclaimed.end(), slot->pending.begin(), slot->pending.end());
        slot->empty.clear();
        slot->pending.clear();
        // With the callback cleared, returnToCaller releases any buffer still being consumed
        // instead of passing it back.
        slot->callback = nullptr;
        slot->disabling = false;
        changed.notify_all();
    }
    for (auto* buffer : reclaimed)
        mmal_buffer_header_release(buffer);
    return MMAL_SUCCESS;
}

MMAL_STATUS_T StandInComponent::flushPort(MMAL_PORT_T* port)
{
    // Returns both queues to their pools without disabling the port; a buffer taken by
    // takeEmptyLocked or held by the worker is not affected.
    std::vector<MMAL_BUFFER_HEADER_T*> reclaimed;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto* slot = port->priv;
        reclaimed.assign(slot->empty.begin(), slot->empty.end());
        reclaimed.insert(reclaimed.end(), slot->pending.begin(), slot->pending.end());
        slot->empty.clear();
        slot->pending.clear();
    }
    for (auto* buffer : reclaimed)
        mmal_buffer_header_release(buffer);
    return MMAL_SUCCESS;
}

MMAL_STATUS_T StandInComponent::sendBuffer(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer)
{
    if (!buffer)
        return MMAL_EINVAL;
    std::lock_guard<std::mutex> guard(lock);
    auto* slot = port->priv;
    if (port->type == MMAL_PORT_TYPE_CONTROL)
        return MMAL_EINVAL;
    // A buffer sent while the port is being disabled goes back to its pool with the others.
    if (!port->is_enabled && !slot->disabling)
        return MMAL_EINVAL;
    // An output buffer becomes an empty buffer to fill, and bufferArrived is called only on an
    // enabled port, not while disabling; an input buffer waits in pending for the worker, which
    // passes it to consume.
    if (port->type == MMAL_PORT_TYPE_OUTPUT) {
        buffer->length = 0;
        buffer->offset = 0;
        slot->empty.push_back(buffer);
        if (port->is_enabled)
            bufferArrived(port);
    } else {
        slot->pending.push_back(buffer);
    }
    changed.notify_all();
    return MMAL_SUCCESS;
}

MMAL_STATUS_T StandInComponent::setParameter(MMAL_PORT_T* port, const MMAL_PARAMETER_HEADER_T* parameter)
{
    // Known identifiers must match their record size exactly; unknown ones are stored at whatever
    // size they come with.
    const uint32_t expected = expectedParameterSize(parameter->id);
    if (expected != 0 && parameter->size != expected)
        return MMAL_EINVAL;
    // acceptParameter runs before the lock is taken and can refuse; a refused value leaves the
    // record stored earlier in place.
    const MMAL_STATUS_T status = acceptParameter(port, parameter);
    if (status != MMAL_SUCCESS)
        return status;
    std::lock_guard<std::mutex> guard(lock);
    const auto* bytes = reinterpret_cast<const uint8_t*>(parameter);
    // The whole record, header included, is kept per port and identifier; a later set replaces it.
    port->priv->parameters[parameter->id].assign(bytes, bytes + parameter->size);
    return MMAL_SUCCESS;
}

MMAL_STATUS_T StandInComponent::getParameter(MMAL_PORT_T* port, MMAL_PARAMETER_HEADER_T* parameter)
{
    std::lock_guard<std::mutex> guard(lock);
    const auto& parameters = port->priv->parameters;
    const auto found = parameters.find(parameter->id);
    // A parameter never set on this port gives MMAL_ENOSYS.
    if (found == parameters.end())
        return MMAL_ENOSYS;
    const auto& stored = found->second;
    // A smaller caller record keeps its own header and gets only the body bytes that fit: stored
    // 24 bytes with caller size 16 copies the first 8 body bytes and returns MMAL_ENOSPC.
    if (parameter->size < stored.size()) {
        std::memcpy(reinterpret_cast<uint8_t*>(parameter) + sizeof(MMAL_PARAMETER_HEADER_T),
            stored.data() + sizeof(MMAL_PARAMETER_HEADER_T), parameter->size - sizeof(MMAL_PARAMETER_HEADER_T));
        return MMAL_ENOSPC;
    }
    // Here the stored header is copied too, so the caller's size field becomes the stored size.
    std::memcpy(parameter, stored.data(), stored.size());
    return MMAL_SUCCESS;
}

bool StandInComponent::raiseEvent(MMAL_FOURCC_T cmd, const void* data, size_t size)
{
    std::lock_guard<std::mutex> guard(lock);
    return raiseEventLocked(cmd, data, size);
}

bool StandInComponent::raiseEventLocked(MMAL_FOURCC_T cmd, const void* data, size_t size)
{
    // Events go only to an enabled control port that is not being disabled; otherwise they are
    // dropped and false is returned.
    if (!component.control->is_enabled || component.control->priv->disabling)
        return false;
    auto* buffer = mmal_queue_get(eventPool->queue);
    if (!buffer) {
        vcos_log_error("%s: no free event buffer, event dropped", name.c_str());
        return false;
    }
    buffer->cmd = cmd;
    // Data beyond the 256-byte event buffer is cut off.
    buffer->length = static_cast<uint32_t>(std::min<size_t>(size, buffer->alloc_size));
    if (data && buffer->length > 0)
        std::memcpy(buffer->data, data, buffer->length);
    // The control port's worker passes the event to its callback; releasing the buffer there
    // returns it to eventPool.
    component.control->priv->pending.push_back(buffer);
    changed.notify_all();
    return true;
}

void StandInComponent::shutdown()
{
    {
        // Only the first call acts; setting shutDown also makes enablePort refuse, so no port is
        // enabled again during the loop below.
        std::lock_guard<std::mutex> guard(lock);
        if (shutDown)
            return;
        shutDown = true;
    }
    // is_enabled is read under the lock, but disablePort takes the lock itself and may wait or
    // join, so it is called without it.
    for (auto* port : allPorts) {
        bool enabled;
        {
            std::lock_guard<std::mutex> guard(lock);
            enabled = port->is_enabled != 0;
        }
        if (enabled)
            disablePort(port);
    }
    {
        std::unique_lock<std::mutex> guard(lock);
        component.is_enabled = 0;
        stateChanged();
        changed.notify_all();
        // A worker whose port was disabled from its own callback ends on its own.
        changed.wait(guard, [this] { return runningWorkers == 0; });
    }
    // Subclass threads are stopped only after every port worker has ended.
    stopThreads();
}

MMAL_BUFFER_HEADER_T* StandInComponent::takeEmptyLocked(MMAL_PORT_T* output)
{
    auto* slot = output->priv;
    if (!output->is_enabled || slot->empty.empty())
        return nullptr;
    // Buffers are taken from the front and giveBackLocked pushes to the front, so an unused buffer
    // is the next one taken.
    auto* buffer = slot->empty.front();
    slot->empty.pop_front();
    ++slot->inFlight;
    return buffer;
}

bool StandInComponent::hasEmptyLocked(MMAL_PORT_T* output) const
{
    return output->is_enabled && !output->priv->empty.empty();
}

void StandInComponent::deliverLocked(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer)
{
    // The notify wakes both disablePort, waiting for inFlight to reach zero, and the worker,
    // waiting for pending buffers.
    --port->priv->inFlight;
    // A disabled port has no callback left, so the buffer goes straight back to its pool.
    if (port->is_enabled)
        port->priv->pending.push_back(buffer);
    else
        mmal_buffer_header_release(buffer);
    changed.notify_all();
}

void StandInComponent::giveBackLocked(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer)
{
    --port->priv->inFlight;
    // While disabling, the buffer returns to empty so disablePort's sweep reclaims it.
    if (port->is_enabled || port->priv->disabling)
        port->priv->empty.push_front(buffer);
    else
        mmal_buffer_header_release(buffer);
    changed.notify_all();
}

bool StandInComponent::portIdleLocked(MMAL_PORT_T* port) const
{
    // Empty output buffers waiting to be filled do not count; only pending buffers and a callback
    // or consume still running do.
    return port->priv->pending.empty() && !port->priv->busy;
}

void StandInComponent::returnToCaller(MMAL_PORT_T* input, MMAL_BUFFER_HEADER_T* buffer)
{
    MMAL_PORT_BH_CB_T callback;
    {
        std::lock_guard<std::mutex> guard(lock);
        // The callback is read under the lock because disablePort clears it, and called without it
        // so it may send buffers or disable the port.
        callback = input->priv->callback;
    }
    if (callback)
        callback(input, buffer);
    else
        mmal_buffer_header_release(buffer);
}

void StandInComponent::work(MMAL_PORT_PRIVATE_T* slot, uint64_t generation)
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        // The generation is checked first, so a disabled port's worker ends even with buffers
        // still pending.
        changed.wait(guard, [&] { return slot->generation != generation || !slot->pending.empty(); });
        if (slot->generation != generation) {
            --runningWorkers;
            changed.notify_all();
            return;
        }
        auto* buffer = slot->pending.front();
        slot->pending.pop_front();
        // busy tells portIdleLocked a callback is running; copying the callback keeps a later
        // clear from changing this call.
        slot->busy = true;
        const MMAL_PORT_BH_CB_T callback = slot->callback;
        guard.unlock();
        // Input buffers go to consume, which hands them back itself; output and control buffers go
        // to the callback, or back to the pool when none is set.
        if (slot->port.type == MMAL_PORT_TYPE_INPUT)
            consume(&slot->port, buffer);
        else if (callback)
            callback(&slot->port, buffer);
        else
            mmal_buffer_header_release(buffer);
        guard.lock();
        slot->busy = false;
        changed.notify_all();
    }
}

}

namespace mmalStandIn {

// An error event carries MMAL_EIO, a parameter-changed event carries camera settings with all four
// gains 1/1, and any other command carries no data; false when the handle has no owner or the
// event is dropped.
bool sendControlEvent(MMAL_COMPONENT_T* component, MMAL_FOURCC_T cmd)
{
    auto* owner = StandInComponent::of(component);
    if (!owner)
        return false;
    if (cmd == MMAL_EVENT_ERROR) {
        const MMAL_EVENT_ERROR_T error = {MMAL_EIO};
        return owner->raiseEvent(cmd, &error, sizeof(error));
    }
    if (cmd == MMAL_EVENT_PARAMETER_CHANGED) {
        MMAL_PARAMETER_CAMERA_SETTINGS_T settings{};
        settings.hdr = {MMAL_PARAMETER_CAMERA_SETTINGS, sizeof(settings)};
        settings.analog_gain = settings.digital_gain = settings.awb_red_gain = settings.awb_blue_gain = {1, 1};
        return owner->raiseEvent(cmd, &settings, sizeof(settings));
    }
    return owner->raiseEvent(cmd, nullptr, 0);
}

}
