#pragma once

#include <string>

// The four recording steps of the camera, as the recording controller calls
// them in order: configuration, encoder, start, and at the end the stop.
class RecordingCameraInterface {
public:
    virtual ~RecordingCameraInterface() = default;

    virtual bool setRecordingConfiguration(std::string name, unsigned kind) = 0;
    virtual bool createVideoEncoder() = 0;
    virtual bool generateVideo() = 0;
    virtual bool stopVideoRecording(bool unused) = 0;
    // Why the running recording's output stopped being written; "" while it is.
    virtual std::string outputFailure() { return ""; }
};
