#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "camera/RecordVideoController.h"
#include "counting/AnalyzerInterface.h"
#include "counting/Counter.h"
#include "counting/LineCounter.h"
#include "counting/NormalCounter.h"
#include "counting/StereoImageAnalyzer.h"
#include "counting/Verification.h"
#include "params/ParamHandler.h"
#include "sim/StereoRig.h"
#include "storage/DeviceInstaller.h"
#include "storage/RecordScheduleTable.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TimedLines.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/HostKind.h"
#include "web/CaptureFileList.h"
#include "web/FastCGIServer.h"
#include "web/HttpHandler2.h"
#include "web/WebApiControl.h"
#include "web/WebApiStore.h"

namespace {

using testsupport::execSql;
using Streaming = AnalyzerInterface::Streaming;

// Stands in for the analysis thread: every 10 ms, while frames flow, it
// writes the pending image requests (a small picture whose colour tells the
// view) and confirms them. It notes every request and re-initialisation.
class AnalysisThreadStandIn : public AnalyzerInterface {
public:
    // One entry per requestImageFile call, in call order.
    struct Request {
        Streaming which;
        std::string path;
        int heatState; // the facility's heat-capture state when it came
    };

    // worker is declared last, so the mutex, maps and flag it uses are constructed before the
    // thread starts.
    explicit AnalysisThreadStandIn(sqlDatabase::ParamTableElement::FacilityParam& facility)
        : facility(facility), worker([this] { run(); })
    {
    }
    // done is set under the lock and the condition signalled so run leaves its wait at once; the
    // join happens before any member is destroyed.
    ~AnalysisThreadStandIn() override
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            done = true;
        }
        changed.notify_all();
        worker.join();
    }

    void requestReinit() override { ++reinits; }
    void init() override {}
    int getAnalyzerType() override { return 0; }
    void getStream(cv::Mat&, Streaming) override {}
    int refreshImageToWrite(Streaming which, std::string path) override
    {
        // Tickets are pre-incremented from 0, so requestImageFile never returns 0 and this always
        // reports 1.
        return requestImageFile(which, std::move(path)) != 0 ? 1 : 0;
    }
    unsigned long long requestImageFile(Streaming which, std::string path) override
    {
        std::lock_guard<std::mutex> guard(lock);
        requests.push_back({which, path, facility.getHeatCaptureState()});
        // A newer request for the same view replaces the pending one; only its path is written,
        // and handled jumps to its ticket, which also satisfies waits for the older ticket.
        pending[which] = {path, ++ticket};
        return ticket;
    }
    bool waitImageFile(Streaming which, unsigned long long wanted, std::chrono::milliseconds timeout) override
    {
        std::unique_lock<std::mutex> guard(lock);
        // True at once if the view's handled ticket already reaches wanted, false after timeout
        // otherwise; a view never handled reads as 0 through operator[].
        return changed.wait_for(guard, timeout, [&] { return handled[which] >= wanted; });
    }
    float getAverageFramePeriod() override { return 0.1F; }
    float analyze(const cv::Mat&, int, float) override { return 0.1F; }
    std::unique_ptr<Counter>& getNormalCounter() override { return noCounter; }

    std::vector<Request> takeRequests()
    {
        std::lock_guard<std::mutex> guard(lock);
        // Returns the list and leaves it empty, so each case sees only its own requests.
        return std::exchange(requests, {});
    }

    // Only the first channel differs per view, 40 steps apart, which the capture test compares
    // after decoding.
    static cv::Scalar colourOf(Streaming which) { return cv::Scalar(40 * which, 100, 200); }

    std::atomic<bool> framesFlow{true};
    std::atomic<int> reinits{0};

private:
    void run()
    {
        std::unique_lock<std::mutex> guard(lock);
        while (!done) {
            // Wakes every 10 ms or on notify; the wait releases the lock so requests can be queued
            // meanwhile.
            changed.wait_for(guard, std::chrono::milliseconds(10));
            // With frames stopped, requests stay pending and every waitImageFile call times out.
            if (!framesFlow)
                continue;
            for (auto& [which, request] : pending) {
                // Ticket 0 marks an empty slot, since real tickets start at 1.
                if (request.second == 0)
                    continue;
                // "-" asks for the default file, written here to a fixed path.
                const std::string file = request.first == "-" ? "/home/pi/default.jpg" : request.first;
                cv::imwrite(devicePath(file), cv::Mat(48, 64, CV_8UC3, colourOf(which)));
                handled[which] = request.second;
                request = {};
            }
            // Signalled after every pass, so waiters re-check even when nothing was handled.
            changed.notify_all();
        }
    }

    sqlDatabase::ParamTableElement::FacilityParam& facility;
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    unsigned long long ticket = 0;
    std::map<Streaming, std::pair<std::string, unsigned long long>> pending;
    std::map<Streaming, unsigned long long> handled;
    std::vector<Request> requests;
    std::unique_ptr<Counter> noCounter;
    std::thread worker;
};

// Full paths of all regular files below folder, for before-and-after comparison.
std::set<std::string> filesUnder(const std::string& folder)
{
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.insert(entry.path().string());
    return files;
}

class WebApiControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // False for the test, back to unset (nullopt) in TearDown.
        hostKind::setDevelopmentHost(false);
        std::filesystem::create_directories(root.file("/var/www/pi-cgi"));
        std::filesystem::create_directories(root.file("/home/pi/Kestrine"));
        // A minimal database: empty param and recordschedule tables and one camera row.
        execSql(root.file("/home/pi/Kestrine/kestrine"),
            "CREATE TABLE param (param TEXT, value TEXT);"
            "CREATE TABLE camera (CompanyCode TEXT, CameraName TEXT);"
            "CREATE TABLE recordschedule (start TEXT, end TEXT);"
            "INSERT INTO camera VALUES ('CC', 'Door');");
        Debug::getInstance().setOutputForTesting(&console, true);
        handler.init("", "", "", "", "", "", "", "", "", "", "", "", "", "");
        analysis = std::make_unique<AnalysisThreadStandIn>(facility());
        analyzer = analysis.get();
        HttpHandler2::attach(store, &server, 0);
        HttpHandler2::setControl(&control);
        // One second instead of the five restored in TearDown keeps the no-frame test short.
        HttpHandler2::captureTimeout = std::chrono::milliseconds(1000);
        if (testsupport::NginxServer::available())
            nginx = std::make_unique<testsupport::NginxServer>(testsupport::NginxServer::Options{
                static_cast<int>(server.boundPort()), root.file("/var/www"), false});
    }

    void TearDown() override
    {
        nginx.reset();
        HttpHandler2::setControl(nullptr);
        HttpHandler2::captureTimeout = std::chrono::milliseconds(5000);
        analyzer = nullptr;
        analysis.reset();
        Debug::getInstance().setOutputForTesting(nullptr, false);
        sqlDatabase::BasicTable::resetSharedNamesForTesting();
        sqlDatabase::ParamTable::resetLoadedForTesting();
        sqlDatabase::DeviceTable::resetForTesting();
        hostKind::setDevelopmentHost(std::nullopt);
    }

    sqlDatabase::ParamTableElement::FacilityParam& facility() { return handler.getParamTable().getFacility(); }
    sqlDatabase::ParamTableElement::CameraParam& camera() { return handler.getParamTable().getCamera(); }

    testsupport::NginxServer::Response get(const std::string& target)
    {
        // Passes server.process(5) as the callback get uses to serve the FastCGI side; the fixture
        // starts no server thread.
        return nginx->get(target, [this] { server.process(5); });
    }
    static std::string shot(std::size_t i) { return "/home/pi/shot" + std::to_string(i) + ".jpg"; }
    testsupport::NginxServer::Response capture(std::size_t i)
    {
        // The query is the file name; the capture is written under /home/pi with it.
        return get("/pi-cgi/captureLive.cgi?shot" + std::to_string(i) + ".jpg");
    }
    // A file's modification time as the capture list keeps it (seconds and
    // nanoseconds), shifted by some nanoseconds.
    std::string stampOf(const std::string& devicePath, long shift = 0) const
    {
        // stat reads the file inside the temporary root; tv_nsec plus shift gives a stamp off by
        // shift nanoseconds, so shift 1 names a time the file does not have.
        struct stat status {};
        EXPECT_EQ(0, ::stat(root.file(devicePath).c_str(), &status)) << devicePath;
        return std::to_string(status.st_mtim.tv_sec) + " " + std::to_string(status.st_mtim.tv_nsec + shift);
    }

    testsupport::TempRoot root;
    testsupport::TimedLines console;
    ParamHandler handler;
    WebApiStore store{handler.getDatabaseLogger(), handler.getParamTable().getCamera(),
        handler.getParamTable().getFacility()};
    std::unique_ptr<AnalysisThreadStandIn> analysis;
    AnalyzerInterface* analyzer = nullptr;
    std::atomic<int> rearms{0};
    // The third argument is the schedule re-arm callback, counted in rearms.
    WebApiControl control{handler, analyzer, [this] { ++rearms; }};
    HttpHandler2 placeholders;
    FastCGIServer server;
    std::unique_ptr<testsupport::NginxServer> nginx;
};

// Skips when no nginx is installed; it must be the first statement, since it returns from the test
// body.
#define REQUIRE_NGINX()                                                                                                \
    if (!nginx)                                                                                                        \
    GTEST_SKIP() << "nginx is not installed"

TEST_F(WebApiControlTest, CapturesAnswerTheWrittenViewAsJpeg)
{
    REQUIRE_NGINX();
    struct Case {
        const char* endpoint;
        Streaming view;
        int heatState;
    };
    // The heat endpoint asks for the live view, but with heat-capture state 1 at request time.
    const Case cases[] = {
        {"/pi-cgi/captureRawLive.cgi", AnalyzerInterface::RawFrame, 0},
        {"/pi-cgi/captureLive.cgi", AnalyzerInterface::LiveView, 0},
        {"/pi-cgi/captureDepth.cgi", AnalyzerInterface::DepthView, 0},
        {"/pi-cgi/captureHeat.cgi", AnalyzerInterface::LiveView, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        // The name carries view and heat state, as in shot_<view>-<heat>.jpg, so each case writes
        // its own file.
        const std::string name = std::string("shot_") + std::to_string(c.view) + "-" + std::to_string(c.heatState)
                                 + ".jpg";
        const auto response = get(std::string(c.endpoint) + "?" + name);
        EXPECT_EQ(200, response.status);
        EXPECT_EQ("text/image", response.headers.at("content-type"));
        const cv::Mat picture = cv::imdecode(
            std::vector<uchar>(response.body.begin(), response.body.end()), cv::IMREAD_COLOR);
        ASSERT_FALSE(picture.empty()) << "a JPEG";
        EXPECT_EQ(cv::Size(64, 48), picture.size());
        const cv::Scalar colour = AnalysisThreadStandIn::colourOf(c.view);
        // The centre pixel's first channel, within 4 for JPEG loss, identifies which view was
        // written.
        EXPECT_NEAR(colour[0], picture.at<cv::Vec3b>(24, 32)[0], 4);
        EXPECT_TRUE(root.exists("/home/pi/" + name));
        const auto requests = analysis->takeRequests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(c.view, requests[0].which);
        EXPECT_EQ("/home/pi/" + name, requests[0].path);
        EXPECT_EQ(c.heatState, requests[0].heatState);
        // Reset so the next case starts from heat state 0.
        facility().setHeatCaptureState(0);
    }
}

TEST_F(WebApiControlTest, NamedCapturesKeepABoundedSetOfTheirOwnFiles)
{
    REQUIRE_NGINX();
    // Files the device's user placed in the capture folder before any
    // capture, so they are older than every capture: some named like captures.
    const std::vector<std::string> userFiles = {"liveview.jpg", "notes.txt", "site-photo.jpg", "shot99.jpg"};
    for (const auto& name : userFiles)
        root.writeFile("/home/pi/" + name, "the user's " + name);
    // Four captures more than the limit: shots 0 to 3 are removed and 4 up to total-1 kept, while
    // the older user files, even the one named like a capture, stay.
    const std::size_t total = HttpHandler2::maxCaptureFiles + 4;
    for (std::size_t i = 0; i < total; ++i)
        ASSERT_EQ(200, capture(i).status);
    for (std::size_t i = 0; i < total; ++i)
        EXPECT_EQ(i >= total - HttpHandler2::maxCaptureFiles, root.exists(shot(i))) << shot(i) << ": the oldest go";
    for (const auto& name : userFiles)
        EXPECT_EQ("the user's " + name, root.readFile("/home/pi/" + name)) << name;

    // The user puts a photo under the name of a removed capture and replaces
    // the oldest capture still kept with one of their own: both are theirs now.
    root.writeFile(shot(0), "the user's photo");
    std::filesystem::remove(root.file(shot(4)));
    // Removed and rewritten, shot4 is a new file with a new stamp rather than the capture.
    root.writeFile(shot(4), "the user's other photo");
    ASSERT_EQ(200, capture(total).status);
    // Owned before: shots 5 to total-1, one below the limit; two more captures exceed it by one,
    // so only shot5, the oldest owned, is removed.
    ASSERT_EQ(200, capture(total + 1).status);
    EXPECT_EQ("the user's photo", root.readFile(shot(0)));
    EXPECT_EQ("the user's other photo", root.readFile(shot(4)));
    EXPECT_FALSE(root.exists(shot(5))) << "the oldest capture the program still owned";
    for (std::size_t i = 6; i < total + 2; ++i)
        EXPECT_TRUE(root.exists(shot(i))) << shot(i);
    for (const auto& name : userFiles)
        EXPECT_TRUE(root.exists("/home/pi/" + name)) << name;
}

TEST_F(WebApiControlTest, CapturesOfAnEarlierRunStayBoundedAndADamagedListRemovesNothingElse)
{
    REQUIRE_NGINX();
    // The list an earlier run left behind, damaged: beside two captures of
    // that run it names files outside the capture folder and the view's
    // default file with their true stamps, a user's photo with a stamp it
    // does not have or with none, and noise.
    root.writeFile("/home/pi/earlier0.jpg", "an earlier run's capture");
    root.writeFile("/home/pi/earlier1.jpg", "an earlier run's capture");
    root.writeFile("/home/outside.jpg", "not in the capture folder");
    root.writeFile("/home/pi/Kestrine/inside.jpg", "below the capture folder");
    root.writeFile("/home/pi/liveview.jpg", "the view's default file");
    root.writeFile("/home/pi/site-photo.jpg", "the user's photo");
    // Written straight to the list file before any capture, as an earlier run would leave it; the
    // noise includes a literal built with an explicit length so it is kept whole, a 3000-character
    // line and a blank line.
    root.writeFile(CaptureFileList::listFile,
        "earlier0.jpg " + stampOf("/home/pi/earlier0.jpg") + "\n"
        "../outside.jpg " + stampOf("/home/outside.jpg") + "\n"
        "Kestrine/inside.jpg " + stampOf("/home/pi/Kestrine/inside.jpg") + "\n"
        "/home/outside.jpg " + stampOf("/home/outside.jpg") + "\n"
        "liveview.jpg " + stampOf("/home/pi/liveview.jpg") + "\n"
        "site-photo.jpg " + stampOf("/home/pi/site-photo.jpg", 1) + "\n"
        "site-photo.jpg\n"
        "site-photo.jpg x y\n"
        + std::string("\x01\xff\0 .jpg 1 2\n", 13) + std::string(3000, 'a') + "\n\n"
        "earlier1.jpg " + stampOf("/home/pi/earlier1.jpg") + "\n");
    // The two valid entries plus maxCaptureFiles+1 new captures exceed the limit by three, so
    // earlier0, earlier1 and shot0 go, oldest first.
    const std::size_t total = HttpHandler2::maxCaptureFiles + 1;
    for (std::size_t i = 0; i < total; ++i)
        ASSERT_EQ(200, capture(i).status);
    EXPECT_FALSE(root.exists("/home/pi/earlier0.jpg"));
    EXPECT_FALSE(root.exists("/home/pi/earlier1.jpg"));
    EXPECT_FALSE(root.exists(shot(0)));
    for (std::size_t i = 1; i < total; ++i)
        EXPECT_TRUE(root.exists(shot(i))) << shot(i);
    for (const char* file : {"/home/outside.jpg", "/home/pi/Kestrine/inside.jpg", "/home/pi/liveview.jpg",
             "/home/pi/site-photo.jpg"})
        EXPECT_TRUE(root.exists(file)) << file;
}

TEST_F(WebApiControlTest, EmptyQueryAsksForTheDefaultFileAndAnswersAtOnce)
{
    REQUIRE_NGINX();
    // No query: the default file "-" is requested and the reply comes without waiting for the
    // analysis.
    const auto response = get("/pi-cgi/captureLive.cgi");
    EXPECT_EQ(200, response.status);
    EXPECT_EQ("", response.body);
    const auto requests = analysis->takeRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("-", requests[0].path);
}

TEST_F(WebApiControlTest, HostileCaptureQueriesAreRefusedAndWriteNothing)
{
    REQUIRE_NGINX();
    get("/pi-cgi/createTrackingZone.cgi");
    const auto before = filesUnder(root.path());
    // Traversal plain and percent-encoded, other or uppercase extensions, absolute paths, an
    // encoded NUL and space, a quote, a bare extension and a 5000-character name.
    const std::vector<std::string> queries = {
        "../../x", "..%2F..%2Fx.jpg", "%2e%2e/x.jpg", "x.txt", "x.jpg.txt", "/tmp/x.jpg", "%2Ftmp%2Fx.jpg",
        "a%00.jpg", "x.JPG", ".jpg", "a%20b.jpg", "a\"b.jpg", std::string(5000, 'a') + ".jpg",
    };
    for (const auto& endpoint : {"/pi-cgi/captureRawLive.cgi", "/pi-cgi/captureHeat.cgi"}) {
        for (const auto& query : queries) {
            SCOPED_TRACE(std::string(endpoint) + "?" + query.substr(0, 40));
            const auto response = get(std::string(endpoint) + "?" + query);
            EXPECT_EQ(400, response.status);
            // The body for the oversized name is not checked for the message.
            if (query.size() < 1000)
                EXPECT_NE(std::string::npos, response.body.find("Invalid file name")) << response.body;
        }
    }
    EXPECT_TRUE(analysis->takeRequests().empty()) << "nothing reached the analysis";
    EXPECT_EQ(0, facility().getHeatCaptureState());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto after = filesUnder(root.path());
    // Only files under /var/www/, where nginx runs, may be new.
    for (const auto& file : after)
        EXPECT_TRUE(before.count(file) || file.find("/var/www/") != std::string::npos) << "written: " << file;
}

TEST_F(WebApiControlTest, NoFrameGivesAClearErrorAfterTheBoundedWait)
{
    REQUIRE_NGINX();
    analysis->framesFlow = false;
    const auto started = std::chrono::steady_clock::now();
    const auto response = get("/pi-cgi/captureDepth.cgi?late.jpg");
    EXPECT_GE(std::chrono::steady_clock::now() - started, HttpHandler2::captureTimeout);
    EXPECT_EQ(504, response.status);
    EXPECT_NE(std::string::npos, response.body.find("not written")) << response.body;
    // Exactly one console line contains Empty for the timed-out capture.
    EXPECT_EQ(1, console.count("Empty"));
    EXPECT_FALSE(root.exists("/home/pi/late.jpg"));

    // Without a running analysis the capture says so.
    analyzer = nullptr;
    // With the pointer control was given now null, the answer is 503.
    EXPECT_EQ(503, get("/pi-cgi/captureLive.cgi?x.jpg").status);
}

TEST_F(WebApiControlTest, RefreshKeepsTheLiveStreamFlagAndReinitialises)
{
    REQUIRE_NGINX();
    camera().setLiveStreamActive(1);
    // Changing fps in the database shows that the refresh re-read it.
    execSql(root.file("/home/pi/Kestrine/kestrine"), "UPDATE param SET value = '12' WHERE param = 'fps';");
    auto response = get("/pi-cgi/refresh.cgi");
    EXPECT_EQ(200, response.status);
    EXPECT_EQ("", response.body);
    EXPECT_EQ(1, camera().getLiveStreamActive()) << "the live-view server's state survives the re-read";
    EXPECT_EQ(12, handler.getParamTable().read([](const auto& table) { return table.getCamera().getFps(); }));
    EXPECT_EQ(1, analysis->reinits.load());
    // refresh re-initialises the analysis and calls the re-arm callback once each.
    EXPECT_EQ(1, rearms.load());

    response = get("/pi-cgi/refreshParam.cgi");
    EXPECT_EQ(200, response.status);
    EXPECT_EQ(1, camera().getLiveStreamActive());
    EXPECT_EQ(2, analysis->reinits.load());
    EXPECT_EQ(1, rearms.load()) << "only the full refresh re-arms the schedules";
}

TEST_F(WebApiControlTest, LiveViewSwitchesAndTrackingZoneAnswerWithAMinimalHeader)
{
    REQUIRE_NGINX();
    auto response = get("/pi-cgi/turnOffLiveView.cgi");
    EXPECT_EQ(200, response.status);
    EXPECT_EQ("", response.body);
    EXPECT_TRUE(facility().getLiveViewOff());
    // count.cgi reports mode 1 while live view is off and 0 when on.
    EXPECT_NE(std::string::npos, get("/pi-cgi/count.cgi").body.find("\"mode\":1"));
    EXPECT_EQ(1, console.count("Live View Turn Off"));

    response = get("/pi-cgi/turnOnLiveView.cgi");
    EXPECT_EQ(200, response.status);
    EXPECT_FALSE(facility().getLiveViewOff());
    EXPECT_NE(std::string::npos, get("/pi-cgi/count.cgi").body.find("\"mode\":0"));

    EXPECT_EQ(200, get("/pi-cgi/createTrackingZone.cgi").status);
}

// The refresh endpoint in front of the program's own analyzer and recording
// controller on an installed device root, wired as the program wires them.
class WebApiControlRefreshTest : public ::testing::Test {
protected:
    // Order matters: install the device root, write the simulated rig's calibration and
    // field-of-view files, set a one-segment InLine and refresh before the analyzer is built and
    // initialised from these parameters; control's callback re-arms the recorder's schedule.
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        Debug::getInstance().setOutputForTesting(&console, false);
        ASSERT_TRUE(deviceInstaller::install().ok());
        const stereoSim::StereoRig rig;
        rig.writeCalibrationFile(devicePath("/home/pi/projects/Ombrevale/scaled rectification parameter.xml"), {10});
        stereoSim::StereoRig::writeFovFile(devicePath("/home/pi/projects/Ombrevale/fov.txt"), 10);
        handler = std::make_unique<ParamHandler>();
        handler->init("", "", "", "", "", "", "", "", "", "", "", "", "", "");
        setParameter("InLine", "0,60|159,60");
        handler->refresh();
        verification = std::make_unique<Verification>(handler->getParamTable().getEnvironment(),
                                                      sqlDatabase::ParamTable::getRecording());
        analyzer = std::make_unique<StereoImageAnalyzer>(*handler, *verification, geometry);
        analyzer->init();
        analyzerPointer = analyzer.get();
        recorder = std::make_unique<RecordVideoController>(*handler, cameraControl, false);
        control = std::make_unique<WebApiControl>(*handler, analyzerPointer, [this] { recorder->refreshSchedule(); });
        auto& table = handler->getParamTable();
        store = std::make_unique<WebApiStore>(handler->getDatabaseLogger(), table.getCamera(), table.getFacility());
        HttpHandler2::attach(*store, &server, 0);
        HttpHandler2::setControl(control.get());
    }
    void TearDown() override
    {
        // Reverse dependency order: control is detached and destroyed before the recorder and
        // analyzer it refers to, and the handler goes last.
        HttpHandler2::setControl(nullptr);
        control.reset();
        recorder.reset();
        analyzerPointer = nullptr;
        analyzer.reset();
        verification.reset();
        handler.reset();
        Debug::getInstance().setOutputForTesting(nullptr, false);
        sqlDatabase::BasicTable::resetSharedNamesForTesting();
        sqlDatabase::ParamTable::resetLoadedForTesting();
        hostKind::setDevelopmentHost(std::nullopt);
    }

    void setParameter(const std::string& name, const std::string& value) const
    {
        // Updates one row of the param table in the temporary root's database.
        execSql(root.file("/home/pi/Kestrine/kestrine"),
                "UPDATE param SET value = '" + value + "' WHERE param = '" + name + "';");
    }
    std::vector<cv::Point> inLine()
    {
        // Empty when the counter is not a NormalCounter or has no line counter; each segment adds
        // start and end, so "0,30|80,50|159,30" gives four points with 80,50 twice.
        auto* counter = dynamic_cast<NormalCounter*>(analyzer->getNormalCounter().get());
        if (counter == nullptr || counter->getLineCounter() == nullptr)
            return {};
        std::vector<cv::Point> points;
        for (const auto& segment : counter->getLineCounter()->getInSegments()) {
            points.push_back(segment.start);
            points.push_back(segment.end);
        }
        return points;
    }
    // Calls the handler directly, without nginx, with SCRIPT_NAME alone; the tests treat 0 as
    // success.
    int request(const std::string& path)
    {
        FastCGIRequest request;
        request.params["SCRIPT_NAME"] = path;
        return HttpHandler2::handle_request(request);
    }

    testsupport::TempRoot root;
    std::ostringstream console;
    std::unique_ptr<ParamHandler> handler;
    std::unique_ptr<Verification> verification;
    std::shared_ptr<ThreeDCalculation::Camera> geometry;
    std::unique_ptr<StereoImageAnalyzer> analyzer;
    AnalyzerInterface* analyzerPointer = nullptr;
    ImageProcessingCameraControl* cameraControl = nullptr;
    std::unique_ptr<RecordVideoController> recorder;
    std::unique_ptr<WebApiControl> control;
    std::unique_ptr<WebApiStore> store;
    FastCGIServer server;
};

// A changed counting line and a new recording schedule reach the analysis
// and the recording controller through the refresh endpoint, without a restart.
TEST_F(WebApiControlRefreshTest, RefreshEndpointMovesTheLineAndRearmsTheSchedules)
{
    EXPECT_EQ((std::vector<cv::Point>{{0, 60}, {159, 60}}), inLine());
    EXPECT_TRUE(sqlDatabase::RecordScheduleTable::getRecordSchedules()->empty());

    setParameter("InLine", "0,30|80,50|159,30");
    execSql(root.file("/home/pi/Kestrine/kestrine"), "INSERT INTO recordschedule (start, end) VALUES ('08:00', '09:30');");
    ASSERT_EQ(0, request("/pi-cgi/refresh.cgi"));
    // refresh only requests re-initialisation; the next analyze call applies it, hence the frame
    // below before the line is read.
    EXPECT_TRUE(analyzer->isReinitRequested());
    const cv::Mat frame(240, 640, CV_8UC3, cv::Scalar(80, 80, 80));
    analyzer->analyze(frame, 1, 1.0F / 15.0F);

    EXPECT_EQ((std::vector<cv::Point>{{0, 30}, {80, 50}, {80, 50}, {159, 30}}), inLine()) << "the counting line moved";
    const auto schedules = sqlDatabase::RecordScheduleTable::getRecordSchedules();
    ASSERT_EQ(1U, schedules->size());
    // The inserted row's 08:00 gives startHour 8.
    EXPECT_EQ(8, schedules->front().startHour);

    // The parameters-only refresh moves the line back without touching the schedules.
    setParameter("InLine", "0,60|159,60");
    ASSERT_EQ(0, request("/pi-cgi/refreshParam.cgi"));
    analyzer->analyze(frame, 2, 1.0F / 15.0F);
    EXPECT_EQ((std::vector<cv::Point>{{0, 60}, {159, 60}}), inLine());
}

}
