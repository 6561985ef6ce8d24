// Serves the web API on its own, for load measurements behind a web server:
//   webapi-serve <folder> <port> [level of the "HttpHandler" log channel]
// The folder stands in for the device (KESTRINE_ROOT); its counting database
// is filled with one row per minute for today and one hourly row per hour
// (with SEED_DAYS=n set, for the n days up to and including today).
// A stand-in for the analysis thread stores one count a second through the
// counting writer. A parameter store with the analysis control stands behind
// the calibration endpoints; a stand-in for the analysis worker takes each
// ceiling-height job request at the next frame boundary (every FRAME_MS
// milliseconds, default 100) and completes it. Runs until SIGINT or SIGTERM.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "net/RabbitMq.h"
#include "params/ParamHandler.h"
#include "params/CameraParam.h"
#include "params/FacilityParam.h"
#include "storage/BasicTable.h"
#include "storage/CountingTable.h"
#include "storage/DatabaseLogger.h"
#include "storage/DeviceTable.h"
#include "storage/SqlDatabase.h"
#include "util/HostKind.h"
#include "web/FastCGIServer.h"
#include "web/HttpHandler2.h"
#include "web/WebApiControl.h"
#include "web/WebApiStore.h"

namespace {

// Set from the signal handler and polled by both worker threads and by HttpHandler2::serve, each
// of which stops once it turns true.
std::atomic<bool> stopRequested {false};

void onSignal(int)
{
    stopRequested = true;
}

// Rebuilds both counting tables and fills them for the days days ending today. With days = 3,
// tm_mday goes back 2, and mktime normalises a day of month below 1 into the previous month.
void seed(const std::string& countingDatabase, int days)
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_mday -= days - 1;
    // -1 lets mktime decide whether daylight saving applies at that midnight.
    local.tm_isdst = -1;
    const std::time_t first = std::mktime(&local);
    sqlDatabase::exec(countingDatabase,
                      "DROP TABLE IF EXISTS counting; DROP TABLE IF EXISTS COUNTINGDATA;"
                      "CREATE TABLE counting (timestamp INTEGER, invalue INTEGER, outvalue INTEGER, size TEXT);"
                      "CREATE TABLE COUNTINGDATA (timestamp INTEGER, invalue INTEGER, outvalue INTEGER);");
    for (int day = 0; day < days; ++day) {
        // Each later midnight comes from adding whole days to the calendar date and calling
        // mktime, not from adding 86400 seconds. That way, days of 23 or 25 hours still start at
        // local midnight.
        std::tm dayStart = local;
        dayStart.tm_mday += day;
        dayStart.tm_isdst = -1;
        const std::time_t midnight = day == 0 ? first : std::mktime(&dayStart);
        // One transaction per day holds 1440 minute rows and 24 hourly rows. Each minute row is
        // stamped 30 s into its minute, with in = minute % 5 and out = minute % 3; each hourly row
        // has 40 in and 35 out.
        std::string sql = "BEGIN;";
        for (int minute = 0; minute < 1440; ++minute)
            sql += "INSERT INTO counting VALUES(" + std::to_string(midnight + minute * 60 + 30) + ","
                + std::to_string(minute % 5) + "," + std::to_string(minute % 3) + ",'');";
        for (int hour = 0; hour < 24; ++hour)
            sql += "INSERT INTO COUNTINGDATA VALUES(" + std::to_string(midnight + hour * 3600) + ",40,35);";
        sql += "COMMIT;";
        sqlDatabase::exec(countingDatabase, sql);
    }
}

}

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: webapi-serve <folder> <port> [HttpHandler log level]" << std::endl;
        return 2;
    }
    // Made absolute so that KESTRINE_ROOT names the same folder whatever the working directory is
    // later.
    const std::string folder = std::filesystem::absolute(argv[1]).string();
    const unsigned port = static_cast<unsigned>(std::stoul(argv[2]));
    setenv("KESTRINE_ROOT", folder.c_str(), 1);
    hostKind::setDevelopmentHost(false);
    std::filesystem::create_directories(folder + "/home/pi/Kestrine");
    std::filesystem::create_directories(folder + "/var/www/pi-cgi");

    const std::string mainDatabase = folder + "/home/pi/Kestrine/kestrine";
    const std::string countingDatabase = folder + "/home/pi/Kestrine/counting.db";
    sqlDatabase::BasicTable registry;
    registry.setMainDatabase(mainDatabase);
    registry.setCountingDatabase(countingDatabase);
    registry.setLogDatabase(folder + "/home/pi/Kestrine/kestrineLog.db");
    DatabaseLogger logger;
    logger.create();
    logger.syncToggles();
    // The optional level overwrites the HttpHandler row of logToggles, quoted through
    // sqlDatabase::quote, and readToggles then loads it into the logger.
    if (argc == 4) {
        sqlDatabase::exec(mainDatabase, "UPDATE logToggles SET value = " + sqlDatabase::quote(argv[3])
                                            + " WHERE param = 'HttpHandler';");
        logger.readToggles();
    }
    // Recreated with the same company code and camera name that BenchStore reports, before
    // DeviceTable reads it.
    sqlDatabase::exec(mainDatabase, "DROP TABLE IF EXISTS camera;"
                                    "CREATE TABLE camera (CompanyCode TEXT, CameraName TEXT);"
                                    "INSERT INTO camera VALUES('BENCH', 'Entrance');");
    sqlDatabase::DeviceTable().read();
    const char* days = std::getenv("SEED_DAYS");
    // A SEED_DAYS below 1, or text that atoi reads as 0, still seeds today.
    seed(countingDatabase, days != nullptr ? std::max(1, std::atoi(days)) : 1);

    sqlDatabase::ParamTableElement::CameraParam camera;
    sqlDatabase::ParamTableElement::FacilityParam facility;
    RabbitMq poster;
    sqlDatabase::CountingTable counting(poster);
    WebApiStore store(logger, camera, facility);

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // Stands in for the analysis thread: one entry and no exit every second, stamped with the
    // current time.
    std::thread analysis([&counting] {
        while (!stopRequested) {
            counting.write(1, 0, static_cast<int>(std::time(nullptr)));
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });

    sqlDatabase::exec(mainDatabase, "CREATE TABLE IF NOT EXISTS param (param TEXT, value TEXT);"
                                    "CREATE TABLE IF NOT EXISTS recordschedule (start TEXT, end TEXT);");
    ParamHandler params;
    params.init("", "", "", "", "", "", "", "", "", "", "", "", "", "");
    AnalyzerInterface* noAnalyzer = nullptr;
    WebApiControl control(params, noAnalyzer, nullptr);
    HttpHandler2::setControl(&control);
    const char* frameMs = std::getenv("FRAME_MS");
    // FRAME_MS is read with atoi; when it is unset, the simulated frames come 100 ms apart.
    const auto framePeriod = std::chrono::milliseconds(frameMs != nullptr ? std::atoi(frameMs) : 100);
    auto& jobs = params.getParamTable().getFacility();
    jobs.setRealWorldPath("/home/pi/realWorld.xml");
    jobs.getEstimatedCeilingHeight() = 2.85F;
    jobs.getWalkTestPointCount() = 250;
    jobs.getCalibratedCeilingHeight() = 2.9F;
    // At each simulated frame, a pending estimation, walk-test or calibration request is cleared
    // with exchange, so each request is taken once. Its progress is then set to 2, which completes
    // the job. Any walk-test stop request is dropped every frame.
    std::thread frames([&jobs, framePeriod] {
        while (!stopRequested) {
            std::this_thread::sleep_for(framePeriod);
            if (jobs.getCeilingHeightEstimationRequest().exchange(false))
                jobs.getCeilingHeightEstimationProgress() = 2;
            if (jobs.getWalkTestRequest().exchange(false))
                jobs.getWalkTestProgress() = 2;
            jobs.getWalkTestStopRequest() = false;
            if (jobs.getCeilingHeightCalibrationRequest().exchange(false))
                jobs.getCeilingHeightCalibrationProgress() = 2;
        }
    });

    HttpHandler2 handler;
    FastCGIServer server;
    HttpHandler2::attach(store, &server, port);
    std::cout << "webapi-serve: serving on 127.0.0.1:" << port << std::endl;
    // Blocks until stopRequested is set. The threads are joined only after it returns, and control
    // is detached after that, because frames still refers to the facility parameters held by
    // params.
    HttpHandler2::serve(&stopRequested);
    analysis.join();
    frames.join();
    HttpHandler2::setControl(nullptr);
    return 0;
}
