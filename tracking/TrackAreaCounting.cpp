/*
 * Runs the area-counting tracker's per-frame hooks on top of TrackPeople. Detections that
 * matchTrackedListWithDetectedList hands back as candidates go either to the tracked list or to a
 * probation list. Both lists are then predicted, moved and marked for deletion. Each deletable
 * probation person is either promoted as a clone or dropped. The floor-space polygon is laid on
 * the floor from the borrowed camera and rebuilt whenever the camera's version changes; its depth
 * test steers both probation and noise holds. The frame's noise-map contours are found at most
 * once per frame.
 */
#include "tracking/TrackAreaCounting.h"

#include <algorithm>
#include <iostream>

#include <opencv2/imgproc.hpp>

#include "tracking/AssignmentProblemSolver.h"
#include "tracking/PeopleAreaCounting.h"
#include "tracking/PeopleStaffExclusion.h"
#include "util/Debug.h"
#include "util/ThreeDCalculationCamera.h"

namespace tckPpl {

namespace {

// Noise-map contours with this area or less are skipped. A prediction within noiseBlobReach pixels
// of a larger contour's outline is held.
constexpr double noiseBlobMinimumArea = 20.0;
constexpr double noiseBlobReach = 5.0;

// A candidate set aside for probation gets back the label it was detected with.
void restoreLabel(tckCmn::humanPoint& detection)
{
    // Only 10 and 7 are rewritten, and their results are not rewritten again, so a second call
    // changes nothing. Every other label passes through.
    if (detection.classValue == 10)
        detection.classValue = 0;
    else if (detection.classValue == 7)
        detection.classValue = 6;
}

}

// The reference member is bound to the caller's shared_ptr, so beginFrame sees a camera that is
// set or swapped later without being told.
TrackAreaCounting::TrackAreaCounting(std::shared_ptr<TrackerEnvironmentInterface> environment,
                                     std::shared_ptr<ThreeDCalculation::Camera>& camera, tckCmn::VerboseMode verboseMode)
    : TrackPeople(std::move(environment), verboseMode), camera(camera)
{
}

TrackAreaCounting::~TrackAreaCounting()
{
    // Releases the probation records before the base part is destroyed.
    probationPeople.clear();
}

void TrackAreaCounting::refreshSetting()
{
    // Takes a fresh settings snapshot and always lays the floor out again. A changed polygon or
    // ceiling height therefore takes effect even when the camera version is unchanged.
    settings = environment->settings();
    maxMissingFrames = settings.maxMissingFrame;
    areaCountingZone = settings.areaCountingZone;
    floorSpace = settings.floorSpace;
    buildFloorGeometry();
}

void TrackAreaCounting::beginFrame()
{
    // No camera counts as version 0. Losing a camera that was built with a nonzero version causes
    // one rebuild, which clears the floor polygon. No camera before and none now does nothing.
    if ((camera ? camera->getVersion() : 0) != geometryVersion)
        buildFloorGeometry();
}

void TrackAreaCounting::buildFloorGeometry()
{
    // The version is recorded before the early return, so a missing camera is not rebuilt on every
    // frame.
    geometryVersion = camera ? camera->getVersion() : 0;
    // Clearing first means that without a camera the polygon is empty. That switches off the depth
    // tests in addNewPeople and setStatusBasedOnNoiseMap, which need at least 3 points.
    floorSpaceOnFloor.clear();
    if (!camera) {
        cDebug << "Area tracker without camera geometry: every new person is tracked at once" << std::endl;
        return;
    }
    // Example: a ceiling height of 3.0 gives a plane 1.8 from the camera, 1.2 above the floor.
    floorSpaceOnFloor = floorSpaceOnPlane(settings.ceilingHeight - floorSpacePlaneHeight);
    // Prints each floor corner and its floor-image pixel when debugging is on. It changes no
    // state.
    if (Debug::getInstance().isEnabled()) {
        const cv::Size2f half = camera->generateCameraHalfCoverage(settings.ceilingHeight);
        for (const cv::Point2f& point : floorSpaceOnFloor) {
            const cv::Point pixel = camera->convertRealPointToFloorPixelPoint(half, point);
            cDebug << "3d point :" << "[" << point.x << ", " << point.y << "]" << std::endl;
            cDebug << "convert floor point" << "[" << pixel.x << ", " << pixel.y << "]" << std::endl;
        }
        std::cout << std::endl;
    }
}

std::vector<cv::Point2f> TrackAreaCounting::floorSpaceOnPlane(float distance) const
{
    if (!camera)
        return {};
    // The camera may describe another image than the working image (the
    // rectifier's reference size): the polygon goes to the camera's pixels first.
    const cv::Size working(cvRound(configurationGridWidth * settings.scale),
                           cvRound(configurationGridHeight * settings.scale));
    // The camera's image size decides whether the polygon has to be rescaled before it is
    // projected.
    const cv::Size cameraImage = camera->imageSize;
    std::vector<cv::Point> inCamera = floorSpace;
    // Scaling is skipped when either size is zero or the two already match. Example: scale 4 gives
    // 640x480; for a 1280x960 camera image sx = sy = 2, so (100, 50) becomes (200, 100).
    if (working.width > 0 && working.height > 0 && cameraImage.width > 0 && cameraImage.height > 0 &&
        cameraImage != working) {
        const double sx = static_cast<double>(cameraImage.width) / working.width;
        const double sy = static_cast<double>(cameraImage.height) / working.height;
        for (cv::Point& point : inCamera)
            point = cv::Point(cvRound(point.x * sx), cvRound(point.y * sy));
    }
    // Each polygon pixel becomes a point on the plane that lies `distance` from the camera.
    return camera->convertTwoDPointListIntoThreePointList(inCamera, distance);
}

bool TrackAreaCounting::checkWithinZone(const std::vector<cv::Point>& polygon, const tckCmn::humanPoint* point)
{
    // Fewer than 3 vertices is no zone, so an unset zone never matches anything.
    if (point == nullptr || polygon.size() < 3)
        return false;
    const cv::Point2f at(static_cast<float>(point->pixel.x), static_cast<float>(point->pixel.y));
    // Without a measured distance pointPolygonTest gives +1, 0 or -1, so a point exactly on the
    // edge (0) counts as inside.
    return cv::pointPolygonTest(polygon, at, false) != -1.0;
}

bool TrackAreaCounting::checkWithinAreaCountingZone(const tckCmn::humanPoint* point) const
{
    return checkWithinZone(areaCountingZone, point);
}

double TrackAreaCounting::floorSpaceDepth(const cv::Point2f& position) const
{
    // Measured distance: positive inside, zero on the border, negative outside. Both callers first
    // make sure the polygon has at least 3 points.
    return cv::pointPolygonTest(floorSpaceOnFloor, position, true);
}

void TrackAreaCounting::predictPeopleMovement(float scaledDt)
{
    // Probation people are matched against detections like tracked people, so they are predicted
    // too. Records that are not People3d are skipped.
    TrackPeople::predictPeopleMovement(scaledDt);
    for (const auto& person : probationPeople)
        if (auto* person3d = dynamic_cast<People3d*>(person.get()))
            person3d->predict(scaledDt);
}

void TrackAreaCounting::assignmentProblemSolver(const std::vector<std::vector<double>>& cost,
                                                std::vector<int>& assignment)
{
    // An empty cost matrix leaves assignment exactly as the caller passed it.
    if (cost.empty() || cost[0].empty())
        return;
    AssignmentProblemSolver solver;
    solver.Solve(cost, assignment, AssignmentProblemSolver::optimal);
}

void TrackAreaCounting::addNewPeople(std::vector<tckCmn::humanPoint>& detections, const cv::Mat& noiseMap, float dt)
{
    // The detections returned here are treated as candidates for new people.
    std::vector<tckCmn::humanPoint> candidates = matchTrackedListWithDetectedList(people, detections, noiseMap, dt);
    std::vector<tckCmn::humanPoint> setAside;
    const bool floorSpaceKnown = floorSpaceOnFloor.size() >= 3;
    for (auto& candidate : candidates) {
        // deepInside needs a laid-out floor polygon. Example: a candidate 0.5 inside goes to
        // probation. One 0.1 inside, or outside, is tracked at once unless it lies in the
        // area-counting zone.
        const bool deepInside = floorSpaceKnown && floorSpaceDepth(candidate.position) >= probationDepth;
        if (deepInside || checkWithinAreaCountingZone(&candidate)) {
            // The label is restored before the candidate is set aside for matching against the
            // probation list.
            restoreLabel(candidate);
            setAside.push_back(candidate);
        } else {
            addPeopleIntoTrackerList(createNewPeople(candidate));
        }
    }
    // Second round: set-aside candidates are matched against the probation people, and only the
    // ones returned start new probation people.
    const std::vector<tckCmn::humanPoint> newcomers =
        matchTrackedListWithDetectedList(probationPeople, setAside, noiseMap, dt);
    for (const auto& newcomer : newcomers)
        probationPeople.push_back(createNewPeople(newcomer));
}

std::shared_ptr<tckCmn::People::StaffExclusion> TrackAreaCounting::newStaffRecord() const
{
    // Null when staff exclusion is off. A negative threshold is clamped to 0 before the 16-bit
    // cast.
    if (!settings.staffExclusion)
        return nullptr;
    return std::make_shared<tckCmn::People::StaffExclusion>(
        static_cast<std::uint16_t>(std::max(0.0F, settings.staffExclusionThreshold)));
}

unsigned short TrackAreaCounting::takeNextId()
{
    // The counter keeps rising, while the id wraps modulo 65536. Example: counter 65537 gives id
    // 1.
    const int number = nextPeopleId++;
    return static_cast<unsigned short>(static_cast<unsigned int>(number) % 65536U);
}

std::shared_ptr<tckCmn::People> TrackAreaCounting::createNewPeople(const tckCmn::humanPoint& detection)
{
    // Every new person gets its own id, its own staff record (when exclusion is on) and a random
    // color.
    const unsigned short id = takeNextId();
    auto person = std::make_shared<PeopleAreaCounting>(detection, id, newStaffRecord());
    assignRandomColor(*person);
    return person;
}

std::shared_ptr<tckCmn::People> TrackAreaCounting::createNewPeople(const tckCmn::People* person)
{
    // Only PeopleAreaCounting records can be copied. Any other type yields null, which
    // deletePeople skips, so that person is lost.
    const auto* record = dynamic_cast<const PeopleAreaCounting*>(person);
    if (record == nullptr)
        return nullptr;
    return record->clone();
}

void TrackAreaCounting::movingPeople(tckCmn::People& person, float dt, const tckCmn::humanPoint* detection)
{
    // Records that are not PeopleAreaCounting are left unmoved.
    auto* record = dynamic_cast<PeopleAreaCounting*>(&person);
    if (record == nullptr)
        return;
    // areaTime grows only across consecutive in-zone detections, because the first in-zone frame
    // just sets inArea. Example: three in-zone frames at 0.04 add 0.08. A frame without a
    // detection clears inArea, so the count starts over.
    if (detection != nullptr) {
        const bool inZone = checkWithinAreaCountingZone(detection);
        if (inZone && record->inArea)
            record->areaTime += dt;
        record->inArea = inZone;
    } else {
        record->inArea = false;
    }
    float step = dt;
    record->move(step, detection);
}

void TrackAreaCounting::setStatusAndDeletionList(const cv::Mat& noiseMap)
{
    // Cleared so that setStatusBasedOnNoiseMap finds this frame's contours on its first use.
    noiseContoursFound = false;
    TrackPeople::setStatusAndDeletionList(noiseMap);
    for (const auto& person : probationPeople) {
        // Probation people get the same per-person marking. One that is already deletable gets
        // areaCountState 4, which deletePeople reads as lost and drops.
        setStatusAndDeletionPeople(noiseMap, *person);
        if (person->deletable)
            person->areaCountState = 4;
        // The order matters: a person made deletable only by this line keeps its areaCountState,
        // so deletePeople promotes it instead of dropping it.
        if (person->status > 1 || !person->measuringMove)
            person->deletable = true;
    }
}

void TrackAreaCounting::setStatusBasedOnNoiseMap(const cv::Mat& noiseMap, tckCmn::People& person)
{
    auto* record = dynamic_cast<PeopleAreaCounting*>(&person);
    // People already counted in the area, and records that are not PeopleAreaCounting, are never
    // held.
    if (record == nullptr || record->areaCounted)
        return;
    const tckCmn::humanPoint& predicted = person.predictedTrace.back();
    // At a depth of 0.2 or less (negative outside) the person is held at once and the noise map is
    // not read. Example: 0.15 holds, while 0.25 goes on to the noise check.
    if (floorSpaceOnFloor.size() >= 3 && floorSpaceDepth(predicted.position) <= edgeDepth) {
        record->edgeHoldFrames = noiseHoldFrames;
        return;
    }
    // Contours are found lazily, once per frame, and only for an 8-bit one-channel map. Any other
    // map yields no contours and so no hold.
    if (!noiseContoursFound) {
        noiseContours.clear();
        if (!noiseMap.empty() && noiseMap.type() == CV_8UC1)
            cv::findContours(noiseMap, noiseContours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
        noiseContoursFound = true;
    }
    const cv::Point2f at(static_cast<float>(predicted.pixel.x), static_cast<float>(predicted.pixel.y));
    // A contour counts within 5 pixels of its outline on either side. Example: 3 pixels inside or
    // 4 outside both hold, but deep inside a large blob does not.
    for (const auto& contour : noiseContours) {
        if (cv::contourArea(contour) <= noiseBlobMinimumArea)
            continue;
        if (std::abs(cv::pointPolygonTest(contour, at, true)) < noiseBlobReach)
            record->edgeHoldFrames = noiseHoldFrames;
    }
}

void TrackAreaCounting::setDelectableBasedOnMissingDuration(tckCmn::People& person)
{
    // Only People3d records can be held; for any other record held is false.
    auto* record = dynamic_cast<People3d*>(&person);
    const bool held = record != nullptr && record->edgeHoldFrames > 0;
    const int missed = person.missedFrames;
    const int limit = maxMissingFrames;
    bool drop = false;
    // With limit 10: a status-4 person goes once its misses reach 10 and it is held or trackedTime
    // < missingTime. A status-3 person goes at its 3rd miss if held, otherwise at its 10th. Any
    // other status goes at its 3rd miss.
    switch (person.status) {
    case 4:
        drop = missed >= limit && (held || person.trackedTime < person.missingTime);
        break;
    case 3:
        drop = missed > 2 && (held || missed >= limit);
        break;
    default:
        drop = missed > 2;
        break;
    }
    if (drop)
        person.deletable = true;
}

void TrackAreaCounting::deletePeople()
{
    // The base pruning runs first, so promoted people join the tracked list only after it has been
    // pruned.
    TrackPeople::deletePeople();
    PeopleList kept;
    kept.reserve(probationPeople.size());
    // Kept records are moved out; the moved-from slots are thrown away by the swap below.
    for (auto& person : probationPeople) {
        if (!person->deletable) {
            kept.push_back(std::move(person));
            continue;
        }
        if (person->areaCountState == 4)
            continue; // lost on probation: never handed out
        // A deletable probation person that is not marked lost is promoted as its copy.
        std::shared_ptr<tckCmn::People> promoted = createNewPeople(person.get());
        if (!promoted)
            continue;
        // The copy enters the tracked list with its deletable mark cleared, as a live person.
        promoted->deletable = false;
        addPeopleIntoTrackerList(std::move(promoted));
    }
    // Afterwards only the probation people that are not deletable remain.
    probationPeople.swap(kept);
}

}
