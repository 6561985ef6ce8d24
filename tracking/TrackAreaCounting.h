#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "tracking/TrackPeople.h"

namespace ThreeDCalculation {
class Camera;
}

namespace tckPpl {

class PeopleAreaCounting;

// The three-dimensional tracker of area counting, and the base of the stay,
// queue and heat trackers. Its people are PeopleAreaCounting records that
// the area counter reads after every frame; they carry no counting events.
//
// Beside the tracked list it keeps a probation list: a detection first seen
// inside the floor space (at least 0.3 m from its border) or inside the
// area-counting zone starts a person there, matched and moved like the
// others but never handed out. It joins the tracked list (as a copy, keeping
// its id and history) once it has been tracked for more than a second or has
// walked `MinDistance3D`; a person lost while on probation is dropped and
// never seen by the counters.
//
// A person whose predicted position is on or near the floor-space border, or
// next to a blob of the frame's 8-bit noise map, is held as noise for three
// moves, and the deletion rule drops held people sooner.
//
// Threads: as for TrackPeople, everything runs on the analysis worker.
class TrackAreaCounting : public TrackPeople {
public:
    // How far inside the floor space (metres, on the plane 1.2 m above the
    // floor) a new detection goes to probation rather than to the tracked list.
    static constexpr double probationDepth = 0.3;
    // Within this distance of the floor-space border a person is held as noise.
    static constexpr double edgeDepth = 0.2;
    // Moves for which a marked person stays held as noise.
    static constexpr int noiseHoldFrames = 3;
    // Height above the floor of the plane on which the floor space is laid.
    static constexpr float floorSpacePlaneHeight = 1.2F;
    // The configuration grid the working image is `scale` times.
    static constexpr int configurationGridWidth = 160;
    static constexpr int configurationGridHeight = 120;

    // The camera geometry pointer is borrowed: its owner keeps it alive and
    // may set or replace it at any time, and the rectifier recalculates the
    // camera in place at its first calibrated frame and after every new
    // calibration. The floor space on the floor is laid out at every
    // settings refresh and again at the first frame that finds the camera's
    // geometry changed (another camera, or the same one recalculated).
    TrackAreaCounting(std::shared_ptr<TrackerEnvironmentInterface> environment,
                      std::shared_ptr<ThreeDCalculation::Camera>& camera, tckCmn::VerboseMode verboseMode);
    ~TrackAreaCounting() override;

    void refreshSetting() override;

    PeopleList& getProbationPeople() { return probationPeople; }
    const std::vector<cv::Point>& getFloorSpace() const { return floorSpace; }
    const std::vector<cv::Point>& getAreaCountingZone() const { return areaCountingZone; }
    const std::vector<cv::Point2f>& getFloorSpaceOnFloor() const { return floorSpaceOnFloor; }

    // A copy of a probation person for the tracked list (its clone).
    virtual std::shared_ptr<tckCmn::People> createNewPeople(const tckCmn::People* person);
    bool checkWithinAreaCountingZone(const tckCmn::humanPoint* point) const;
    // Inside or on the edge of a polygon of at least 3 points; false for null.
    static bool checkWithinZone(const std::vector<cv::Point>& polygon, const tckCmn::humanPoint* point);

protected:
    void beginFrame() override;
    // Lays the floor space out on the floor with the current camera (nothing
    // without one).
    virtual void buildFloorGeometry();
    // The floor space (working-image pixels) on the plane `distance` metres
    // from the camera; empty without a camera.
    std::vector<cv::Point2f> floorSpaceOnPlane(float distance) const;

    void deletePeople() override;
    void predictPeopleMovement(float scaledDt) override;
    void assignmentProblemSolver(const std::vector<std::vector<double>>& cost, std::vector<int>& assignment) override;
    void movingPeople(tckCmn::People& person, float dt, const tckCmn::humanPoint* detection) override;
    void addNewPeople(std::vector<tckCmn::humanPoint>& detections, const cv::Mat& noiseMap, float dt) override;
    std::shared_ptr<tckCmn::People> createNewPeople(const tckCmn::humanPoint& detection) override;
    void setStatusAndDeletionList(const cv::Mat& noiseMap) override;
    void setStatusBasedOnNoiseMap(const cv::Mat& noiseMap, tckCmn::People& person) override;
    void setDelectableBasedOnMissingDuration(tckCmn::People& person) override;

    // The staff record of a new person, when staff exclusion is on.
    std::shared_ptr<tckCmn::People::StaffExclusion> newStaffRecord() const;
    // The id of the next new person (the line tracker's numbering).
    unsigned short takeNextId();

    PeopleList probationPeople;
    std::vector<cv::Point> floorSpace;
    std::vector<cv::Point> areaCountingZone;
    std::vector<cv::Point2f> floorSpaceOnFloor;
    std::shared_ptr<ThreeDCalculation::Camera>& camera;
    // The version of the camera geometry the floor was laid out with (0:
    // without a camera).
    std::uint64_t geometryVersion = 0;
    bool noiseContoursFound = false;
    std::vector<std::vector<cv::Point>> noiseContours;

private:
    // Signed distance of a floor position from the floor-space border
    // (positive inside); -1 when no floor space is known.
    double floorSpaceDepth(const cv::Point2f& position) const;
};

}
