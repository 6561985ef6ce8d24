#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "tracking/TrackingInterface.h"

class DatabaseLogger;
class ParamHandler;
class TofControllerInterface;
namespace sqlDatabase {
class ParamTable;
}

// Marks as staff the people under whom the time-of-flight sensor repeatedly
// sees a strong return (a reflective staff tag). Every frame it reads one
// sensor record, keeps the zones with a strong, valid signal, holds the frame
// back for `delayFrameMappingCycle` analysis frames, then maps the zones that
// are local maxima of signal onto tiles of the working image and credits each
// to the nearest tracked person. A person credited `staffTofThreshold` times
// becomes staff: type 2, combined-type digit 1 set to 2, drawn black.
//
// The sensor's footprint in the image comes from a table by ceiling height
// (raw camera pixels, rectified with the left camera's calibration) and is
// cut into 8 x 8 tiles; sensor zone z lies on tile (z mod 8) * 8 + 7 - z / 8.
//
// Threads: construction, setCameraGeometry and process run on the analysis
// worker (or before frames flow); person fields are written under the
// person's mutex, as the staff-tag worker writes them.
class TofStaffExclusion {
public:
    struct TofPixel {
        float signalRate = 0.0F;
        int pixelNo = 0;
    };
    struct TofFrame {
        std::string timestamp;
        std::vector<TofPixel> pixels;
        int age = 0;
    };
    struct TofTile {
        cv::Point topLeft;
        cv::Point bottomRight;
        cv::Point centre;
    };
    using Quad = std::array<cv::Point, 4>;

    struct Settings {
        int staffTofThreshold = 2;
        int staffMatchingMaxDistance = 12;  // configuration grid pixels
        int minSignalValue = 150;
        int tofResolution = 8;
        int delayFrameMappingCycle = 15;
        float scale = 1.0F;                 // working image per configuration grid
        float ceilingHeight = 3.0F;         // actualCeilingHeight, metres
        int fov = 10;
        std::vector<cv::Point> exclusionZone;  // working image
    };
    // What the component reads and writes while it runs.
    struct Live {
        std::function<bool()> enabled;               // the TofStaffExclusion switch
        std::function<float()> mountingHeight;       // CeilingHeight, metres
        std::function<cv::Mat()> rectifiedIntrinsic; // scaledLeftIntrinsicRect
        std::function<void(const std::vector<cv::Point>&, const std::string&)> storeZone;
        std::function<void(const std::string&)> logInfo;
        std::function<void(const std::string&)> logWarning;
    };

    explicit TofStaffExclusion(ParamHandler& handler);
    // From the live parameters, with the process's sensor controller.
    TofStaffExclusion(sqlDatabase::ParamTable& params, DatabaseLogger& logger);
    TofStaffExclusion(Settings settings, Live live, std::unique_ptr<TofControllerInterface> controller);
    ~TofStaffExclusion();

    void setCameraGeometry(int fov, float actualCeilingHeight);
    float getCeilingHeight() const { return settings.ceilingHeight; }
    int getFOV() const { return settings.fov; }
    // Starts a sensor that failed to start (called at every counting-hub init).
    void retrySensor();

    // Once per frame. The four matrices are the left camera's calibration
    // (camera matrix, fisheye distortion, rectification rotation, rectified
    // camera matrix), used when the geometry is rebuilt. The view image and
    // the height are not used.
    void process(const TrackingInterface::PeopleList& people, const cv::Mat& viewImage, const cv::Mat& cameraMatrix,
                 float actualCeilingHeight, const cv::Mat& distortion, const cv::Mat& rectRotation,
                 const cv::Mat& rectCameraMatrix);

    // The frame of a sensor record: its strong, valid zones; nullopt for an
    // empty record and for one that is not a whole sensor frame (reported).
    std::optional<TofFrame> parseFrame(const nlohmann::json& record) const;
    // The zones of a frame that no kept 8-neighbour on the grid outshines.
    static std::vector<TofPixel> candidates(const std::vector<TofPixel>& pixels);
    static int zoneToTile(int zone) { return (zone % 8) * 8 + (7 - zone / 8); }
    // The table row for a ceiling height: clamped to 2.5..3.5 m, nearest row.
    static Quad zoneRow(float ceilingHeight, bool display);
    // Uses the footprint (working image) as it is, without the table and the
    // calibration: the next process() does not rebuild it.
    void placeFootprint(const std::vector<cv::Point>& footprint);
    // Cuts the footprint into tiles (empty when it has no area) and lists the
    // tiles whose centre lies in the exclusion zone.
    void rebuildTiles(const std::vector<cv::Point>& footprint);
    // Credits the frame's candidates and marks the people who reached the threshold.
    void match(const TofFrame& frame, const TrackingInterface::PeopleList& people);

    const std::vector<cv::Point>& getTofZone() const { return tofZone; }
    const cv::Rect& getTofRect() const { return tofRect; }
    const std::vector<TofTile>& getTiles() const { return tiles; }
    const std::vector<int>& getExcludedTiles() const { return excludedTiles; }
    const std::deque<TofFrame>& getFrameQueue() const { return frameQueue; }
    int getStaffMatchingMaxDistance() const { return settings.staffMatchingMaxDistance; }

private:
    void rebuildGeometry(const cv::Mat& cameraMatrix, const cv::Mat& distortion, const cv::Mat& rectRotation,
                         const cv::Mat& rectCameraMatrix);
    std::vector<cv::Point> toGrid(const Quad& raw, const cv::Mat& cameraMatrix, const cv::Mat& distortion,
                                  const cv::Mat& rectRotation, const cv::Mat& rectCameraMatrix) const;
    cv::Point imageCentre() const;
    void warn(const std::string& message) const;

    Settings settings;
    Live live;
    std::unique_ptr<TofControllerInterface> controller;
    bool geometryChanged = true;
    std::array<int, 64> zoneRemap{};
    std::vector<cv::Point> tofZone;
    cv::Rect tofRect;
    std::vector<TofTile> tiles;
    std::vector<int> excludedTiles;
    std::deque<TofFrame> frameQueue;
    TofFrame currentFrame;
};
