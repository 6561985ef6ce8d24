#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/BcmHost.h"
#include "platform/Mmal.h"
#include "platform/MmalStandIn.h"
#include "platform/Vcos.h"
#include "tests/support/CameraSource.h"
#include "tests/support/TempRoot.h"

namespace {

// Counts matching lines among all records since the last clearRecords, so a test that checks an
// exact count must clear first, as the pool test does.
int linesContaining(const std::string& part)
{
    const auto lines = mmalStandIn::logLines();
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

TEST(MmalCoreTest, PoolBuffersGoBackOnTheirLastRelease)
{
    mmalStandIn::clearRecords();
    // Two headers of 64 bytes each, both waiting on the pool's queue from the start.
    MMAL_POOL_T* pool = mmal_pool_create(2, 64);
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(2u, pool->headers_num);
    EXPECT_EQ(2u, mmal_queue_length(pool->queue));

    MMAL_BUFFER_HEADER_T* buffer = mmal_queue_get(pool->queue);
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(64u, buffer->alloc_size);
    buffer->length = 10;
    buffer->user_data = &pool;
    // The acquire raises the hold count to two, so the first release only drops a holder and the
    // second one returns the header to the queue.
    mmal_buffer_header_acquire(buffer);
    mmal_buffer_header_release(buffer);
    EXPECT_EQ(1u, mmal_queue_length(pool->queue)); // one holder left
    mmal_buffer_header_release(buffer);
    EXPECT_EQ(2u, mmal_queue_length(pool->queue));
    EXPECT_EQ(0u, buffer->length);           // reset on its way back
    EXPECT_EQ(&pool, buffer->user_data);     // the owner's data stays

    // A second release of a free buffer is refused, not queued twice.
    mmal_buffer_header_release(buffer);
    EXPECT_EQ(2u, mmal_queue_length(pool->queue));
    EXPECT_EQ(1, linesContaining("released while it is already free"));

    // Takes both headers out; a third get on the empty queue returns null without blocking, and
    // the 5 ms timed wait gives up with null.
    EXPECT_NE(nullptr, mmal_queue_get(pool->queue));
    EXPECT_NE(nullptr, mmal_queue_get(pool->queue));
    EXPECT_EQ(nullptr, mmal_queue_get(pool->queue));
    EXPECT_EQ(nullptr, mmal_queue_timedwait(pool->queue, 5));
    // Both headers are still out at this point, so the destroy is expected to log exactly one
    // in-use line naming 2 of 2.
    mmal_pool_destroy(pool);
    EXPECT_EQ(1, linesContaining("pool destroyed while 2 of its 2 buffers are in use"));
}

TEST(MmalCoreTest, QueueWaitTakesABufferPutByAnotherThread)
{
    MMAL_POOL_T* pool = mmal_pool_create(1, 8);
    MMAL_BUFFER_HEADER_T* buffer = mmal_queue_get(pool->queue);
    MMAL_QUEUE_T* queue = mmal_queue_create();
    // The put happens on another thread, so mmal_queue_wait must block until the header arrives;
    // join comes after the wait so the producer has finished before the queue is destroyed.
    std::thread producer([&] { mmal_queue_put(queue, buffer); });
    EXPECT_EQ(buffer, mmal_queue_wait(queue));
    producer.join();
    mmal_queue_destroy(queue);
    // The header goes back to its pool before the pool is destroyed, so no in-use warning is
    // logged here.
    mmal_buffer_header_release(buffer);
    mmal_pool_destroy(pool);
}

TEST(MmalCoreTest, FormatCopiesKeepTheirOwnRecords)
{
    MMAL_ES_FORMAT_T* source = mmal_format_alloc();
    MMAL_ES_FORMAT_T* copy = mmal_format_alloc();
    source->encoding = MMAL_ENCODING_RGB24;
    source->es->video.width = 1920;
    source->es->video.crop = {0, 0, 1920, 720};
    ASSERT_EQ(MMAL_SUCCESS, mmal_format_extradata_alloc(source, 4));
    std::memcpy(source->extradata, "abcd", 4);
    source->extradata_size = 4;

    // A plain copy gives copy its own es record with the same video fields but leaves its
    // extradata empty; mmal_format_full_copy then copies the four bytes into a separate
    // allocation.
    mmal_format_copy(copy, source);
    EXPECT_EQ(MMAL_ENCODING_RGB24, copy->encoding);
    EXPECT_NE(source->es, copy->es);
    EXPECT_EQ(720, copy->es->video.crop.height);
    EXPECT_EQ(0u, copy->extradata_size);

    ASSERT_EQ(MMAL_SUCCESS, mmal_format_full_copy(copy, source));
    ASSERT_EQ(4u, copy->extradata_size);
    EXPECT_EQ(0, std::memcmp(copy->extradata, "abcd", 4));
    EXPECT_NE(source->extradata, copy->extradata);
    mmal_format_free(source);
    mmal_format_free(copy);
}

TEST(MmalCoreTest, ComponentsHaveThePortsOfTheirKind)
{
    testsupport::TempRoot root;
    // The camera component needs a frame source, so one 64x24 PNG frame is written under the
    // temporary root first.
    testsupport::CameraSourceEnvironment environment(testsupport::writePngFrames(root.path() + "/f", 1, {64, 24}));
    bcm_host_init();
    struct Case {
        const char* name;
        uint32_t inputs;
        uint32_t outputs;
    };
    // port_num counts the control port plus inputs and outputs; for example, the splitter has 1 +
    // 1 + 4 = 6 ports.
    const std::vector<Case> cases = {
        {MMAL_COMPONENT_DEFAULT_CAMERA, 0, 3},
        {MMAL_COMPONENT_DEFAULT_VIDEO_ENCODER, 1, 1},
        {MMAL_COMPONENT_DEFAULT_VIDEO_SPLITTER, 1, 4},
        {MMAL_COMPONENT_DEFAULT_VIDEO_RENDERER, 1, 0},
        {MMAL_COMPONENT_DEFAULT_NULL_SINK, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MMAL_COMPONENT_T* component = nullptr;
        ASSERT_EQ(MMAL_SUCCESS, mmal_component_create(c.name, &component));
        EXPECT_STREQ(c.name, component->name);
        EXPECT_EQ(c.inputs, component->input_num);
        EXPECT_EQ(c.outputs, component->output_num);
        EXPECT_EQ(1 + c.inputs + c.outputs, component->port_num);
        // Port names take the form "<component>:ctr:0" for control and "<component>:out:<i>" for
        // each output, and every output points back at its component.
        EXPECT_EQ(std::string(c.name) + ":ctr:0", component->control->name);
        EXPECT_EQ(MMAL_PORT_TYPE_CONTROL, component->control->type);
        for (uint32_t i = 0; i < c.outputs; ++i) {
            EXPECT_EQ(std::string(c.name) + ":out:" + std::to_string(i), component->output[i]->name);
            EXPECT_EQ(component, component->output[i]->component);
        }
        if (c.inputs) {
            EXPECT_EQ(MMAL_PORT_TYPE_INPUT, component->input[0]->type);
        }
        EXPECT_EQ(MMAL_SUCCESS, mmal_component_destroy(component));
    }
    MMAL_COMPONENT_T* unknown = nullptr;
    // An unsupported name fails with MMAL_ENOSYS and leaves the out pointer null.
    EXPECT_EQ(MMAL_ENOSYS, mmal_component_create("vc.ril.isp", &unknown));
    EXPECT_EQ(nullptr, unknown);
    bcm_host_deinit();
}

TEST(MmalCoreTest, RenderTakesItsDisplayRegion)
{
    MMAL_COMPONENT_T* render = nullptr;
    ASSERT_EQ(MMAL_SUCCESS, mmal_component_create(MMAL_COMPONENT_DEFAULT_VIDEO_RENDERER, &render));
    MMAL_DISPLAYREGION_T region{};
    region.hdr = {MMAL_PARAMETER_DISPLAYREGION, sizeof(region)};
    region.set = MMAL_DISPLAY_SET_LAYER | MMAL_DISPLAY_SET_ALPHA | MMAL_DISPLAY_SET_FULLSCREEN;
    region.layer = 2;
    region.alpha = 255;
    region.fullscreen = 1;
    // The header size starts as the full struct size; after that, a header claiming only 80 bytes
    // is refused with MMAL_EINVAL and stores nothing.
    EXPECT_EQ(84u, region.hdr.size);
    EXPECT_EQ(MMAL_SUCCESS, mmal_port_parameter_set(render->input[0], &region.hdr));
    region.hdr.size = 80;
    EXPECT_EQ(MMAL_EINVAL, mmal_port_parameter_set(render->input[0], &region.hdr));
    MMAL_DISPLAYREGION_T stored{};
    stored.hdr = {MMAL_PARAMETER_DISPLAYREGION, sizeof(stored)};
    EXPECT_EQ(MMAL_SUCCESS, mmal_port_parameter_get(render->input[0], &stored.hdr));
    // The mask read back is the one written above, covering layer, alpha and fullscreen, which
    // shows the refused 80-byte set changed nothing.
    EXPECT_EQ(0x502u, stored.set);
    EXPECT_EQ(2, stored.layer);
    EXPECT_EQ(MMAL_SUCCESS, mmal_component_enable(render));
    EXPECT_EQ(MMAL_SUCCESS, mmal_component_destroy(render));
}

// State shared between the splitter callbacks and the test thread: it is written under lock, and
// arrived is notified after every change so the test's predicate wait can recheck.
struct SplitCopies {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> copies;
    int inputsBack = 0;
};
// A global, because the callbacks receive only the port and the header and these callbacks set no
// userdata.
SplitCopies splitCopies;

void splitOutputCallback(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer)
{
    {
        std::lock_guard<std::mutex> guard(splitCopies.lock);
        // The bytes are copied before the release, since a released header goes back to its pool
        // for reuse.
        splitCopies.copies.emplace_back(port->name, std::vector<uint8_t>(buffer->data, buffer->data + buffer->length));
    }
    splitCopies.arrived.notify_all();
    mmal_buffer_header_release(buffer);
}

void splitInputCallback(MMAL_PORT_T*, MMAL_BUFFER_HEADER_T* buffer)
{
    {
        std::lock_guard<std::mutex> guard(splitCopies.lock);
        ++splitCopies.inputsBack;
    }
    splitCopies.arrived.notify_all();
    mmal_buffer_header_release(buffer);
}

TEST(MmalCoreTest, SplitterCopiesEachPictureToEveryEnabledOutput)
{
    MMAL_COMPONENT_T* splitter = nullptr;
    ASSERT_EQ(MMAL_SUCCESS, mmal_component_create(MMAL_COMPONENT_DEFAULT_VIDEO_SPLITTER, &splitter));
    MMAL_PORT_T* input = splitter->input[0];
    // The input takes a 32x16 BGR24 format, and each output copies it, so both output buffers are
    // sized for a whole picture.
    input->format->encoding = MMAL_ENCODING_BGR24;
    input->format->es->video.width = 32;
    input->format->es->video.height = 16;
    ASSERT_EQ(MMAL_SUCCESS, mmal_port_format_commit(input));
    std::vector<MMAL_POOL_T*> pools;
    for (unsigned int i = 0; i < 2; ++i) {
        MMAL_PORT_T* output = splitter->output[i];
        mmal_format_copy(output->format, input->format);
        ASSERT_EQ(MMAL_SUCCESS, mmal_port_format_commit(output));
        // Each output gets a one-buffer pool, and that single buffer is sent before the component
        // is enabled so the output has somewhere to write the copy.
        pools.push_back(mmal_port_pool_create(output, 1, output->buffer_size));
        ASSERT_EQ(MMAL_SUCCESS, mmal_port_enable(output, splitOutputCallback));
        ASSERT_EQ(MMAL_SUCCESS, mmal_port_send_buffer(output, mmal_queue_get(pools.back()->queue)));
    }
    MMAL_POOL_T* inputPool = mmal_port_pool_create(input, 1, input->buffer_size);
    ASSERT_EQ(MMAL_SUCCESS, mmal_component_enable(splitter));
    ASSERT_EQ(MMAL_SUCCESS, mmal_port_enable(input, splitInputCallback));
    MMAL_BUFFER_HEADER_T* picture = mmal_queue_get(inputPool->queue);
    // Fills the buffer with i*7 truncated to a byte; byte 100 therefore holds 700 mod 256 = 188 in
    // every copy.
    for (uint32_t i = 0; i < picture->alloc_size; ++i)
        picture->data[i] = static_cast<uint8_t>(i * 7);
    picture->length = picture->alloc_size;
    ASSERT_EQ(MMAL_SUCCESS, mmal_port_send_buffer(input, picture));
    {
        std::unique_lock<std::mutex> guard(splitCopies.lock);
        // Waits up to 10 s until both outputs have delivered and the input buffer has come back.
        ASSERT_TRUE(splitCopies.arrived.wait_for(guard, std::chrono::seconds(10),
            [] { return splitCopies.copies.size() == 2 && splitCopies.inputsBack == 1; }));
        std::vector<std::string> ports;
        for (const auto& [port, bytes] : splitCopies.copies) {
            ports.push_back(port);
            // 32 x 16 x 3 = 1536 bytes, one full picture per copy.
            ASSERT_EQ(32u * 16u * 3u, bytes.size());
            EXPECT_EQ(static_cast<uint8_t>(100 * 7), bytes[100]);
        }
        // Sorted because the two outputs may deliver in either order.
        std::sort(ports.begin(), ports.end());
        EXPECT_EQ((std::vector<std::string>{"vc.ril.video_splitter:out:0", "vc.ril.video_splitter:out:1"}), ports);
    }
    // The component is destroyed before the pools whose buffers its ports held.
    EXPECT_EQ(MMAL_SUCCESS, mmal_component_destroy(splitter));
    for (auto* pool : pools)
        mmal_pool_destroy(pool);
    mmal_pool_destroy(inputPool);
}

// The sink's input callback, which disables its own port on the first buffer.
std::atomic<int> sinkReturns{0};
void disablingCallback(MMAL_PORT_T* port, MMAL_BUFFER_HEADER_T* buffer)
{
    if (sinkReturns++ == 0) {
        EXPECT_EQ(MMAL_SUCCESS, mmal_port_disable(port));
    }
    mmal_buffer_header_release(buffer);
}

TEST(MmalCoreTest, PortsDisabledFromTheirCallbackOrLeftEnabledAreTornDown)
{
    // A snapshot of the live component, pool and queue counts, compared at the end to show
    // teardown left nothing behind.
    const auto before = mmalStandIn::liveObjects();
    MMAL_COMPONENT_T* sink = nullptr;
    ASSERT_EQ(MMAL_SUCCESS, mmal_component_create(MMAL_COMPONENT_DEFAULT_NULL_SINK, &sink));
    MMAL_PORT_T* input = sink->input[0];
    input->format->encoding = MMAL_ENCODING_RGB24;
    input->format->es->video.width = 32;
    input->format->es->video.height = 16;
    ASSERT_EQ(MMAL_SUCCESS, mmal_port_format_commit(input));
    EXPECT_EQ(32u * 16u * 3u, input->buffer_size);
    MMAL_POOL_T* pool = mmal_port_pool_create(input, 4, input->buffer_size);
    for (int round = 0; round < 2; ++round) {
        sinkReturns = 0;
        // Enabling a port that is already enabled fails with MMAL_EINVAL.
        ASSERT_EQ(MMAL_SUCCESS, mmal_port_enable(input, disablingCallback));
        EXPECT_EQ(MMAL_EINVAL, mmal_port_enable(input, disablingCallback));
        // Sends all four pool buffers; the first one returned disables the port.
        while (auto* buffer = mmal_queue_get(pool->queue))
            mmal_port_send_buffer(input, buffer);
        // Polls for up to 500 x 2 ms = 1 s for the disable made inside the callback to show.
        for (int i = 0; i < 500 && input->is_enabled; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_FALSE(input->is_enabled);
        // A port that is not enabled takes no buffer.
        MMAL_BUFFER_HEADER_T* late = mmal_queue_timedwait(pool->queue, 2000);
        ASSERT_NE(nullptr, late);
        EXPECT_EQ(MMAL_EINVAL, mmal_port_send_buffer(input, late));
        mmal_buffer_header_release(late);
    }
    // Waits up to about 1 s for all four buffers to be back in the pool after both rounds.
    for (int i = 0; i < 500 && mmal_queue_length(pool->queue) < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(4u, mmal_queue_length(pool->queue));
    // Destroyed with its control port still enabled.
    ASSERT_EQ(MMAL_SUCCESS, mmal_port_enable(sink->control, disablingCallback));
    mmal_pool_destroy(pool);
    EXPECT_EQ(MMAL_SUCCESS, mmal_component_destroy(sink));
    const auto after = mmalStandIn::liveObjects();
    EXPECT_EQ(before.components, after.components);
    EXPECT_EQ(before.pools, after.pools);
    EXPECT_EQ(before.queues, after.queues);
}

}
