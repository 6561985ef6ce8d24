/*
 * Finds one ArUco marker from a 4x4 dictionary in the centre of the left half of a side-by-side
 * frame, and turns it into a ceiling height and a counting line. detect() is called per frame. It
 * starts a timeout on its first call, copies the rectifier's left-camera matrices and builds a
 * rectified detection zone once each, then searches the central window and keeps recent sightings
 * of markerId. Once more than sightingsKept are held, each new sighting goes to publish(), which
 * fits a height from the marker's area and lays a line through its centre. The fields the getters
 * read are guarded by one mutex, while the camera matrices and the sightings are used outside it.
 */
#include "camera/ArucoMarkerDetector.h"

#include <cmath>
#include <iostream>

#include <opencv2/imgproc.hpp>

#include "params/ParamHandler.h"
#include "params/ParamTable.h"
#include "stereo/Rectifier.h"
#include "storage/DatabaseLogger.h"
#include "util/Utils.h"

ArucoMarkerDetector::ArucoMarkerDetector(ParamHandler& handler, Clock clock)
    : paramHandler(handler), clock(std::move(clock)), detectorParameters(cv::aruco::DetectorParameters::create()),
      dictionary(cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_50))
{
    // The adaptive threshold tries odd windows from 3 to 83 px, and corners are refined to
    // sub-pixel positions before the area is measured.
    detectorParameters->adaptiveThreshWinSizeMin = 3;
    detectorParameters->adaptiveThreshWinSizeMax = 83;
    detectorParameters->adaptiveThreshWinSizeStep = 2;
    detectorParameters->minMarkerPerimeterRate = 0.1;
    detectorParameters->maxMarkerPerimeterRate = 1.0;
    detectorParameters->minCornerDistanceRate = 0.15;
    detectorParameters->minMarkerDistanceRate = 0.25;
    detectorParameters->cornerRefinementMethod = cv::aruco::CORNER_REFINE_SUBPIX;
    // reset() puts every field into its state before the first detection.
    reset();
}

void ArucoMarkerDetector::reset()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        found = false;
        paused = false;
        ceilingHeight = -1.0F;
        detectionZone.clear();
        markerOutline.clear();
        inLine.clear();
        outLine.clear();
        started = false;
        // With started false, the next detect() call starts a fresh timeout.
        startTime = {};
        markedFrame.release();
    }
    detections.clear();
    leftIntrinsic.release();
    leftDistortion.release();
    leftRrect.release();
    leftIntrinsicRect.release();
    // Lets the missing-rectifier warning be logged again after a reset.
    missingRectifierReported = false;
    std::cout << " ArucoMarkerDetector::reset" << std::endl;
}

// The caller must hold the lock. Before the first detect() this returns the full timeout; after
// that it drops by whole seconds and goes negative once time is up, so with a timeout of T it
// gives -1 after T + 1 s.
int ArucoMarkerDetector::remainingLocked() const
{
    if (!started)
        return timeoutSeconds;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now() - startTime).count();
    return timeoutSeconds - static_cast<int>(elapsed);
}

int ArucoMarkerDetector::getRemainingTime()
{
    std::lock_guard<std::mutex> guard(lock);
    return remainingLocked();
}

float ArucoMarkerDetector::heightFromArea(double area, int cameraDegree)
{
    double height = 0.0;
    // Quadratic fits of height over pixel area are given for lens angles of 160 and 100 degrees
    // only; any other angle gives 0. For example, an area of 300 at 160 degrees gives 0.931 -
    // 3.736 + 6.240 = 3.435.
    if (cameraDegree == 160)
        height = 1.034322771437083e-05 * area * area - 0.012453985628634487 * area + 6.239877081123144;
    else if (cameraDegree == 100)
        height = 5.23203212653151e-06 * area * area - 0.008531314781815387 * area + 5.987078906255374;
    // Rounds to centimetres: 3.435 times 100 rounds to 343, which gives 3.43.
    return static_cast<float>(std::round(static_cast<float>(height) * 100.0F) / 100.0F);
}

// Sub-pixel corners are truncated to whole pixels, and the cached matrices are used, so the result
// is only meaningful after detect() has copied them.
cv::Point ArucoMarkerDetector::toRectified(cv::Point2f rawPoint) const
{
    return convertRawPointToRectifiedPoint(cv::Point(static_cast<int>(rawPoint.x), static_cast<int>(rawPoint.y)),
                                           leftIntrinsic, leftDistortion, leftRrect, leftIntrinsicRect);
}

void ArucoMarkerDetector::detect(const cv::Mat& frame, const Rectifier* rectifier)
{
    const cv::Rect left = getFirstHalfRect(frame, 0);
    if (left.width <= 0 || left.height <= 0)
        return;
    // The window is the middle half of the left image in each direction; for a 960 x 720 half it
    // is (240, 180, 480, 360).
    const cv::Rect window(static_cast<int>(left.width * 0.25), static_cast<int>(left.height * 0.25),
                          static_cast<int>(left.width * 0.5), static_cast<int>(left.height * 0.5));
    {
        std::lock_guard<std::mutex> guard(lock);
        // A paused detector returns before the timeout starts, so pausing before the first frame
        // does not use up time.
        if (paused)
            return;
        if (!started) {
            startTime = now();
            started = true;
        }
        // Past the deadline, every call turns marker detection mode off in the facility settings
        // and returns without searching.
        if (remainingLocked() < 0) {
            std::cout << "timeout detecting marker!" << std::endl;
            paramHandler.getParamTable().getFacility().setMarkerDetectionMode(false);
            return;
        }
    }
    if (!rectifier) {
        // The warning is logged once until reset() clears the flag.
        if (!missingRectifierReported)
            paramHandler.getDatabaseLogger().getStereoImageAnalyzerLog().warning(
                "Marker detection needs a counter with a rectifier; nothing searched");
        missingRectifierReported = true;
        return;
    }
    // The matrices are deep-copied on the first call, so later changes to the rectifier do not
    // reach them.
    if (leftIntrinsic.empty()) {
        std::cout << "leftIntrinsic updated!!!" << std::endl;
        leftIntrinsic = rectifier->getLeftIntrinsic().clone();
        leftDistortion = rectifier->getLeftDistortion().clone();
        leftRrect = rectifier->getLeftRrect().clone();
        leftIntrinsicRect = rectifier->getLeftIntrinsicRect().clone();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        // The zone is an axis-aligned rectangle built from the rectified midpoints of the window's
        // four edges: the left and right midpoints give its x range, and the top and bottom ones
        // give its y range.
        if (detectionZone.empty()) {
            std::cout << "detectionZone updated!!!" << std::endl;
            const double x0 = window.x, y0 = window.y, w = window.width, h = window.height;
            const cv::Point l = toRectified(cv::Point2f(static_cast<float>(x0), static_cast<float>(y0 + h / 2)));
            const cv::Point r = toRectified(cv::Point2f(static_cast<float>(x0 + w), static_cast<float>(y0 + h / 2)));
            const cv::Point t = toRectified(cv::Point2f(static_cast<float>(x0 + w / 2), static_cast<float>(y0)));
            const cv::Point b = toRectified(cv::Point2f(static_cast<float>(x0 + w / 2), static_cast<float>(y0 + h)));
            detectionZone = {{l.x, t.y}, {r.x, t.y}, {r.x, b.y}, {l.x, b.y}};
        }
    }

    // The window is clipped to the frame, and only 3-channel frames are searched, read as RGB.
    const cv::Rect inFrame = window & cv::Rect(0, 0, frame.cols, frame.rows);
    if (inFrame.width <= 0 || inFrame.height <= 0 || frame.channels() != 3)
        return;
    // The clone keeps the caller's frame untouched, and `searched` is a view into the clone, so
    // the drawn outlines appear in the marked frame.
    cv::Mat marked = frame.clone();
    cv::Mat searched = marked(inFrame);
    cv::Mat grey;
    cv::cvtColor(searched, grey, cv::COLOR_RGB2GRAY);
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<std::vector<cv::Point2f>> rejected;
    std::vector<int> ids;
    // The corners come back in window coordinates; publish() adds the window origin.
    cv::aruco::detectMarkers(grey, dictionary, corners, ids, detectorParameters, rejected);
    if (!ids.empty()) {
        cv::aruco::drawDetectedMarkers(searched, corners, ids, cv::Scalar(0, 255, 0));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // Only the first marker with the wanted id is kept from each frame.
            if (ids[i] == markerId) {
                detections.push_back(corners[i]);
                break;
            }
        }
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        markedFrame = marked;
    }
    // After the list passes sightingsKept, the oldest sighting is dropped, which brings the size
    // back to sightingsKept, so publish() runs only on calls that add a new sighting.
    if (detections.size() > sightingsKept) {
        detections.erase(detections.begin());
        publish(detections.back(), inFrame);
    }
}

void ArucoMarkerDetector::publish(const std::vector<cv::Point2f>& c, const cv::Rect& window)
{
    const cv::Point2f origin(static_cast<float>(window.x), static_cast<float>(window.y));
    // The area is measured in window pixels, which is what heightFromArea expects.
    const double area = cv::contourArea(c);
    const int degree = paramHandler.getParamTable().getCamera().getCameraDegree();
    const float height = heightFromArea(area, degree);
    std::cout << "Area: " << area << "  |  Height (Detected): " << height << std::endl;

    std::vector<cv::Point> outline;
    for (const cv::Point2f& corner : c)
        outline.push_back(toRectified(corner + origin));

    // The centre is the midpoint of the diagonal from corner 0 to corner 2. The direction d runs
    // from the 0–3 edge to the 1–2 edge; for corners (0,0), (10,0), (10,10), (0,10), d is (10, 0),
    // so the line is horizontal.
    const cv::Point2f m = (c[0] + c[2]) / 2.0F + origin;
    const cv::Point2f d = ((c[1] + c[2]) - (c[0] + c[3])) / 2.0F;
    // The line reaches half the window's shorter side on each side of the centre along d's
    // dominant axis, and the sign of j keeps p1 to p2 pointing along d.
    const int half = std::min(window.width, window.height) / 2;
    cv::Point2f p1;
    cv::Point2f p2;
    if (std::fabs(d.x) > std::fabs(d.y)) {
        const float j = static_cast<float>(d.x < 0 ? -half : half);
        p1 = {m.x - j, m.y - j * d.y / d.x};
        p2 = {m.x + j, m.y + j * d.y / d.x};
    } else if (d.y != 0.0F) {
        const float j = static_cast<float>(d.y < 0 ? -half : half);
        p1 = {m.x - j * d.x / d.y, m.y - j};
        p2 = {m.x + j * d.x / d.y, m.y + j};
    } else {
        // If d is zero, no line can be drawn, and nothing, including the height, is updated.
        return;
    }
    const std::vector<cv::Point> line = {toRectified(p1), toRectified(p2)};

    // All results change under one lock, so getResult() never mixes an old line with a new height.
    std::lock_guard<std::mutex> guard(lock);
    ceilingHeight = height;
    markerOutline = outline;
    inLine = line;
    // The out-line is the in-line with its end points swapped.
    outLine = {line[1], line[0]};
    found = true;
}

cv::Mat ArucoMarkerDetector::getMarkedFrame()
{
    std::lock_guard<std::mutex> guard(lock);
    return markedFrame;
}

void ArucoMarkerDetector::setPause(bool pause)
{
    std::lock_guard<std::mutex> guard(lock);
    paused = pause;
}

MarkerDetectorInterface::Result ArucoMarkerDetector::getResult()
{
    std::lock_guard<std::mutex> guard(lock);
    // The snapshot includes the remaining time, computed under the same lock as the other fields.
    return Result{found, paused, ceilingHeight, remainingLocked(), inLine, outLine, detectionZone, markerOutline};
}

bool ArucoMarkerDetector::isFound()
{
    std::lock_guard<std::mutex> guard(lock);
    return found;
}

float ArucoMarkerDetector::getCeilingHeight()
{
    std::lock_guard<std::mutex> guard(lock);
    return ceilingHeight;
}

std::vector<cv::Point> ArucoMarkerDetector::getInLine()
{
    std::lock_guard<std::mutex> guard(lock);
    return inLine;
}

std::vector<cv::Point> ArucoMarkerDetector::getOutLine()
{
    std::lock_guard<std::mutex> guard(lock);
    return outLine;
}
