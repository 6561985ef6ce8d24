/*
 * Runs the stereo people-counting pipeline for one camera. Each init rebuilds or refreshes the
 * optional parts from the parameter table. Each process call pushes one frame through
 * rectification, a light check, foreground extraction, detection, green noise, tracking and the
 * counters, timing every stage. Init picks single-region counting (one line or area counter, plus
 * queue and occupancy counters) or multi-region counting (event counters per zone row handed to
 * the tracker, plus a queue estimator and a group counter); the heat-map variant forces
 * single-region and skips the staff, classifier, queue and group parts. A switched-off part is a
 * null pointer, and process and the getters test each one before use. The counter lock is shared
 * by process and getView: process only marks the depth view as due, and getView draws it under the
 * same lock.
 */
#include "counting/NormalCounter.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "classify/DemographicClassifier.h"
#include "classify/TofStaffExclusion.h"
#include "classify/HumanModelIdentificationTflite.h"
#include "classify/StaffCallBoard.h"
#include "classify/StaffExclusion.h"
#include "counting/AreaCountingCounter.h"
#include "counting/GroupCountingCounter.h"
#include "counting/HeatCounter.h"
#include "counting/Incounter.h"
#include "counting/LineCounter.h"
#include "tracking/MultiClassEventCounterInterface.h"
#include "counting/OccupancyCounter.h"
#include "counting/Outcounter.h"
#include "counting/QueueCountingCounter.h"
#include "counting/QueueCountingCounterV3.h"
#include "net/RabbitMq.h"
#include "storage/CountingTable.h"
#include "counting/StereoImageDeepAnalyzer.h"
#include "detection/background/ParamTableBackgroundSettings.h"
#include "detection/DepthMapAnalyzer.h"
#include "detection/PinkPatch.h"
#include "detection/background/ParamTableBackgroundSettings.h"
#include "params/ParamTable.h"
#include "storage/DatabaseLogger.h"
#include "tracking/MultiClassEventCounterInterface.h"
#include "tracking/ParamTrackerEnvironment.h"
#include "tracking/TrackerFamily.h"
#include "tracking/Tracking.h"
#include "util/Debug.h"

namespace {

// Values of the environment's queueCounting setting tested below: 1 builds an area counter in
// single-region mode and 3 builds the queue counter. queueEventCounterType is the event type given
// to the queue-head event counters of each zone row.
constexpr int areaCounting = 1;
constexpr int queueCounting = 3;
constexpr int queueEventCounterType = 5;

const char* const ruler = "=============================";

// The lambdas capture references to the camera and scaled-setting sections and call their getters
// on every call, so the rectifier reads FOV, SGBM window, disparity and floor space as the table
// holds them then. They stay valid only as long as those sections of the table do.
RectifierParams rectifierParams(sqlDatabase::ParamTable& params)
{
    const sqlDatabase::ScaledSetting& scaled = params.getScaledSetting();
    const sqlDatabase::ParamTableElement::CameraParam& camera = params.getCamera();
    return RectifierParams{params.getCalibration(),
                           params.getBlockMatching(),
                           params.getEnvironment(),
                           params.getFacility(),
                           params.getCamera(),
                           [&camera] { return camera.getFOV(); },
                           [&scaled] { return scaled.getSGBMSADWindow(); },
                           [&scaled] { return scaled.getDisparity(); },
                           [&scaled] { return scaled.getFloorSpace(); }};
}

// Converts a clock reading for the brightness log, the counters and countTime, which all take
// time_t.
std::time_t toTime(std::chrono::system_clock::time_point point)
{
    return std::chrono::system_clock::to_time_t(point);
}

}

// Indexed by Stage, so the order here must follow the enum's order.
const std::array<const char*, NormalCounter::stageCount> NormalCounter::stageNames = {
    "rectify", "light", "foreground", "noise map", "detect", "green noise", "track", "depth view", "count"};

// Delegates with an empty Parts, so the depth detector and each row's in and out line counters are
// used.
NormalCounter::NormalCounter(CountingServices services, std::shared_ptr<ThreeDCalculation::Camera>& camera,
                             DataFiles files)
    : NormalCounter(std::move(services), camera, std::move(files), Parts())
{
}

// Members are initialised in declaration order, so services, files and parts are moved in before
// the parts that read them through this->, never through the moved-from parameters. countingMode
// starts at the table's current queueCounting, so the first init sees no mode change unless the
// value moved in between.
NormalCounter::NormalCounter(CountingServices services, std::shared_ptr<ThreeDCalculation::Camera>& camera,
                             DataFiles files, Parts parts)
    : Counter(camera), services(std::move(services)), params(this->services.params), files(std::move(files)),
      parts(std::move(parts)),
      rectifier(rectifierParams(params), camera, this->files.calibration, this->files.fov),
      brightness(this->services.brightnessLog,
                 [this] { return toTime(this->services.now()); }),
      background(std::make_unique<ParamTableBackgroundSettings>(this->services.operateHours, params,
                                                               ParamTableBackgroundSettings::ReadLock::HeldByCaller),
                 this->files.multiLayer, this->files.background, 0.5F),
      detector(this->parts.detector ? this->parts.detector(params)
                                    : std::make_unique<DepthMapAnalyzer>(DetectionParams::fromTable(params))),
      greenNoise(params.getGreenNoise(), params.getScaledSetting().getScale()),
      trackerEnvironment(std::make_shared<ParamTrackerEnvironment>(ParamTrackerEnvironment::Sources{
          params.getEnvironment(), params.getTracking(), params.getGreenNoise(), params.getScaledSetting(),
          this->services.counting, this->services.pathLog, this->services.logger, this->services.personTable,
          [] { return std::make_shared<StaffCallBoard>(); }})),
      countingMode(params.getEnvironment().getQueueCounting())
{
}

// Delegates with default-constructed DataFiles, so every part uses the header's default paths.
NormalCounter::NormalCounter(CountingServices services, std::shared_ptr<ThreeDCalculation::Camera>& camera)
    : NormalCounter(std::move(services), camera, DataFiles())
{
}

NormalCounter::~NormalCounter()
{
    // Staff jobs hold people, and the tracker's people may hold events of
    // region counters: end them first.
    staffExclusion.reset();
    // Queue, estimator and occupancy counters go before the tracker, and the line, group and
    // time-of-flight parts after it; members not reset here are destroyed after the body in
    // reverse declaration order.
    releaseQueueCounters();
    tracker.reset();
    groupCounter.reset();
    lineCounter.reset();
    tofStaffExclusion.reset();
}

// Used when a configured part needs a service that is null (the occupancy store): the message goes
// both to the debug stream and as a warning to the analyzer log.
void NormalCounter::reportMissing(const std::string& part)
{
    cDebug << part << " is not available in this build; the frame goes on without it" << std::endl;
    services.logger.getStereoImageAnalyzerLog().warning(part + " is not available in this build");
}

// Resetting lineCounter makes setUpSingleRegion build the kind the new mode needs. For example,
// going from mode 0 to 1 drops a LineCounter, and the next setUpSingleRegion builds an
// AreaCountingCounter. queueCounter is dropped too, although setUpQueueAndOccupancy releases and
// rebuilds it anyway.
bool NormalCounter::isCountingModeChanged()
{
    const int wanted = params.getEnvironment().getQueueCounting();
    if (wanted == countingMode)
        return false;
    lineCounter.reset();
    queueCounter.reset();
    countingMode = wanted;
    return true;
}

void NormalCounter::init()
{
    cDebug << ruler << std::endl << "Normal counter initialisation" << std::endl << ruler << std::endl;
    // Must run first: it updates countingMode and drops lineCounter before the region set-up below
    // reads the mode and rebuilds the counter.
    const bool modeChanged = isCountingModeChanged();

    rectifier.init();
    cDebug << "Rectifier initialised" << std::endl;

    // The pink patch is constructed once while its switch is on and re-initialised at every init
    // so it takes changed parameters. Dropping it when switched off makes process skip the
    // depth-noise step, and trackerNoiseMap and getView fall back.
    if (params.getPinkPatch().getPinkPatch()) {
        if (!pinkPatch) {
            pinkPatch = std::make_unique<PinkPatch>(DetectionParams::fromTable(params), files.pinkPatch);
            cDebug << "Pink patch constructed" << std::endl;
        }
        pinkPatch->init();
        cDebug << "Pink patch initialised" << std::endl;
    } else if (pinkPatch) {
        pinkPatch.reset();
        cDebug << "Pink patch deleted" << std::endl;
    }

    background.init();
    cDebug << "Foreground detector initialised" << std::endl;
    detector->init();
    cDebug << "Detector initialised" << std::endl;
    // Arms the blob-size watch with the configured smallest blob and whether the tracker family is
    // the 3D one; process feeds it every tracked frame.
    blobWatch.watch(params.getTracking().getBlobMinSize(),
                    tckPpl::trackerFamily(params.getEnvironment(), params.getTracking()) ==
                        tckPpl::TrackerFamily::threeD);

    // Built once and kept whatever the switches say. process decides per frame whether to run it:
    // always in heat-map mode, otherwise unless HumanDetectionTflite is 2.
    if (!humanClassifier) {
        humanClassifier = std::make_unique<HumanModelIdentificationTflite>(
            params, services.logger, HumanModelIdentificationTflite::Options{files.humanModel, nullptr, std::nullopt});
        cDebug << "Human model identifier constructed" << std::endl;
    }
    humanClassifier->init();

    greenNoise.init();
    cDebug << "Green noise initialised" << std::endl;

    const auto& environment = params.getEnvironment();
    // Returns before staff exclusion and the classifiers are set up, so in heat-map mode they stay
    // null for every frame.
    if (heatMapStages) {
        // The heat tracker drives every result beyond in and out.
        staffExclusion.reset();
        tofStaffExclusion.reset();
        demographicClassifier.reset();
        groupCounter.reset();
        setUpSingleRegion(modeChanged);
        cDebug << ruler << std::endl;
        return;
    }
    // Outside multi-line counting the group counter has no use; in multi-line mode
    // setUpMultipleRegions drops and rebuilds it anyway.
    if (!environment.getMultipleLineCounting() && groupCounter) {
        groupCounter.reset();
        cDebug << "Group counter deleted" << std::endl;
    }
    if (environment.getStaffExclusion()) {
        if (!staffExclusion) {
            staffExclusion = std::make_unique<StaffExclusion>(params);
            cDebug << "Staff exclusion constructed" << std::endl;
        }
        staffExclusion->init();
    } else if (staffExclusion) {
        staffExclusion.reset();
        cDebug << "Staff exclusion deleted" << std::endl;
    }
    // Runs on both region paths so the time-of-flight and demographic parts follow their switches
    // whatever the counting mode.
    setUpClassifiers();

    if (environment.getMultipleLineCounting())
        setUpMultipleRegions();
    else
        setUpSingleRegion(modeChanged);
    cDebug << ruler << std::endl;
}

// Each check adds at most one line, except the tracker, which may add several; an empty vector
// means no problem was found.
std::vector<std::string> NormalCounter::getSetupProblems() const
{
    std::vector<std::string> problems;
    if (!rectifier.isCalibrated())
        problems.emplace_back("The stereo calibration is not usable (calibration file, calibration rows or FOV); "
                              "nothing is counted");
    // Area counters are skipped because they count by zone, not by lines. With a usable InLine and
    // an OutLine of one point, in is true and out false, so only the OutLine message is added.
    if (lineCounter && dynamic_cast<const AreaCountingCounter*>(lineCounter.get()) == nullptr) {
        const bool in = LineCounter::isUsable(lineCounter->getInSegments());
        const bool out = LineCounter::isUsable(lineCounter->getOutSegments());
        if (!in && !out)
            problems.emplace_back("Neither InLine nor OutLine is a counting line (two distinct points or more); "
                                  "nothing is counted");
        else if (!in || !out)
            problems.emplace_back(std::string(in ? "OutLine" : "InLine") +
                                  " is not a counting line (two distinct points or more); its direction is not counted");
    }
    // regionCounterCount comes from the last multi-region set-up; the heat-map variant never
    // builds region counters, so it is left out.
    if (params.getEnvironment().getMultipleLineCounting() && !heatMapStages && regionCounterCount == 0)
        problems.emplace_back("MultipleLineCounting is on but no zone row has a counting line or zone; nothing is "
                              "counted");
    if (!blobWatch.getProblem().empty())
        problems.push_back(blobWatch.getProblem());
    if (tracker)
        for (auto& problem : tracker->getSetupProblems())
            problems.push_back(std::move(problem));
    return problems;
}

void NormalCounter::setUpClassifiers()
{
    const auto& environment = params.getEnvironment();
    // Built on the first init with the switch on. Later inits call retrySensor instead of
    // rebuilding, and push the camera geometry only when the ceiling height or FOV differ from
    // what the object holds.
    if (environment.getTofStaffExclusion()) {
        if (!tofStaffExclusion) {
            tofStaffExclusion = std::make_unique<TofStaffExclusion>(params, services.logger);
            cDebug << "TOF Staff exclusion constructed" << std::endl;
        } else {
            tofStaffExclusion->retrySensor();
        }
        const float ceiling = environment.getActualCeilingHeight();
        const int fov = params.getCamera().getFOV();
        if (ceiling != tofStaffExclusion->getCeilingHeight() || fov != tofStaffExclusion->getFOV()) {
            tofStaffExclusion->setCameraGeometry(fov, ceiling);
            cDebug << "TOF Staff exclusion refreshed" << std::endl;
        }
    } else if (tofStaffExclusion) {
        tofStaffExclusion.reset();
        cDebug << "TOF Staff exclusion deleted" << std::endl;
    }

    // Built once while the switch is on and kept across inits; shared so that others may hold it
    // too.
    if (environment.getDemographicClassificationEnabled()) {
        if (!demographicClassifier) {
            demographicClassifier = std::make_shared<DemographicClassifier>(params);
            cDebug << "Demographic classifier constructed" << std::endl;
        }
    } else if (demographicClassifier) {
        demographicClassifier.reset();
        cDebug << "Demographic classifier deleted" << std::endl;
    }
}

void NormalCounter::setUpMultipleRegions()
{
    cDebug << "In multiple ROI counting mode" << std::endl;
    if (countingMode == queueCounting) {
        // Stored now; the live value follows with the configuration refresh
        // that ends the analyzer's initialisation.
        params.set(0, "queueCounting");
        cDebug << "Reset queue counting value to 0" << std::endl;
    }
    // getInCount and getOutCount return 0 with no line counter, so dropping it stops single-region
    // counts in this mode.
    if (lineCounter) {
        lineCounter.reset();
        cDebug << "Counter deleted" << std::endl;
    }

    // regionCounterCount counts event counters, not rows: a row with both lines and a queue-head
    // zone gives four.
    const auto& records = params.getScaledSetting().getMultiTrackerZoneParams();
    std::vector<std::shared_ptr<MultiClassEventCounterInterface>> regionCounters = buildRegionCounters(records);
    regionCounterCount = regionCounters.size();
    // Runs before the tracker is set up; it also releases the single-region queue and occupancy
    // counters, so none of them survives a switch into multi-region counting.
    setUpQueueEstimator(records);

    setUpTracker(regionCounters);

    // Rebuilt at every init so the counter takes the current environment; the error lambda keeps a
    // reference to the counting log, which must outlive the counter.
    if (groupCounter) {
        groupCounter.reset();
        cDebug << "Group counter deleted" << std::endl;
    }
    if (params.getEnvironment().getGroupCounting()) {
        LogChannel& log = services.logger.getCountingLog();
        groupCounter = std::make_shared<GroupCountingCounter>(
            trackerEnvironment, [&log](const std::string& message) {
                cDebug << message << std::endl;
                log.error(message);
            });
        cDebug << "Group counter constructed" << std::endl;
        groupCounter->init(params.getEnvironment());
        cDebug << "Group counter initialised" << std::endl;
    }
}

// Walks the zone rows in order, skipping null rows and rows whose region id does not parse as a
// number. Each line counter is built only for a line of two points or more, in 3D or in image
// coordinates. A queue-head zone of more than three points adds two event counters, and an area
// zone of more than two points adds a heat counter. Example: with 3D counting on, a row with a
// two-point InLine3D, a one-point OutLine3D and a four-point queue-head zone yields an Incounter
// and two queue-head counters, three in all.
std::vector<std::shared_ptr<MultiClassEventCounterInterface>> NormalCounter::buildRegionCounters(
    const std::vector<sqlDatabase::ScaledSetting::ZoneRecord>& records)
{
    std::vector<std::shared_ptr<MultiClassEventCounterInterface>> counters;
    const auto& environment = params.getEnvironment();
    const bool threeD = environment.getThreeDCounting();
    const bool xUTurn = environment.getXUTurn();
    const bool cancelMode = environment.getExclusionCancelMode();
    const int queueSetting = environment.getQueueCounting();
    LogChannel& countingLog = services.logger.getCountingLog();
    // Sets the counting log before init so errors raised during init already reach it; the debug
    // line prints the row number 1-based. Counters from the Parts hook get no error log.
    auto add = [&](auto counter, const char* what, std::size_t row) {
        counter->setErrorLog(&countingLog);
        counter->init();
        counters.push_back(std::move(counter));
        cDebug << what << static_cast<int>(row + 1) << std::endl;
    };

    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& record = records[i];
        if (!record)
            continue;
        const std::string& name = record->getCameraId();
        if (!MultiClassEventCounterInterface::parseRegionId(name)) {
            // insert reports true only for a name not yet in the set, so a bad row is warned about
            // once for the lifetime of this object, not at every init.
            if (reportedRegionNames.insert(name).second) {
                const std::string message = "Zone row " + std::to_string(i + 1) + " skipped: its region id \"" + name +
                                            "\" is not a number";
                cDebug << message << std::endl;
                services.logger.getStereoImageAnalyzerLog().warning(message);
            }
            continue;
        }
        if (parts.regionLineCounters) {
            for (auto& counter : parts.regionLineCounters(record, name)) {
                counter->init();
                counters.push_back(std::move(counter));
            }
            cDebug << "Added line counters for roi " << static_cast<int>(i + 1) << std::endl;
        } else if (threeD) {
            if (record->getInLine3D().size() > 1)
                add(std::make_shared<Incounter<cv::Point2f>>(record->getInLine3D(), record->getExclusionLine3D(),
                                                             record->getZone3D(), record->getUTurnZone3D(), xUTurn,
                                                             cancelMode, queueSetting, name),
                    "Added Incounter 3D for roi ", i);
            if (record->getOutLine3D().size() > 1)
                add(std::make_shared<Outcounter<cv::Point2f>>(record->getOutLine3D(), record->getExclusionLine3D(),
                                                              record->getZone3D(), record->getUTurnZone3D(), xUTurn,
                                                              cancelMode, queueSetting, name),
                    "Added Outcounter 3D for roi ", i);
        } else {
            if (record->getInLine().size() > 1)
                add(std::make_shared<Incounter<cv::Point>>(record->getInLine(), record->getExclusionLine(),
                                                           record->getZone(), record->getUTurnZone(), xUTurn,
                                                           cancelMode, queueSetting, name),
                    "Added Incounter for roi ", i);
            if (record->getOutLine().size() > 1)
                add(std::make_shared<Outcounter<cv::Point>>(record->getOutLine(), record->getExclusionLine(),
                                                            record->getZone(), record->getUTurnZone(), xUTurn,
                                                            cancelMode, queueSetting, name),
                    "Added Outcounter for roi ", i);
        }
        // These two counters get neither an error log nor an init call, unlike the other region
        // counters.
        if (record->getQueueHeadZone().size() > 3) {
            counters.push_back(std::make_shared<MultiClassEventCounterInterface>(queueEventCounterType, 4, name));
            counters.push_back(std::make_shared<MultiClassEventCounterInterface>(queueEventCounterType, 5, name));
            cDebug << "Added Groupcounter for roi " << static_cast<int>(i + 1) << std::endl;
        }
        if (record->getAreaCountingZone().size() > 2) {
            auto dwell = std::make_shared<HeatCounter>(record->getAreaCountingZone(), name);
            dwell->init();
            counters.push_back(std::move(dwell));
            cDebug << "Added Heatcounter for roi " << static_cast<int>(i + 1) << std::endl;
        }
    }
    return counters;
}

// The counter is built only when missing, which happens at the first init or after a mode change
// dropped it. Mode 1 gives an area counter except in heat-map mode, and every other mode gives a
// plain line counter. It is re-initialised at every init.
void NormalCounter::setUpSingleRegion(bool countingModeChanged)
{
    cDebug << "In single ROI counting mode" << std::endl;
    if (countingModeChanged)
        cDebug << "Counting mode changed" << std::endl;
    if (!lineCounter) {
        const auto& environment = params.getEnvironment();
        if (countingMode == areaCounting && !heatMapStages) {
            lineCounter = std::make_shared<AreaCountingCounter>(environment, params.getTracking(),
                                                                params.getScaledSetting(), services.counting);
            cDebug << "Area counter constructed" << std::endl;
        } else {
            lineCounter = std::make_shared<LineCounter>(environment, params.getTracking(), params.getScaledSetting(),
                                                        services.counting);
            cDebug << "Line counter constructed" << std::endl;
        }
    }
    lineCounter->init();
    cDebug << "Counter initialised" << std::endl;

    if (heatMapStages)
        releaseQueueCounters();
    else
        setUpQueueAndOccupancy();

    // An empty counter list: single-region counting is done by lineCounter on the tracked people,
    // not by the tracker.
    setUpTracker({});
}

// Safe to call repeatedly. Each set-up calls it first so no queue or occupancy counter keeps the
// configuration of an earlier init.
void NormalCounter::releaseQueueCounters()
{
    if (queueCounter) {
        queueCounter.reset();
        cDebug << "Queue counter deleted" << std::endl;
    }
    if (queueEstimator) {
        queueEstimator.reset();
        cDebug << "Queue counter deleted" << std::endl;
    }
    if (occupancyCounter) {
        occupancyCounter.reset();
        cDebug << "Occupancy counter deleted" << std::endl;
    }
}

void NormalCounter::setUpQueueAndOccupancy()
{
    releaseQueueCounters();
    // The clock captures its own copy of services, so it does not depend on this object's member
    // at call time.
    const auto clock = [services = services] { return toTime(services.now()); };
    if (countingMode == queueCounting) {
        RabbitMq* poster = services.poster;
        LogChannel& log = services.logger.getCountingLog();
        // The poster is tested on every message, so with no message service the counter's messages
        // are dropped.
        queueCounter = std::make_shared<QueueCountingCounter>(
            params.getEnvironment(), params.getScaledSetting(),
            [poster](const std::string& topic, const std::string& text) {
                if (poster != nullptr)
                    poster->insertMessage(topic, text);
            },
            files.realWorld, files.queueCountData, files.liveQueueCount, LocalClock(clock, std::nullopt),
            [&log](const std::string& message) { log.warning(message); });
        cDebug << "Queue counter constructed" << std::endl;
        queueCounter->init();
        cDebug << "Queue counter initialised" << std::endl;
    }
    // Needs both an occupancy zone and the occupancy service; without the service it reports the
    // part missing and builds nothing.
    if (!params.getScaledSetting().getOccupancyZone().empty()) {
        if (services.occupancy == nullptr) {
            reportMissing("Occupancy counter");
            return;
        }
        occupancyCounter = std::make_shared<OccupancyCounter>(params.getEnvironment(), params.getScaledSetting(),
                                                              services.counting, *services.occupancy, clock);
        cDebug << "Occupancy counter constructed" << std::endl;
        occupancyCounter->init();
        cDebug << "Occupancy counter initialised" << std::endl;
    }
}

void NormalCounter::setUpQueueEstimator(const std::vector<sqlDatabase::ScaledSetting::ZoneRecord>& records)
{
    releaseQueueCounters();
    // Uses the same more-than-three-points test as buildRegionCounters, so the estimator exists
    // exactly when some row has queue-head counters.
    const bool anyQueue = std::any_of(records.begin(), records.end(), [](const auto& record) {
        return record && record->getQueueHeadZone().size() > 3;
    });
    if (!anyQueue)
        return;
    LogChannel& log = services.logger.getCountingLog();
    queueEstimator = std::make_shared<QueueCountingCounterV3>(
        params.getEnvironment(), params.getScaledSetting(), services.counting,
        [&log](const std::string& message) { log.warning(message); });
    cDebug << "Queue counter constructed" << std::endl;
    queueEstimator->init();
    cDebug << "Queue counter initialised" << std::endl;
}

void NormalCounter::setUpTracker(const std::vector<std::shared_ptr<MultiClassEventCounterInterface>>& regionCounters)
{
    // A tracker whose mode changed is rebuilt with the counters given now; otherwise it is kept,
    // and its people and history go on.
    if (tracker && tracker->modeChanged()) {
        cDebug << "Tracker mode changed. Deleting tracker." << std::endl;
        tracker.reset();
        cDebug << "Tracker deleted" << std::endl;
    }
    if (!tracker) {
        tracker = std::make_unique<Tracking>(trackerEnvironment, camera, regionCounters, files.realWorld);
        cDebug << "Tracker constructed" << std::endl;
    } else if (params.getEnvironment().getMultipleLineCounting()) {
        // A tracker that survives takes the counters of the edited rows, so a
        // zone edit counts from the next frame on.
        tracker->replaceCounters(regionCounters);
    }
    // Runs for new and kept trackers, so every init re-reads the tracking parameters.
    tracker->init();
    cDebug << "Tracker initialised" << std::endl;
}

// Adds the time since start to this frame's and the running totals, then moves start to now so the
// next stage is measured from here. Stages after an early return in process stay 0 in last,
// because process zeroes it first.
void NormalCounter::stageDone(Stage stage, std::chrono::steady_clock::time_point& start)
{
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - start).count();
    stageTimes.last[stage] = seconds;
    stageTimes.total[stage] += seconds;
    start = now;
}

// The first matching case wins: zeros in heat-map mode, the green-noise mask in mode 0, the
// pink-patch mask when on, otherwise a 160x120 zero image scaled with nearest-neighbour to the
// scaled-setting size, which is still all zero.
cv::Mat NormalCounter::trackerNoiseMap() const
{
    if (heatMapStages)
        return cv::Mat::zeros(params.getScaledSetting().getSize(), CV_8UC1);
    if (countingMode == 0)
        return greenNoise.getMask();
    if (params.getPinkPatch().getPinkPatch() && pinkPatch)
        return pinkPatch->getNoiseMask();
    cv::Mat blank = cv::Mat::zeros(120, 160, CV_8UC1);
    cv::resize(blank, blank, params.getScaledSetting().getSize(), 0, 0, cv::INTER_NEAREST);
    return blank;
}

void NormalCounter::process(const cv::Mat& frame, const int& fps, const float& dt, const bool& recordingView,
                            unsigned int frameNumber)
{
    stageTimes.last.fill(0.0);
    ++stageTimes.frames;
    frameDetected = false;
    auto start = std::chrono::steady_clock::now();

    {
        // The lock keeps getView from reading rectified while it is rewritten. Resetting the line
        // counter first clears the per-frame counts before this frame adds any.
        std::lock_guard<std::mutex> guard(counterLock);
        if (lineCounter)
            lineCounter->resetCounting();
        rectifier.process(frame, rectified, &points, recordingView);
    }
    stageDone(rectifyStage, start);
    // An empty point image ends the frame before detection, so frameDetected stays false and the
    // stage times after rectify stay 0.
    if (points.empty()) {
        cDebug << "threeDPoint is empty" << std::endl;
        return;
    }

    short level = 0;
    short changed = 0;
    // The disparity ROI is intersected with the image rectangle because cv::Mat rejects a region
    // that reaches outside the image.
    brightness.checkIsLightChanged(dt, rectified(rectifier.getDisparityRoi() & cv::Rect(cv::Point(), rectified.size())),
                                   level, changed);
    stageDone(lightStage, start);
    // The light check's level 2 drops the frame before the background model sees it.
    if (level == 2)
        return;

    foregroundMask = background.process(dt, rectified(rectifier.getCropRect()), level, changed);
    stageDone(foregroundStage, start);

    if (pinkPatch)
        pinkPatch->postProcessDepthMap(points, dt);
    stageDone(noiseMapStage, start);

    // A static empty mask stands in when there is no pink patch, so the detector always gets three
    // mats.
    static const cv::Mat noNoise;
    const cv::Mat& noiseMask = pinkPatch ? pinkPatch->getNoiseMask() : noNoise;
    auto mats = std::make_shared<DetectionInterface::DepthMapAnalyzerMats>(
        DetectionInterface::DepthMapAnalyzerMats{points, foregroundMask, noiseMask});
    // A null result clears the list, so no earlier frame's heads reach the tracker.
    const std::vector<tckCmn::humanPoint>* found = detector->process(mats, true);
    if (found)
        detections = *found;
    else
        detections.clear();
    frameDetected = true;
    static const PeopleList nobody;
    // The people passed are those of the tracker's last update, since tracking of this frame comes
    // later.
    if (humanClassifier && (heatMapStages || params.getEnvironment().getHumanDetectionTflite() != 2))
        humanClassifier->process(detections, frame, rectifier.getLeftMapX(), rectifier.getLeftMapY(),
                                 tracker ? tracker->getTrackPeople() : nobody);
    if (deepAnalyzer)
        deepAnalyzer->countDetections(detections);
    stageDone(detectStage, start);

    // The mask grows from this frame's detections and then decays, in that order, on every
    // detected frame.
    greenNoise.grow(detections);
    greenNoise.decay();
    stageDone(greenNoiseStage, start);

    const bool headsFound = !detections.empty();
    if (tracker) {
        auto trackMats = std::make_shared<TrackingInterface::TrackMats>();
        trackMats->greenNoiseMap = trackerNoiseMap();
        // The frame number is narrowed to unsigned short, so it wraps: frame 65537 reaches the
        // tracker as 1.
        tracker->process(dt, detections, trackMats, static_cast<unsigned short>(frameNumber));
    }
    blobWatch.frame(dt, detector->getBlobsDroppedBySize(), headsFound);
    stageDone(trackStage, start);

    {
        // Drawn when a view is asked for (getView): most frames have no viewer.
        std::lock_guard<std::mutex> guard(counterLock);
        depthDisplayDue = true;
        depthDisplayFps = fps;
    }
    stageDone(depthViewStage, start);

    // Staff and time-of-flight exclusion run before the line counter so their verdicts are on the
    // people before they are counted.
    if (staffExclusion && tracker)
        staffExclusion->process(tracker->getTrackPeople(), frame, rectifier.getLeftMapX(), rectifier.getLeftMapY(),
                                detector->getDepthImage());
    if (tofStaffExclusion && tracker) {
        tofStaffExclusion->process(tracker->getTrackPeople(), cv::Mat(), rectifier.getLeftIntrinsic(),
                                   params.getEnvironment().getActualCeilingHeight(), rectifier.getLeftDistortion(),
                                   rectifier.getLeftRrect(), rectifier.getLeftIntrinsicRect());
    }
    if (lineCounter && tracker) {
        countTime = toTime(services.now());
        // The line counter gets a copy of the tracked people taken here, stamped with countTime.
        const PeopleList people = tracker->getTrackPeople();
        lineCounter->process(people, countTime);
    }
    if (demographicClassifier && tracker)
        demographicClassifier->process(tracker->getTrackPeople());
    if (occupancyCounter && tracker)
        occupancyCounter->process(tracker->getTrackPeople());
    if (countingMode == queueCounting && queueCounter && tracker) {
        queueCounter->process(tracker->getTrackPeople());
        queueCounter->writeProcessData(services.counting, tracker->getTrackPeople());
    }
    if (queueEstimator && tracker)
        queueEstimator->process(tracker->getTrackPeople(), dt);
    if (groupCounter && tracker)
        groupCounter->process(tracker->getTrackPeople(), dt);
    if (deepAnalyzer && tracker) {
        deepAnalyzer->countTrackedPeople(tracker->getTrackPeople());
        // The second tracked list is counted only in heat-map mode with HumanDetectionTflite set
        // to 1.
        const PeopleList* second = heatMapStages && params.getEnvironment().getHumanDetectionTflite() == 1
                                       ? tracker->getSecondTrackPeople()
                                       : nullptr;
        if (second != nullptr)
            deepAnalyzer->countTrackedPeople(*second);
    }
    stageDone(countStage, start);
}

cv::Point3f NormalCounter::getHeight(const cv::Point& p)
{
    if (!rectifier.isCalibrated() || points.empty() || p.x < 0 || p.y < 0 || p.x >= points.cols || p.y >= points.rows)
        return {0.0F, 0.0F, 0.0F};
    const cv::Vec3f& point = points.at<cv::Vec3f>(p.y, p.x);
    return {point[0], point[1], params.getEnvironment().getCeilingHeight() - point[2]};
}

int NormalCounter::getInCount()
{
    // 0 before calibration or when multi-region counting dropped the line counter.
    return rectifier.isCalibrated() && lineCounter ? lineCounter->getInCount() : 0;
}

int NormalCounter::getOutCount()
{
    return rectifier.isCalibrated() && lineCounter ? lineCounter->getOutCount() : 0;
}

int NormalCounter::getQueueCount()
{
    // 0 unless mode 3 built the queue counter and the rectifier is calibrated.
    return rectifier.isCalibrated() && queueCounter ? queueCounter->getQueueCount() : 0;
}

int NormalCounter::getNonQueueCount()
{
    return rectifier.isCalibrated() && queueCounter ? queueCounter->getNonQueueCount() : 0;
}

int NormalCounter::getGroupCount()
{
    // 0 unless multi-region counting with group counting built the group counter.
    return rectifier.isCalibrated() && groupCounter ? groupCounter->getGroupCount() : 0;
}

std::vector<unsigned int> NormalCounter::getQueueZoneCounts()
{
    if (!rectifier.isCalibrated() || !queueEstimator)
        return {};
    std::vector<unsigned int> counts;
    // Negative values are clamped before the unsigned cast, so -1 becomes 0 rather than a huge
    // count.
    for (const int count : queueEstimator->getIdList())
        counts.push_back(static_cast<unsigned int>(std::max(count, 0)));
    return counts;
}

std::vector<std::shared_ptr<QueuePersonTimer>> NormalCounter::getQueuePersons()
{
    if (!rectifier.isCalibrated() || !queueEstimator)
        return {};
    return queueEstimator->getQueueList();
}

Counter::PeopleList* NormalCounter::getPersons()
{
    // Points into the tracker, which setUpTracker may replace at a later init.
    return tracker ? &tracker->getTrackPeople() : nullptr;
}

std::time_t NormalCounter::getLastButtonPressTime()
{
    return tracker ? tracker->getLastButtonPressTime() : 0;
}

// Returns copies, so the caller holds them after the lock is released. The four views are the
// cropped image, the detector's depth view (or a 160x120 black image), the display crop and the
// whole rectified image. Nothing is returned before the first rectified frame.
std::vector<cv::Mat> NormalCounter::getView(bool recordingView)
{
    std::lock_guard<std::mutex> guard(counterLock);
    if (rectified.empty())
        return {};
    // The depth view is drawn here only when a processed frame has marked it due, so frames with
    // no viewer never pay for it.
    if (depthDisplayDue && detector) {
        static const PeopleList nobody;
        detector->generateDepthMapDisplay(tracker ? tracker->getTrackPeople() : nobody, depthDisplayFps,
                                          pinkPatch.get());
        depthDisplayDue = false;
    }
    const bool calibrated = rectifier.isCalibrated();
    const cv::Rect whole(cv::Point(), rectified.size());
    std::vector<cv::Mat> views(4);
    views[0] = rectified(rectifier.getCropRect() & whole).clone();
    views[1] = calibrated && detector && !detector->getDisplayImage().empty()
                   ? detector->getDisplayImage().clone()
                   : cv::Mat::zeros(120, 160, CV_8UC1);
    views[2] = rectified(rectifier.getDisplayCropRect() & whole).clone();
    views[3] = rectified.clone();
    // Only the two cropped views are converted to RGB; the full-frame copy stays in BGR.
    if (!recordingView) {
        cv::cvtColor(views[0], views[0], cv::COLOR_BGR2RGB);
        cv::cvtColor(views[2], views[2], cv::COLOR_BGR2RGB);
    }
    const auto& display = params.getDisplayControl();
    if (display.getPinkPatchDrawLive() && params.getPinkPatch().getPinkPatch() && pinkPatch && calibrated &&
        !display.getLiveviewSmooth()) {
        const cv::Mat& mask = pinkPatch->getNoiseMask();
        // The overlay is skipped when the mask size differs from the cropped view, since setTo
        // needs a mask of the same size.
        if (mask.size() == views[0].size())
            views[0].setTo(cv::Scalar(255, 220, 254), mask);
    }
    return views;
}
