#pragma once

// Inspection and control of the camera-stack stand-in, for tests, tools and
// benchmarks. Nothing here exists on the device.
//
// The frame source behind the camera component is configured by the environment,
// read each time a camera component is created:
//   KESTRINE_CAMERA_SOURCE  a video file that OpenCV reads, or a folder of PNG
//                           frames played in file-name order; each frame is the
//                           whole side-by-side frame the camera delivers
//   KESTRINE_CAMERA_PACING  "realtime" (default): frames come at the recording's
//                           own frame rate when it has one (a video file's), else
//                           at the frame rate committed on the camera's video
//                           port; a frame that finds no free buffer is dropped.
//                           A host too slow to decode at that rate gets frames
//                           slower than real time rather than none.
//                           "fast": the next frame comes as soon as a buffer has
//                           been returned, none is dropped
//   KESTRINE_CAMERA_LOOP    "1": play the source again from its first frame at its
//                           end; otherwise the camera stops delivering there
// Without a source, or with one that cannot be read, creating "vc.ril.camera"
// fails with MMAL_ENXIO, as on a device without a camera.
//
// The position in the source is kept for the process: a camera component created
// after another one (a camera reset) goes on where the previous one stopped, and
// in real time the frames that fell in the gap are skipped. resetFramePlayback()
// starts over.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Mmal.h"

namespace mmalStandIn {

enum class Pacing { realTime, fast };

struct FrameSourceSettings {
    std::string source;
    Pacing pacing = Pacing::realTime;
    bool loop = false;

    static FrameSourceSettings fromEnvironment();
    bool operator==(const FrameSourceSettings&) const = default;
};

// One mmal_port_parameter_set call: the port's name, the identifier, the whole
// record as sent (header included) and the status returned.
struct ParameterCall {
    std::string port;
    uint32_t id = 0;
    std::vector<uint8_t> bytes;
    MMAL_STATUS_T status = MMAL_SUCCESS;

    // The record as its type, e.g. call.as<MMAL_PARAMETER_RATIONAL_T>().value.
    template <typename Record>
    Record as() const
    {
        Record record{};
        std::memcpy(&record, bytes.data(), bytes.size() < sizeof(Record) ? bytes.size() : sizeof(Record));
        return record;
    }
};

// One call of the stack: function name, its target (component or port name,
// "" when none) and the status returned.
struct CallRecord {
    std::string function;
    std::string target;
    MMAL_STATUS_T status = MMAL_SUCCESS;
};

// Makes calls fail: the next `times` calls of `function` (a stack function name
// such as "mmal_component_create", "mmal_port_format_commit", "mmal_port_enable",
// "mmal_component_enable", "mmal_port_parameter_set", "mmal_port_pool_create",
// "mmal_port_send_buffer", "mmal_connection_create") whose target equals `target`
// ("" for any) and, for parameter calls, whose identifier equals `parameterId`
// (0 for any) return `status` without doing anything. times < 0: every such call.
// A pool creation that fails returns null.
struct FailureRule {
    std::string function;
    std::string target;
    uint32_t parameterId = 0;
    MMAL_STATUS_T status = MMAL_EIO;
    int times = 1;
};

void injectFailure(const FailureRule& rule);
void clearFailures();

std::vector<ParameterCall> parameterCalls();
// The parameter calls with this identifier, optionally only on one port.
std::vector<ParameterCall> parameterCalls(uint32_t id, const std::string& port = "");
std::vector<CallRecord> calls();
// Lines of the stack's log (vcos_log_* and the stand-in's own notes), oldest first.
std::vector<std::string> logLines();
// Forgets the recorded calls, parameter calls and log lines.
void clearRecords();

// Objects of the stack that exist now.
struct LiveObjects {
    int components = 0;
    int pools = 0;
    int connections = 0;
    int queues = 0;
};
LiveObjects liveObjects();

// Counters of the camera's frame source since the last resetFramePlayback().
struct CameraCounters {
    uint64_t framesDelivered = 0; // frames handed to an output port's callback
    uint64_t framesDropped = 0;   // frames lost because no buffer was free or they fell in a gap
    uint64_t sourceFrames = 0;    // frames taken from the source, delivered or dropped
    bool sourceEnded = false;     // the source reached its end and does not loop
};
CameraCounters cameraCounters();
// Forgets the process-wide playback position and the camera counters.
void resetFramePlayback();

// Counters of the encoder components since the last resetEncoderCounters().
struct EncoderCounters {
    uint64_t framesEncoded = 0;
    uint64_t bytesDelivered = 0; // bytes handed to encoder output callbacks
    uint64_t bytesLost = 0;      // encoded bytes that found no output buffer
};
EncoderCounters encoderCounters();
void resetEncoderCounters();

// Raises an event on a component's control port, as the camera does on a sensor
// fault (MMAL_EVENT_ERROR) or a settings report (MMAL_EVENT_PARAMETER_CHANGED with
// the camera settings). False when the control port is not enabled.
bool sendControlEvent(MMAL_COMPONENT_T* component, MMAL_FOURCC_T cmd);

}
