#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "counting/ConcaveHull.h"
#include "counting/QueuePersonTimer.h"
#include "params/EnvironmentParam.h"
#include "params/ScaledSetting.h"
#include "tracking/People.h"

namespace sqlDatabase {
class CountingTable;
}

// The multi-zone queue estimator of multi-region counting. Every zone row
// whose queue head zone has four points or more is one queue: its head zone
// is where people are served. Per tracked person it keeps a QueuePersonTimer
// and decides every frame who stands in a head zone and who queues behind
// which head, by QueueMode:
//   0 learned shapes: paths of served people activate square tiles; the
//     well-used tiles of a zone become its queue polygon (concave hull,
//     rebuilt every 100 frames); until then people are grouped by density
//     clustering;
//   1 drawn zones: the people inside a zone's queue counter zone (else its
//     head zone) are clustered and the head person's cluster is the queue;
//   2 head zones only.
// Per zone it counts the assigned, served and waiting people and posts the
// counts as occupancy messages (type 2) every 5 s. The queue events come from
// the person's event counters through the timers.
//
// A zone row whose id is not a decimal number is reported and skipped.
//
// Threads: the analysis worker only (the overlay reads the timers from the
// same thread); no lock.
class QueueCountingCounterV3 {
public:
    using PeopleList = std::vector<std::shared_ptr<tckCmn::People>>;
    using Reporter = std::function<void(const std::string& message)>;

    static constexpr float assignTimer = 2.5F;
    static constexpr int shapeRebuildFrames = 100;
    static constexpr int shapeReach = 10;
    static constexpr int exclusionMargin = 10;

    struct Tile {
        int x1 = 0;
        int y1 = 0;
        int x2 = 0;
        int y2 = 0;
        int zoneId = 0;
        int count = 0;
    };

    struct QueueZone {
        int id = 0;
        std::vector<cv::Point> headZone;
        std::vector<cv::Point> queueZone;
        std::pair<cv::Point, cv::Point> exclusionLine;
        bool horizontalQueue = false;
        bool queueDirection = false;
        int zoneCount = 0;
        int servedCount = 0;
        int waitingCount = 0;
        std::vector<std::shared_ptr<QueuePersonTimer>> members;
        std::vector<cv::Point> queueShape;
        std::vector<std::vector<cv::Point>> servedPaths;
        std::vector<int> servedPersonIds;
        std::vector<cv::Point> activePoints;
        std::vector<int> headTiles;
    };

    QueueCountingCounterV3(const sqlDatabase::ParamTableElement::EnvironmentParam& environment,
                           const sqlDatabase::ScaledSetting& scaledSetting, sqlDatabase::CountingTable& counting,
                           Reporter reporter = {});

    void init();
    void process(const PeopleList& people, float dt);

    // People assigned to each zone in the last frame, in zone order.
    std::vector<int> getIdList() const;
    std::vector<std::shared_ptr<QueuePersonTimer>> getQueueList() const { return personTimers; }

    const std::vector<QueueZone>& getZones() const { return zones; }
    const std::vector<Tile>& getTiles() const { return tiles; }
    cv::Rect getTrackingRect() const { return trackingRect; }
    int getTileRows() const { return tileRows; }
    int getTileCols() const { return tileCols; }
    int getQueueMode() const { return queueMode; }
    int getFrameCounter() const { return frameCounter; }
    // The tile under a pixel point, or -1.
    int tileIndex(cv::Point point) const;
    // Thinned path points of served people are stored per zone (mode 0); for tests and benches.
    void addServedPath(std::size_t zone, std::vector<cv::Point> path, int personId);
    // The shape rebuild of mode 0 (every 100 frames), on demand.
    void rebuildQueueShapes();
    // The tiles along one path, for zone index zone.
    void activateTiles(std::size_t zone, const std::vector<cv::Point>& path);

private:
    void setDirection(QueueZone& zone) const;
    void setExclusionLine(QueueZone& zone, std::size_t position) const;
    void buildTiles();
    void applyExclusionThresholds();
    void assign();
    std::vector<int> cluster(const std::vector<std::size_t>& members) const;
    int nearHead(std::size_t zone, bool insideQueueZone);
    void join(QueuePersonTimer& timer, const QueueZone& zone, const QueuePersonTimer& head) const;
    void collectServedPaths();
    void freeTile(Tile& tile) const;
    bool inRect(cv::Point point) const;

    const sqlDatabase::ParamTableElement::EnvironmentParam& environment;
    const sqlDatabase::ScaledSetting& scaledSetting;
    sqlDatabase::CountingTable& counting;
    Reporter reporter;
    ConcaveHull hull;

    float epsThresh = 1.2F;
    int aggregationThreshold = 5;
    int aggregationLimit = 10;
    int tileSize = 10;
    int tileLowerThresh = 3;
    int tileUpperThresh = 8;
    int queueMode = 1;

    int frameCounter = 0;
    float frameTime = 0.0F;
    float occupancyTimer = 0.0F;
    std::vector<std::shared_ptr<QueuePersonTimer>> personTimers;
    std::vector<QueueZone> zones;
    std::vector<int> headOccupants;

    cv::Rect trackingRect;
    int tileRows = 0;
    int tileCols = 0;
    std::vector<Tile> tiles;
};
