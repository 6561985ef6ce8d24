#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "counting/CountingServices.h"
#include "counting/Verification.h"
#include "storage/BrightnessDetectLogTable.h"
#include "storage/DatabaseLogger.h"
#include "storage/OperateHourTable.h"
#include "storage/PathLogTable.h"
#include "storage/RecordScheduleTable.h"
#include "tests/support/CountingBench.h"
#include "util/ThreeDCalculationCamera.h"

namespace testsupport {

// What a frame analyzer and its counters use, without the parameter
// handler: the counting bench (temporary root, real counting and event
// databases, loopback bus bridge, live parameter table), a logger writing to
// a log database in the root, the schedules, the brightness and path logs, a
// verification log writer, and a wall clock the test sets (also the clock of
// the schedules). Local time is UTC while the bench lives. The project and
// recording folders of the device image exist. The configuration refresh counts its calls and
// changes nothing.
class AnalyzerTestBed {
public:
    static constexpr std::time_t start = 1714557600;  // 2024-05-01 10:00:00 UTC

    AnalyzerTestBed();
    ~AnalyzerTestBed();
    AnalyzerTestBed(const AnalyzerTestBed&) = delete;
    AnalyzerTestBed& operator=(const AnalyzerTestBed&) = delete;

    CountingServices services();
    sqlDatabase::ParamTable& params() { return counting.params; }
    void advance(std::chrono::duration<double> step)
    {
        now += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
    }
    // Writes a calibration file and a field-of-view file of the default stereo
    // rig (lens index 10) to the default device paths in the root.
    void writeCalibration() const;

    CountingBench counting;
    DatabaseLogger logger;
    sqlDatabase::OperateHourTable operateHours;
    sqlDatabase::RecordScheduleTable recordSchedule;
    sqlDatabase::BrightnessDetectLogTable brightnessLog;
    sqlDatabase::PathLogTable pathLog;
    Verification verification;
    std::shared_ptr<ThreeDCalculation::Camera> geometry;
    std::chrono::system_clock::time_point now;
    int refreshCalls = 0;

private:
    std::optional<std::string> previousTz;
};

}
