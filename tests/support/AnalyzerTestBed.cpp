/*
 * Builds the analyzer test bench. The constructor gives the verification writer and both schedules
 * a clock that reads the test-controlled `now`, forces UTC, points the registry at databases in
 * the bench root and creates the log tables. services() hands out references to these members plus
 * callbacks, so a test moves the clock or reads refreshCalls directly on the bed.
 */
#include "tests/support/AnalyzerTestBed.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "detection/background/BrightnessDetection.h"
#include "sim/StereoRig.h"
#include "util/DevicePath.h"

namespace testsupport {

AnalyzerTestBed::AnalyzerTestBed()
    : pathLog(logger),
      verification(counting.params.getEnvironment(), sqlDatabase::ParamTable::getRecording(),
                   [this] { return std::chrono::system_clock::to_time_t(now); }),
      now(std::chrono::system_clock::from_time_t(start))
{
    // The old TZ is kept so the destructor can restore it, or unset TZ when there was none;
    // tzset() applies each change to local time conversions.
    if (const char* tz = std::getenv("TZ"))
        previousTz = tz;
    setenv("TZ", "UTC", 1);
    tzset();
    // The registry paths are set before the logger and brightness log create their tables below.
    counting.registry.setLogDatabase(counting.root.path() + "/kestrineLog.db");
    counting.registry.setBrightnessDetectLogDatabase(counting.root.path() + "/brightnessDetectLog.db");
    counting.registry.setMainDatabase(counting.root.path() + "/kestrine");
    for (const char* folder : {"/home/pi/projects/Ombrevale", "/home/pi/Kestrine/Recording"})
        std::filesystem::create_directories(devicePath(folder));
    const auto clock = [this] { return std::chrono::system_clock::to_time_t(now); };
    recordSchedule.setClock(LocalClock(clock, 0));
    operateHours.setClock(LocalClock(clock, 0));
    logger.create();
    brightnessLog.create();
    // Clears process-wide brightness detection state an earlier test in the same process may have
    // left.
    BrightnessDetection::resetProcessStateForTesting();
}

AnalyzerTestBed::~AnalyzerTestBed()
{
    if (previousTz)
        setenv("TZ", previousTz->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

CountingServices AnalyzerTestBed::services()
{
    return CountingServices{counting.params, logger,         counting.counting, operateHours,
                            recordSchedule,  brightnessLog,  pathLog,           [this] { ++refreshCalls; },
                            [this] { return now; }};
}

void AnalyzerTestBed::writeCalibration() const
{
    const std::string calibration = devicePath("/home/pi/projects/Ombrevale/scaled rectification parameter.xml");
    std::filesystem::create_directories(std::filesystem::path(calibration).parent_path());
    const stereoSim::StereoRig rig;
    rig.writeCalibrationFile(calibration, {10});
    stereoSim::StereoRig::writeFovFile(devicePath("/home/pi/projects/Ombrevale/fov.txt"), 10);
}

}
