/*
 * Exercises the FastCGI web API from end to end and checks its exact output. The fixture builds
 * the device's SQLite stores under a temporary root and attaches HttpHandler2 to a FastCGIServer
 * on a loopback port. When nginx is installed, it also puts nginx in front, so a request goes from
 * nginx to FastCGI to the handler while the test thread pumps server.process. Tests seed the
 * counting tables and the param table, then fetch the data, count, weekly and cntpos endpoints and
 * compare exact bodies or parsed JSON. Other tests call handler methods and the static query
 * helpers directly, or speak raw FastCGI with FastCGIClient. TZ, the shared counting totals, the
 * device table, the log levels and the debug output are process-wide, so SetUp, TearDown and
 * ZoneGuard put them back for the next test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "net/RabbitMq.h"
#include "params/CameraParam.h"
#include "params/FacilityParam.h"
#include "params/ParamGroupLoader.h"
#include "storage/BasicTable.h"
#include "storage/CountingTable.h"
#include "storage/DatabaseLogger.h"
#include "storage/DeviceTable.h"
#include "storage/SqlDatabase.h"
#include "tests/support/FastCGIClient.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempRoot.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WebApiTestStore.h"
#include "util/Debug.h"
#include "util/HostKind.h"
#include "web/FastCGIServer.h"
#include "web/HttpHandler2.h"

using testsupport::execSql;
using testsupport::FastCGIClient;
using testsupport::queryRows;

namespace {

// Sets the process time zone for one test and restores it afterwards.
class ZoneGuard {
public:
    // Keeps the TZ that was in force so the destructor can restore it; localMidnight and the
    // handler's date output both depend on the zone set here.
    explicit ZoneGuard(const char* zone)
    {
        // When TZ is unset, getenv gives null and previous stays empty, which the destructor reads
        // as "was unset". A TZ that was set to an empty string is restored as unset too.
        if (const char* old = std::getenv("TZ"))
            previous = old;
        set(zone);
    }
    ~ZoneGuard()
    {
        if (previous.empty()) {
            // Removing the variable alone does not change the zone the C library already loaded;
            // tzset rereads it.
            unsetenv("TZ");
            tzset();
        } else {
            set(previous.c_str());
        }
    }
    static void set(const char* zone)
    {
        // The 1 overwrites an existing TZ, and tzset makes mktime and localtime in this process
        // use the new zone at once.
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    std::string previous;
};

// Gives the epoch seconds of 00:00:00 local time on that date in the current TZ, so it must run
// after the test's ZoneGuard. For 2024-01-15 in Asia/Singapore (UTC+8) it is 1705276800 - 28800 =
// 1705248000.
std::time_t localMidnight(int year, int month, int day)
{
    std::tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    // -1 lets mktime decide whether daylight saving applies on that date, so the result is true
    // local midnight in zones such as America/New_York.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// The device's stores in a temporary root, the responder on a free loopback
// port served on the test's own thread, and nginx in front of it.
class WebApiTest : public ::testing::Test {
protected:
    // Order matters here: the folder exists before the database paths are registered, the log
    // database is set before logger.create, and the tables exist before attach, which writes its
    // first log row.
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        std::filesystem::create_directories(root.file("/home/pi/Kestrine"));
        mainDatabase = root.file("/home/pi/Kestrine/kestrine");
        countingDatabase = root.file("/home/pi/Kestrine/counting.db");
        registry.setMainDatabase(mainDatabase);
        registry.setCountingDatabase(countingDatabase);
        registry.setLogDatabase(root.file("/home/pi/Kestrine/kestrineLog.db"));
        logger.create();
        execSql(countingDatabase,
                "CREATE TABLE counting (timestamp INTEGER, invalue INTEGER, outvalue INTEGER, size TEXT);"
                "CREATE TABLE COUNTINGDATA (timestamp INTEGER, invalue INTEGER, outvalue INTEGER);");
        // The single camera row starts with empty names; tests that never call setDevice see "NA"
        // for both names in the documents.
        execSql(mainDatabase, "CREATE TABLE param (param TEXT, value TEXT);"
                              "CREATE TABLE camera (CompanyCode TEXT, CameraName TEXT);"
                              "INSERT INTO camera VALUES('', '');");
        sqlDatabase::DeviceTable::resetForTesting();
        sqlDatabase::CountingTable::setReset(true);
        // Debug output goes into console so tests can search it for messages such as "Data failed"
        // or the range-cut notice.
        Debug::getInstance().setOutputForTesting(&console, true);

        // The last argument 0 makes the server take a free port; boundPort then gives that port to
        // nginx and to raw FastCGI clients.
        HttpHandler2::attach(store, &server, 0);
        // Without nginx this stays null; tests that use REQUIRE_NGINX are skipped, and the
        // FastCGI-only tests still run.
        if (testsupport::NginxServer::available())
            nginx = std::make_unique<testsupport::NginxServer>(
                testsupport::NginxServer::Options {static_cast<int>(server.boundPort()), root.file("/var/www"), false});
    }

    // Undoes the process-wide changes of SetUp and of individual tests, so one test's zone,
    // totals, names or log level do not leak into the next.
    void TearDown() override
    {
        // nginx stops first, while the FastCGI server it forwards to is still alive.
        nginx.reset();
        // Debug would otherwise keep a pointer to this test's console after the fixture is
        // destroyed.
        Debug::getInstance().setOutputForTesting(nullptr, false);
        sqlDatabase::BasicTable::resetSharedNamesForTesting();
        sqlDatabase::DeviceTable::resetForTesting();
        sqlDatabase::CountingTable::setReset(true);
        hostKind::setDevelopmentHost(std::nullopt);
        // The dispatch test lowers this level so that debug rows get logged; putting it back keeps
        // count.cgi out of the log for later tests.
        DatabaseLogger::logLevels["HttpHandler"] = DatabaseLogger::defaultLevel;
    }

    // The device's names as the device table reads them from the main database.
    void setDevice(const std::string& companyCode, const std::string& cameraName)
    {
        // quote turns names holding quotes, such as Door "A" or cam'"1", into SQL literals instead
        // of breaking the statement.
        execSql(mainDatabase, "UPDATE camera SET CompanyCode = " + sqlDatabase::quote(companyCode)
                                  + ", CameraName = " + sqlDatabase::quote(cameraName) + ";");
        sqlDatabase::DeviceTable().read();
    }

    // The camera group loaded from the param table, as a refresh does.
    void setFps(int fps)
    {
        // Deleting first keeps a single fps row, so the loader cannot pick up an older value.
        execSql(mainDatabase, "DELETE FROM param WHERE param = 'fps';"
                              "INSERT INTO param VALUES('fps', '" + std::to_string(fps) + "');");
        // Loads the param table into camera, the group the store hands to the handler; count.cgi
        // then reports this fps. Without a call it reports 15.
        sqlDatabase::ParamTableElement::ParamGroupLoader({&camera}).load(mainDatabase);
    }

    testsupport::NginxServer::Response get(const std::string& target)
    {
        // Throws instead of skipping, so a test that forgot REQUIRE_NGINX fails visibly.
        if (!nginx)
            throw std::runtime_error("nginx is not installed");
        // The responder runs on this thread, so the callback pumps server.process while nginx
        // waits; without it nothing would answer the request.
        return nginx->get(target, [this] { server.process(5); });
    }

    // A frame's counts as the analysis thread stores them: a counting row and the running totals.
    void addCount(std::time_t when, int in, int out) { counting.write(in, out, static_cast<int>(when)); }
    // Writes straight into COUNTINGDATA, the table the hourly endpoints list row by row; the
    // running totals are not touched.
    void addHourly(std::time_t when, int in, int out)
    {
        execSql(countingDatabase, "INSERT INTO COUNTINGDATA VALUES(" + std::to_string(when) + ","
                                            + std::to_string(in) + "," + std::to_string(out) + ");");
    }

    // Declared first so it exists before webFolder's initializer below uses it, since members are
    // initialised in declaration order.
    testsupport::TempRoot root;
    // The web server's folder exists on the device before the program starts.
    bool webFolder = std::filesystem::create_directories(root.file("/var/www/pi-cgi"));
    std::string mainDatabase;
    std::string countingDatabase;
    // Holds the database paths set in SetUp; TearDown resets its shared names.
    sqlDatabase::BasicTable registry;
    DatabaseLogger logger;
    // camera and facility are declared before store, which keeps references to them, so they are
    // constructed first and destroyed last.
    sqlDatabase::ParamTableElement::CameraParam camera;
    sqlDatabase::ParamTableElement::FacilityParam facility;
    // No bridge listens on port 1: the counting rows written here post nothing anyway.
    RabbitMq poster {RabbitMq::Settings {"http://127.0.0.1:1/queueRabbitMQ"}};
    // Takes poster by reference; addCount writes its rows and raises the running totals that
    // count.cgi reads.
    sqlDatabase::CountingTable counting {poster};
    // The handler's view of the stores; tests set failOn to make one accessor fail and
    // onCountingDatabase to run code when the counting database is asked for.
    testsupport::WebApiTestStore store {logger, camera, facility};
    std::ostringstream console;
    // Used directly by the tests that call getData and getCount without going through nginx.
    HttpHandler2 handler;
    FastCGIServer server;
    std::unique_ptr<testsupport::NginxServer> nginx;
};

// GTEST_SKIP returns from the test body, so the macro is placed first in each test that needs
// nginx.
#define REQUIRE_NGINX()                                                                                                \
    if (!nginx)                                                                                                        \
    GTEST_SKIP() << "nginx is not installed"

// A row at 00:00:00 belongs to the day before, and bin i holds rows from start+900i up to
// start+900(i+1) with the end excluded. Each bin is labelled with its end time.
TEST_F(WebApiTest, DataJsonGivesNinetySixBinsOfTheDay)
{
    REQUIRE_NGINX();
    ZoneGuard zone("Asia/Singapore");
    setDevice("ACME", "Door \"A\"");
    const std::time_t start = localMidnight(2024, 1, 15);
    addCount(start, 100, 100);            // exactly midnight: not selected
    addCount(start + 1, 1, 0);            // first bin
    addCount(start + 899, 2, 1);          // first bin
    addCount(start + 900, 4, 0);          // end of the first bin: second bin
    addCount(start + 86399, 0, 8);        // last bin
    addCount(start + 86400, 100, 100);    // next midnight: not selected
    addCount(start - 10, 100, 100);       // the day before

    // Sums for this day: bin 0 gets 1+2 in and 0+1 out, bin 1 gets 4 in, and bin 95 gets 8 out, so
    // the totals are 7 in and 9 out.
    const auto response = get("/pi-cgi/data.json?date=20240115");
    ASSERT_EQ(200, response.status);
    EXPECT_EQ("application/json", response.headers.at("content-type"));
    // A prefix check at position 0 pins the exact text, including the spaces, the escaped quotes
    // of the camera name and the offset 8 of Asia/Singapore.
    EXPECT_EQ(0u, response.body.find("{\"cameraData\": {\"companyCode\": \"ACME\",\"cameraName\": \"Door \\\"A\\\"\","
                                      "\"offset\": 8},\"data\": [{ \"timestamp\":"
                                      + std::to_string(start + 900) + ", \"time_str\":\"15/01/2024 00:15:00\", "
                                      "\"inCount\":3,\"outCount\":1},{ \"timestamp\":"))
        << response.body.substr(0, 300);

    const auto document = nlohmann::json::parse(response.body);
    const auto& data = document.at("data");
    ASSERT_EQ(96u, data.size());
    EXPECT_EQ("Door \"A\"", document["cameraData"]["cameraName"]);
    EXPECT_EQ(start + 900, data[0]["timestamp"]);
    EXPECT_EQ(4, data[1]["inCount"]);
    // The last bin is labelled with the next midnight, start+86400, and its time string names the
    // 16th.
    EXPECT_EQ(start + 86400, data[95]["timestamp"]);
    EXPECT_EQ("16/01/2024 00:00:00", data[95]["time_str"]);
    EXPECT_EQ(8, data[95]["outCount"]);
    int in = 0;
    int out = 0;
    for (const auto& e : data) {
        in += e["inCount"].get<int>();
        out += e["outCount"].get<int>();
    }
    EXPECT_EQ(7, in);
    EXPECT_EQ(9, out);

    // A day without rows: 96 empty bins.
    const auto empty = nlohmann::json::parse(get("/pi-cgi/data.json?date=20240301").body);
    ASSERT_EQ(96u, empty["data"].size());
    EXPECT_EQ(0, empty["data"][50]["inCount"]);
}

// The bins are summed as the rows are read; they must be what grouping the
// rows in SQL gives, whatever the stored values are.
TEST_F(WebApiTest, BinsAreTheSumsOfGroupingInSql)
{
    REQUIRE_NGINX();
    ZoneGuard zone("UTC");
    // In UTC, 2024-03-05 starts at 1709596800.
    const std::time_t start = localMidnight(2024, 3, 5);
    const std::string day = std::to_string(start);
    const auto at = [&](long long seconds) { return std::to_string(start + seconds); };
    // Rows out of timestamp order, NULLs, reals, texts, a real timestamp and
    // a bin of only NULLs.
    execSql(countingDatabase,
            "INSERT INTO counting VALUES"
            "(" + at(1000) + ", 5, 1, ''), (" + at(10) + ", 2, 3, ''), (" + at(950) + ", NULL, 4, ''),"
            "(" + at(1001) + ", 2.75, '3.5', ''), (" + at(1002) + ", 'abc', 1.75, ''), (" + at(1003) + ", 0.75, NULL, ''),"
            "(" + at(5000) + ".5, 7, 1, ''), (" + at(9000) + ", 3000000000, 1, ''),"
            "(" + at(9001) + ", 3000000000, 1, ''), (" + at(20000) + ", NULL, NULL, ''), (" + at(86399) + ", '12x', 4, '');");

    const auto document = nlohmann::json::parse(get("/pi-cgi/data.json?date=20240305").body);
    const auto& data = document.at("data");
    ASSERT_EQ(96u, data.size());
    // What a row callback reads of SUM() grouped by bin.
    std::map<long long, std::pair<long long, long long>> expected;
    // Names are case-insensitive in SQLite, so COUNTING, Timestamp and InValue are the counting
    // table's columns. Timestamp > day drops midnight just as the handler does.
    for (const auto& row :
         queryRows(countingDatabase, "SELECT CAST((Timestamp - " + day + ") / 900 AS INTEGER) AS bin, SUM(InValue),"
                                     " SUM(OutValue) FROM COUNTING WHERE Timestamp > " + day + " AND Timestamp < "
                                     + std::to_string(start + 86400) + " GROUP BY bin"))
        expected[std::atoll(row[0].c_str())] = {std::atoll(row[1].c_str()), std::atoll(row[2].c_str())};
    // The six bins are 0, 1, 5 (5000.5 / 900), 10, 22 (only NULLs) and 95.
    ASSERT_EQ(6u, expected.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        // operator[] inserts a pair of zeros for bins that SQL did not return, so empty bins are
        // compared against 0.
        const auto sums = expected[static_cast<long long>(i)];
        EXPECT_EQ(sums.first, data[i]["inCount"].get<long long>()) << "bin " << i;
        EXPECT_EQ(sums.second, data[i]["outCount"].get<long long>()) << "bin " << i;
    }
    // A few of them spelled out.
    EXPECT_EQ(2, data[0]["inCount"]);
    EXPECT_EQ(3, data[0]["outCount"]);
    EXPECT_EQ(8, data[1]["inCount"]);   // 5 + NULL + 2.75 + 'abc' + 0.75, summed as reals
    EXPECT_EQ(10, data[1]["outCount"]); // 1 + 4 + '3.5' + 1.75 + NULL
    EXPECT_EQ(7, data[5]["inCount"]);   // the real timestamp's bin
    // Two values of 3000000000 exceed a 32-bit int; the bin must hold the 64-bit sum 6000000000.
    EXPECT_EQ(6000000000LL, data[10]["inCount"].get<long long>());
    EXPECT_EQ(12, data[95]["inCount"]);
}

// 2024 is a leap year, so 20240228-20240301 covers three days, 28 and 29 February and 1 March,
// which is 288 bins.
TEST_F(WebApiTest, DateRangesAreCheckedAndCapped)
{
    REQUIRE_NGINX();
    ZoneGuard zone("UTC");
    const std::time_t first = localMidnight(2024, 2, 28);
    // At two days plus 5 seconds this row lands in bin 2*96 = 192, the first bin of 1 March.
    addCount(first + 2 * 86400 + 5, 3, 0); // on the last day of the range
    addCount(first + 3 * 86400 + 5, 9, 0); // the day after it

    const auto range = nlohmann::json::parse(get("/pi-cgi/data.json?date=20240228-20240301").body);
    ASSERT_EQ(288u, range["data"].size());
    EXPECT_EQ(3, range["data"][192]["inCount"]);
    // With more than two parts the first and the last count.
    EXPECT_EQ(288u, nlohmann::json::parse(get("/pi-cgi/data.json?date=20240228-x-20240301").body)["data"].size());

    // A range of 130 years is cut to its first maxRangeDays days.
    const auto huge = get("/pi-cgi/data.json?date=19700101-21001231");
    ASSERT_EQ(200, huge.status);
    const auto capped = nlohmann::json::parse(huge.body)["data"];
    ASSERT_EQ(static_cast<std::size_t>(HttpHandler2::maxRangeDays) * 96, capped.size());
    EXPECT_EQ(HttpHandler2::maxRangeDays * 86400, capped.back()["timestamp"].get<long long>());
    EXPECT_NE(std::string::npos, console.str().find("Date range cut to 366 days"));

    // These cover wrong lengths, month 13, trailing text, an empty value, dashes inside a date, a
    // reversed range, encoded markup, a missing side of a range and full-width digits.
    const std::vector<std::string> bad = {
        "abc",      "2024011",           "202401151",  "20241301", "20240115x", "",
        "2024-01-15", "20240301-20240228", "%3Cb%3E",  "20240115-", "-20240115", "２０２４０１１５",
    };
    for (const auto& date : bad) {
        for (const char* endpoint : {"data.json", "data.xml", "data_hourly.json", "data_hourly.xml"}) {
            const auto response = get(std::string("/pi-cgi/") + endpoint + "?date=" + date);
            // A bad date is answered with status 200 and a plain-text body, not an error status,
            // on each of the four data endpoints.
            EXPECT_EQ(200, response.status) << endpoint << " " << date;
            EXPECT_EQ("text/plain", response.headers.at("content-type")) << endpoint << " " << date;
            EXPECT_EQ("Invalid date", response.body) << endpoint << " " << date;
        }
    }
    // The server still answers normally afterwards.
    EXPECT_EQ(96u, nlohmann::json::parse(get("/pi-cgi/data.json?date=20240228").body)["data"].size());
}

// Calls getData directly and reads the offset in whole hours. It ignores daylight saving: London
// in July gives 0 and New York in July gives -5. Kolkata, at UTC+5:30, gives 5.
TEST_F(WebApiTest, OffsetIsTheStandardOffsetOfTheZone)
{
    struct Case {
        const char* zone;
        const char* date;
        int offset;
    };
    const std::vector<Case> cases = {
        {"UTC", "20240115", 0},
        {"Asia/Singapore", "20240115", 8},
        {"Europe/London", "20240115", 0},
        {"Europe/London", "20240701", 0},
        {"America/New_York", "20240115", -5},
        {"America/New_York", "20240701", -5},
        {"Asia/Kolkata", "20240701", 5},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so each case restores TZ before the next case sets its own
        // zone.
        ZoneGuard zone(c.zone);
        FastCGIRequest request;
        request.params["QUERY_STRING"] = std::string("date=") + c.date;
        ASSERT_EQ(0, handler.getData(request));
        // The body begins after the first blank line, the \r\n\r\n that ends the header block
        // getData writes.
        const auto body = request.out.substr(request.out.find("\r\n\r\n") + 4);
        EXPECT_EQ(c.offset, nlohmann::json::parse(body)["cameraData"]["offset"]) << c.zone << " " << c.date;
    }
}

TEST_F(WebApiTest, DataXmlHoldsOneGroupPerBinWithEscapedNames)
{
    REQUIRE_NGINX();
    ZoneGuard zone("UTC");
    // The names hold the five characters XML escapes as entities: & < > ' and ".
    setDevice("A&B <co>", "cam'\"1\"");
    const std::time_t start = localMidnight(2024, 1, 15);
    // Both rows fall in the first bin, which therefore holds 5 in and 1 out.
    addCount(start + 10, 2, 1);
    addCount(start + 20, 3, 0);

    const auto response = get("/pi-cgi/data.xml?date=20240115");
    ASSERT_EQ(200, response.status);
    EXPECT_EQ("text/xml", response.headers.at("content-type"));
    const std::string s = std::to_string(start);
    // The set is named "company - camera", starts at midnight with a delta of 900 seconds, and
    // each group carries its end time.
    const std::string head = "<?xml version=\"1.0\"?>\n<countdata version=\"2\"><typedesc>"
                             "<type typeid=\"3\">Pedestrians coming in</type>"
                             "<type typeid=\"4\">Pedestrians going out</type></typedesc>"
                             "<cntset name=\"A&amp;B &lt;co&gt; - cam&apos;&quot;1&quot;\" starttime=\""
        + s + "\" starttime_str=\"15/01/2024 00:00:00\" delta=\"900\">"
              "<cntgroup endtime=\""
        + std::to_string(start + 900)
        + "\" endtime_str=\"15/01/2024 00:15:00\"><cnt typeid=\"3\">5</cnt><cnt typeid=\"4\">1</cnt></cntgroup>";
    EXPECT_EQ(head, response.body.substr(0, head.size()));
    const std::string tail = "<cntgroup endtime=\"" + std::to_string(start + 86400)
        + "\" endtime_str=\"16/01/2024 00:00:00\"><cnt typeid=\"3\">0</cnt><cnt typeid=\"4\">0</cnt></cntgroup>"
          "</cntset></countdata>";
    ASSERT_GE(response.body.size(), tail.size());
    EXPECT_EQ(tail, response.body.substr(response.body.size() - tail.size()));
    std::size_t groups = 0;
    for (std::size_t at = response.body.find("<cntgroup "); at != std::string::npos;
         at = response.body.find("<cntgroup ", at + 1))
        ++groups;
    EXPECT_EQ(96u, groups);
}

// Bytes that are not valid UTF-8 (0xE9, 0xFF) and the control byte 0x01 each become U+FFFD, whose
// UTF-8 bytes are EF BF BD. The valid é (C3 A9) is kept.
TEST_F(WebApiTest, DocumentsStayWellFormedWithNamesThatAreNotUtf8)
{
    REQUIRE_NGINX();
    ZoneGuard zone("UTC");
    setDevice(std::string("Caf\xE9 \xFF<", 7), "cam\x01\xC3\xA9");
    const std::string replacement = "\xEF\xBF\xBD";
    for (const char* target : {"/pi-cgi/data.xml?date=20240115", "/pi-cgi/data_hourly.xml?date=20240115"}) {
        SCOPED_TRACE(target);
        const auto response = get(target);
        ASSERT_EQ(200, response.status);
        EXPECT_NE(std::string::npos,
                  response.body.find("<cntset name=\"Caf" + replacement + " " + replacement + "&lt; - cam" + replacement
                                     + "\xC3\xA9\""));
        EXPECT_EQ(std::string::npos, response.body.find('\xFF'));
        EXPECT_EQ(std::string::npos, response.body.find('\x01'));
    }
    // JSON keeps '<' as it is, while the XML escapes it as &lt;.
    const auto json = get("/pi-cgi/data.json?date=20240115");
    ASSERT_EQ(200, json.status);
    EXPECT_EQ("Caf" + replacement + " " + replacement + "<",
              nlohmann::json::parse(json.body)["cameraData"]["companyCode"].get<std::string>());
}

// The hourly documents list each COUNTINGDATA row with its own timestamp instead of binning.
// Unlike the quarter-hour data, a row at midnight itself is included.
TEST_F(WebApiTest, HourlyDocumentsListTheRowsOfTheHourlyTable)
{
    REQUIRE_NGINX();
    ZoneGuard zone("UTC");
    const std::time_t start = localMidnight(2024, 1, 15);
    addHourly(start, 1, 2);          // included: the hourly query starts at midnight itself
    addHourly(start + 3600, 3, 4);
    addHourly(start + 86400, 9, 9);  // the next day

    const auto json = get("/pi-cgi/data_hourly.json?date=20240115");
    ASSERT_EQ(200, json.status);
    // With the camera row still empty, both names read "NA" and the offset in UTC is 0.
    EXPECT_EQ("{\"cameraData\": {\"companyCode\": \"NA\",\"cameraName\": \"NA\",\"offset\": 0},\"data\": "
              "[{ \"timestamp\":" + std::to_string(start) + ", \"time_str\":\"15/01/2024 00:00:00\", "
              "\"inCount\":1,\"outCount\":2},{ \"timestamp\":" + std::to_string(start + 3600)
                  + ", \"time_str\":\"15/01/2024 01:00:00\", \"inCount\":3,\"outCount\":4}]}",
              json.body);

    // A range whose first row lies more than a day after the start: an empty
    // set for the start day, then a set starting at that row.
    execSql(countingDatabase, "DELETE FROM COUNTINGDATA;");
    addHourly(start + 86400 + 7200, 5, 6);
    const auto xml = get("/pi-cgi/data_hourly.xml?date=20240115-20240116");
    ASSERT_EQ(200, xml.status);
    const std::string row = std::to_string(start + 86400 + 7200);
    // The first set is empty and self-closing at the range start. The second set starts at the
    // row's own time, 16/01 02:00, with a delta of 3600.
    EXPECT_EQ("<?xml version=\"1.0\"?>\n<countdata version=\"2\"><typedesc>"
              "<type typeid=\"3\">Pedestrians coming in</type><type typeid=\"4\">Pedestrians going out</type>"
              "</typedesc><cntset name=\"NA - NA\" starttime=\"" + std::to_string(start)
                  + "\" starttime_str=\"15/01/2024 00:00:00\" delta=\"3600\"/>"
                    "<cntset name=\"NA - NA\" starttime=\"" + row
                  + "\" starttime_str=\"16/01/2024 02:00:00\" delta=\"3600\"><cntgroup endtime=\"" + row
                  + "\" endtime_str=\"16/01/2024 02:00:00\"><cnt typeid=\"3\">5</cnt><cnt typeid=\"4\">6</cnt>"
                    "</cntgroup></cntset></countdata>",
              xml.body);

    // Without the hourly table the document is still written, with no rows.
    execSql(countingDatabase, "DROP TABLE COUNTINGDATA;");
    const auto missing = get("/pi-cgi/data_hourly.json?date=20240115");
    EXPECT_EQ(200, missing.status);
    EXPECT_EQ(0u, nlohmann::json::parse(missing.body)["data"].size());
}

// count.cgi hands over the totals gathered since its last answer and zeroes them; mode is 1 while
// live view is off.
TEST_F(WebApiTest, CountReportsAndClearsTheRunningTotals)
{
    REQUIRE_NGINX();
    const auto now = std::time(nullptr);
    addCount(now, 2, 1);
    addCount(now, 3, 2);
    setFps(12);
    facility.setLiveViewOff(true);
    auto response = get("/pi-cgi/count.cgi");
    ASSERT_EQ(200, response.status);
    EXPECT_EQ("text/html", response.headers.at("content-type"));
    EXPECT_EQ("{ \n\"in\":5,\n\"out\":3,\n\"fps\":12,\n\"mode\":1\n}", response.body);

    // Nothing counted since: zeros.
    facility.setLiveViewOff(false);
    EXPECT_EQ("{ \n\"in\":0,\n\"out\":0,\n\"fps\":12,\n\"mode\":0\n}", get("/pi-cgi/count.cgi").body);

    addCount(now, 2, 0);
    // A valid callback wraps the JSON in callback(...), and the extra _=1 parameter is ignored.
    EXPECT_EQ("cb_1$({ \n\"in\":2,\n\"out\":0,\n\"fps\":12,\n\"mode\":0\n})",
              get("/pi-cgi/count.cgi?_=1&callback=cb_1$").body);

    // Callbacks that are not plain identifiers fail and leave the totals alone.
    addCount(now, 4, 0);
    // Each of these is refused after URL decoding, including a decoded newline (%0A) and an empty
    // name. A request without the parameter is not refused.
    for (const char* callback : {"%3Cscript%3Ealert(1)%3C/script%3E", "a.b", "1cb", "cb()", "", "a%0Ab"}) {
        const auto refused = get(std::string("/pi-cgi/count.cgi?callback=") + callback);
        EXPECT_EQ(400, refused.status) << callback;
        EXPECT_EQ("Invalid callback", refused.body) << callback;
    }
    const auto tooLong = get("/pi-cgi/count.cgi?callback=" + std::string(HttpHandler2::maxCallbackLength + 1, 'c'));
    EXPECT_EQ(400, tooLong.status);
    // The 2 in added at the earlier read were handed over; the 4 added since survive the refused
    // calls untouched.
    EXPECT_EQ(4, sqlDatabase::CountingTable::getInCount().load());

    // resetCount clears them and answers with an empty page.
    const auto reset = get("/pi-cgi/resetCount.cgi");
    EXPECT_EQ(200, reset.status);
    EXPECT_EQ("text/html", reset.headers.at("content-type"));
    EXPECT_EQ("", reset.body);
    EXPECT_EQ(0, sqlDatabase::CountingTable::getInCount().load());
    EXPECT_EQ("{ \n\"in\":0,\n\"out\":0,\n\"fps\":12,\n\"mode\":0\n}", get("/pi-cgi/count.cgi").body);
}

// The analysis thread adds to the totals while count.cgi reads and clears
// them: every count shows up in exactly one answer.
TEST_F(WebApiTest, CountLosesNothingAddedWhileItReads)
{
    constexpr int frames = 20000;
    std::atomic<bool> done {false};
    std::thread analysis([&] {
        for (int i = 0; i < frames; ++i) {
            sqlDatabase::CountingTable::getInCount() += 1;
            sqlDatabase::CountingTable::getOutCount() += 2;
        }
        done = true;
    });
    long long in = 0;
    long long out = 0;
    // Each read adds what one answer handed over. A read that fetched a total and zeroed it in two
    // separate steps would lose increments made between them, and the sums would fall short.
    const auto read = [&] {
        FastCGIRequest request;
        ASSERT_EQ(0, handler.getCount(request));
        const auto body = nlohmann::json::parse(request.out.substr(request.out.find("\r\n\r\n") + 4));
        in += body["in"].get<int>();
        out += body["out"].get<int>();
    };
    while (!done)
        read();
    analysis.join();
    // One last read after join collects what was added after the final read inside the loop.
    read();
    EXPECT_EQ(frames, in);
    EXPECT_EQ(2LL * frames, out);
}

TEST_F(WebApiTest, WeeklyGivesTodayAndTheSixDaysBefore)
{
    REQUIRE_NGINX();
    ZoneGuard zone("Asia/Singapore");
    // The day boundaries are local midnight read as UTC.
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    const std::time_t today = timegm(&local);
    addCount(today + 100, 1, 2);
    addCount(today - 86400 + 50, 3, 0);
    addCount(today - 86400 + 60, 4, 1);
    addCount(today - 6 * 86400 + 10, 7, 7);
    addCount(today - 7 * 86400 + 10, 50, 50); // eight days back: not reported

    const auto response = get("/pi-cgi/weekly.cgi");
    ASSERT_EQ(200, response.status);
    EXPECT_EQ("application/json", response.headers.at("content-type"));
    EXPECT_EQ(0u, response.body.find("{ \"data\":[{ \"timestamp\":" + std::to_string(today)
                                     + ", \"inCount\":1,\"outCount\":2},{ \"timestamp\":"));
    const auto data = nlohmann::json::parse(response.body)["data"];
    ASSERT_EQ(7u, data.size());
    // The entries run from today backwards. Yesterday sums 3+4 in and 0+1 out, six days back gives
    // 7 and 7, and the row seven days back is outside the seven entries.
    const std::vector<std::pair<int, int>> expected = {{1, 2}, {7, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {7, 7}};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(today - static_cast<std::time_t>(i) * 86400, data[i]["timestamp"]) << i;
        EXPECT_EQ(expected[i].first, data[i]["inCount"]) << i;
        EXPECT_EQ(expected[i].second, data[i]["outCount"]) << i;
    }
}

// Without params the view is 320 x 240, with left 0, right 320 and the remaining values 0.
TEST_F(WebApiTest, CntposReportsTheLegacyLineSettings)
{
    REQUIRE_NGINX();
    const std::string defaults = "{ \"width\":320, \n\"height\":240, \n\"left\":0, \n\"right\":320, \n\"top\":0, \n"
                                 "\"bottom\":0, \n\"yfirst\":0, \n\"ylast\":0, \n\"radius\": 0, \n\"LineIn\":0, \n"
                                 "\"LineOut\":0, \n\"IgnoreLeft\":0, \n\"IgnoreRight\":0,\n\"InvertIn\":0\n}";
    auto response = get("/pi-cgi/cntpos.cgi");
    ASSERT_EQ(200, response.status);
    EXPECT_EQ("application/json", response.headers.at("content-type"));
    EXPECT_EQ(defaults, response.body);

    execSql(mainDatabase, "INSERT INTO param VALUES('LineIn','40'),('LineOut','60'),('IgnoreLeft','10'),"
                                "('IgnoreRight','25'),('InvertIn','1'),('TopLine1Y','12'),('BottomLine1Y','200'),"
                                "('Other','77');");
    // The percentages are taken of the view: IgnoreLeft 10 gives left 32, IgnoreRight 25 gives
    // right 320-80 = 240, LineIn 40 gives yfirst 96 of 240 and LineOut 60 gives ylast 144. The
    // Other param is ignored.
    response = get("/pi-cgi/cntpos.cgi?callback=show");
    EXPECT_EQ("show({ \"width\":320, \n\"height\":240, \n\"left\":32, \n\"right\":240, \n\"top\":12, \n"
              "\"bottom\":200, \n\"yfirst\":96, \n\"ylast\":144, \n\"radius\": 0, \n\"LineIn\":40, \n"
              "\"LineOut\":60, \n\"IgnoreLeft\":10, \n\"IgnoreRight\":25,\n\"InvertIn\":1\n})",
              response.body);

    EXPECT_EQ(400, get("/pi-cgi/cntpos.cgi?callback=%22%3E%3Cimg").status);

    // Stored values out of their ranges are taken as the nearest end: no
    // overflow, nothing outside the 320 x 240 view.
    execSql(mainDatabase, "DELETE FROM param;"
                          "INSERT INTO param VALUES('LineIn','2147483647'),('LineOut','-99999999999'),"
                          "('IgnoreLeft','99999999'),('IgnoreRight','-5'),('InvertIn','7'),"
                          "('TopLine1Y','-1'),('BottomLine1Y','100000');");
    // The percentages are clamped to 0..100 and the lines to 0..240, and InvertIn 7 reads as 1. So
    // IgnoreLeft 99999999 gives left 320, IgnoreRight -5 gives right 320, and LineIn 2147483647
    // gives 100 and yfirst 240.
    EXPECT_EQ("{ \"width\":320, \n\"height\":240, \n\"left\":320, \n\"right\":320, \n\"top\":0, \n"
              "\"bottom\":240, \n\"yfirst\":240, \n\"ylast\":0, \n\"radius\": 0, \n\"LineIn\":100, \n"
              "\"LineOut\":0, \n\"IgnoreLeft\":100, \n\"IgnoreRight\":0,\n\"InvertIn\":1\n}",
              get("/pi-cgi/cntpos.cgi").body);
}

TEST_F(WebApiTest, DispatchLogsEachRequestAndRefusesUnknownPaths)
{
    REQUIRE_NGINX();
    const std::string logDb = root.file("/home/pi/Kestrine/kestrineLog.db");
    const auto logged = [&] {
        return queryRows(logDb, "SELECT objectName, logLevel, logMessage FROM kestrineLog ORDER BY rowid");
    };
    // attach writes exactly one row to the log before any request arrives.
    ASSERT_EQ(1u, logged().size());
    EXPECT_EQ((std::vector<std::string> {"HttpHandler", "INFO", "HTTP Handler ready"}), logged()[0]);

    // Path matching is exact and case-sensitive, so Count.cgi and a path with an extra segment are
    // refused.
    for (const char* path : {"/pi-cgi/unknown.cgi", "/pi-cgi/Count.cgi", "/pi-cgi/data.json/x", "/pi-cgi/x'y.cgi"})
        EXPECT_EQ(502, get(path).status) << path;
    // At the default level this count.cgi request writes no log row, which is why the expected
    // list holds only the later count.cgi request.
    EXPECT_EQ(200, get("/pi-cgi/count.cgi").status);
    EXPECT_EQ(200, get("/pi-cgi/weekly.cgi").status);

    // count.cgi is polled all the time: logged at debug level only.
    DatabaseLogger::logLevels["HttpHandler"] = 1;
    EXPECT_EQ(200, get("/pi-cgi/count.cgi").status);

    const auto rows = logged();
    std::vector<std::string> messages;
    for (std::size_t i = 1; i < rows.size(); ++i)
        messages.push_back(rows[i][1] + " " + rows[i][2]);
    EXPECT_EQ((std::vector<std::string> {
                  "INFO Received request: /pi-cgi/unknown.cgi",
                  "INFO Received request: /pi-cgi/Count.cgi",
                  "INFO Received request: /pi-cgi/data.json/x",
                  "INFO Received request: /pi-cgi/x'y.cgi",
                  "INFO Received request: /pi-cgi/weekly.cgi",
                  "DEBUG Received request: /pi-cgi/count.cgi",
              }),
              messages);

    // Any client chooses the path: the log keeps only its start.
    EXPECT_EQ(502, get("/pi-cgi/" + std::string(7000, 'a')).status);
    EXPECT_EQ("Received request: /pi-cgi/" + std::string(HttpHandler2::maxLoggedPathLength - 8, 'a')
                  + "... (7008 characters)",
              logged().back()[2]);
}

TEST_F(WebApiTest, UnknownPathEndsWithStatusOneAndNoOutput)
{
    // Speaks raw FastCGI to the server's port without nginx, pumping server.process while waiting
    // for the end record.
    FastCGIClient client(static_cast<int>(server.boundPort()));
    client.send(FastCGIClient::getRequest(1, "/pi-cgi/unknown.cgi"));
    ASSERT_TRUE(client.waitFor([&] { return client.hasEnd(1); }, [&] { server.process(5); }));
    // The end record carries the handler's status 1, and the stdout stream (FastCGI record type 6)
    // stays empty.
    EXPECT_EQ(1u, client.endOf(1).first);
    EXPECT_EQ("", client.stream(1, 6));
}

// Each byte of the request body comes back on stderr (FastCGI record type 7) raised by one, with
// 0xFF wrapping to 0x00. The count.cgi answer still goes to stdout with status 0.
TEST_F(WebApiTest, RequestBodyIsEchoedShiftedOnStandardError)
{
    FastCGIClient client(static_cast<int>(server.boundPort()));
    client.send(FastCGIClient::beginRequest(1)
                + FastCGIClient::params(1, {{"SCRIPT_NAME", "/pi-cgi/count.cgi"}, {"QUERY_STRING", ""}})
                + FastCGIClient::stdinStream(1, std::string("AB\xff", 3)));
    ASSERT_TRUE(client.waitFor([&] { return client.hasEnd(1); }, [&] { server.process(5); }));
    EXPECT_EQ(std::string("BC\0", 3), client.stream(1, 7));
    EXPECT_EQ("Content-Type: text/html\r\n\r\n{ \n\"in\":0,\n\"out\":0,\n\"fps\":15,\n\"mode\":0\n}",
              client.stream(1, 6));
    EXPECT_EQ(0u, client.endOf(1).first);
}

TEST_F(WebApiTest, PlaceholderFilesAreRecreatedWhenMissingOrNotEmpty)
{
    const std::string placeholder = "/var/www/pi-cgi/data.json";
    // attach created the empty placeholder files under /var/www; createTrackingZone.cgi is not one
    // of them.
    ASSERT_TRUE(root.exists(placeholder));
    EXPECT_TRUE(root.exists("/var/www/pi-cgi/detectMarker.cgi"));
    EXPECT_FALSE(root.exists("/var/www/pi-cgi/createTrackingZone.cgi"));
    std::filesystem::remove(root.file(placeholder));
    root.writeFile("/var/www/pi-cgi/count.cgi", "stale");

    FastCGIRequest request;
    request.params["SCRIPT_NAME"] = "/pi-cgi/nothing.cgi";
    // Even an unknown path, which returns 1, restores the placeholders: the missing one is
    // recreated and the non-empty one is emptied.
    EXPECT_EQ(1, HttpHandler2::handle_request(request));
    EXPECT_TRUE(root.exists(placeholder));
    EXPECT_EQ("", root.readFile(placeholder));
    EXPECT_EQ("", root.readFile("/var/www/pi-cgi/count.cgi"));

    // An empty placeholder is left alone: polling writes nothing to the card.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& path : HttpHandler2::placeholderPaths)
        std::filesystem::last_write_time(root.file("/var/www" + path), old);
    request.params["SCRIPT_NAME"] = "/pi-cgi/count.cgi";
    EXPECT_EQ(0, HttpHandler2::handle_request(request));
    for (const auto& path : HttpHandler2::placeholderPaths)
        EXPECT_EQ(old, std::filesystem::last_write_time(root.file("/var/www" + path))) << path;
}

// Each case makes one store accessor fail: the request gets 502, the handler's message reaches the
// console followed by a newline, and the same request succeeds once failOn is cleared.
TEST_F(WebApiTest, FailingHandlersWriteTheirTextAndReturnOne)
{
    REQUIRE_NGINX();
    struct Case {
        const char* target;
        const char* failingAccessor;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"/pi-cgi/data.json", "getCompanyCode", "Data failed"},
        {"/pi-cgi/data_hourly.json", "getCountingDatabase", "Data failed"},
        {"/pi-cgi/data.xml", "getCameraName", "Data XML failed"},
        {"/pi-cgi/data_hourly.xml", "getCountingDatabase", "Data XML failed"},
        {"/pi-cgi/count.cgi", "takeCounts", "Count failed"},
        {"/pi-cgi/weekly.cgi", "getCountingDatabase", "Weekly failed"},
        {"/pi-cgi/cntpos.cgi", "getDatabase", "CNTPOS failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        console.str("");
        store.failOn = c.failingAccessor;
        EXPECT_EQ(502, get(c.target).status);
        EXPECT_NE(std::string::npos, console.str().find(std::string(c.text) + "\n")) << console.str();
        // The working storage was emptied: the next request starts clean.
        EXPECT_TRUE(HttpHandler2::CountingData.empty());
        EXPECT_EQ("", HttpHandler2::oss.str());
        store.failOn.clear();
        EXPECT_EQ(200, get(c.target).status);
    }
}

// A stop does not wait for the data documents the workers are writing: a
// year of bins on a busy device's lowest-priority thread may take longer
// than the program is given to end in order.
TEST_F(WebApiTest, AStopAbandonsTheDocumentsBeingWritten)
{
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first {true};
    // Only the first call blocks, by way of exchange, so later calls pass and set_value runs once;
    // a second set_value on the promise would throw.
    store.onCountingDatabase = [&] {
        if (first.exchange(false)) {
            entered.set_value();
            released.wait();
        }
    };
    std::future<void> atWorker = entered.get_future();
    FastCGIClient client(static_cast<int>(server.boundPort()));
    // A whole year of bins, so the document is still being written when the stop begins.
    client.send(FastCGIClient::getRequest(1, "/pi-cgi/data.json", "date=20240101-20241231"));
    EXPECT_TRUE(client.waitFor([&] { return atWorker.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                               [this] { server.process(5); }, std::chrono::seconds(60)))
        << "the document reached a worker";

    // detach runs on its own thread because the worker is still held inside the hook; the test
    // waits until the workers are stopping and only then lets the hook return.
    std::thread stop([] { HttpHandler2::detach(); });
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.workersStopping(); }, std::chrono::seconds(60)));
    release.set_value();
    stop.join();
    EXPECT_NE(std::string::npos, console.str().find("Data document abandoned: the web API stops\n")) << console.str();
    EXPECT_EQ(std::string::npos, console.str().find("Data failed")) << "a stop is not a failure of the store";
}

TEST(HttpHandler2Query, SplitFindPairAndDecode)
{
    // split keeps empty pieces: empty input gives one empty piece, a trailing separator gives a
    // trailing empty piece, and two adjacent separators give an empty piece between them.
    EXPECT_EQ((std::vector<std::string> {""}), HttpHandler2::split("", "&"));
    EXPECT_EQ((std::vector<std::string> {"x", ""}), HttpHandler2::split("x&", "&"));
    EXPECT_EQ((std::vector<std::string> {"a", "b", "", "c"}), HttpHandler2::split("a--b----c", "--"));
    EXPECT_EQ((std::vector<std::string> {"abc"}), HttpHandler2::split("abc", "&"));

    // The first value of a repeated key is kept (a=1, not a=4), a value is split at its first '='
    // only, a key without '=' (c) is dropped and an empty key is kept.
    const auto pairs = HttpHandler2::findPair(HttpHandler2::split("a=1&b=2=3&c&a=4&=5", "&"));
    EXPECT_EQ((std::map<std::string, std::string> {{"a", "1"}, {"b", "2=3"}, {"", "5"}}), pairs);

    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"12%2C40%7C", "12,40|"},
        {"a+b", "a+b"},
        {"%41%62", "Ab"},
        {"%4G", std::string("\x04", 1)},       // only leading hex digits count; both characters go
        {"%zz1", std::string("\0" "1", 2)},     // no digit gives 0
        {"abc%", std::string("abc\0", 4)},      // '%' at the very end
        {"abc%4", std::string("abc\x04", 4)},   // one character left
        {"%", std::string("\0", 1)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.out, HttpHandler2::decodeUrl(c.in)) << c.in;

    // A callback name is letters, digits, '_' and '$', not starting with a digit; any non-ASCII
    // byte refuses it.
    for (const char* name : {"cb", "_x", "$", "jQuery3_1$2", "a1"})
        EXPECT_TRUE(HttpHandler2::isCallbackName(name)) << name;
    for (const char* name : {"", "1a", "a.b", "a b", "a(", "<x>", "a-b", "\xc3\xa9"})
        EXPECT_FALSE(HttpHandler2::isCallbackName(name)) << name;
}

}

namespace {

TEST(HttpHandler2Responses, StatusEnvelopesWithTextAndNumericStatus)
{
    EXPECT_EQ("Content-Type: text/image\r\n\r\n", HttpHandler2::header("text/image"));
    // A status given as a string is written quoted, the data member defaults to {}, and header
    // ends with the blank line that closes the header block.
    EXPECT_EQ("{\"status_code\": \"0\",\"message\": \"OK\",\"data\": {}}", HttpHandler2::envelope("0", "OK"));
    const std::string numeric = HttpHandler2::envelope(1, "bad \"zone\"\n", "{\"progress\": 2}");
    // A numeric status is written bare and the message is JSON-escaped, so quotes and newlines
    // survive a parse.
    EXPECT_EQ("{\"status_code\": 1,\"message\": \"bad \\\"zone\\\"\\n\",\"data\": {\"progress\": 2}}", numeric);
    const auto parsed = nlohmann::json::parse(numeric);
    EXPECT_EQ(1, parsed["status_code"]);
    EXPECT_EQ("bad \"zone\"\n", parsed["message"]);
    EXPECT_EQ("0", nlohmann::json::parse(HttpHandler2::envelope("0", "</script>"))["status_code"]);
}

}
