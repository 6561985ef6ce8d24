/*
 * Sets up the program's frame analyzer on a device image installed under the fixture's temporary
 * root, for tests to drive. install() must run first. It marks the host as a device, sends debug
 * output to `console` and writes the stereo rig's calibration and field-of-view files. The open
 * and make methods then build the parameter handler, the counting writers that post to the
 * loopback bridge, the verification writer and the analyzer, in that order, because each later
 * object uses the ones before it. The remaining helpers read results back from the installed
 * databases, and TearDown destroys the objects in reverse order and undoes the process-wide
 * settings.
 */
#include "tests/support/InstalledDeviceScene.h"

#include <map>
#include <mutex>
#include <optional>

#include "params/ParamTable.h"
#include "params/ZoneTable.h"
#include "storage/BasicTable.h"
#include "storage/DeviceInstaller.h"
#include "util/Debug.h"
#include "util/DevicePath.h"
#include "util/HostKind.h"

namespace testsupport {

// The analyzer goes first because it holds the services and the verification writer. The counting
// table goes before the poster because it was built on `*poster`. Debug output and the host kind
// are process-wide, so they are reset here, or the next test would still write to this fixture's
// `console`.
void InstalledDeviceScene::TearDown()
{
    analyzer.reset();
    verification.reset();
    counting.reset();
    poster.reset();
    handler.reset();
    Debug::getInstance().setOutputForTesting(nullptr, false);
    hostKind::setDevelopmentHost(std::nullopt);
}

bool InstalledDeviceScene::install(bool timestamps, bool freshShared)
{
    // Set before installing so that the installation and everything after it run as on a device
    // rather than a development host.
    hostKind::setDevelopmentHost(false);
    Debug::getInstance().setOutputForTesting(&console, timestamps);
    // These are static, process-wide states, so names, loaded flags and zone parameters left by an
    // earlier test in the same program would otherwise carry over.
    if (freshShared) {
        sqlDatabase::BasicTable::resetSharedNamesForTesting();
        sqlDatabase::ParamTable::resetLoadedForTesting();
        sqlDatabase::ZoneTable::clearZoneParamList();
    }
    // On failure the rig files are not written. The debug output and host kind set above stay in
    // place until TearDown resets them.
    if (!deviceInstaller::install().ok())
        return false;
    rig.writeCalibrationFile(devicePath(projectFolder + "scaled rectification parameter.xml"), {10});
    stereoSim::StereoRig::writeFovFile(devicePath(projectFolder + "fov.txt"), 10);
    return true;
}

void InstalledDeviceScene::setParameter(const std::string& name, const std::string& value) const
{
    // Deleting before inserting makes one call work both for a new parameter and for an existing
    // one, leaving a single row either way.
    execSql(root.file(kestrineFolder + "kestrine"), "DELETE FROM param WHERE param = '" + name +
                                                        "'; INSERT INTO param (param, value) VALUES ('" + name +
                                                        "', '" + value + "');");
}

std::string InstalledDeviceScene::storedParameter(const std::string& name) const
{
    return queryValue(root.file(kestrineFolder + "kestrine"), "SELECT value FROM param WHERE param = '" + name + "';");
}

void InstalledDeviceScene::openHandler()
{
    handler = std::make_unique<ParamHandler>();
    // The handler reads its configuration from the installed databases.
    handler->init("", "", "", "", "", "", "", "", "", "", "", "", "", "");
}

void InstalledDeviceScene::openCounting(bool resetCounting)
{
    RabbitMq::Settings settings;
    // The poster sends to the fixture's loopback server, so each bus message becomes a request
    // that tests can read from `bridge.requests()`.
    settings.url = bridge.url("/queueRabbitMQ");
    poster = std::make_unique<RabbitMq>(settings);
    // The table keeps a reference to the poster, so the poster must outlive it (see TearDown).
    counting = std::make_unique<sqlDatabase::CountingTable>(*poster);
    // The reset flag is static and only ever set to true here. It is never cleared back to false.
    if (resetCounting)
        sqlDatabase::CountingTable::setReset(true);
}

void InstalledDeviceScene::openVerification()
{
    // openHandler() must have been called first, because the handler is dereferenced here.
    verification = std::make_unique<Verification>(handler->getParamTable().getEnvironment(),
                                                  sqlDatabase::ParamTable::getRecording());
}

CountingServices InstalledDeviceScene::services(CountingServices::Clock clock, bool handlerExtras)
{
    // Needs an open handler. Each field is taken from the handler except the counting writers,
    // which come from this fixture once openCounting() has run, and the clock, which is the
    // test's.
    const CountingServices fromHandler = CountingServices::fromHandler(*handler);
    CountingServices result{fromHandler.params,         fromHandler.logger,
                            counting ? *counting : fromHandler.counting,
                            fromHandler.operateHours,   fromHandler.recordSchedule, fromHandler.brightnessLog,
                            fromHandler.pathLog,        fromHandler.refresh,       std::move(clock)};
    // Without `handlerExtras` these four members are not copied from the handler.
    if (handlerExtras) {
        result.personTable = fromHandler.personTable;
        result.poster = fromHandler.poster;
        result.occupancy = fromHandler.occupancy;
        result.humanDetectLog = fromHandler.humanDetectLog;
    }
    return result;
}

void InstalledDeviceScene::makeAnalyzer(CountingServices::Clock clock, bool handlerExtras)
{
    // Needs openHandler() and openVerification() first. `geometry` is passed as it stands, so it
    // is null unless the test has set it.
    analyzer =
        std::make_unique<StereoImageAnalyzer>(services(std::move(clock), handlerExtras), *verification, geometry);
    analyzer->init();
}

NormalCounter& InstalledDeviceScene::normalCounter()
{
    // The cast yields null when the analyzer's counter is of another type. The EXPECT records this
    // as a test failure.
    auto* normal = dynamic_cast<NormalCounter*>(analyzer->getNormalCounter().get());
    EXPECT_NE(nullptr, normal);
    return *normal;
}

std::pair<int, int> InstalledDeviceScene::countedTotals() const
{
    std::pair<int, int> totals{0, 0};
    // Sums every counting row, for example the rows (2,1) and (3,0) give (5,1). An empty table
    // gives (0,0).
    for (const auto& row :
         queryRows(root.file(kestrineFolder + "counting.db"), "SELECT invalue, outvalue FROM counting;")) {
        totals.first += std::stoi(row[0]);
        totals.second += std::stoi(row[1]);
    }
    return totals;
}

int InstalledDeviceScene::eventRows(const std::string& condition) const
{
    // `condition` is SQL text placed after WHERE as given.
    return std::stoi(queryValue(root.file(kestrineFolder + "eventRaw.db"),
                                "SELECT COUNT(*) FROM EventRaw WHERE " + condition + ";"));
}

const std::vector<cv::Mat>& InstalledDeviceScene::renderedOnce(const std::string& key, int count,
                                                               const std::function<cv::Mat(int)>& render)
{
    // The cache is static, so it is shared by every test in the program. The mutex serialises both
    // the lookup and the rendering.
    static std::mutex guard;
    static std::map<std::string, std::vector<cv::Mat>> rendered;
    const std::lock_guard lock(guard);
    auto& frames = rendered[key];
    // Rendering happens only while the key's vector is empty. A later call with the same key
    // returns the first frames whatever its `count` is, while a `count` of 0 leaves the vector
    // empty so the next call renders again. The returned reference stays valid because map
    // elements do not move.
    if (frames.empty())
        for (int index = 0; index < count; ++index)
            frames.push_back(render(index));
    return frames;
}

}
