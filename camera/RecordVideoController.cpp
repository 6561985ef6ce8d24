#include "camera/RecordVideoController.h"

#include "params/ParamHandler.h"

RecordVideoController::RecordVideoController(ParamHandler& params, ImageProcessingCameraControl*& camera,
                                             bool stereo)
    : params(params), camera(camera), stereo(stereo)
{
    params.getDatabaseLogger().getRecordVideoControllerLog().info("RecordVideoController ready");
    refreshSchedule();
}

RecordVideoController::~RecordVideoController()
{
    stop();
}

void RecordVideoController::refreshSchedule()
{
    auto current = sqlDatabase::RecordScheduleTable::getRecordSchedules();
    std::lock_guard<std::mutex> guard(scheduleLock);
    schedules = std::move(current);
}

std::shared_ptr<const std::vector<sqlDatabase::scheduleType>> RecordVideoController::getSchedules()
{
    std::lock_guard<std::mutex> guard(scheduleLock);
    return schedules;
}
