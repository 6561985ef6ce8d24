/*
 * Runs the hourly path-map job. A timer arms an immediate catch-up run when one is needed and a
 * run at each full hour, and each run rearms the next. A run calls the outside script, builds a
 * canvas from the live view and renders the person paths read from the database. It writes five
 * images named by the current hour and deletes the rows it read only once all five are written.
 * Program inputs come through Sources, so tests can supply their own; the clock and folders come
 * from Settings.
 */
#include "legacy/HourlyPathMaps.h"

#include <cmath>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "counting/AnalyzerInterface.h"
#include "legacy/PersonPathReader.h"
#include "params/ParamHandler.h"
#include "storage/BasicTable.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/RunProgram.h"

namespace legacy {

namespace {

// MaxArea is divided by this grid area to set the canvas scale.
constexpr int gridArea = 19200;

// The lambdas hold references to the analyzer and the parameter table, which must outlive the
// object. Each table value is read under the table's read lock at call time.
HourlyPathMaps::Sources programSources(ParamHandler& database, AnalyzerInterface& analyzer)
{
    auto& table = database.getParamTable();
    return HourlyPathMaps::Sources{
        [&analyzer] {
            cv::Mat view;
            analyzer.getStream(view, AnalyzerInterface::LiveView);
            // clone gives the run its own pixels, apart from the analyzer's buffer.
            return view.clone();
        },
        [&table] { return table.read([](const sqlDatabase::ParamTable& t) { return t.getScaledSetting().getSize(); }); },
        [&table] { return table.read([](const sqlDatabase::ParamTable& t) { return t.getCamera().getMaxArea(); }); },
        [&table] {
            return table.read([](const sqlDatabase::ParamTable& t) { return t.getFacility().getPathMaxFrame(); });
        },
        sqlDatabase::BasicTable::getDatabase(),
        [&database](const std::string& text) { database.getDatabaseLogger().getPathLogLog().error(text); }};
}

}

HourlyPathMaps::HourlyPathMaps(ParamHandler& database, AnalyzerInterface& analyzer)
    : HourlyPathMaps(programSources(database, analyzer), Settings())
{
}

// generator is built from this->sources because the parameter has been moved from. sources is
// declared before generator, so it is already set.
HourlyPathMaps::HourlyPathMaps(Sources sources, Settings settings)
    : sources(std::move(sources)), settings(std::move(settings)), generator(this->sources.maxArea())
{
    if (this->settings.autoStart)
        start();
}

HourlyPathMaps::~HourlyPathMaps()
{
    // Set before stopping the timer, so the stop check passed to runProgram kills a script that is
    // still running.
    stopping = true;
    timer.stop();
}

void HourlyPathMaps::reportError(const std::string& text)
{
    cDebug << "Path maps: " << text << std::endl;
    if (sources.reportError)
        sources.reportError("Path maps: " + text);
}

std::string HourlyPathMaps::mapFile(const std::string& name, int hour) const
{
    return devicePath(settings.outputFolder + name + std::to_string(hour) + ".jpg");
}

std::string HourlyPathMaps::previousHourPathMap(const std::tm& now) const
{
    // In the hour from midnight the previous hour is 23, giving pathMap23.jpg.
    return mapFile("pathMap", now.tm_hour == 0 ? 23 : now.tm_hour - 1);
}

bool HourlyPathMaps::catchUpDue() const
{
    const std::time_t now = settings.clock.now();
    std::error_code error;
    const auto written = std::filesystem::last_write_time(previousHourPathMap(settings.clock.toLocal(now)), error);
    // A missing or unreadable file makes a run due.
    if (error)
        return true;
    const auto writtenSystem = std::chrono::file_clock::to_sys(written);
    // A run is due when the file is more than 3600 s old by the clock's now.
    return now - std::chrono::system_clock::to_time_t(writtenSystem) > 3600;
}

unsigned long long HourlyPathMaps::msToNextHour(const std::tm& now)
{
    // At 10:59:30 this gives 3600000 - 30*1000 - 59*60000 = 30000 ms.
    return 3600000ULL - static_cast<unsigned long long>(now.tm_sec) * 1000ULL -
           static_cast<unsigned long long>(now.tm_min) * 60000ULL;
}

void HourlyPathMaps::start()
{
    // The catch-up run has zero delay; the hourly run is armed separately from it.
    if (catchUpDue())
        timer.create(0, 0, [this] { generateMapAndClearDb(); });
    timer.create(msToNextHour(settings.clock.toLocal(settings.clock.now())), 0, [this] { runAndRearm(); });
}

void HourlyPathMaps::runAndRearm()
{
    generateMapAndClearDb();
    // The next delay is measured after this run ends, so the next run still falls on a full hour.
    timer.create(msToNextHour(settings.clock.toLocal(settings.clock.now())), 0, [this] { runAndRearm(); });
}

bool HourlyPathMaps::generateMapAndClearDb()
{
    // Keeps two runs from overlapping, for example a hand-driven call during a timer run.
    std::lock_guard<std::mutex> guard(runLock);
    try {
        const std::string script = devicePath(settings.script);
        if (std::filesystem::exists(script)) {
            const ProgramResult result
                = runProgram({"python3", script}, RunLimit{settings.scriptTimeLimit, [this] { return stopping.load(); }});
            if (result.killed)
                reportError("the broken-path identification script " + script + " was killed after running longer "
                            + (stopping ? std::string("than the program's stop allows") : "than "
                               + std::to_string(settings.scriptTimeLimit.count()) + " ms"));
            else if (!result.started)
                reportError("the broken-path identification script " + script + " cannot be run: " + result.error);
            else if (result.exitStatus != 0)
                reportError("the broken-path identification script " + script + " ended with status "
                            + std::to_string(result.exitStatus));
        } else if (!scriptReported) {
            cDebug << "Path maps: the broken-path identification script " << script << " is missing; skipped"
                   << std::endl;
            scriptReported = true;
        }

        // Integer division: a MaxArea of 76800 gives ratio 4, s 2 and scale 2; any MaxArea under
        // 19200 gives ratio 0, s 1 and scale 4.
        const int ratio = sources.maxArea() / gridArea;
        const double s = ratio > 0 ? std::sqrt(static_cast<double>(ratio)) : 1.0;
        cv::Mat view = sources.liveView();
        if (view.empty())
            view = cv::Mat::zeros(sources.workingSize(), CV_8UC3);
        cv::Mat canvas;
        cv::resize(view, canvas, cv::Size(), 4.0 / s, 4.0 / s, cv::INTER_LINEAR);

        auto taken = readPersonPaths(sources.database, sources.pathMaxFrame());
        if (!taken) {
            reportError("the person table cannot be read; no maps this hour");
            return false;
        }
        generator.generateMap(canvas, std::move(taken->lists));

        // The hour is read after rendering, so the file names follow the time the images are
        // written.
        const int hour = settings.clock.toLocal(settings.clock.now()).tm_hour;
        std::filesystem::create_directories(devicePath(settings.outputFolder));
        bool written = true;
        // imwrite comes first in each expression, so every image is attempted even after one
        // fails.
        written = cv::imwrite(mapFile("pathMap", hour), generator.getPathMap()) && written;
        written = cv::imwrite(mapFile("startEnd", hour), generator.getStartEndMap()) && written;
        written = cv::imwrite(mapFile("height", hour), generator.getHeightMap()) && written;
        written = cv::imwrite(mapFile("noise", hour), generator.getNoiseMap()) && written;
        written = cv::imwrite(mapFile("brokenPath", hour), generator.getBrokenPathMap()) && written;
        if (!written) {
            reportError("an image of hour " + std::to_string(hour) + " could not be written into "
                        + devicePath(settings.outputFolder) + "; the person rows are kept");
            return false;
        }
        // The deletion is bounded by the lastRow that the read reported.
        if (!clearPersonPaths(sources.database, taken->lastRow)) {
            reportError("the person rows of hour " + std::to_string(hour) + " could not be deleted");
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        reportError(std::string("the run failed: ") + error.what() + "; the person rows are kept");
        return false;
    }
}

}
