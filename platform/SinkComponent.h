#pragma once

#include <string>

#include "platform/StandInComponent.h"

namespace mmalStandIn {

// The render ("vc.ril.video_render") and the null sink ("vc.null_sink"): one input
// port that takes pictures of any format and hands every buffer straight back.
// Nothing is shown on this machine; the render's display region is kept as set.
class SinkComponent : public StandInComponent {
public:
    explicit SinkComponent(const std::string& name);
    ~SinkComponent() override;

protected:
    MMAL_STATUS_T acceptFormat(MMAL_PORT_T* port) override;
};

}
