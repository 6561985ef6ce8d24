/*
 * Builds, copies and updates tracked-person records. Building from a point seeds the path and both
 * traces with that point. A copy shares the mutex, the staff record and the counting triggers
 * through their shared pointers, but gets its own Kalman matrices. The path keeps its first point
 * for life under a cap, while each trace keeps only its newest points.
 */
#include "tracking/People.h"

#include <limits>

#include <opencv2/imgproc.hpp>

#include "tracking/PeopleStaffExclusion.h"

namespace tckCmn {

// Every new person gets a mutex of its own. nearestDistance starts at infinity, so any real
// distance is nearer.
People::People() : personMutex(std::make_shared<std::mutex>()), nearestDistance(std::numeric_limits<float>::infinity())
{
}

People::People(const humanPoint& first) : People()
{
    path.push_back(first);
    // Counts the seed point, so the lifetime count equals the path length until the cap is
    // reached.
    pathPointsAdded = 1;
    predictedTrace.push_back(first);
    correctedTrace.push_back(first);
}

People::People(const People& other)
    : personMutex(other.personMutex),
      color(other.color),
      inLineState(other.inLineState),
      outLineState(other.outLineState),
      inZoneParity(other.inZoneParity),
      outZoneParity(other.outZoneParity),
      areaCrossState(other.areaCrossState),
      areaCountBlock(other.areaCountBlock),
      exclusionState(other.exclusionState),
      areaCountState(other.areaCountState),
      missedFrames(other.missedFrames),
      matchedFrames(other.matchedFrames),
      deletable(other.deletable),
      colorAssigned(other.colorAssigned),
      missedNow(other.missedNow),
      status(other.status),
      trackedTime(other.trackedTime),
      missingTime(other.missingTime),
      stayTime(other.stayTime),
      correctedTrace(other.correctedTrace),
      predictedTrace(other.predictedTrace),
      path(other.path),
      nearestPoint(other.nearestPoint),
      nearestDistance(other.nearestDistance),
      movedDistance(other.movedDistance),
      lastStep(other.lastStep),
      measuringMove(other.measuringMove),
      id(other.id),
      tofStaffHits(other.tofStaffHits),
      staffExclusion(other.staffExclusion),
      countingEvents(other.countingEvents),
      crossings(other.crossings),
      pathPointsAdded(other.pathPointsAdded),
      pathPointsCounted(other.pathPointsCounted)
{
    // cv::KalmanFilter copies share their matrices; a copied person needs its own.
    const cv::KalmanFilter& k = other.kalman;
    kalman.statePre = k.statePre.clone();
    kalman.statePost = k.statePost.clone();
    kalman.transitionMatrix = k.transitionMatrix.clone();
    kalman.controlMatrix = k.controlMatrix.clone();
    kalman.measurementMatrix = k.measurementMatrix.clone();
    kalman.processNoiseCov = k.processNoiseCov.clone();
    kalman.measurementNoiseCov = k.measurementNoiseCov.clone();
    kalman.errorCovPre = k.errorCovPre.clone();
    kalman.gain = k.gain.clone();
    kalman.errorCovPost = k.errorCovPost.clone();
    kalman.temp1 = k.temp1.clone();
    kalman.temp2 = k.temp2.clone();
    kalman.temp3 = k.temp3.clone();
    kalman.temp4 = k.temp4.clone();
    kalman.temp5 = k.temp5.clone();
}

People::~People() = default;

float People::currentDistance3dWithAnotherPeople(const People* other) const
{
    // Both paths must hold a point, because back() is read on each; a person made by the protected
    // default constructor starts empty.
    if (other == nullptr)
        return -1.0F;
    return getLastPathPoint().distance3dPlanarSq(other->getLastPathPoint());
}

void People::doneStaffExclude()
{
    // Releases only this person's share; a copy that still holds the record keeps it.
    if (staffExclusion)
        staffExclusion.reset();
}

void People::updateStayTime(const std::vector<cv::Point>& polygon, float dt, const humanPoint* point)
{
    // A null point or a polygon with fewer than three vertices leaves stayTime unchanged.
    if (point == nullptr || polygon.size() < 3)
        return;
    const cv::Point2f at(static_cast<float>(point->pixel.x), static_cast<float>(point->pixel.y));
    // Without distance, pointPolygonTest returns 1 inside, 0 on the edge and -1 outside, so the
    // edge counts as inside.
    const bool inside = cv::pointPolygonTest(polygon, at, false) >= 0.0;
    stayTime += inside ? dt : -dt;
    // Example: 399.5 inside with dt 1 gives 400.5, held at 400; 0.2 outside with dt 0.5 gives
    // -0.3, held at 0.
    stayTime = std::min(400.0F, std::max(0.0F, stayTime));
}

void People::appendToPath(const humanPoint& point)
{
    path.push_back(point);
    ++pathPointsAdded;
    // Erasing index 1 keeps the first point. After 1500 appends the path holds 1000 points and
    // pathPointsAdded is 1500.
    if (path.size() > maximumTraceMeasuredSize)
        path.erase(path.begin() + 1);
}

void People::appendToTrace(std::vector<humanPoint>& trace, const humanPoint& point)
{
    trace.push_back(point);
    // The eleventh point pushes out the oldest, leaving the ten newest.
    if (trace.size() > maximumTraceSize)
        trace.erase(trace.begin());
}

}
