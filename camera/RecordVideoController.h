#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "storage/RecordScheduleTable.h"
#include "util/Timer.h"

class ImageProcessingCameraControl;
class ParamHandler;

// Scheduled recording of the camera's video. Built by start-up once the
// camera and its frame callback run; its timer thread is where recordings
// will run. This form keeps the day's recording windows, taken from the
// parameter store's record schedule whenever the schedule is refreshed, and
// arms no recording yet: starting and stopping recordings on the camera
// comes with the recording pipeline.
class RecordVideoController : public Timer {
public:
    // Starts the timer thread, logs "RecordVideoController ready" and loads the schedule.
    RecordVideoController(ParamHandler& params, ImageProcessingCameraControl*& camera, bool stereo);
    ~RecordVideoController();

    // Takes the record schedule of the last refresh of the parameter store.
    void refreshSchedule();

    std::shared_ptr<const std::vector<sqlDatabase::scheduleType>> getSchedules();
    bool isStereo() const { return stereo; }

private:
    ParamHandler& params;
    ImageProcessingCameraControl*& camera;
    const bool stereo;
    std::mutex scheduleLock;
    std::shared_ptr<const std::vector<sqlDatabase::scheduleType>> schedules;
};
