#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

#include "camera/CameraState.h"

class ProcessQueue;

// What the camera's ports carry as their user data: the encoder's output
// stream (or none), the pipeline state, the abort flag raised by a failed
// write (nothing more is written to the output after it) with whom to tell
// why, and the analysis queue the frame callback posts to.
struct CAMERA_CALLBACK_DATA_S {
    std::FILE* fileHandle = nullptr;
    CAMERA_STATE_S* pstate = nullptr;
    std::atomic<int> abort{0};
    // Told once, on the encoder's thread, with the system's error text.
    std::function<void(const std::string&)> writeFailed;
    ProcessQueue* analysisQueue = nullptr;
};
