/*
 * Tests how ParamHandler starts and refreshes, using a temporary root that holds every absolute
 * path. Each test either installs the device layout or sets a development host, then starts a
 * handler with every init argument empty. It then checks which databases, tables and rows exist
 * and what the process-wide tables hold. The fixture sends Debug output into a string stream so
 * warnings can be matched. Process-wide state is reset before and after each test because the
 * tables keep static lists from one handler to the next. The tests compare the full refresh with
 * the light refreshParam, and one test runs both kinds of refresh from several threads while the
 * main thread polls the shared schedule lists.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "params/ParamHandler.h"
#include "storage/DeviceInstaller.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using sqlDatabase::BasicTable;
using sqlDatabase::DatabaseName;
using testsupport::execSql;
using testsupport::queryRows;
using testsupport::queryValue;

namespace {

// Prefix of the device locations; db() joins a name to it and maps the result into the temporary
// root.
const std::string kestrine = "/home/pi/Kestrine/";
// Prefix of the files that keep an interrupted recording's filename and frame count.
const std::string project = "/home/pi/projects/Ombrevale/";

// Every process-wide list and name back to program start.
void resetProcessState()
{
    BasicTable::resetSharedNamesForTesting();
    sqlDatabase::ParamTable::resetLoadedForTesting();
    DataCollectionEventTable::resetForTesting();
    sqlDatabase::DeviceTable::resetForTesting();
    sqlDatabase::ZoneTable::clearZoneParamList();
    sqlDatabase::ESLTable::clearStaticTags();
    // Log levels go back to the default as well, because a refresh copies the levels read from
    // logToggles into this shared map.
    for (auto& entry : DatabaseLogger::logLevels)
        entry.second = DatabaseLogger::defaultLevel;
    // A beginRead followed directly by publish, with nothing read in between, leaves each schedule
    // table's published list without the rows of an earlier test; each pair must stay together.
    sqlDatabase::RecordScheduleTable::beginRead();
    sqlDatabase::RecordScheduleTable::publish();
    sqlDatabase::MappingScheduleTable::beginRead();
    sqlDatabase::MappingScheduleTable::publish();
    sqlDatabase::OperateHourTable::beginRead();
    sqlDatabase::OperateHourTable::publish();
}

class ParamHandlerTest : public ::testing::Test {
protected:
    // Forces the device host kind and captures Debug output in console before the state reset, so
    // warnings raised by start() can be searched in console.str().
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        Debug::getInstance().setOutputForTesting(&console, true);
        resetProcessState();
    }
    // Undoes SetUp in reverse order: the handler goes first, then the shared state it filled, and
    // last the Debug output and the host kind.
    void TearDown() override
    {
        handler.reset();
        resetProcessState();
        Debug::getInstance().setOutputForTesting(nullptr, false);
        hostKind::setDevelopmentHost(std::nullopt);
    }

    // A handler initialised with every default, as main starts it.
    ParamHandler& start()
    {
        // Fourteen empty arguments make every database name and the storage root fall back to
        // their defaults; the second test passes a counting database name and a storage root to
        // override them.
        handler = std::make_unique<ParamHandler>();
        handler->init("", "", "", "", "", "", "", "", "", "", "", "", "", "");
        return *handler;
    }

    // Full path of a device database: the name under the device prefix, placed inside the
    // temporary root.
    std::string db(const std::string& name) const { return root.file(kestrine + name); }
    std::string param(const std::string& name) const
    {
        // A row that does not exist reads as an empty string, which the refresh test relies on for
        // the deleted fps row.
        return queryValue(db("kestrine"), "SELECT value FROM param WHERE param = '" + name + "';");
    }

    // Temporary directory tree; file() maps every absolute path used by a test into it.
    testsupport::TempRoot root;
    // Receives all Debug output for the length of one test.
    std::ostringstream console;
    // Held here so TearDown can destroy it before the shared state is reset; start() replaces it.
    std::unique_ptr<ParamHandler> handler;
};

bool hasTable(const std::string& database, const std::string& table)
{
    // Checks that the file exists before querying, so an absent database counts as having no
    // table.
    return std::filesystem::exists(database) &&
           queryValue(database, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '" + table +
                                    "';") == "1";
}

}

TEST_F(ParamHandlerTest, FirstStartOnAnInstalledDeviceCreatesItsTablesAndInsertsEveryParameter)
{
    ASSERT_TRUE(deviceInstaller::install().ok());
    // Left by an interrupted recording, but unreadable: the recording state starts empty.
    root.writeFile(project + "recordFrameCount.txt", "twelve\n");
    // A directory where the filename file is expected makes that read fail too, so both recording
    // values must fall back to empty and zero.
    std::filesystem::create_directories(root.file(project + "recordFilename.txt"));

    ParamHandler& h = start();

    // With every argument empty, the shared database names all point into the device prefix.
    EXPECT_EQ(db("kestrine"), BasicTable::getDatabase());
    EXPECT_EQ(db("counting.db"), BasicTable::getCountingDatabase());
    EXPECT_EQ(db("pathLog"), BasicTable::shared(DatabaseName::PathLogFolder));
    EXPECT_EQ(root.file("/mnt/mmcblk0p4"), h.getStorageRoot());

    const struct {
        std::string database;
        std::string table;
    } created[] = {
        {"multiZone.db", "ZoneTable"},          {"eventRaw.db", "EventRaw"},
        {"kestrine", "mappingschedule"},        {"kestrine", "datacollectionevent"},
        {"kestrine", "logToggles"},             {"kestrineLog.db", "kestrineLog"},
        {"humanDetectLog.db", "humanDetectLog"}, {"brightnessDetectLog.db", "brightnessDetectLog"},
        {"occupancyCount.db", "occupancyCount"}, {"kestrine", "person"},
    };
    for (const auto& c : created)
        EXPECT_TRUE(hasTable(db(c.database), c.table)) << c.table;
    const auto eventColumns = queryRows(db("eventRaw.db"), "PRAGMA table_info(EventRaw);");
    EXPECT_EQ("CombineObjectTypeID", eventColumns.back().at(1));

    // 202 rows with 202 distinct names: each catalogued parameter is inserted exactly once, with
    // no duplicates.
    EXPECT_EQ("202", queryValue(db("kestrine"), "SELECT COUNT(*) FROM param;"));
    EXPECT_EQ("202", queryValue(db("kestrine"), "SELECT COUNT(DISTINCT param) FROM param;"));
    EXPECT_EQ("60", param("CameraResetPeriod"));
    // Each row inserted with its default is announced by a warning that names the parameter.
    EXPECT_NE(std::string::npos,
              console.str().find("Database warning: \"CameraResetPeriod\" is missing and using a default value"));
    EXPECT_EQ("15", queryValue(db("kestrine"), "SELECT COUNT(*) FROM logToggles;"));
    // One datacollectionevent row for each known flag.
    EXPECT_EQ(DataCollectionEventTable::knownFlags().size(),
              std::stoul(queryValue(db("kestrine"), "SELECT COUNT(*) FROM datacollectionevent;")));
    EXPECT_EQ(60, h.getParamTable().read([](const auto& t) { return t.getCamera().getCameraResetPeriod(); }));

    const auto& recording = sqlDatabase::ParamTable::getRecording();
    EXPECT_EQ("", recording.getFilename());
    EXPECT_EQ(0, recording.getFrameCount());

    // The hourly path log runs from init on.
    EXPECT_TRUE(testsupport::waitUntil([&] { return h.getPathLogTable().getRotationCount() > 0; }));
    EXPECT_TRUE(std::filesystem::is_directory(db("pathLog")));

    // A second start finds everything in place and inserts nothing more.
    handler.reset();
    resetProcessState();
    start();
    EXPECT_EQ("202", queryValue(db("kestrine"), "SELECT COUNT(*) FROM param;"));
    EXPECT_EQ("15", queryValue(db("kestrine"), "SELECT COUNT(*) FROM logToggles;"));
}

TEST_F(ParamHandlerTest, TheGivenNamesAndRootWinOverTheDefaults)
{
    ASSERT_TRUE(deviceInstaller::install().ok());
    const std::string other = root.file("/data/other.db");
    std::filesystem::create_directories(root.file("/data"));
    handler = std::make_unique<ParamHandler>();
    // The second argument names the counting database and the last one names the storage root; the
    // empty ones still fall back to their defaults.
    handler->init("", other, "", "", "", "", "", "", "", "", "", "", "", root.file("/store"));
    EXPECT_EQ(other, BasicTable::getCountingDatabase());
    EXPECT_EQ(db("kestrine"), BasicTable::getDatabase());
    EXPECT_EQ(root.file("/store"), handler->getStorageRoot());

    // Every refresh puts back a shared name changed meanwhile.
    BasicTable::resetSharedNamesForTesting();
    handler->refreshParam();
    EXPECT_EQ(other, BasicTable::getCountingDatabase());
    EXPECT_EQ(db("kestrine"), BasicTable::getDatabase());
}

TEST_F(ParamHandlerTest, DevelopmentHostReadsButNeverWrites)
{
    // On a development host the main database is looked up under the projects tree instead of the
    // device prefix.
    hostKind::setDevelopmentHost(true);
    const std::string developmentMain = root.file("/home/pi/projects/Kestrine/kestrine");
    std::filesystem::create_directories(std::filesystem::path(developmentMain).parent_path());
    // A param table with a single row: the handler must read it but must not add the other
    // catalogued rows.
    execSql(developmentMain, "CREATE TABLE param (param TEXT, value TEXT);"
                             "INSERT INTO param VALUES ('CameraResetPeriod', '5');");

    ParamHandler& h = start();

    EXPECT_EQ(developmentMain, BasicTable::getDatabase());
    EXPECT_EQ(5, h.getParamTable().read([](const auto& t) { return t.getCamera().getCameraResetPeriod(); }));
    EXPECT_EQ("1", queryValue(developmentMain, "SELECT COUNT(*) FROM param;")) << "missing rows not inserted";
    EXPECT_FALSE(hasTable(developmentMain, "logToggles"));
    EXPECT_FALSE(hasTable(developmentMain, "person"));
    EXPECT_FALSE(hasTable(root.file("/home/pi/projects/Kestrine/multiZone.db"), "ZoneTable"));
    EXPECT_FALSE(hasTable(root.file("/home/pi/projects/Kestrine/eventRaw.db"), "EventRaw"));
    EXPECT_FALSE(std::filesystem::exists(db("kestrine"))) << "the device locations stay untouched";
}

TEST_F(ParamHandlerTest, FullRefreshRereadsEverythingAndTheLightOneOnlyParametersZonesTagsAndLevels)
{
    ASSERT_TRUE(deviceInstaller::install().ok());
    const std::string main = db("kestrine");
    // One zone row before start, so the full refresh at start loads exactly one zone record.
    execSql(db("multiZone.db"), "CREATE TABLE IF NOT EXISTS ZoneTable (cameraId TEXT, zone TEXT);"
                                "INSERT INTO ZoneTable VALUES ('cam1', '10,10|20,10|20,20');");
    ParamHandler& h = start();
    ASSERT_EQ(1u, h.getZoneTable().getZoneSharedPtrList().size());
    EXPECT_EQ("", sqlDatabase::DeviceTable::getCompanyCode());

    // The installer changes every table meanwhile.
    execSql(main, "UPDATE param SET value = '7' WHERE param = 'CameraResetPeriod';"
                  "DELETE FROM param WHERE param = 'fps';"
                  "UPDATE param SET value = '1' WHERE param = 'idealSetting';"
                  "INSERT INTO camera VALUES ('ACME', 'Door');"
                  "INSERT INTO recordschedule VALUES ('08:00', '09:00');"
                  "INSERT INTO mappingschedule VALUES ('2024-01-01 08:00', '2024-01-02 08:00');"
                  "INSERT INTO operatehour VALUES (1, '08:00', '18:00', 'on');"
                  "UPDATE datacollectionevent SET value = '1' WHERE flag = 'PeriodicImageSnapshot';"
                  "UPDATE logToggles SET value = '4' WHERE param = 'Counting';");
    execSql(db("multiZone.db"), "INSERT INTO ZoneTable VALUES ('cam2', '30,30|40,30|40,40');");
    execSql(db("eslTag.db"), "INSERT INTO ESLTable VALUES ('shelf', '1,1|9,1|9,9');");
    // A recursive CTE fills humanDetectLog with 2001 rows; only the full refresh trims it, to the
    // 1000 checked at the end.
    execSql(db("humanDetectLog.db"), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2001)"
                                     " INSERT INTO humanDetectLog (timestamp) SELECT i FROM n;");
    root.writeFile(project + "recordFrameCount.txt", "42\n");

    // The light refresh rereads parameters, log levels and the shared zone and tag lists, but
    // leaves the device, schedules, operate hours, events, recording state and the handler's own
    // zone and tag records unchanged.
    h.refreshParam();
    EXPECT_EQ(7, h.getParamTable().read([](const auto& t) { return t.getCamera().getCameraResetPeriod(); }));
    EXPECT_EQ(4, DatabaseLogger::logLevels.at("Counting").load());
    EXPECT_EQ(2u, sqlDatabase::ZoneTable::getZoneParamList().size());
    EXPECT_EQ(1u, h.getZoneTable().getZoneSharedPtrList().size()) << "zone records of the last full refresh";
    EXPECT_EQ(1u, sqlDatabase::ESLTable::getStaticTags().size());
    EXPECT_TRUE(h.getESLTable().getEslParam().getTags().empty());
    // The light refresh applies the ideal settings once and writes the switch back as 0.
    EXPECT_EQ("0", param("idealSetting")) << "applied once, then switched off";
    EXPECT_EQ("", param("fps")) << "a missing row is not inserted";
    EXPECT_EQ("", sqlDatabase::DeviceTable::getCompanyCode());
    EXPECT_TRUE(sqlDatabase::RecordScheduleTable::getRecordSchedules()->empty());
    EXPECT_TRUE(sqlDatabase::MappingScheduleTable::getMappingSchedules()->empty());
    EXPECT_TRUE(sqlDatabase::OperateHourTable::getOperatingHourList()->at(1).times.empty());
    EXPECT_FALSE(DataCollectionEventTable::isOn("PeriodicImageSnapshot"));
    EXPECT_EQ(0, sqlDatabase::ParamTable::getRecording().getFrameCount());
    EXPECT_EQ("2001", queryValue(db("humanDetectLog.db"), "SELECT COUNT(*) FROM humanDetectLog;"));

    // The switch is turned on again so the test can see the full refresh leave it on.
    execSql(main, "UPDATE param SET value = '1' WHERE param = 'idealSetting';");
    // The full refresh rereads every table, inserts missing parameter rows, reads the recording
    // files and trims the log database.
    h.refresh();
    EXPECT_EQ("ACME", sqlDatabase::DeviceTable::getCompanyCode());
    EXPECT_EQ(1u, sqlDatabase::RecordScheduleTable::getRecordSchedules()->size());
    EXPECT_EQ(1u, sqlDatabase::MappingScheduleTable::getMappingSchedules()->size());
    EXPECT_EQ(1u, sqlDatabase::OperateHourTable::getOperatingHourList()->at(1).times.size());
    EXPECT_TRUE(DataCollectionEventTable::isOn("PeriodicImageSnapshot"));
    EXPECT_EQ(2u, h.getZoneTable().getZoneSharedPtrList().size());
    EXPECT_EQ(2u, h.getParamTable().getZoneRecords().size());
    EXPECT_EQ(1u, h.getESLTable().getEslParam().getTags().size());
    EXPECT_EQ("1", param("idealSetting")) << "the full refresh leaves the switch on";
    EXPECT_TRUE(h.getParamTable().read([](const auto& t) { return t.getIdealSetting().getIdealFlag(); }));
    EXPECT_EQ("15", param("fps")) << "the full refresh inserts the missing row";
    EXPECT_EQ(42, sqlDatabase::ParamTable::getRecording().getFrameCount());
    EXPECT_EQ("1000", queryValue(db("humanDetectLog.db"), "SELECT COUNT(*) FROM humanDetectLog;"));
}

TEST_F(ParamHandlerTest, ConcurrentRefreshesNeverMixTheirReads)
{
    ASSERT_TRUE(deviceInstaller::install().ok());
    // Two record schedules and two operating hours for day 2, so any complete list has exactly two
    // entries.
    execSql(db("kestrine"), "INSERT INTO recordschedule VALUES ('08:00', '09:00'), ('12:00', '13:00');"
                            "INSERT INTO operatehour VALUES (2, '08:00', '12:00', 'on'), (2, '13:00', '18:00', 'on');");
    ParamHandler& h = start();

    // Several threads refresh at once (as the web API and the analysis
    // worker may), light refreshes in between.
    constexpr int threads = 4;
    std::atomic<int> running{threads};
    // The index shifts which steps are light: for index 0, steps 0, 4 and 8 call refreshParam, so
    // each thread runs 3 light and 9 full refreshes.
    auto worker = [&h, &running](int index) {
        for (int i = 0; i < 12; ++i) {
            if ((i + index) % 4 != 0)
                h.refresh();
            else
                h.refreshParam();
        }
        // Decremented last, so the polling loop stops only after this thread has finished all
        // twelve refreshes.
        --running;
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back(worker, i);
    // Readers meanwhile always see a whole list.
    std::size_t torn = 0;
    // Any size other than 2 while refreshes run means a reader saw a list that was only partly
    // built.
    while (running > 0) {
        if (sqlDatabase::RecordScheduleTable::getRecordSchedules()->size() != 2u ||
            sqlDatabase::OperateHourTable::getOperatingHourList()->at(2).times.size() != 2u)
            ++torn;
        std::this_thread::yield();
    }
    for (auto& w : workers)
        w.join();

    EXPECT_EQ(0u, torn);
    EXPECT_EQ(2u, sqlDatabase::RecordScheduleTable::getRecordSchedules()->size());
    EXPECT_EQ(2u, sqlDatabase::OperateHourTable::getOperatingHourList()->at(2).times.size());
    // LastUpdate is left out because the light refresh may write that stamp; the other 202 rows
    // must stay unique despite concurrent full refreshes inserting missing rows.
    EXPECT_EQ("202", queryValue(db("kestrine"), "SELECT COUNT(*) FROM param WHERE param <> 'LastUpdate';"));
    EXPECT_EQ("202", queryValue(db("kestrine"), "SELECT COUNT(DISTINCT param) FROM param WHERE param <> 'LastUpdate';"));
    EXPECT_EQ("15", queryValue(db("kestrine"), "SELECT COUNT(*) FROM logToggles;"));
}
