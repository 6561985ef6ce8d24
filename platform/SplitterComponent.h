#pragma once

#include "platform/StandInComponent.h"

namespace mmalStandIn {

// The video splitter ("vc.ril.video_splitter"): every picture sent to its input
// is copied into an empty buffer of each enabled output (an output without a free
// buffer misses that picture), then handed back through the input's callback.
class SplitterComponent : public StandInComponent {
public:
    SplitterComponent();
    ~SplitterComponent() override;

protected:
    void consume(MMAL_PORT_T* input, MMAL_BUFFER_HEADER_T* buffer) override;
};

}
