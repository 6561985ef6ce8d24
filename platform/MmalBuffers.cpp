// Buffer headers, queues, pools and formats of the camera-stack stand-in.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Mmal.h"
#include "platform/StandInRecorder.h"
#include "platform/Vcos.h"

static_assert(sizeof(MMAL_DISPLAYREGION_T) == 84);
static_assert(sizeof(MMAL_PARAMETER_CAMERA_ANNOTATE_T) == 312);
static_assert(sizeof(MMAL_PARAMETER_VIDEO_INTRA_REFRESH_T) == 28);

// Per-header bookkeeping. pool is the pool whose free queue the header returns to, and is null for
// a header with no pool. extraReferences counts acquires that have not yet been released. inPool
// starts true because the pool puts each new header straight into its free queue.
struct MMAL_BUFFER_HEADER_PRIVATE_T {
    MMAL_POOL_T* pool = nullptr;
    std::atomic<int> extraReferences{0};
    std::atomic<bool> inPool{true};
};

// A FIFO of headers guarded by the mutex. Each put signals the condition variable once, so one
// blocked waiter can take the buffer.
struct MMAL_QUEUE_T {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<MMAL_BUFFER_HEADER_T*> buffers;
};

// Owns every header, its private block and its payload for the pool's whole life. pointers is the
// flat array that the pool exposes as pool->header.
struct MMAL_POOL_PRIVATE_T {
    std::vector<std::unique_ptr<MMAL_BUFFER_HEADER_T>> headers;
    std::vector<std::unique_ptr<MMAL_BUFFER_HEADER_PRIVATE_T>> privates;
    std::vector<std::unique_ptr<uint8_t[]>> payloads;
    std::vector<MMAL_BUFFER_HEADER_T*> pointers;
};

namespace {

// Clears inPool only when the buffer leaves its own pool's free queue. A header taken from any
// other queue keeps its flag. Release then uses the flag to tell a header in use from one already
// free.
void takenFrom(MMAL_QUEUE_T* queue, MMAL_BUFFER_HEADER_T* buffer)
{
    if (buffer && buffer->priv && buffer->priv->pool && buffer->priv->pool->queue == queue)
        buffer->priv->inPool = false;
}

}

// ---------------------------------------------------------------------------
// Buffer headers

void mmal_buffer_header_reset(MMAL_BUFFER_HEADER_T* header)
{
    // Clears only the per-use fields. data, alloc_size and priv stay, so the header keeps its
    // payload and its link to the pool.
    if (!header)
        return;
    header->cmd = 0;
    header->length = 0;
    header->offset = 0;
    header->flags = 0;
    header->pts = MMAL_TIME_UNKNOWN;
    header->dts = MMAL_TIME_UNKNOWN;
}

void mmal_buffer_header_acquire(MMAL_BUFFER_HEADER_T* header)
{
    // Each acquire adds one reference that a later release uses up before the header can go back
    // to its pool.
    if (header && header->priv)
        ++header->priv->extraReferences;
}

void mmal_buffer_header_release(MMAL_BUFFER_HEADER_T* header)
{
    if (!header || !header->priv)
        return;
    auto* priv = header->priv;
    // On failure, compare_exchange_weak reloads extra with the current count, so the loop retries
    // until one decrement lands. For example, after one acquire the count is 1: the first release
    // drops it to 0 and returns, and the second release goes on to free the header.
    int extra = priv->extraReferences.load();
    while (extra > 0) {
        if (priv->extraReferences.compare_exchange_weak(extra, extra - 1))
            return;
    }
    // exchange marks the header free and returns the old flag. If the flag was already true, the
    // header is not queued a second time, which keeps a duplicate out of the free queue.
    if (priv->inPool.exchange(true)) {
        vcos_log_error("buffer header %p released while it is already free", static_cast<void*>(header));
        return;
    }
    // Reset happens before requeueing, so the next taker sees zero length and unknown timestamps.
    mmal_buffer_header_reset(header);
    if (priv->pool)
        mmal_queue_put(priv->pool->queue, header);
}

MMAL_STATUS_T mmal_buffer_header_mem_lock(MMAL_BUFFER_HEADER_T* header)
{
    // Payloads are ordinary heap memory, so locking only checks the pointer and unlocking does
    // nothing.
    return header ? MMAL_SUCCESS : MMAL_EINVAL;
}

void mmal_buffer_header_mem_unlock(MMAL_BUFFER_HEADER_T*) {}

// ---------------------------------------------------------------------------
// Queues

MMAL_QUEUE_T* mmal_queue_create(void)
{
    // The recorder keeps a count of live queues. mmal_queue_destroy decrements it.
    ++mmalStandIn::StandInRecorder::instance().queues;
    return new MMAL_QUEUE_T;
}

void mmal_queue_put(MMAL_QUEUE_T* queue, MMAL_BUFFER_HEADER_T* buffer)
{
    if (!queue || !buffer)
        return;
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        queue->buffers.push_back(buffer);
    }
    // The notify comes after the lock is dropped, so the woken waiter does not block straight away
    // on the mutex.
    queue->ready.notify_one();
}

void mmal_queue_put_back(MMAL_QUEUE_T* queue, MMAL_BUFFER_HEADER_T* buffer)
{
    if (!queue || !buffer)
        return;
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        // Pushing at the front makes this buffer the next one that get or wait returns.
        queue->buffers.push_front(buffer);
    }
    queue->ready.notify_one();
}

MMAL_BUFFER_HEADER_T* mmal_queue_get(MMAL_QUEUE_T* queue)
{
    if (!queue)
        return nullptr;
    std::lock_guard<std::mutex> guard(queue->lock);
    if (queue->buffers.empty())
        return nullptr;
    auto* buffer = queue->buffers.front();
    queue->buffers.pop_front();
    takenFrom(queue, buffer);
    return buffer;
}

MMAL_BUFFER_HEADER_T* mmal_queue_wait(MMAL_QUEUE_T* queue)
{
    if (!queue)
        return nullptr;
    std::unique_lock<std::mutex> guard(queue->lock);
    // Blocks with no time limit until a buffer arrives. The predicate guards against spurious
    // wakeups.
    queue->ready.wait(guard, [queue] { return !queue->buffers.empty(); });
    auto* buffer = queue->buffers.front();
    queue->buffers.pop_front();
    takenFrom(queue, buffer);
    return buffer;
}

MMAL_BUFFER_HEADER_T* mmal_queue_timedwait(MMAL_QUEUE_T* queue, unsigned int milliseconds)
{
    if (!queue)
        return nullptr;
    std::unique_lock<std::mutex> guard(queue->lock);
    // wait_for with a predicate returns false only if the queue is still empty when time runs out.
    // A value of 0 checks the queue once without waiting.
    if (!queue->ready.wait_for(guard, std::chrono::milliseconds(milliseconds), [queue] { return !queue->buffers.empty(); }))
        return nullptr;
    auto* buffer = queue->buffers.front();
    queue->buffers.pop_front();
    takenFrom(queue, buffer);
    return buffer;
}

unsigned int mmal_queue_length(MMAL_QUEUE_T* queue)
{
    if (!queue)
        return 0;
    std::lock_guard<std::mutex> guard(queue->lock);
    return static_cast<unsigned int>(queue->buffers.size());
}

void mmal_queue_destroy(MMAL_QUEUE_T* queue)
{
    if (!queue)
        return;
    --mmalStandIn::StandInRecorder::instance().queues;
    // Buffers still in the queue are not released here. Their headers belong to whoever created
    // them.
    delete queue;
}

// ---------------------------------------------------------------------------
// Pools

MMAL_POOL_T* mmal_pool_create(unsigned int headers, uint32_t payload_size)
{
    // Each header gets a private block that points back at this pool. make_unique
    // value-initialises the structs and payloads, so each header starts zeroed. When payload_size
    // is 0, data stays null.
    auto pool = std::make_unique<MMAL_POOL_T>();
    auto priv = std::make_unique<MMAL_POOL_PRIVATE_T>();
    pool->queue = mmal_queue_create();
    for (unsigned int i = 0; i < headers; ++i) {
        auto header = std::make_unique<MMAL_BUFFER_HEADER_T>();
        auto headerPriv = std::make_unique<MMAL_BUFFER_HEADER_PRIVATE_T>();
        headerPriv->pool = pool.get();
        header->priv = headerPriv.get();
        if (payload_size > 0) {
            priv->payloads.push_back(std::make_unique<uint8_t[]>(payload_size));
            header->data = priv->payloads.back().get();
        }
        header->alloc_size = payload_size;
        mmal_buffer_header_reset(header.get());
        priv->pointers.push_back(header.get());
        mmal_queue_put(pool->queue, header.get());
        // The headers are moved into owning vectors only after their raw pointers have been stored
        // and queued. Moving a unique_ptr leaves the pointee's address unchanged.
        priv->headers.push_back(std::move(header));
        priv->privates.push_back(std::move(headerPriv));
    }
    pool->headers_num = headers;
    // pool->header is taken after the loop, because push_back may reallocate pointers while the
    // loop runs.
    pool->header = priv->pointers.data();
    pool->priv = priv.release();
    ++mmalStandIn::StandInRecorder::instance().pools;
    return pool.release();
}

void mmal_pool_destroy(MMAL_POOL_T* pool)
{
    if (!pool)
        return;
    // The free-queue length counts the headers not in use. For example, with 4 headers and 1 free,
    // the log reports 3 of 4 in use; all 4 are still freed with priv.
    const unsigned int free = mmal_queue_length(pool->queue);
    if (free < pool->headers_num)
        vcos_log_error("pool destroyed while %u of its %u buffers are in use", pool->headers_num - free, pool->headers_num);
    mmal_queue_destroy(pool->queue);
    delete pool->priv;
    delete pool;
    --mmalStandIn::StandInRecorder::instance().pools;
}

// ---------------------------------------------------------------------------
// Formats

namespace {

struct FormatStorage {
    MMAL_ES_FORMAT_T format{};
    MMAL_ES_SPECIFIC_FORMAT_T es{};
};

}

MMAL_ES_FORMAT_T* mmal_format_alloc(void)
{
    auto* storage = new FormatStorage;
    // The format and its es block share one allocation, so a single delete in mmal_format_free
    // frees both.
    storage->format.es = &storage->es;
    // The format is the first member, so the storage is found again from it.
    return &storage->format;
}

void mmal_format_free(MMAL_ES_FORMAT_T* format)
{
    if (!format)
        return;
    // extradata comes from realloc, so it is released with free.
    std::free(format->extradata);
    delete reinterpret_cast<FormatStorage*>(format);
}

void mmal_format_copy(MMAL_ES_FORMAT_T* dst, const MMAL_ES_FORMAT_T* src)
{
    if (!dst || !src || dst == src)
        return;
    // Copies the scalar fields and the es contents but not extradata or extradata_size, so dst
    // keeps its own buffer.
    dst->type = src->type;
    dst->encoding = src->encoding;
    dst->encoding_variant = src->encoding_variant;
    dst->bitrate = src->bitrate;
    dst->flags = src->flags;
    if (dst->es && src->es)
        *dst->es = *src->es;
}

MMAL_STATUS_T mmal_format_extradata_alloc(MMAL_ES_FORMAT_T* format, unsigned int size)
{
    if (!format)
        return MMAL_EINVAL;
    // A buffer that is already large enough is reused as it is. extradata_size is left to the
    // caller, as mmal_format_full_copy sets it after copying.
    if (size <= format->extradata_size && format->extradata)
        return MMAL_SUCCESS;
    auto* memory = static_cast<uint8_t*>(std::realloc(format->extradata, size));
    // realloc may return null for size 0; that case is treated as success.
    if (!memory && size > 0)
        return MMAL_ENOMEM;
    format->extradata = memory;
    return MMAL_SUCCESS;
}

MMAL_STATUS_T mmal_format_full_copy(MMAL_ES_FORMAT_T* dst, const MMAL_ES_FORMAT_T* src)
{
    if (!dst || !src)
        return MMAL_EINVAL;
    if (dst == src)
        return MMAL_SUCCESS;
    mmal_format_copy(dst, src);
    if (src->extradata_size > 0 && src->extradata) {
        const MMAL_STATUS_T status = mmal_format_extradata_alloc(dst, src->extradata_size);
        if (status != MMAL_SUCCESS)
            return status;
        std::memcpy(dst->extradata, src->extradata, src->extradata_size);
    }
    // The size is copied even when it is zero, so dst reports no extradata.
    dst->extradata_size = src->extradata_size;
    return MMAL_SUCCESS;
}
