/*
 * Copies each picture sent to the splitter's input into a free buffer of every output, then
 * returns the input buffer to its sender.
 */
#include "platform/SplitterComponent.h"

#include <algorithm>
#include <cstring>

namespace mmalStandIn {

namespace {

constexpr unsigned int splitterOutputs = 4;

}

SplitterComponent::SplitterComponent() : StandInComponent(MMAL_COMPONENT_DEFAULT_VIDEO_SPLITTER, 1, splitterOutputs) {}

SplitterComponent::~SplitterComponent() = default;

void SplitterComponent::consume(MMAL_PORT_T* input, MMAL_BUFFER_HEADER_T* buffer)
{
    if (buffer->cmd == 0) {
        std::lock_guard<std::mutex> guard(lock);
        // Copying stops once the component is disabled; an output with no empty buffer is skipped
        // and misses this picture.
        for (unsigned int i = 0; i < splitterOutputs && enabledLocked(); ++i) {
            MMAL_BUFFER_HEADER_T* copy = takeEmptyLocked(outputPort(i));
            if (!copy)
                continue;
            // Pictures larger than the output buffer are truncated to its allocated size.
            copy->length = std::min(buffer->length, copy->alloc_size);
            copy->offset = 0;
            if (copy->length > 0)
                std::memcpy(copy->data, buffer->data + buffer->offset, copy->length);
            copy->flags = buffer->flags;
            copy->pts = buffer->pts;
            copy->dts = buffer->dts;
            deliverLocked(outputPort(i), copy);
        }
    }
    // Buffers with a nonzero cmd are passed back without being copied.
    returnToCaller(input, buffer);
}

}
