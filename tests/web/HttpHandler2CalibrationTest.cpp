/*
 * Tests the calibration CGI endpoints of HttpHandler2 end to end. Each request goes through a
 * local nginx to the FastCGIServer, which the fixture drives with process(5). The test then checks
 * the answer and the param rows in a temporary SQLite database. The fixture joins a ParamHandler,
 * WebApiStore and WebApiControl to two doubles: an analyzer that counts re-initialisations and a
 * marker detector whose result the test sets. It shortens HttpHandler2's static waits and restores
 * them in TearDown. JobTaker acts as the analysis thread, taking job-request flags and setting
 * progress, and every test skips when nginx is unavailable.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "counting/AnalyzerInterface.h"
#include "counting/Counter.h"
#include "counting/MarkerDetectorInterface.h"
#include "params/ParamHandler.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TimedLines.h"
#include "tests/support/WaitUntil.h"
#include "util/Debug.h"
#include "util/HostKind.h"
#include "web/FastCGIServer.h"
#include "web/HttpHandler2.h"
#include "web/WebApiControl.h"
#include "web/WebApiStore.h"

namespace {

using testsupport::execSql;

// An analyzer that only notes the re-initialisations asked of it.
class ReinitCounter : public AnalyzerInterface {
public:
    // Only this override records anything; tests read reinits before and after a request to learn
    // whether the analysis was told to reload its settings.
    void requestReinit() override { ++reinits; }
    void init() override {}
    int getAnalyzerType() override { return 0; }
    void getStream(cv::Mat&, Streaming) override {}
    int refreshImageToWrite(Streaming, std::string) override { return 0; }
    float getAverageFramePeriod() override { return 0.1F; }
    float analyze(const cv::Mat&, int, float) override { return 0.1F; }
    // Returns a reference, so it must name a member that outlives the call; the member stays null
    // throughout.
    std::unique_ptr<Counter>& getNormalCounter() override { return noCounter; }

    // Atomic because it is read while other threads may bump it, as in the pink-patch test, which
    // waits for a second re-initialisation after the answer has gone out.
    std::atomic<int> reinits{0};

private:
    std::unique_ptr<Counter> noCounter;
};

// A marker detector whose result the test sets.
class MarkerDetectorDouble : public MarkerDetectorInterface {
public:
    void reset() override {}
    void detect(const cv::Mat&, const Rectifier*) override {}
    cv::Mat getMarkedFrame() override { return {}; }
    // Stores the flag in the same result that getResult hands back, so a test can read the pause
    // state. The call count lets a test prove that no pause was ever asked.
    void setPause(bool pause) override
    {
        // Each accessor takes the lock, because the test thread sets the result while the handler
        // may read or pause it.
        std::lock_guard<std::mutex> guard(lock);
        result.paused = pause;
        ++pauseCalls;
    }
    Result getResult() override
    {
        std::lock_guard<std::mutex> guard(lock);
        return result;
    }
    // Replaces the whole result, paused flag included, so each case starts from exactly what it
    // passes.
    void set(const Result& value)
    {
        std::lock_guard<std::mutex> guard(lock);
        result = value;
    }

    std::atomic<int> pauseCalls{0};

private:
    std::mutex lock;
    Result result;
};

class HttpHandler2CalibrationTest : public ::testing::Test {
protected:
    // The directories must exist before the database file beneath them is created. The schema and
    // the one camera row are written before the handler is initialised.
    void SetUp() override
    {
        // Makes the run behave as a non-development host; TearDown clears the override with
        // nullopt.
        hostKind::setDevelopmentHost(false);
        std::filesystem::create_directories(root.file("/var/www/pi-cgi"));
        std::filesystem::create_directories(root.file("/home/pi/Kestrine"));
        execSql(database(),
            "CREATE TABLE param (param TEXT, value TEXT);"
            "CREATE TABLE camera (CompanyCode TEXT, CameraName TEXT);"
            "CREATE TABLE recordschedule (start TEXT, end TEXT);"
            "INSERT INTO camera VALUES ('CC', 'Door');");
        // Console output goes to a TimedLines, which the pink-patch test counts lines in.
        Debug::getInstance().setOutputForTesting(&console, true);
        handler.init("", "", "", "", "", "", "", "", "", "", "", "", "", "");
        analyzer = &analysis;
        // The source is asked each time, and it always yields this fixture's detector double.
        control.setMarkerDetectorSource([this] { return &detector; });
        HttpHandler2::attach(store, &server, 0);
        HttpHandler2::setControl(&control);
        // These waits are static and shared by every test, so they are shortened here and set back
        // to 1000, 1000 and 5000 ms in TearDown.
        HttpHandler2::markerWait = std::chrono::milliseconds(50);
        HttpHandler2::jobStartTimeout = std::chrono::milliseconds(2000);
        HttpHandler2::pinkPatchFollowUpDelay = std::chrono::milliseconds(100);
        // Without nginx the pointer stays null and REQUIRE_NGINX skips the test. Otherwise nginx
        // is pointed at the server's bound port and the temporary web root.
        if (testsupport::NginxServer::available())
            nginx = std::make_unique<testsupport::NginxServer>(testsupport::NginxServer::Options{
                static_cast<int>(server.boundPort()), root.file("/var/www"), false});
    }

    void TearDown() override
    {
        // nginx is stopped first, before the handler's statics and shared table state are reset
        // for the next test.
        nginx.reset();
        HttpHandler2::setControl(nullptr);
        HttpHandler2::markerWait = std::chrono::milliseconds(1000);
        HttpHandler2::jobStartTimeout = std::chrono::milliseconds(1000);
        HttpHandler2::pinkPatchFollowUpDelay = std::chrono::milliseconds(5000);
        analyzer = nullptr;
        Debug::getInstance().setOutputForTesting(nullptr, false);
        // These hooks reset process-wide table state, so the next fixture starts as if freshly
        // loaded.
        sqlDatabase::BasicTable::resetSharedNamesForTesting();
        sqlDatabase::ParamTable::resetLoadedForTesting();
        sqlDatabase::DeviceTable::resetForTesting();
        hostKind::setDevelopmentHost(std::nullopt);
    }

    std::string database() const { return root.file("/home/pi/Kestrine/kestrine"); }
    sqlDatabase::ParamTable& table() { return handler.getParamTable(); }
    sqlDatabase::ParamTableElement::FacilityParam& facility() { return table().getFacility(); }

    testsupport::NginxServer::Response get(const std::string& target)
    {
        // The callback drives server.process(5), which handles the request nginx forwards to the
        // FastCGI server.
        return nginx->get(target, [this] { server.process(5); });
    }
    // Checks the content type first. parse throws on a body that is not JSON, which fails the
    // test.
    nlohmann::json getJson(const std::string& target)
    {
        const auto response = get(target);
        EXPECT_EQ("application/json", response.headers.at("content-type")) << target;
        return nlohmann::json::parse(response.body);
    }

    // Every row of the param table but the update stamp, by name.
    std::map<std::string, std::string> rows() const
    {
        // Reads through a separate sqlite connection, so it sees only what has been written to the
        // file, not the handler's in-memory copy.
        std::map<std::string, std::string> found;
        sqlite3* db = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_open(database().c_str(), &db));
        sqlite3_busy_timeout(db, 5000); // the pink-patch follow-up writes meanwhile
        sqlite3_exec(db, "SELECT param, value FROM param WHERE param <> 'LastUpdate'",
            [](void* out, int, char** values, char**) {
                (*static_cast<std::map<std::string, std::string>*>(out))[values[0]] = values[1] ? values[1] : "NULL";
                return 0;
            },
            &found, nullptr);
        sqlite3_close(db);
        return found;
    }
    std::string row(const std::string& name) const
    {
        const auto all = rows();
        const auto found = all.find(name);
        EXPECT_NE(all.end(), found) << "no row " << name;
        // A missing row fails the expectation and yields "(missing)" so callers can still compare.
        return found != all.end() ? found->second : std::string("(missing)");
    }
    void setRow(const std::string& name, const std::string& value)
    {
        // UPDATE touches only an existing row; an unknown name changes nothing. Tests call
        // refresh() afterwards so the handler reloads the new values.
        execSql(database(), "UPDATE param SET value = '" + value + "' WHERE param = '" + name + "';");
    }
    void refresh() { handler.refreshParam(); }

    testsupport::TempRoot root;
    testsupport::TimedLines console;
    ParamHandler handler;
    // Built from the handler's logger and tables, so handler must be declared above this member.
    WebApiStore store{handler.getDatabaseLogger(), handler.getParamTable().getCamera(),
        handler.getParamTable().getFacility()};
    ReinitCounter analysis;
    MarkerDetectorDouble detector;
    AnalyzerInterface* analyzer = nullptr;
    // Takes handler and the analyzer pointer, both declared above it, as member initialisation
    // follows declaration order.
    WebApiControl control{handler, analyzer, nullptr};
    HttpHandler2 placeholders;
    FastCGIServer server;
    std::unique_ptr<testsupport::NginxServer> nginx;
};

// GTEST_SKIP returns from the test body, so the macro must stand at the top of a TEST_F. The if
// has no braces, so nothing may follow it on the same statement.
#define REQUIRE_NGINX()                                                                                                \
    if (!nginx)                                                                                                        \
    GTEST_SKIP() << "nginx is not installed"

// The out-line is the in-line reversed: {(10,20),(30,20)} gives outLine {(30,20),(10,20)}. Tests
// pass height 0 to stand for an unsupported lens.
MarkerDetectorInterface::Result foundMarker(float height, std::vector<cv::Point> inLine)
{
    MarkerDetectorInterface::Result result;
    result.found = true;
    result.ceilingHeight = height;
    result.outLine = {inLine.rbegin(), inLine.rend()};
    result.inLine = std::move(inLine);
    return result;
}

// A query-less GET answers with one of three hand-written JSON bodies and switches marker
// detection mode on. It does not re-initialise the analysis.
TEST_F(HttpHandler2CalibrationTest, MarkerDetectionAnswersItsThreeDocumentsAndTurnsTheModeOn)
{
    REQUIRE_NGINX();
    struct Case {
        MarkerDetectorInterface::Result result;
        std::string body;
    };
    // No marker gives found 0. Height 0 gives the lens-not-supported flag. A real height gives the
    // height and the in-line as "x,y|x,y".
    const Case cases[] = {
        {{}, "{ \n\"found\":0 \n}"},
        {foundMarker(0.0F, {{10, 20}, {30, 20}}), "{ \n\"found\":1, \n\"cameraLensTypeNotSupport\":1 \n}"},
        {foundMarker(2.95F, {{10, 20}, {30, 21}}),
            "{ \n\"found\":1, \n\"ceilingHeight\":2.95, \n\"inLine\": \"10,20|30,21\" \n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The mode is cleared before each request, so the assertion below proves the request
        // turned it on.
        facility().setMarkerDetectionMode(false);
        detector.set(c.result);
        const auto response = get("/pi-cgi/detectMarker.cgi");
        EXPECT_EQ("application/json", response.headers.at("content-type"));
        EXPECT_EQ(c.body, response.body);
        EXPECT_TRUE(facility().getMarkerDetectionMode());
    }
    EXPECT_EQ(0, analysis.reinits.load()) << "asking for the marker re-initialises nothing";
}

TEST_F(HttpHandler2CalibrationTest, ConfirmationWritesExactlyTheRowsOfItsFlags)
{
    REQUIRE_NGINX();
    // Grid coordinates times the scale give working-image pixels. With a scale of 4, (40,30)
    // becomes (160,120) and 30.5 becomes 122 after truncation.
    const float scale = table().getScaledSetting().getScale();
    ASSERT_GT(scale, 0.0F);
    // A line found at grid (40,30) -> (120,30.5), in working-image pixels.
    const std::vector<cv::Point> inLine = {{int(40 * scale), int(30 * scale)}, {int(120 * scale), int(30.5 * scale)}};
    // Divides back by the scale to get the grid text the handler is expected to store. Because of
    // the int truncation, y need not come back as exactly 30.5.
    const auto gridText = [scale](const std::vector<cv::Point>& points) {
        std::ostringstream out;
        for (std::size_t i = 0; i < points.size(); ++i)
            out << (i ? "|" : "") << points[i].x / scale << ',' << points[i].y / scale;
        return out.str();
    };
    const std::string inText = gridText(inLine);
    const std::string outText = gridText({inLine.rbegin(), inLine.rend()});

    struct Case {
        std::string query;
        bool direction;
        bool height;
        bool pause;
    };
    // A confirm flag counts for any non-zero number, as confirmHeight=2 shows. The mode stays on
    // only when pause=1.
    const Case cases[] = {
        {"confirmDirection=1&pause=1", true, false, true},
        {"confirmHeight=1", false, true, false},
        {"confirmDirection=1&confirmHeight=2&pause=0", true, true, false},
        {"pause=0", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // Every case starts from the same rows: placeholder lines, auto-generation off and both
        // heights at 3. They are reloaded with refresh().
        setRow("InLine", "1,1|2,2");
        setRow("OutLine", "2,2|1,1");
        setRow("autoGenerateTrackingZone", "0");
        setRow("CeilingHeight", "3");
        setRow("detectedCeilingHeight", "3");
        refresh();
        facility().setMarkerDetectionMode(true);
        detector.set(foundMarker(2.75F, inLine));
        const int reinits = analysis.reinits.load();
        // Snapshot taken after the reset, so the expected map differs only in the rows the flags
        // select.
        const auto before = rows();

        const auto response = get("/pi-cgi/detectMarker.cgi?" + c.query);
        EXPECT_EQ("{ \n}", response.body);
        auto expected = before;
        if (c.direction) {
            expected["InLine"] = inText;
            expected["OutLine"] = outText;
            expected["autoGenerateTrackingZone"] = "1";
        }
        if (c.height)
            expected["CeilingHeight"] = "2.75";
        // The detected height is written for every case, even pause=0 with no confirm flag.
        expected["detectedCeilingHeight"] = "2.75";
        EXPECT_EQ(expected, rows());
        EXPECT_EQ(c.pause, facility().getMarkerDetectionMode()) << "the mode stays on only while paused";
        EXPECT_EQ(c.pause, detector.getResult().paused);
        // Each confirmation re-initialises the analysis exactly once, whatever its flags.
        EXPECT_EQ(reinits + 1, analysis.reinits.load()) << "the analysis re-initialises from the new rows";
        // The loaded environment follows CeilingHeight only, so it becomes 2.75 just when the
        // height was confirmed.
        EXPECT_FLOAT_EQ(c.height ? 2.75F : 3.0F, table().getEnvironment().getCeilingHeight());
    }
}

TEST_F(HttpHandler2CalibrationTest, ConfirmationsWithoutAUsableMarkerOrWithBadFlagsChangeNothing)
{
    REQUIRE_NGINX();
    struct Case {
        MarkerDetectorInterface::Result result;
        std::string query;
        std::string error;
    };
    // Covers no marker, height 0 (unsupported lens), height 50 (out of range), an empty line, and
    // flags that are not whole numbers.
    const Case cases[] = {
        {{}, "confirmDirection=1", "No marker found"},
        {{}, "confirmHeight=1&pause=1", "No marker found"},
        {foundMarker(0.0F, {{10, 20}, {30, 20}}), "confirmHeight=1", "lens type not supported"},
        {foundMarker(50.0F, {{10, 20}, {30, 20}}), "confirmHeight=1", "out of range"},
        {foundMarker(2.5F, {}), "confirmDirection=1", "No counting line"},
        {foundMarker(2.5F, {{10, 20}, {30, 20}}), "confirmDirection=foo", "Invalid value foo for confirmDirection"},
        {foundMarker(2.5F, {{10, 20}, {30, 20}}), "confirmHeight=nan", "Invalid value nan for confirmHeight"},
        {foundMarker(2.5F, {{10, 20}, {30, 20}}), "pause=1x", "Invalid value 1x for pause"},
    };
    // Taken once, since no case may write any row.
    const auto before = rows();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query + " / " + c.error);
        facility().setMarkerDetectionMode(true);
        detector.set(c.result);
        const auto response = get("/pi-cgi/detectMarker.cgi?" + c.query);
        EXPECT_NE(std::string::npos, response.body.find(c.error)) << response.body;
        EXPECT_NO_THROW(nlohmann::json::parse(response.body));
        EXPECT_EQ(before, rows());
        // The mode was set on before each case and must survive the refusal.
        EXPECT_TRUE(facility().getMarkerDetectionMode());
    }
    // Across all refusals the detector was never paused and the analysis never reloaded.
    EXPECT_EQ(0, detector.pauseCalls.load());
    EXPECT_EQ(0, analysis.reinits.load());
}

TEST_F(HttpHandler2CalibrationTest, BasicTuningSettingsListsTheScaledGeometry)
{
    REQUIRE_NGINX();
    setRow("FloorSpace", "10,10|100,10|100,80");
    setRow("InLine", "20,40|60,40");
    setRow("OutLine", "60,40|20,40");
    // An empty valid region must come out as an empty array.
    setRow("validTuningRegion", "");
    refresh();
    const auto& scaled = table().getScaledSetting();
    // Matches the handler's spacing exactly, since the body is compared as a string.
    const auto point = [](const cv::Point& p) {
        return "{\"xVal\": " + std::to_string(p.x) + ", \"yVal\": " + std::to_string(p.y) + "}";
    };
    ASSERT_EQ(3u, scaled.getFloorSpace().size());
    ASSERT_EQ(2u, scaled.getInLine().size());
    const auto& floor = scaled.getFloorSpace();
    const auto& in = scaled.getInLine();
    const auto& out = scaled.getOutLine();
    // Expected values come from the scaled table itself, so the test holds for any scale. The one
    // fixed check is floor[1].x against 100 times the scale.
    const std::string expected = "{ \"trackingZone\": [" + point(floor[0]) + "," + point(floor[1]) + "," + point(floor[2])
                                 + "], \"inLine\": [" + point(in[0]) + "," + point(in[1]) + "], \"outLine\": ["
                                 + point(out[0]) + "," + point(out[1]) + "], \"validRegion\": []}";
    EXPECT_EQ(int(100 * scaled.getScale()), floor[1].x) << "working-image pixels";
    const auto response = get("/pi-cgi/basicTuningSettings.cgi");
    EXPECT_EQ("application/json", response.headers.at("content-type"));
    EXPECT_EQ(expected, response.body);
    EXPECT_NO_THROW(nlohmann::json::parse(response.body));
}

TEST_F(HttpHandler2CalibrationTest, DisplaySwitchesWriteTheirRowsAndRefuseBadValues)
{
    REQUIRE_NGINX();
    // Joins the three switch rows into one string, such as "110".
    const auto switches = [this] {
        return row("FootPointDisplay") + row("LiveviewSmooth") + row("showValidRegion");
    };
    struct Case {
        std::string target;
        std::string status;
        std::string rows; // FootPointDisplay, LiveviewSmooth, showValidRegion after
        bool zone;        // calibration-zone display after
    };
    // Cases run in order and each starts from the rows the previous one left. demoMode gives 110,
    // and validRegionToggle with no value or enable=1 turns showValidRegion on. A bad enable keeps
    // the last state. engineeringMode clears all three.
    const Case cases[] = {
        {"/pi-cgi/demoMode.cgi", "0", "110", false},
        {"/pi-cgi/validRegionToggle.cgi", "0", "111", false},
        {"/pi-cgi/validRegionToggle.cgi?enable=0", "0", "110", false},
        {"/pi-cgi/validRegionToggle.cgi?enable=1", "0", "111", false},
        {"/pi-cgi/validRegionToggle.cgi?enable=foo", "1", "111", false},
        {"/pi-cgi/validRegionToggle.cgi?enable=nan", "1", "111", false},
        {"/pi-cgi/ceilingHeightCalibrationZoneToggle.cgi", "0", "111", true},
        {"/pi-cgi/ceilingHeightCalibrationZoneToggle.cgi?enable=0.0", "0", "111", false},
        {"/pi-cgi/ceilingHeightCalibrationZoneToggle.cgi?enable=", "1", "111", false},
        {"/pi-cgi/engineeringMode.cgi", "0", "000", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto answer = getJson(c.target);
        EXPECT_EQ(c.status, answer.at("status_code"));
        // Compares only the first 2 characters ("OK") or the first 20 ("ERROR: Invalid value") of
        // the message.
        EXPECT_EQ(c.status == "0" ? "OK" : "ERROR: Invalid value", answer.at("message").get<std::string>().substr(0, c.status == "0" ? 2 : 20));
        EXPECT_EQ(nlohmann::json::object(), answer.at("data"));
        EXPECT_EQ(c.rows, switches());
        EXPECT_EQ(c.zone, table().getDisplayControl().getShowCeilingHeightCalibrationZone().load());
    }

    // During an online simulation recording the three display modes are left alone.
    sqlDatabase::ParamTable::getRecording().setFilename("sim.h264");
    for (const char* target : {"/pi-cgi/demoMode.cgi", "/pi-cgi/validRegionToggle.cgi?enable=1"}) {
        const auto answer = getJson(target);
        EXPECT_EQ("0", answer.at("status_code"));
        EXPECT_EQ("Request ignored. Online sim recording in progress", answer.at("message"));
        EXPECT_EQ("000", switches());
    }
    sqlDatabase::ParamTable::getRecording().setFilename("");
}

TEST_F(HttpHandler2CalibrationTest, FloorPointsAreScaledOntoHeadHeight)
{
    REQUIRE_NGINX();
    // Ceiling and minimum human height are fixed because the conversion of the points depends on
    // them.
    setRow("CeilingHeight", "3");
    setRow("HumanMinHeight", "1");
    refresh();
    const auto before = rows();
    struct Case {
        std::string query;
        std::string status;
        std::string message;
        nlohmann::json data;
    };
    const std::string straight = "FloorSpace must cannot be a straight line: ";
    // %7C is an encoded "|". The answer echoes only the keys that were sent, converted; an unknown
    // key is ignored. An encoded and a bare % are both reported as "%".
    const Case cases[] = {
        {"", "0", "OK", nlohmann::json::object()},
        {"InLine=99,59%7C79,59", "0", "OK", {{"InLine", "109,59|79,59"}}},
        {"OutLine=&FloorSpace=59,39%7C99,39%7C99,79", "0", "OK",
            {{"OutLine", ""}, {"FloorSpace", "49,29|109,29|109,89"}}},
        // (150,110) lands beyond the grid and is clamped.
        {"InLine=150,110%7C10,10", "0", "OK", {{"InLine", "159,119|0,0"}}},
        {"Other=1", "0", "OK", nlohmann::json::object()},
        {"FloorSpace=10,50%7C40,50%7C70,50", "1", "ERROR: " + straight + "10,50|40,50|70,50", nlohmann::json::object()},
        {"InLine=1,2,3", "1", "ERROR: Invalid value 1,2,3 for InLine", nlohmann::json::object()},
        {"InLine=%25", "1", "ERROR: Invalid value % for InLine", nlohmann::json::object()},
        {"InLine=%", "1", "ERROR: Invalid value % for InLine", nlohmann::json::object()},
        {"InLine=nan,1", "1", "ERROR: stof", nlohmann::json::object()},
        {"InLine=1,inf", "1", "ERROR: stof", nlohmann::json::object()},
        {"InLine=1,2x", "1", "ERROR: stof", nlohmann::json::object()},
        {"OutLine=1e9,5", "1", "ERROR: Invalid value 1e9,5 for OutLine", nlohmann::json::object()},
        {"OutLine=-1,5", "1", "ERROR: Invalid value -1,5 for OutLine", nlohmann::json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto answer = getJson("/pi-cgi/convertSaveFootpointToHeadpoint.cgi" + (c.query.empty() ? "" : "?" + c.query));
        EXPECT_EQ(c.status, answer.at("status_code"));
        EXPECT_EQ(c.message, answer.at("message"));
        EXPECT_EQ(c.data, answer.at("data"));
    }
    // The endpoint only answers; the param rows are unchanged after every case.
    EXPECT_EQ(before, rows()) << "converting stores nothing";
}

TEST_F(HttpHandler2CalibrationTest, ClampedPointsAreLoggedOncePerKeyWithTheirCount)
{
    REQUIRE_NGINX();
    setRow("CeilingHeight", "3");
    setRow("HumanMinHeight", "1");
    refresh();
    const std::string logDb = sqlDatabase::BasicTable::shared(sqlDatabase::DatabaseName::Log);
    // An error logged before the requests must still be there afterwards, proving the warnings are
    // added, not replacing rows.
    handler.getDatabaseLogger().getSystemLog().error("Failed to detect camera");

    // Requests as long as the web server takes (a request line of 8 kB):
    // every point lands beyond the grid and is clamped.
    const auto points = [](std::size_t count) {
        std::string text = "0,0";
        for (std::size_t i = 1; i < count; ++i)
            text += "|0,0";
        return text;
    };
    // The floor space comes back unchanged, yet the log counts all three of its points as clamped.
    const std::string query = "InLine=" + points(1000) + "&OutLine=" + points(900) + "&FloorSpace=0,0|159,0|159,119";
    const int requests = 3;
    for (int i = 0; i < requests; ++i) {
        const auto answer = getJson("/pi-cgi/convertSaveFootpointToHeadpoint.cgi?" + query);
        EXPECT_EQ("0", answer.at("status_code"));
        EXPECT_EQ("0,0|159,0|159,119", answer.at("data").at("FloorSpace"));
    }

    EXPECT_EQ("1", testsupport::queryValue(logDb, "SELECT COUNT(*) FROM kestrineLog WHERE objectName = 'System'"
                                                  " AND logLevel = 'ERROR' AND logMessage = 'Failed to detect camera'"))
        << "the error written before the requests is still in the log";
    // Each request adds one warning per key, in the order InLine, OutLine, FloorSpace, with its
    // clamped and total counts.
    std::vector<std::vector<std::string>> expected;
    for (int i = 0; i < requests; ++i)
        for (const char* text : {"InLine contains out of range values! 1000 of 1000 points clamped",
                 "OutLine contains out of range values! 900 of 900 points clamped",
                 "FloorSpace contains out of range values! 3 of 3 points clamped"})
            expected.push_back({text});
    // ROWID order is insertion order, so the whole sequence of warnings is checked.
    EXPECT_EQ(expected, testsupport::queryRows(logDb, "SELECT logMessage FROM kestrineLog WHERE objectName ="
                                                      " 'HttpHandler' AND logLevel = 'WARNING' ORDER BY ROWID"));
}

// Plays the analysis thread's side of the job protocol: takes each request
// (clearing its flag) and marks the job running.
class JobTaker {
public:
    // The thread starts in the initialiser list. worker is declared last, so facility and done are
    // set before run() begins.
    explicit JobTaker(sqlDatabase::ParamTableElement::FacilityParam& facility)
        : facility(facility), worker([this] { run(); })
    {
    }
    // run() checks done every 5 ms, so the join returns within about one loop pass.
    ~JobTaker()
    {
        done = true;
        worker.join();
    }
    // While false the requests are left set, as the analysis would leave them if it were busy.
    std::atomic<bool> taking{true};
    std::atomic<int> stops{0};
    std::atomic<float> humanHeight{0};

private:
    void run()
    {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!taking)
                continue;
            // exchange(false) reads and clears the flag in one step, so each request is taken
            // exactly once before progress 1 is set.
            if (facility.getCeilingHeightEstimationRequest().exchange(false))
                facility.getCeilingHeightEstimationProgress() = 1;
            if (facility.getWalkTestRequest().exchange(false))
                facility.getWalkTestProgress() = 1;
            if (facility.getWalkTestStopRequest().exchange(false))
                ++stops;
            if (facility.getCeilingHeightCalibrationRequest().exchange(false)) {
                // The height is copied before progress is set, so the test sees what the request
                // carried.
                humanHeight = facility.getCalibrationHumanHeight().load();
                facility.getCeilingHeightCalibrationProgress() = 1;
            }
        }
    }
    // A reference: the facility must outlive the taker and its thread.
    sqlDatabase::ParamTableElement::FacilityParam& facility;
    std::atomic<bool> done{false};
    std::thread worker;
};

TEST_F(HttpHandler2CalibrationTest, JobsStartAndReportTheirProgress)
{
    REQUIRE_NGINX();
    JobTaker taker(facility());
    auto& f = facility();
    const auto ok = nlohmann::json{{"status_code", 0}, {"message", "OK"}, {"data", nlohmann::json::object()}};

    // Estimation: start, running, completed, failed, unknown.
    const std::string estimation = "/pi-cgi/getCeilingHeightEstimationResult.cgi";
    // Progress 0 means not running, with an empty result.
    EXPECT_EQ((nlohmann::json{{"progress", 0}, {"message", "Process is not running"}, {"result", nlohmann::json::object()}}),
        getJson(estimation).at("data"));
    EXPECT_EQ(ok, getJson("/pi-cgi/startCeilingHeightEstimation.cgi"));
    // The start answered OK only after the taker cleared the request flag.
    EXPECT_FALSE(f.getCeilingHeightEstimationRequest().load());
    EXPECT_EQ((nlohmann::json{{"progress", 1}, {"message", "Processing in progress"}, {"result", nlohmann::json::object()}}),
        getJson(estimation).at("data"));
    EXPECT_EQ("Request ignored. Ceiling height estimation process is already running",
        getJson("/pi-cgi/startCeilingHeightEstimation.cgi").at("message"));
    // The path contains a quote, and the raw body is compared to check that it is escaped as \"
    // and that the height is written as 2.85.
    f.setRealWorldPath("/home/pi/real\"World.xml");
    f.getEstimatedCeilingHeight() = 2.85F;
    f.getCeilingHeightEstimationProgress() = 2;
    auto body = get(estimation).body;
    EXPECT_EQ("{\"status_code\": 0,\"message\": \"OK\",\"data\": {\"progress\": 2,\"message\": \"Process completed\","
              "\"result\": {\"real_world_path\": \"/home/pi/real\\\"World.xml\",\"estimated_ceiling_height\": 2.85}}}",
        body);
    f.getCeilingHeightEstimationProgress() = 3;
    EXPECT_EQ((nlohmann::json{{"progress", 3}, {"message", "Process failed"}, {"result", nlohmann::json::object()}}),
        getJson(estimation).at("data"));
    f.getCeilingHeightEstimationProgress() = 7;
    // An unknown progress value yields an empty data object.
    EXPECT_EQ(nlohmann::json::object(), getJson(estimation).at("data"));

    // Walk test: the running and the completed answer carry the point count.
    const std::string walk = "/pi-cgi/getCeilingHeightCalibrationWalkTestProgress.cgi";
    EXPECT_EQ(ok, getJson("/pi-cgi/startCeilingHeightCalibrationWalkTest.cgi"));
    // Set after the start; each progress query reads the current count.
    f.getWalkTestPointCount() = 120;
    EXPECT_EQ((nlohmann::json{{"progress", 1}, {"message", "Processing in progress"}, {"result", {{"num_points", 120}}}}),
        getJson(walk).at("data"));
    EXPECT_EQ("Request ignored. Ceiling height calibration in progress",
        getJson("/pi-cgi/startCeilingHeightCalibrationWalkTest.cgi").at("message"));
    EXPECT_EQ(ok, getJson("/pi-cgi/stopCeilingHeightCalibrationWalkTest.cgi"));
    EXPECT_EQ(1, taker.stops.load());
    f.getWalkTestProgress() = 2;
    EXPECT_EQ(120, getJson(walk).at("data").at("result").at("num_points"));

    // Calibration: hostile heights are refused and request nothing.
    const std::string calibrate = "/pi-cgi/startCeilingHeightCalibration.cgi";
    struct Refusal {
        std::string query;
        std::string message;
    };
    // Missing or misnamed key, text, non-finite and trailing-text values fail the parse. -1 and
    // 1e9 fail the 0.3 to 2.5 range.
    const Refusal refusals[] = {
        {"", "Missing humanHeight value"},
        {"?height=1.7", "Missing humanHeight value"},
        {"?humanHeight=abc", "ERROR: stof"},
        {"?humanHeight=nan", "ERROR: stof"},
        {"?humanHeight=inf", "ERROR: stof"},
        {"?humanHeight=1.7m", "ERROR: stof"},
        {"?humanHeight=-1", "ERROR: humanHeight must lie between 0.3 and 2.5"},
        {"?humanHeight=1e9", "ERROR: humanHeight must lie between 0.3 and 2.5"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.query);
        const auto answer = getJson(calibrate + r.query);
        EXPECT_EQ(1, answer.at("status_code"));
        EXPECT_EQ(r.message, answer.at("message"));
    }
    // With no walk-test points, calibration is refused even with a valid height.
    f.getWalkTestPointCount() = 0;
    EXPECT_EQ("Request ignored. No walk test points can be used for calibration",
        getJson(calibrate + "?humanHeight=1.7").at("message"));
    EXPECT_EQ(1, taker.stops.load()) << "no refused request stopped the walk test";
    // No refused request set the calibration height or progress.
    EXPECT_FLOAT_EQ(0.0F, f.getCalibrationHumanHeight().load());
    EXPECT_EQ(0, f.getCeilingHeightCalibrationProgress().load());

    f.getWalkTestPointCount() = 300;
    EXPECT_EQ(ok, getJson(calibrate + "?humanHeight=1.72"));
    EXPECT_FLOAT_EQ(1.72F, taker.humanHeight.load());
    // Starting calibration also requests a walk-test stop. The taker counts it on its own thread,
    // so the test waits for the second stop.
    EXPECT_TRUE(testsupport::waitUntil([&] { return taker.stops.load() == 2; }, std::chrono::seconds(30)))
        << "the walk test is told to stop";
    f.getCalibratedCeilingHeight() = 3.1F;
    f.getCeilingHeightCalibrationProgress() = 2;
    EXPECT_EQ((nlohmann::json{{"progress", 2}, {"message", "Process completed"}, {"result", {{"calibrated_ceiling_height", 3.1}}}}),
        getJson("/pi-cgi/getCeilingHeightCalibrationResult.cgi").at("data"));
}

// A start the analysis does not take in time is answered with the failure
// status the pages know, and withdrawn: the job may not start minutes later.
TEST_F(HttpHandler2CalibrationTest, AJobNotTakenInTimeIsAnsweredNotStartedAndWithdrawn)
{
    REQUIRE_NGINX();
    // No JobTaker runs here, so nothing ever takes a request and each start must time out after
    // 200 ms.
    HttpHandler2::jobStartTimeout = std::chrono::milliseconds(200);
    auto& f = facility();
    // Enough points for the calibration start to pass its point check and reach the wait.
    f.getWalkTestPointCount() = 300;
    const struct {
        std::string target;
        // References into the facility, so each flag can be checked after its request.
        std::atomic<bool>& request;
    } cases[] = {
        {"/pi-cgi/startCeilingHeightEstimation.cgi", f.getCeilingHeightEstimationRequest()},
        {"/pi-cgi/startCeilingHeightCalibrationWalkTest.cgi", f.getWalkTestRequest()},
        {"/pi-cgi/stopCeilingHeightCalibrationWalkTest.cgi", f.getWalkTestStopRequest()},
        {"/pi-cgi/startCeilingHeightCalibration.cgi?humanHeight=1.7", f.getCeilingHeightCalibrationRequest()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto started = std::chrono::steady_clock::now();
        const auto answer = getJson(c.target);
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_GE(waited, HttpHandler2::jobStartTimeout);
        EXPECT_LT(waited, std::chrono::seconds(2)) << "the web-API thread is not held for long";
        EXPECT_EQ(1, answer.at("status_code"));
        EXPECT_EQ("Not started: the analysis did not take the request in time; try again", answer.at("message"));
        // After the timeout the handler clears the flag itself, so a late analysis pass cannot
        // start the job.
        EXPECT_FALSE(c.request.load()) << "the request is withdrawn";
    }
    // The API keeps serving meanwhile.
    EXPECT_EQ(0, getJson("/pi-cgi/getCeilingHeightEstimationResult.cgi").at("data").at("progress"));
}

TEST_F(HttpHandler2CalibrationTest, PinkPatchBuildAnswersAtOnceAndSettlesInDemoMode)
{
    REQUIRE_NGINX();
    // Demo mode, with the valid region shown again afterwards.
    getJson("/pi-cgi/demoMode.cgi");
    getJson("/pi-cgi/validRegionToggle.cgi?enable=1");
    ASSERT_EQ("1", row("showValidRegion"));
    const int reinits = analysis.reinits.load();

    const auto started = std::chrono::steady_clock::now();
    // The answer comes within a second with an empty body. PinkPatch is 1, the growth rate is 600,
    // and the analysis reloads once.
    const auto response = get("/pi-cgi/buildPinkPatch.cgi");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ("", response.body);
    EXPECT_EQ("1", row("PinkPatch"));
    EXPECT_EQ("600", row("PinkPatchGrowthRate"));
    EXPECT_EQ(reinits + 1, analysis.reinits.load());

    // After pinkPatchFollowUpDelay (100 ms here) a follow-up in demo mode lowers the growth rate
    // to 1, reloads again, hides the valid region and logs its exit line.
    EXPECT_TRUE(testsupport::waitUntil([&] { return row("PinkPatchGrowthRate") == "1"; }, std::chrono::seconds(30)));
    EXPECT_TRUE(testsupport::waitUntil([&] { return analysis.reinits.load() == reinits + 2; }, std::chrono::seconds(30)));
    EXPECT_EQ("0", row("showValidRegion"));
    EXPECT_EQ(1, console.count("done trigger Demo setting... exiting..."));

    // Outside demo mode the growth rate stays high.
    getJson("/pi-cgi/engineeringMode.cgi");
    get("/pi-cgi/buildPinkPatch.cgi");
    // Outside demo mode the follow-up still runs and logs, but it leaves the growth rate at 600.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return console.count("done trigger Demo setting... exiting...") == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ("600", row("PinkPatchGrowthRate"));
}

}
