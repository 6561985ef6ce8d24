#pragma once

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tracking/TrackAreaCounting.h"
#include "util/LocalClock.h"

namespace tckPpl {

class PeopleHeat;

// The area-counting tracker of the heat-map mode. Besides tracking it
// - accumulates a heat map: every detected frame of a person of status 2 or
//   more adds the frame period to the heat cell of the person's floor cell,
//   through a floor grid built from the real-world point map;
// - keeps the heat map of the current hour in its heat file, saves it at most
//   once per save interval and, when the hour ends, hands the hour's map to
//   the HeatZoneHourly rows (stamped with that hour's own start) and starts
//   a fresh one;
// - classifies the visit of every deleted person (engaged or passed by, in
//   the tracking zone and in the area-counting zone) into heat rows, with a
//   dwell event for a visit of the area.
//
// The floor space of this tracker lies on the plane 0.8 m above the floor.
// The three files are OpenCV file-storage documents; the floor-grid and heat
// files are written to a temporary file and renamed over the real one.
//
// Threads: everything runs on the analysis worker, the files included.
class TrackHeat : public TrackAreaCounting {
public:
    struct Files {
        std::string realWorld;
        std::string floorSpace3D;
        std::string heatMapData;
        // The project folder's files, placed by devicePath.
        static Files deviceDefaults();
    };

    static constexpr float floorPlaneHeight = 0.8F;
    static constexpr float defaultCellSize = 0.3F;
    // Floor pixels lie within this distance (metres) of the ceiling height
    // in the third channel of the real-world point map.
    static constexpr float floorTolerance = 0.5F;
    static constexpr std::chrono::seconds defaultSaveInterval{60};

    TrackHeat(std::shared_ptr<TrackerEnvironmentInterface> environment,
              std::shared_ptr<ThreeDCalculation::Camera>& camera, Files files, tckCmn::VerboseMode verboseMode);
    // Saves the heat data.
    ~TrackHeat() override;

    // Saves the heat gathered so far, then reads the settings and the floor
    // grid and heat files again (building whichever is missing or unusable).
    void refreshSetting() override;

    bool loadRealWorldPoint();
    bool recreateFloorSpace3D();
    void recreateHeatMapDataXml();
    // Writes the heat file; first, when the hour of the map has ended, the
    // map goes to the hourly rows and a fresh one starts.
    void savingHeatdata();
    // The start of the current local hour, which also becomes the map's hour.
    std::time_t recreateHeatHourlyTimeStamp();

    // The floor grid of a point map's x and y planes over the pixels the
    // 8-bit mask selects: ceil(extent / cell) cells a side (at least one),
    // each holding the (x, y) of the last floor pixel placed in it, or
    // (-1, -1); a pixel on the far edge goes into the last cell. The offset
    // moves the smallest x and y to 0. An empty grid when no pixel is selected.
    static void buildFloorGrid(const cv::Mat& xs, const cv::Mat& ys, const cv::Mat& mask, float cellSize,
                               cv::Mat& grid, cv::Vec2f& offset);

    const cv::Mat& getFloorMap() const { return floorMap; }
    const cv::Mat& getHeatMap() const { return heatMap; }
    const cv::Mat& getRealWorldPoints() const { return realWorldPoints; }
    cv::Vec2f getFloorOffset() const { return floorOffset; }
    float getFloorCellSize() const { return floorCellSize; }
    double getFloorArea() const { return floorArea; }
    float getAreaRatio() const { return areaRatio; }
    std::time_t getHeatHourStart() const { return heatHourStart; }
    const Files& getFiles() const { return files; }

    // The local clock of the hours (tests: a fixed zone and time).
    void setClock(LocalClock clock) { this->clock = std::move(clock); }
    void setSaveInterval(std::chrono::seconds interval) { saveInterval = interval; }

protected:
    // The tracked list's deletions, then the hour change and the periodic save.
    void deletePeople() override;
    // The area tracker's layout, then the floor space on the plane 0.8 m
    // above the floor and its area.
    void buildFloorGeometry() override;
    // Once per frame, before the people move.
    virtual void frameStarted();
    void movingPeople(tckCmn::People& person, float dt, const tckCmn::humanPoint* detection) override;
    std::shared_ptr<tckCmn::People> createNewPeople(const tckCmn::humanPoint& detection) override;
    void setStatusBasedOnNoiseMap(const cv::Mat& noiseMap, tckCmn::People& person) override;
    void setDelectableBasedOnMissingDuration(tckCmn::People& person) override;

    // The heat tracker's move of one of its persons.
    void heatMove(PeopleHeat& person, float dt, const tckCmn::humanPoint* detection);
    // The id of the next person of the VIP and multiple-heat trackers.
    unsigned short takeNextHeatId();

    Files files;
    int heatHour = -1;
    std::time_t heatHourStart = 0;
    cv::Mat floorMap;
    cv::Mat realWorldPoints;
    cv::Mat heatMap;
    cv::Vec2f floorOffset{0.0F, 0.0F};
    float floorCellSize = defaultCellSize;
    double floorArea = 0.0;
    float areaRatio = 1.0F;

private:
    bool readFloorSpace3D();
    bool readHeatMapData();
    // Every cell -1, the cells the floor grid points at 0.
    void resetHeatMap();
    std::time_t hourStartOf(std::time_t time) const;

    LocalClock clock;
    std::chrono::seconds saveInterval = defaultSaveInterval;
    std::chrono::steady_clock::time_point lastSave;
    bool heatChanged = false;
    std::time_t lastHourlyWritten = 0;
};

}
