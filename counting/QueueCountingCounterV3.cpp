/*
 * Assigns each frame's tracked people to one or more queues, each defined by a head zone, and
 * counts who waits and who is served. init reads the tuning parameters, builds zones from the zone
 * records, derives each zone's direction and exclusion line and, in mode 0, lays a tile grid over
 * the floor. process keeps one QueuePersonTimer per person, flags people in or near each head zone
 * and joins others to a head through DBSCAN clusters or a learned queue shape; mode 2 uses head
 * zones only. In mode 0, served people's paths feed the tiles that periodically rebuild each queue
 * shape.
 */
#include "counting/QueueCountingCounterV3.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "counting/Dbscan.h"
#include "storage/CountingTable.h"
#include "tracking/MultiClassEventCounterInterface.h"
#include "tracking/People3d.h"
#include "util/Debug.h"
#include "util/Utils.h"

namespace {

// Sentinel for a search that found no person or tile; valid indices are never negative.
constexpr int notFound = -1;
// Marks a zone head not yet looked up this frame, kept apart from notFound so a failed search is
// not repeated.
constexpr int notSearched = -2;

cv::Point pixelOf(const tckCmn::People& person)
{
    return person.getLastPathPoint().pixel;
}

// Float pixel of the last path point, the form pointPolygonTest takes.
cv::Point2f pixelFloat(const tckCmn::People& person)
{
    const cv::Point p = pixelOf(person);
    return {static_cast<float>(p.x), static_cast<float>(p.y)};
}

// A polygon with fewer than three points contains nothing, so an unset queue zone never matches;
// points on the border count as inside.
bool inside(const std::vector<cv::Point>& polygon, cv::Point2f point)
{
    return polygon.size() >= 3 && cv::pointPolygonTest(polygon, point, false) >= 0;
}

// People that are not People3d count as type 1; assign never joins type 0 people to a queue.
int typeOf(const tckCmn::People& person)
{
    const auto* person3d = dynamic_cast<const tckPpl::People3d*>(&person);
    return person3d != nullptr ? person3d->getTypeID() : 1;
}

}

QueueCountingCounterV3::QueueCountingCounterV3(const sqlDatabase::ParamTableElement::EnvironmentParam& environment,
                                               const sqlDatabase::ScaledSetting& scaledSetting,
                                               sqlDatabase::CountingTable& counting, Reporter reporter)
    : environment(environment), scaledSetting(scaledSetting), counting(counting), reporter(std::move(reporter))
{
}

void QueueCountingCounterV3::init()
{
    // Every setting is reread, and zones, timers and tiles are cleared below, so calling init
    // again starts the counter afresh.
    epsThresh = environment.getEpsThreshQueue();
    aggregationThreshold = environment.getQueueAreaEstimationThreshold();
    aggregationLimit = environment.getQueueAreaEstimationMaxLimit();
    // Clamped to at least 1 because tileSize divides pixel offsets in buildTiles and tileIndex.
    tileSize = std::max(1, environment.getQueueAreaTileSize());
    tileLowerThresh = environment.getQueueTileActivationThresh();
    tileUpperThresh = environment.getQueueTileActivationCountMaxLimit();
    queueMode = environment.getQueueMode();
    cDebug << "eps_thresh from param db: " << epsThresh << std::endl;
    cDebug << "aggregation_limit from param db: " << aggregationLimit << std::endl;
    cDebug << "aggregation_threshold from param db: " << aggregationThreshold << std::endl;
    cDebug << "tile_lower_thresh from param db: " << tileLowerThresh << std::endl;
    cDebug << "tile_upper_thresh from param db: " << tileUpperThresh << std::endl;
    cDebug << "tile_size from param db: " << tileSize << std::endl;

    zones.clear();
    personTimers.clear();
    tiles.clear();
    frameCounter = 0;
    occupancyTimer = 0.0F;
    const std::vector<sqlDatabase::ScaledSetting::ZoneRecord> records = scaledSetting.getMultiTrackerZoneParams();
    for (const auto& record : records) {
        // Null records and head zones of fewer than four points are skipped, since setDirection
        // reads corners 0 to 3.
        if (!record || record->getQueueHeadZone().size() < 4)
            continue;
        // Zones are keyed by the number in the camera id; a zone whose id does not parse is
        // skipped and reported on every init.
        const std::optional<int> id = MultiClassEventCounterInterface::parseRegionId(record->getCameraId());
        if (!id) {
            const std::string message = "Queue estimator: zone \"" + record->getCameraId() +
                                        "\" skipped, its id is not a number";
            cDebug << message << std::endl;
            if (reporter)
                reporter(message);
            continue;
        }
        QueueZone zone;
        zone.id = *id;
        zone.headZone = record->getQueueHeadZone();
        // Only mode 1 uses a queue zone: the counter zone when it is a polygon, else the head zone
        // itself. In other modes it stays empty and inside() rejects every point.
        if (queueMode == 1)
            zone.queueZone = record->getQueueCounterZone().size() >= 3 ? record->getQueueCounterZone() : zone.headZone;
        cDebug << "Queue head zone " << zone.id << ": ";
        for (const cv::Point& p : zone.headZone)
            cDebug << p.x << " " << p.y << "| ";
        cDebug << std::endl;
        zones.push_back(std::move(zone));
    }
    // Direction comes first because the exclusion line is placed from horizontalQueue and
    // queueDirection.
    for (std::size_t i = 0; i < zones.size(); ++i) {
        setDirection(zones[i]);
        setExclusionLine(zones[i], i);
    }
    if (queueMode == 0)
        buildTiles();
}

void QueueCountingCounterV3::setDirection(QueueZone& zone) const
{
    const cv::Point p0 = zone.headZone[0];
    const cv::Point p1 = zone.headZone[1];
    const cv::Point p2 = zone.headZone[2];
    const cv::Point p3 = zone.headZone[3];
    double angle = std::atan2(p2.y - p1.y, p1.x - p2.x) * 180.0 / 3.14159265;
    if (std::abs(angle) > 90.0)
        angle = 180.0 - std::abs(angle);
    std::cout << "angle: " << angle << std::endl;
    if (std::abs(angle) < 45.0) {
        zone.horizontalQueue = false;
        std::cout << "vertical queue" << std::endl;
        // p1 above p0 and p2 above p3 marks a queue running top to bottom (true).
        if (p1.y < p0.y && p2.y < p3.y) {
            zone.queueDirection = true;
            std::cout << "top 2 bottom queue" << std::endl;
        } else if (p0.y < p1.y && p3.y < p2.y) {
            zone.queueDirection = false;
            std::cout << "bottom 2 top queue" << std::endl;
        }
        return;
    }
    zone.horizontalQueue = true;
    std::cout << "horizontal queue" << std::endl;
    // p1 left of p0 and p2 left of p3 marks left to right (false).
    if (p1.x < p0.x && p2.x < p3.x) {
        zone.queueDirection = false;
        std::cout << "left 2 right queue" << std::endl;
    } else if (p0.x < p1.x && p3.x < p2.x) {
        zone.queueDirection = true;
        std::cout << "right 2 left queue" << std::endl;
    }
}

void QueueCountingCounterV3::setExclusionLine(QueueZone& zone, std::size_t position) const
{
    // The line lies on the head zone's bounding box grown by exclusionMargin; width minus 1 makes
    // maxX the last pixel column. Example: x 100, width 50, margin 10 gives minX 90 and maxX 159.
    const cv::Rect box = cv::boundingRect(zone.headZone);
    const int minX = box.x - exclusionMargin;
    const int maxX = box.x + box.width - 1 + exclusionMargin;
    const int minY = box.y - exclusionMargin;
    const int maxY = box.y + box.height - 1 + exclusionMargin;
    // A horizontal queue gets a vertical line, at maxX when queueDirection is true, else minX; a
    // vertical queue gets a horizontal line at minY when true, else maxY.
    if (zone.horizontalQueue) {
        const int x = zone.queueDirection ? maxX : minX;
        zone.exclusionLine = {{x, minY}, {x, maxY}};
    } else {
        const int y = zone.queueDirection ? minY : maxY;
        zone.exclusionLine = {{minX, y}, {maxX, y}};
    }
    cDebug << "Exclusion line " << static_cast<int>(position + 1) << ": " << zone.exclusionLine.first.x << ", "
           << zone.exclusionLine.first.y << " | " << zone.exclusionLine.second.x << ", "
           << zone.exclusionLine.second.y << std::endl;
}

void QueueCountingCounterV3::buildTiles()
{
    // Without a floor polygon the whole frame is tiled.
    std::vector<cv::Point> trackingZone = scaledSetting.getFloorSpace();
    if (trackingZone.size() < 3) {
        const cv::Size size = scaledSetting.getSize();
        trackingZone = {{0, 0}, {size.width - 1, 0}, {size.width - 1, size.height - 1}, {0, size.height - 1}};
    }
    cDebug << "Tracking Zone: ";
    for (const cv::Point& p : trackingZone)
        cDebug << p.x << " " << p.y << " | ";
    cDebug << std::endl;

    trackingRect = cv::boundingRect(trackingZone);
    // Rounds a length to the nearest multiple of tileSize, halves going up. Example with tileSize
    // 20: 130 becomes 140 and 125 becomes 120, so the grid may end past or short of the floor box.
    auto roundToTiles = [this](int length) {
        const int remainder = length % tileSize;
        return remainder >= tileSize / 2 ? length + tileSize - remainder : length - remainder;
    };
    trackingRect.height = roundToTiles(trackingRect.height);
    trackingRect.width = roundToTiles(trackingRect.width);
    tileRows = trackingRect.height / tileSize;
    tileCols = trackingRect.width / tileSize;
    // The grid is built only while empty; init clears it, so a re-init rebuilds it.
    if (tiles.empty()) {
        for (int row = 0; row < tileRows; ++row)
            for (int col = 0; col < tileCols; ++col) {
                Tile tile;
                tile.x1 = trackingRect.x + tileSize * col;
                tile.y1 = trackingRect.y + tileSize * row;
                tile.x2 = tile.x1 + tileSize;
                tile.y2 = tile.y1 + tileSize;
                tiles.push_back(tile);
            }
    }
    // Each tile joins the head tiles of at most one zone: the first zone, in order, whose head
    // polygon holds any of its four corners.
    std::vector<bool> taken(tiles.size(), false);
    for (QueueZone& zone : zones) {
        zone.headTiles.clear();
        for (std::size_t t = 0; t < tiles.size(); ++t) {
            if (taken[t])
                continue;
            const Tile& tile = tiles[t];
            const cv::Point2f corners[4] = {{static_cast<float>(tile.x1), static_cast<float>(tile.y1)},
                                            {static_cast<float>(tile.x2), static_cast<float>(tile.y1)},
                                            {static_cast<float>(tile.x1), static_cast<float>(tile.y2)},
                                            {static_cast<float>(tile.x2), static_cast<float>(tile.y2)}};
            for (const cv::Point2f& corner : corners)
                if (cv::pointPolygonTest(zone.headZone, corner, false) >= 0) {
                    zone.headTiles.push_back(static_cast<int>(t));
                    taken[t] = true;
                    break;
                }
        }
    }
}

bool QueueCountingCounterV3::inRect(cv::Point point) const
{
    // Inclusive on the far edges; tileIndex then rejects the row or column just past the grid.
    return point.x >= trackingRect.x && point.x <= trackingRect.x + trackingRect.width && point.y >= trackingRect.y &&
           point.y <= trackingRect.y + trackingRect.height;
}

// Row-major index into tiles. Example: grid origin (10,10), tileSize 20, point (55,32) gives row
// 1, column 2, index tileCols + 2.
int QueueCountingCounterV3::tileIndex(cv::Point point) const
{
    if (tiles.empty() || !inRect(point))
        return notFound;
    const int row = (point.y - trackingRect.y) / tileSize;
    const int col = (point.x - trackingRect.x) / tileSize;
    if (row >= tileRows || col >= tileCols)
        return notFound;
    return row * tileCols + col;
}

std::vector<int> QueueCountingCounterV3::getIdList() const
{
    // One entry per zone, in zone order, holding the zoneCount from the last process call.
    std::vector<int> counts;
    counts.reserve(zones.size());
    for (const QueueZone& zone : zones)
        counts.push_back(zone.zoneCount);
    return counts;
}

void QueueCountingCounterV3::process(const PeopleList& people, float dt)
{
    // Counts frames for the periodic shape rebuild, which resets it.
    ++frameCounter;
    frameTime = dt;
    for (QueueZone& zone : zones) {
        zone.zoneCount = 0;
        zone.servedCount = 0;
        zone.waitingCount = 0;
    }
    // Timer flags are reset before assign sets them again, so they describe this frame only.
    for (const auto& timer : personTimers)
        timer->resetFlags();

    for (const auto& person : people) {
        // People with five or fewer path points get no timer yet; the rest are matched to timers
        // by shared pointer identity, so each person has at most one timer.
        if (!person || person->getPath().size() <= 5)
            continue;
        const bool known = std::any_of(personTimers.begin(), personTimers.end(),
                                       [&person](const auto& timer) { return timer->getPerson() == person; });
        if (!known)
            personTimers.push_back(
                std::make_shared<QueuePersonTimer>(person, 0, QueuePersonTimer::defaultThreshold));
    }

    // Runs over every timer each frame; it only ever raises a threshold, never lowers it.
    applyExclusionThresholds();
    if (!personTimers.empty())
        assign();

    // Membership follows the zone id alone, so a person counts in at most one zone; a head timer
    // above assignTimer counts as served, otherwise waiting. These counts use the timer values
    // from before this frame's update below.
    for (QueueZone& zone : zones) {
        zone.members.clear();
        for (const auto& timer : personTimers) {
            if (timer->getZoneId() != zone.id)
                continue;
            zone.members.push_back(timer);
            ++zone.zoneCount;
            if (timer->getHeadTimer() > assignTimer)
                ++zone.servedCount;
            else
                ++zone.waitingCount;
        }
    }

    for (const auto& timer : personTimers)
        timer->update(5, frameTime);

    // One occupancy row per zone once more than 5 s of frame time has passed; any surplus over 5 s
    // is dropped by the reset.
    occupancyTimer += dt;
    if (occupancyTimer > 5.0F) {
        for (const QueueZone& zone : zones)
            counting.writeOccupancyRaw(zone.id, 11, zone.zoneCount, 2, 1);
        occupancyTimer = 0.0F;
    }

    // Mode 0 collects served paths every frame and rebuilds the shapes every shapeRebuildFrames
    // frames.
    if (queueMode == 0) {
        collectServedPaths();
        if (frameCounter % shapeRebuildFrames == 0) {
            rebuildQueueShapes();
            frameCounter = 0;
        }
    }

    // Timers of vanished or deletable people are dropped only after this frame has counted them.
    personTimers.erase(std::remove_if(personTimers.begin(), personTimers.end(),
                                      [](const auto& timer) {
                                          return !timer->getPerson() || timer->getPerson()->isDelectable();
                                      }),
                       personTimers.end());
}

void QueueCountingCounterV3::applyExclusionThresholds()
{
    for (const auto& timer : personTimers) {
        // The person's first path point stands for where they entered the scene.
        const cv::Point entry = timer->getPerson()->getPath().front().pixel;
        for (const QueueZone& zone : zones) {
            const cv::Point a = zone.exclusionLine.first;
            const cv::Point b = zone.exclusionLine.second;
            bool behind = false;
            if (zone.horizontalQueue) {
                // Horizontal queue: behind means within the line's vertical span and past its x on
                // the queue's side; with queueDirection true, right of a line at maxX.
                behind = a.y <= entry.y && entry.y <= b.y && (zone.queueDirection ? a.x < entry.x : entry.x < a.x);
            } else if (a.x <= entry.x && entry.x <= b.x) {
                // Vertical queue: the line is horizontal, so c equals its width times (a.y -
                // entry.y), positive for entries above it. Example: a (90,40), b (159,40), entry
                // (120,30) gives c = 69 * 10 = 690, behind when queueDirection is true.
                const long long c = static_cast<long long>(b.x - a.x) * (b.y - entry.y) -
                                    static_cast<long long>(b.y - a.y) * (b.x - entry.x);
                behind = zone.queueDirection ? c > 0 : c < 0;
            }
            // Entering behind the line of any zone gives the person the exclusion threshold.
            if (behind)
                timer->setThreshold(QueuePersonTimer::exclusionThreshold);
        }
    }
}

// Distances are between floor positions, not pixels. Two people already in the same nonzero zone
// count as 0.8 times as far apart, so an established queue holds together: 1.0 becomes 0.8 against
// epsThresh. With fewer than two members all get label 0, which callers treat as no cluster.
std::vector<int> QueueCountingCounterV3::cluster(const std::vector<std::size_t>& members) const
{
    const std::size_t n = members.size();
    if (n < 2)
        return std::vector<int>(n, 0);
    Dbscan::Matrix distances(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) {
        const QueuePersonTimer& a = *personTimers[members[i]];
        const cv::Point2f pa = a.getPerson()->getLastPathPoint().position;
        for (std::size_t j = i + 1; j < n; ++j) {
            const QueuePersonTimer& b = *personTimers[members[j]];
            const cv::Point2f pb = b.getPerson()->getLastPathPoint().position;
            double d = calculateDistance(cv::Point2d(pa.x, pa.y), cv::Point2d(pb.x, pb.y));
            if (a.getZoneId() != 0 && a.getZoneId() == b.getZoneId())
                d *= 0.8;
            distances[i][j] = d;
            distances[j][i] = d;
        }
    }
    return Dbscan::run(n, 1.0, epsThresh, distances);
}

// Picks the first timer in list order whose pixel lies within tileSize pixels of the head zone's
// border on either side, optionally also inside the queue zone; the same person can be picked for
// several zones. It is flagged in zone and takes the zone once its zone timer passes assignTimer.
int QueueCountingCounterV3::nearHead(std::size_t zoneIndex, bool insideQueueZone)
{
    const QueueZone& zone = zones[zoneIndex];
    for (std::size_t i = 0; i < personTimers.size(); ++i) {
        QueuePersonTimer& timer = *personTimers[i];
        const cv::Point2f pixel = pixelFloat(*timer.getPerson());
        if (std::abs(cv::pointPolygonTest(zone.headZone, pixel, true)) > tileSize)
            continue;
        if (insideQueueZone && !inside(zone.queueZone, pixel))
            continue;
        timer.setInZone(true);
        if (timer.getZoneTimer() > assignTimer)
            timer.setZoneId(zone.id);
        return static_cast<int>(i);
    }
    return notFound;
}

// An unassigned person, or one already in the head's zone, is flagged in zone. One held by another
// zone is flagged only while its zone timer is zero, and then loses that zone (id 0). Either way,
// a zone timer above assignTimer moves the person to this zone.
void QueueCountingCounterV3::join(QueuePersonTimer& timer, const QueueZone& zone, const QueuePersonTimer& head) const
{
    if (timer.getZoneId() == 0 || timer.getZoneId() == head.getZoneId()) {
        timer.setInZone(true);
    } else if (timer.getZoneTimer() == 0.0F) {
        timer.setInZone(true);
        timer.setZoneId(0);
    }
    if (timer.getZoneTimer() > assignTimer)
        timer.setZoneId(zone.id);
}

void QueueCountingCounterV3::assign()
{
    // A person inside a head zone belongs to the first such zone in order; when several stand in
    // one head zone, the last one in the list becomes its occupant.
    headOccupants.assign(zones.size(), notFound);
    for (std::size_t i = 0; i < personTimers.size(); ++i) {
        QueuePersonTimer& timer = *personTimers[i];
        const cv::Point2f pixel = pixelFloat(*timer.getPerson());
        for (std::size_t z = 0; z < zones.size(); ++z) {
            if (cv::pointPolygonTest(zones[z].headZone, pixel, false) < 0)
                continue;
            timer.setInHeadZone(true);
            timer.setInZone(true);
            headOccupants[z] = static_cast<int>(i);
            if (timer.getZoneTimer() > assignTimer)
                timer.setZoneId(zones[z].id);
            break;
        }
    }
    // Mode 2 counts head-zone occupants only.
    if (queueMode == 2)
        return;

    // The head of each zone: its occupant, else the first person near the
    // head zone; searched once per frame and zone.
    std::vector<int> heads(zones.size(), notSearched);
    // Cached per zone, so nearHead runs at most once per frame and zone, and only when the head
    // zone has no occupant.
    auto headOf = [&](std::size_t z) {
        if (heads[z] == notSearched)
            heads[z] = headOccupants[z] != notFound ? headOccupants[z] : nearHead(z, queueMode == 1);
        return heads[z];
    };

    if (queueMode == 1) {
        // Each person joins the member list of the first zone whose queue zone contains them, and
        // clustering runs per zone.
        std::vector<std::vector<std::size_t>> members(zones.size());
        for (std::size_t i = 0; i < personTimers.size(); ++i) {
            const cv::Point2f pixel = pixelFloat(*personTimers[i]->getPerson());
            for (std::size_t z = 0; z < zones.size(); ++z)
                if (inside(zones[z].queueZone, pixel)) {
                    members[z].push_back(i);
                    break;
                }
        }
        std::vector<std::vector<int>> labels(zones.size());
        for (std::size_t z = 0; z < zones.size(); ++z)
            labels[z] = cluster(members[z]);
        // The person's cluster label in zone z, or 0 when they are not a member there.
        auto labelIn = [&](std::size_t z, std::size_t timer) {
            for (std::size_t m = 0; m < members[z].size(); ++m)
                if (members[z][m] == timer)
                    return labels[z][m];
            return 0;
        };
        for (std::size_t i = 0; i < personTimers.size(); ++i) {
            QueuePersonTimer& timer = *personTimers[i];
            if (typeOf(*timer.getPerson()) == 0)
                continue;
            for (std::size_t z = 0; z < zones.size(); ++z) {
                const int head = headOf(z);
                // A person joins when they share a nonzero cluster with the zone's head; a head
                // outside the queue zone gets label 0, so nobody joins it.
                if (head == notFound || members[z].empty())
                    continue;
                const int headLabel = labelIn(z, static_cast<std::size_t>(head));
                const int label = labelIn(z, i);
                if (label != 0 && label == headLabel)
                    join(timer, zones[z], *personTimers[static_cast<std::size_t>(head)]);
            }
        }
        return;
    }

    // Every mode other than 1 and 2 clusters all people together.
    std::vector<std::size_t> all(personTimers.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    const std::vector<int> labels = cluster(all);
    for (std::size_t i = 0; i < personTimers.size(); ++i) {
        QueuePersonTimer& timer = *personTimers[i];
        if (typeOf(*timer.getPerson()) == 0)
            continue;
        const cv::Point2f pixel = pixelFloat(*timer.getPerson());
        for (std::size_t z = 0; z < zones.size(); ++z) {
            const int head = headOf(z);
            if (head == notFound)
                continue;
            const QueuePersonTimer& headTimer = *personTimers[static_cast<std::size_t>(head)];
            const QueueZone& zone = zones[z];
            // Once a zone has a learned shape, a person joins when at most shapeReach pixels
            // outside it, anyone whose zone timer passed assignTimer is moved to it, and the loop
            // stops, so later zones are never tried for this person; zones without a shape fall
            // back to sharing the head's cluster.
            if (zone.queueShape.size() >= 3) {
                if (cv::pointPolygonTest(zone.queueShape, pixel, true) >= -shapeReach)
                    join(timer, zone, headTimer);
                if (timer.getZoneTimer() > assignTimer)
                    timer.setZoneId(zone.id);
                break;
            }
            if (labels[i] != 0 && labels[i] == labels[static_cast<std::size_t>(head)])
                join(timer, zone, headTimer);
        }
    }
}

// A path is taken from a member still present, with more than 5 s of queue plus serve time,
// standing in the head zone now and not yet recorded, and must keep four points after thinning at
// tileSize. Only the newest aggregationLimit paths are kept, dropping the oldest with their ids,
// after which the same person can be recorded again.
void QueueCountingCounterV3::collectServedPaths()
{
    for (QueueZone& zone : zones) {
        for (const auto& timer : zone.members) {
            const tckCmn::People& person = *timer->getPerson();
            if (person.isDelectable() || timer->getQueueTime() + timer->getServeTime() <= 5.0F)
                continue;
            if (!inside(zone.headZone, pixelFloat(person)))
                continue;
            if (std::find(zone.servedPersonIds.begin(), zone.servedPersonIds.end(), person.id) !=
                zone.servedPersonIds.end())
                continue;
            std::vector<cv::Point> points;
            points.reserve(person.getPath().size());
            for (const tckCmn::humanPoint& point : person.getPath())
                points.push_back(point.pixel);
            std::vector<cv::Point> thinned = samplePointsByDistance(points, static_cast<unsigned>(tileSize));
            if (thinned.size() < 4)
                continue;
            zone.servedPaths.push_back(std::move(thinned));
            zone.servedPersonIds.push_back(person.id);
            while (static_cast<int>(zone.servedPaths.size()) > aggregationLimit) {
                zone.servedPaths.erase(zone.servedPaths.begin());
                zone.servedPersonIds.erase(zone.servedPersonIds.begin());
            }
        }
    }
}

// Adds a path as given, without thinning or the four-point check, under the same aggregationLimit
// cap; zones.at throws std::out_of_range for a bad zone index.
void QueueCountingCounterV3::addServedPath(std::size_t zone, std::vector<cv::Point> path, int personId)
{
    QueueZone& target = zones.at(zone);
    target.servedPaths.push_back(std::move(path));
    target.servedPersonIds.push_back(personId);
    while (static_cast<int>(target.servedPaths.size()) > aggregationLimit) {
        target.servedPaths.erase(target.servedPaths.begin());
        target.servedPersonIds.erase(target.servedPersonIds.begin());
    }
}

void QueueCountingCounterV3::freeTile(Tile& tile) const
{
    // A free tile has no owner and a zero count.
    tile.zoneId = 0;
    tile.count = 0;
}

// For each path point's tile: a tile counted by another zone is freed; an active tile of this zone
// gains one, capped at tileUpperThresh; a free tile with zero count is claimed at 1; a tile with a
// count but no owner is freed. Claimed or grown tiles then meet their eight neighbours, one
// tileSize away from the point.
void QueueCountingCounterV3::activateTiles(std::size_t zoneIndex, const std::vector<cv::Point>& path)
{
    const int owner = zones.at(zoneIndex).id;
    std::vector<bool> touched(tiles.size(), false);
    static const cv::Point offsets[8] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    for (const cv::Point& point : path) {
        const int index = tileIndex(point);
        if (index == notFound)
            continue;
        Tile& tile = tiles[static_cast<std::size_t>(index)];
        touched[static_cast<std::size_t>(index)] = true;
        bool growNeighbours = false;
        if (tile.zoneId != 0 && tile.zoneId != owner) {
            if (tile.count != 0)
                freeTile(tile);
        } else if (tile.zoneId == owner && tile.zoneId != 0) {
            if (tile.count > 0) {
                tile.count = std::min(tile.count + 1, tileUpperThresh);
                growNeighbours = true;
            }
        } else if (tile.count == 0) {
            tile.count = 1;
            tile.zoneId = owner;
            growNeighbours = true;
        } else {
            freeTile(tile);
        }
        if (!growNeighbours)
            continue;
        for (const cv::Point& offset : offsets) {
            const int neighbourIndex = tileIndex(point + offset * tileSize);
            if (neighbourIndex == notFound)
                continue;
            Tile& neighbour = tiles[static_cast<std::size_t>(neighbourIndex)];
            // Example: a newly claimed tile at 1 beside an active tile of the same zone at 3
            // leaves them at 2 and 4; a neighbour active for another zone frees both.
            if (neighbour.zoneId == owner && neighbour.count != 0) {
                neighbour.count = std::min(neighbour.count + 1, tileUpperThresh);
                tile.count = std::min(tile.count + 1, tileUpperThresh);
                touched[static_cast<std::size_t>(neighbourIndex)] = true;
            } else if (neighbour.zoneId != 0 && neighbour.zoneId != owner && neighbour.count != 0) {
                freeTile(neighbour);
                freeTile(tile);
            }
        }
    }
    // Tiles of this zone that the path missed, neighbours included, lose one count and are freed
    // at zero; as this runs per path, a tile survives only while paths keep hitting it.
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        if (tiles[t].zoneId != owner || touched[t])
            continue;
        if (--tiles[t].count <= 0)
            freeTile(tiles[t]);
    }
}

void QueueCountingCounterV3::rebuildQueueShapes()
{
    for (std::size_t z = 0; z < zones.size(); ++z) {
        QueueZone& zone = zones[z];
        // A zone is reshaped only when it holds at least aggregationThreshold served paths; paths
        // stay stored, so each rebuild replays all of them.
        if (static_cast<int>(zone.servedPaths.size()) < aggregationThreshold)
            continue;
        for (const auto& path : zone.servedPaths)
            activateTiles(z, path);
        // Head tiles are forced to full count for this zone, so the head area always belongs to
        // the shape.
        for (const int t : zone.headTiles) {
            tiles[static_cast<std::size_t>(t)].count = tileUpperThresh;
            tiles[static_cast<std::size_t>(t)].zoneId = zone.id;
        }
        // Active points are path points whose tile this zone owns with a count of at least
        // tileLowerThresh; their hull becomes the queue shape.
        zone.activePoints.clear();
        for (const auto& path : zone.servedPaths)
            for (const cv::Point& point : path) {
                const int index = tileIndex(point);
                if (index == notFound)
                    continue;
                const Tile& tile = tiles[static_cast<std::size_t>(index)];
                if (tile.zoneId == zone.id && tile.count >= tileLowerThresh)
                    zone.activePoints.push_back(point);
            }
        // A cloud no walk wraps within the bound keeps the shape learned before.
        if (std::optional<std::vector<cv::Point>> shape = hull.findHull(zone.activePoints, true))
            zone.queueShape = std::move(*shape);
        else
            cDebug << "Queue shape of zone " << zone.id << " kept: no hull found" << std::endl;
    }
}
