/*
 * Sizes the sink's single input port from the picture format, accepting every format, even one
 * whose size is unknown.
 */
#include "platform/SinkComponent.h"

namespace mmalStandIn {

SinkComponent::SinkComponent(const std::string& name) : StandInComponent(name, 1, 0) {}

SinkComponent::~SinkComponent() = default;

MMAL_STATUS_T SinkComponent::acceptFormat(MMAL_PORT_T* port)
{
    const uint32_t bytes = pictureBytes(*port->format);
    // An encoding pictureBytes does not know gives 0, so a one-byte minimum keeps the port usable.
    port->buffer_size_min = bytes > 0 ? bytes : 1;
    port->buffer_size_recommended = port->buffer_size_min;
    port->buffer_num_min = 1;
    port->buffer_num_recommended = 1;
    return MMAL_SUCCESS;
}

}
