/*
 * Runs the tracking front end: each init asks modeChanged which mode the current settings want,
 * then releases, builds or only refreshes the mode tracker, and process forwards each frame to it.
 * Trackers come from a function-local table keyed by mode number, each entry a factory that reads
 * a BuildContext (environment, the borrowed camera reference and the counters). runState moves 0 →
 * 1 on init and 1 → 2 on the first process, and process does nothing while it is 0. A mode missing
 * from the table leaves the front end with no tracker, and the people getters then answer with an
 * empty list or null.
 */
#include "tracking/Tracking.h"

#include <functional>
#include <map>

#include "tracking/MhtModeTracker.h"
#include "tracking/ThreeDModeTracker.h"
#include "tracking/TrackAreaCounting.h"
#include "tracking/TrackHeat.h"
#include "tracking/TrackMultiHeatWithVIP.h"
#include "tracking/TrackMultipleHeat.h"
#include "tracking/TrackVIP.h"
#include "tracking/TrackPeople.h"
#include "tracking/TrackQueue.h"
#include "tracking/TrackStayPeople.h"
#include "tracking/TwoDModeTracker.h"
#include "util/Debug.h"

namespace {

using Factory = std::function<std::unique_ptr<ModeTrackerInterface>(const Tracking::BuildContext&)>;

// Wraps any people tracker in the three-dimensional front-end tracker, which shares ownership of
// it.
std::unique_ptr<ModeTrackerInterface> threeD(const Tracking::BuildContext& context,
                                             std::shared_ptr<tckPpl::TrackPeople> tracker)
{
    return std::make_unique<ThreeDModeTracker>(std::move(tracker), context.environment);
}

// One factory for each heat tracker type; all four are built with the same arguments and differ
// only by type.
template <typename HeatTracker>
Factory heatTracker()
{
    return [](const Tracking::BuildContext& c) {
        return threeD(c, std::make_shared<HeatTracker>(c.environment, c.camera,
                                                       tckPpl::TrackHeat::Files::deviceDefaults(), 0));
    };
}

// The tracker of every mode that has one, one entry each. The area, stay,
// queue and heat trackers borrow the camera geometry; they are built without counters
// (the counters read their people).
const std::map<int, Factory>& modeTrackers()
{
    // The table is built once, on the first call, and keeps the same factories for the life of the
    // process.
    static const std::map<int, Factory> table = {
        {Tracking::modeLine,
         [](const Tracking::BuildContext& c) { return threeD(c, std::make_shared<tckPpl::TrackPeople>(c.environment, 0)); }},
        {Tracking::modeMht,
         [](const Tracking::BuildContext& c) { return std::make_unique<MhtModeTracker>(c.environment, c.counters); }},
        {Tracking::modeMultipleLine,
         [](const Tracking::BuildContext& c) {
             // Only this and the MHT entry hand over the counters; the other trackers are built
             // without them.
             return threeD(c, std::make_shared<tckPpl::TrackPeople>(c.environment, c.counters, 0));
         }},
        {Tracking::modeTwoD,
         [](const Tracking::BuildContext& c) { return std::make_unique<TwoDModeTracker>(c.environment); }},
        {Tracking::modeAreaCounting,
         [](const Tracking::BuildContext& c) {
             return threeD(c, std::make_shared<tckPpl::TrackAreaCounting>(c.environment, c.camera, 0));
         }},
        {Tracking::modeStay,
         [](const Tracking::BuildContext& c) {
             return threeD(c, std::make_shared<tckPpl::TrackStayPeople>(c.environment, c.camera, 0));
         }},
        {Tracking::modeQueue,
         [](const Tracking::BuildContext& c) {
             return threeD(c, std::make_shared<tckPpl::TrackQueue>(c.environment, c.camera, "", 0));
         }},
        {Tracking::modeHeat, heatTracker<tckPpl::TrackHeat>()},
        {Tracking::modeMultipleHeat, heatTracker<tckPpl::TrackMultipleHeat>()},
        {Tracking::modeVip, heatTracker<tckPpl::TrackVIP>()},
        {Tracking::modeMultiHeatWithVip, heatTracker<tckPpl::TrackMultiHeatWithVIP>()},
    };
    return table;
}

}

Tracking::Tracking(std::shared_ptr<tckPpl::TrackerEnvironmentInterface> environment,
                   std::shared_ptr<ThreeDCalculation::Camera>& camera, std::string name)
    : Tracking(std::move(environment), camera, Counters{}, std::move(name))
{
}

// The zone-row count is captured here, so modeChanged compares later settings against the rows
// present when the counters were handed over.
Tracking::Tracking(std::shared_ptr<tckPpl::TrackerEnvironmentInterface> environment,
                   std::shared_ptr<ThreeDCalculation::Camera>& camera, Counters counters, std::string name)
    : environment(std::move(environment)), camera(camera), name(std::move(name)),
      counters(std::move(counters)), builtZoneCount(this->environment->settings().zoneCount)
{
}

Tracking::~Tracking()
{
    // The tracker is reset and destroyed before the counter list is emptied.
    release();
    counters.clear();
}

bool Tracking::modeChanged()
{
    // modeChanged both answers and records: it stores the wanted mode in trackingMode, so a second
    // call with the same settings returns false.
    const tckPpl::TrackerSettings settings = environment->settings();
    if (settings.multipleLineCounting) {
        if (trackingMode == modeMultipleLine) {
            // While already in multiple-line mode, a different number of zone rows counts as a
            // change, so init rebuilds the tracker for the new rows.
            if (builtZoneCount != settings.zoneCount) {
                environment->logTrackingInfo("Number of ROIs changed");
                return true;
            }
            return false;
        }
        trackingMode = modeMultipleLine;
        environment->logTrackingInfo("Mode changed to multiple line counting");
        return true;
    }

    int wanted = modeNone;
    const char* message = nullptr;
    switch (tckPpl::trackerFamily(settings)) {
    case tckPpl::TrackerFamily::multipleHypothesis:
        wanted = modeMht;
        message = "Mode changed to MHT";
        break;
    case tckPpl::TrackerFamily::twoD:
        wanted = modeTwoD;
        message = "Mode changed to twoD";
        break;
    case tckPpl::TrackerFamily::threeD:
        // The heat-map counter's heat trackers, or the line trackers.
        wanted = (settings.detectionMode == heatDetectionMode ? modeHeat : modeLine) + settings.queueCounting;
        message = "Mode changed to threeD";
        break;
    }
    if (wanted == trackingMode)
        return false;
    trackingMode = wanted;
    environment->logTrackingInfo(message);
    return true;
}

std::vector<std::string> Tracking::getSetupProblems() const
{
    std::vector<std::string> problems;
    const tckPpl::TrackerSettings settings = environment->settings();
    if (settings.multipleLineCounting)
        return problems;
    const int choice = settings.legacyTracking;
    if (choice != 0 && choice != 1 && choice != 3)
        problems.push_back("LegacyTracking " + std::to_string(choice) +
                           " is not a tracker choice (0, 1 or 3); tracking goes on as with LegacyTracking 0");
    // runState nonzero with no tracker means init ran but the mode had no table entry (or was 8
    // outside multiple-line counting), so nothing is built.
    if (runState != 0 && !tracker)
        problems.push_back("queueCounting " + std::to_string(settings.queueCounting) + " has no tracker " +
                           (settings.detectionMode == heatDetectionMode ? "in the heat-map detection mode"
                                                                        : "outside multiple-line counting") +
                           "; nothing is tracked or counted");
    if (trackingMode == modeMht)
        for (auto& line : mht::MHTTracker::unusableSettings(settings))
            problems.push_back(std::move(line));
    return problems;
}

void Tracking::release()
{
    if (tracker) {
        tracker->reset();
        tracker.reset();
    }
}

void Tracking::build(int mode)
{
    const auto& table = modeTrackers();
    const auto entry = table.find(mode);
    // An unknown mode leaves tracker as it was, which is null after release or before the first
    // build.
    if (entry == table.end())
        return;
    tracker = entry->second(BuildContext{environment, camera, counters});
}

void Tracking::init()
{
    const bool changed = modeChanged();
    const bool initialised = runState != 0;
    // On a mode change after the first init the old tracker is reset and dropped before a new one
    // is built.
    if (changed && initialised)
        release();
    // Unchanged settings after the first init only refresh the existing tracker; nothing is
    // rebuilt.
    if (!changed && initialised) {
        if (tracker)
            tracker->refreshSetting();
        return;
    }

    // Multiple-line counting is built here directly; the else branch skips mode 8 so that
    // queueCounting 4 alone builds nothing.
    if (environment->settings().multipleLineCounting) {
        build(modeMultipleLine);
        trackingMode = modeMultipleLine;
    } else if (trackingMode != modeMultipleLine) {
        // queueCounting 4 selects mode 8 outside multiple-line counting: no tracker, by design.
        build(trackingMode);
    }

    if (tracker)
        tracker->refreshSetting();
    // The first init always falls through to here, because runState 0 skips both early paths.
    runState = 1;
}

void Tracking::process(const float& dt, std::vector<tckCmn::humanPoint>& detections, std::shared_ptr<TrackMats> mats,
                       unsigned short frameNumber)
{
    if (runState == 0) {
        cDebug << "\nTracking init not yet run" << std::endl;
        return;
    }
    if (tracker)
        tracker->process(dt, detections, std::move(mats), frameNumber);
    // runState 2 marks that at least one frame has been processed, which silences the people
    // getters' warning.
    runState = 2;
}

void Tracking::replaceCounters(Counters replacement)
{
    counters = std::move(replacement);
    if (tracker)
        tracker->replaceCounters(counters);
}

TrackingInterface::PeopleList& Tracking::getTrackPeople()
{
    if (runState != 2)
        cDebug << "\nTracking process not yet run" << std::endl;
    // With no tracker the member list is cleared and returned, so callers always get a valid empty
    // list.
    if (!tracker) {
        noPeople.clear();
        return noPeople;
    }
    return tracker->getPeople();
}

TrackingInterface::PeopleList* Tracking::getSecondTrackPeople()
{
    if (runState != 2)
        cDebug << "\nTracking process not yet run" << std::endl;
    return tracker ? tracker->getSecondPeople() : nullptr;
}

std::time_t Tracking::getLastButtonPressTime()
{
    return tracker ? tracker->getLastButtonPressTime() : 0;
}
