/*
 * Drives the program from start-up to exit. run builds the top-level objects in a fixed order and
 * checks for a stop between steps. It then blocks in waitForStop until a stop signal, a fatal
 * server failure or the end of both server threads, and tearDown destroys everything in dependency
 * order. The signal thread, the two server threads and the main thread share stopSignal,
 * fatalStatus, serversEnded and tornDown under stateLock. Each change to them is announced on
 * stateChanged, which both waitForStop and the shutdown guard wait on. The Edition callbacks let
 * start-up add analyzer parts, a recording controller, staff-button sources and further parts.
 */
#include "app/KestrineProgram.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "app/BuildInfo.h"
#include "app/CameraArguments.h"
#include "camera/ImageProcessingCameraControl.h"
#include "camera/RecordVideoController.h"
#include "classify/GPIO_QZR_API.h"
#include "camera/ArucoMarkerDetector.h"
#include "camera/DataCollectionManager.h"
#include "camera/DataCollectionStore.h"
#include "counting/StereoImageAnalyzer.h"
#include "params/ParamHandler.h"
#include "platform/BcmHost.h"
#include "storage/SqlNumber.h"
#include "tracking/StaffExclusionButton.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/HealthChecker.h"
#include "web/Drawing.h"
#include "web/HttpHandler2.h"
#include "web/WebApiControl.h"
#include "web/WebApiStore.h"

namespace {

// An unset variable and an empty one both fall back, so KESTRINE_LIVE_VIEW_PORT= still gives the
// default port.
std::string environmentOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

// The first line of the device-tree model ("" when it cannot be read), without the trailing NULs.
std::string readModel()
{
    std::ifstream file(devicePath("/proc/device-tree/model"));
    std::string line;
    if (file)
        std::getline(file, line);
    // getline splits only on '\n', so NUL bytes at the end of the file stay in line and are
    // removed here before the model is compared or printed.
    while (!line.empty() && line.back() == '\0')
        line.pop_back();
    return line;
}

}

// The date line has two spaces after its colon, because buildInfo::date begins with one.
std::vector<std::string> KestrineProgram::currentVersionLines()
{
    return {std::string("Kestrine Built Version: ") + buildInfo::version,
            std::string("Kestrine Built Date: ") + buildInfo::date, "Kestrine built for: Compute Module 3"};
}

// Delegates with an Edition that holds only the current version lines; every callback and the
// parts list are empty, so run uses its defaults.
KestrineProgram::KestrineProgram(int argc, char** argv, Options options)
    : KestrineProgram(argc, argv, options, Edition{currentVersionLines(), {}, {}, {}, {}})
{
}

KestrineProgram::KestrineProgram(int argc, char** argv, Options options, Edition edition)
    : argc(argc), argv(argv), options(options), edition(std::move(edition))
{
}

KestrineProgram::~KestrineProgram()
{
    tearDown();
}

int KestrineProgram::run()
{
    // Before any thread exists, so that every thread leaves the stop and
    // reset signals to the signal thread.
    SignalThread::blockSignals();
    // A reader of the standard output or a socket peer that goes away must not
    // end the program: the failed write is handled where it happens.
    std::signal(SIGPIPE, SIG_IGN);

    // Re-creates the web server's placeholder files.
    httpHandler = std::make_unique<HttpHandler2>();

    // Built before the database; armCameraReset and the staff-button factory read it later.
    ioBoard = std::make_unique<GPIO_QZR_API>();
    for (const std::string& line : edition.versionLines)
        cDebug << line << std::endl;
    std::string machine;
    reportPlatform(machine);

    database = std::make_unique<ParamHandler>();
    database->init(sqlDatabase::BasicTable::defaultLocation(sqlDatabase::DatabaseName::Main, false), "", "", "", "",
                   "", "", "", "", "", "", "", "", "");
    database->getStartupTable().logStart();
    database->getDatabaseLogger().getSystemLog().info("Kestrine starting up.");
    // Started by the first tracker.
    if (edition.staffButtonSources)
        staffButtonSources = edition.staffButtonSources(*database, ioBoard.get());

    // From here on a stop signal sets stopSignal on the signal thread; each stopRequested check
    // below lets start-up give up at its next step and tear down.
    signalThread = std::make_unique<SignalThread>(SignalThread::Handlers{
        [this](int signal) { onStopSignal(signal); },
        [this] { onResetSignal(); },
    });
    if (stopRequested()) {
        tearDown();
        return endStatus();
    }

    // Stop is called once the camera and the parts exist, or when no camera is found; on the stop
    // paths tearDown simply destroys the watchdog.
    startupWatchdog = std::make_unique<HealthChecker>("Camera object constructor", database->getDatabaseLogger().healthAlerts());
    bcm_host_init();

    // A start that fails because of a stop returns the stop status. Any other failure records the
    // camera error and returns 0.
    if (!startCamera(machine)) {
        if (stopRequested()) {
            tearDown();
            return endStatus();
        }
        sqlDatabase::ParamTableElement::CameraParam::setError("Failed to detect camera");
        startupWatchdog->Stop();
        tearDown();
        return 0;
    }

    // The ImageProcessingCameraControl*& parameter binds to the camera member itself, not to a
    // copy of its value.
    rvController = edition.recordingController ? edition.recordingController(*database, camera, options.stereo)
                                               : std::make_unique<RecordVideoController>(*database, camera, options.stereo);
    // Parts are built only when the edition has some and stereoImageAnalyzer is non-null after the
    // camera start. partContext outlives every part, because tearDown empties parts before
    // resetting it.
    if (!edition.parts.empty() && stereoImageAnalyzer != nullptr) {
        partContext = std::make_unique<PartContext>(PartContext{*database, *stereoImageAnalyzer, *camera, options});
        std::lock_guard<std::mutex> guard(partsLock);
        // A factory that returns null adds no part.
        for (const auto& make : edition.parts)
            if (auto part = make(*partContext))
                parts.push_back(std::move(part));
    }
    startupWatchdog->Stop();
    if (stopRequested()) {
        tearDown();
        return endStatus();
    }

    // Started after the recorder and the parts, since its refresh callback reaches rvController
    // and parts.
    startWebApi();

    if (!armCameraReset()) {
        tearDown();
        // A failed arm after a stop still reports the stop status; otherwise the status is 1.
        return stopRequested() ? endStatus() : 1;
    }

    waitForStop();
    tearDown();
    return endStatus();
}

void KestrineProgram::reportPlatform(std::string& machine)
{
    utsname names{};
    if (uname(&names) == 0) {
        cDebug << names.sysname << std::endl;
        cDebug << names.nodename << std::endl;
        cDebug << names.release << std::endl;
        cDebug << names.version << std::endl;
        cDebug << names.machine << std::endl;
        // When uname fails, machine stays empty, and startCamera treats it like any machine other
        // than armv7l.
        machine = names.machine;
    }
    const std::string model = readModel();
    // Compute Module 4 is tested first; only the model text chooses the message, not machine.
    if (model.find("Compute Module 4") != std::string::npos)
        std::cout << "This is a Raspberry Pi Compute Module 4." << std::endl;
    else if (model.find("Compute Module 3") != std::string::npos)
        std::cout << "This is a Raspberry Pi Compute Module 3." << std::endl;
    else
        std::cout << "Unknown model: " << model << std::endl;
}

bool KestrineProgram::startCamera(const std::string& machine)
{
    // armv7l gives 1; every other machine, including an empty one, gives 0.
    const int cmVersion = machine == "armv7l" ? 1 : 0;
    // The lambda is the analyzer factory. It builds a StereoImageAnalyzer, lets the edition
    // prepare it, then attaches data collection, marker detection and an overlay, each built from
    // the handler it receives.
    cameraControl = std::make_unique<ImageProcessingCameraControl>(
        stereoImageAnalyzer, *database, server, cmVersion, 2,
        [this](ParamHandler& handler, Verification& verification,
           std::shared_ptr<ThreeDCalculation::Camera>& geometry) -> std::unique_ptr<AnalyzerInterface> {
            auto analyzer = std::make_unique<StereoImageAnalyzer>(handler, verification, geometry);
            if (edition.prepareAnalyzer)
                edition.prepareAnalyzer(*analyzer);
            analyzer->setDataCollection(
                std::make_shared<DataCollectionManager>(std::make_unique<DataCollectionStore>(handler), handler));
            analyzer->setMarkerDetector(std::make_unique<ArucoMarkerDetector>(handler));
            analyzer->setOverlay(std::make_unique<Drawing>(handler));
            return analyzer;
        });
    // A raw alias for the recording controller and the reset timer; ownership stays with
    // cameraControl.
    camera = cameraControl.get();
    if (stopRequested())
        return false;

    camera->setCameraSetting();
    // The command-line options go in after setCameraSetting and before createCamera, when their
    // values take effect.
    setArgs(argc, argv, camera);
    auto& table = database->getParamTable();
    const auto [staffExclusion, exposureMode] = table.read([](const sqlDatabase::ParamTable& t) {
        return std::pair<bool, bool>(t.getEnvironment().getStaffExclusion(), t.getCamera().getExposureMode());
    });
    // Example: with staff exclusion on, sport mode is on and flicker mode is off; with both flags
    // off, sport mode is off and flicker mode is on.
    camera->setSportMode(staffExclusion || exposureMode);
    camera->setFlickerMode(!staffExclusion);
    table.getFacility().setLiveViewOff(true);

    startLiveView();

    // A creation failure without a stop makes run record the camera error.
    if (!camera->createCamera() || !camera->generateImageProcessingCallBack())
        return false;
    return !stopRequested();
}

void KestrineProgram::startLiveView()
{
    const std::string port = environmentOr("KESTRINE_LIVE_VIEW_PORT", liveViewPort);
    // The flag's address is taken here on the main thread and handed to the server thread.
    std::atomic<int>* liveStreamActive = &database->getParamTable().getCamera().getLiveStreamActive();
    liveViewThread = std::thread([this, port, liveStreamActive] {
        const int status = server.serve("", port, liveStreamActive);
        // Any status other than ended stops the whole program: noteFatal(1) wakes waitForStop, and
        // the message goes to both stderr and the system log.
        if (status != Server::ended) {
            const std::string message = status == Server::setupFailed
                                            ? "Live view cannot listen on port " + port + "; the program ends"
                                            : std::string("Live view stopped after repeated poll failures; the program ends");
            std::cerr << "kestrine: " << message << std::endl;
            database->getDatabaseLogger().getSystemLog().critical(message);
            noteFatal(1);
        }
        // Counted on every exit, fatal or not, so waitForStop can return once both server threads
        // have ended.
        noteServerEnded();
    });
}

void KestrineProgram::startWebApi()
{
    // The default is turned into text and parsed back, so both the environment value and the
    // default go through lenientInt.
    const unsigned port = static_cast<unsigned>(
        sqlDatabase::lenientInt(environmentOr("KESTRINE_WEB_API_PORT", std::to_string(webApiPort)).c_str()));
    auto& table = database->getParamTable();
    webApiStore = std::make_unique<WebApiStore>(database->getDatabaseLogger(), table.getCamera(), table.getFacility());
    // partsLock keeps this callback from walking parts while run fills the list or tearDown
    // empties it.
    webApiControl = std::make_unique<WebApiControl>(*database, stereoImageAnalyzer, [this] {
        if (rvController)
            rvController->refreshSchedule();
        std::lock_guard<std::mutex> guard(partsLock);
        for (auto& part : parts)
            part->refreshSchedule();
    });
    // Cleared again in tearDown before webApiControl is destroyed.
    HttpHandler2::setControl(webApiControl.get());
    webApiThread = std::thread([this, port] {
        // An exception from attach or serve is logged and ends only this thread; it counts as a
        // server end, not as a fatal status.
        try {
            HttpHandler2::attach(*webApiStore, &ser, port);
            HttpHandler2::serve(&webApiStop);
        } catch (const std::exception& error) {
            webApiStore->getHttpHandlerLog().error(std::string("HTTP Handler failed: ") + error.what());
            cDebug << "HTTP Handler failed: " << error.what() << std::endl;
        }
        noteServerEnded();
    });
}

bool KestrineProgram::armCameraReset()
{
    // On a v7 board no timer is armed, and start-up still succeeds.
    if (ioBoard && ioBoard->getBoardType() == GPIO_QZR_API::v7Board) {
        cDebug << "Camera Reset function turned off based on v7 board kernel version and not pi3(until pi3 v7 board "
                  "release)"
               << std::endl;
        return true;
    }
    const int minutes =
        database->getParamTable().read([](const sqlDatabase::ParamTable& t) { return t.getCamera().getCameraResetPeriod(); });
    cDebug << "Camera Reset at: " << minutes << " mins" << std::endl;
    cDebug << "Establishing handler for signal " << SIGRTMIN << std::endl;
    // Example: a period of 60 minutes arms a 3600 s timer. The signal value is camera, but
    // onResetSignal reads resetTarget.
    if (!resetTimer.arm(std::chrono::minutes(minutes), camera))
        return false;
    // Set only after a successful arm, so a reset signal before then finds null and does nothing.
    resetTarget = camera;
    cDebug << "timer ID is 0x" << reinterpret_cast<long>(resetTimer.getId()) << std::endl;
    return true;
}

void KestrineProgram::onStopSignal(int signal)
{
    cDebug << "kestrine is killed by signal killall" << std::endl;
    std::lock_guard<std::mutex> guard(stateLock);
    // Only the first stop signal counts; a later one neither changes the status nor starts another
    // guard thread.
    if (stopSignal != 0)
        return;
    stopSignal = signal;
    // The teardown runs on the main thread; should it hang, the process
    // still ends with the stop status.
    shutdownGuard = std::thread([this] {
        std::unique_lock<std::mutex> lock(stateLock);
        // wait_for returns false only if tornDown is still false after shutdownGrace. _exit then
        // ends the process without running destructors or atexit handlers.
        if (!stateChanged.wait_for(lock, shutdownGrace, [this] { return tornDown; })) {
            std::cerr << "kestrine: shutdown did not finish in time" << std::endl;
            _exit(stopStatus);
        }
    });
    // Wakes waitForStop so the main thread starts the teardown.
    stateChanged.notify_all();
}

void KestrineProgram::onResetSignal()
{
    // Only the signal thread resets, and the teardown ends that thread
    // before the camera control goes.
    if (ImageProcessingCameraControl* target = resetTarget.load())
        target->resetCamera();
}

bool KestrineProgram::stopRequested()
{
    std::lock_guard<std::mutex> guard(stateLock);
    return stopSignal != 0 || fatalStatus != 0;
}

int KestrineProgram::endStatus()
{
    std::lock_guard<std::mutex> guard(stateLock);
    // A stop signal wins over a fatal status: a live-view failure followed by SIGTERM still
    // returns 130.
    return stopSignal != 0 ? stopStatus : fatalStatus;
}

void KestrineProgram::noteFatal(int status)
{
    {
        std::lock_guard<std::mutex> guard(stateLock);
        // The first fatal status is kept, and later ones are dropped.
        if (fatalStatus == 0)
            fatalStatus = status;
    }
    stateChanged.notify_all();
}

void KestrineProgram::noteServerEnded()
{
    {
        std::lock_guard<std::mutex> guard(stateLock);
        ++serversEnded;
    }
    stateChanged.notify_all();
}

void KestrineProgram::waitForStop()
{
    std::unique_lock<std::mutex> lock(stateLock);
    // serversEnded counts the live-view and web-API threads. With both ended the wait returns, and
    // the status is 0 unless a fatal failure was noted.
    stateChanged.wait(lock, [this] { return stopSignal != 0 || fatalStatus != 0 || serversEnded >= 2; });
}

void KestrineProgram::tearDown()
{
    {
        std::lock_guard<std::mutex> guard(stateLock);
        // A second call, such as the destructor's after run, returns at once.
        if (tornDown)
            return;
    }
    // Producers first, then consumers; every thread is joined before the
    // objects it uses go.

    // No tracker may start the button sources, no reset may run from here on.
    tckPpl::StaffExclusionButton::setSources(nullptr);
    if (signalThread)
        signalThread->stop();
    // Cleared before disarming, so a signal the timer already raised finds no target.
    resetTarget = nullptr;
    resetTimer.disarm();

    // The web API: its thread, then the document workers (they write from the
    // databases), then the deferred control task (it reaches the analyzer).
    webApiStop = true;
    // Joined before detach and setControl(nullptr), so the serving thread has finished before the
    // handler's state changes.
    if (webApiThread.joinable())
        webApiThread.join();
    HttpHandler2::detach();
    HttpHandler2::setControl(nullptr);
    if (webApiControl)
        webApiControl->stop();

    // The edition's parts and the recording controller use the camera and the analyzer.
    {
        std::lock_guard<std::mutex> guard(partsLock);
        // Popping from the back destroys the parts in the reverse of their construction order.
        while (!parts.empty())
            parts.pop_back();
    }
    partContext.reset();
    rvController.reset();
    startupWatchdog.reset();
    // The camera control: frame callbacks, the analysis queue, then the analyzer.
    if (cameraControl) {
        cDebug << "delete" << std::endl;
        camera = nullptr;
        cameraControl.reset();
        stereoImageAnalyzer = nullptr;
    }
    staffButtonSources.reset();
    // The live-view server stops only after the camera is gone, and its thread is joined next.
    server.stop();
    if (liveViewThread.joinable())
        liveViewThread.join();
    webApiControl.reset();
    webApiStore.reset();
    // Last the stores every thread above used.
    database.reset();
    // The signal thread was stopped at the start of the teardown; its object is destroyed only
    // now.
    signalThread.reset();
    cDebug << "done" << std::endl;
    ioBoard.reset();

    {
        std::lock_guard<std::mutex> guard(stateLock);
        // Set last, so the shutdown guard waiting on it is released only once everything is gone.
        tornDown = true;
    }
    stateChanged.notify_all();
    // Joined after the notify: the guard sees tornDown and ends without calling _exit.
    if (shutdownGuard.joinable())
        shutdownGuard.join();
}
