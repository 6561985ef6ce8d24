/*
 * Runs the two-dimensional tracker each frame. It drops blobs bound to noise, writes and removes
 * finished people, then matches the frame's detections to people by predicted position.
 * personTrackingCostFunction builds a matrix of pixel distances and solves it optimally. It
 * rejects pairs costlier than settings.morphy, coasts or drops the people left unmatched, and
 * starts people for the detections left unmatched. The zone that refreshSetting scales from the
 * grid bounds people through isLost.
 */
#include "tracking/Persons.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "tracking/AssignmentProblemSolver.h"
#include "tracking/People2d.h"
#include "util/Debug.h"

namespace {

// The map's value under a pixel as a float; 0 outside the map.
float mapAt(const cv::Mat& map, const cv::Point& pixel)
{
    // An empty map, or a pixel outside it, reads as 0, which is below noiseLevel, so it never
    // counts as noise.
    if (map.empty() || pixel.x < 0 || pixel.y < 0 || pixel.x >= map.cols || pixel.y >= map.rows)
        return 0.0F;
    if (map.type() == CV_32FC1)
        return map.at<float>(pixel.y, pixel.x);
    // Maps of other types are read by converting the single pixel to float.
    cv::Mat one;
    map(cv::Rect(pixel.x, pixel.y, 1, 1)).convertTo(one, CV_32F);
    return one.at<float>(0, 0);
}

// The configuration grid the zone is drawn on.
const std::vector<cv::Point> wholeGrid{{0, 0}, {159, 0}, {159, 119}, {0, 119}};

}

Persons::Persons(std::shared_ptr<tckPpl::TrackerEnvironmentInterface> environment)
    : environment(std::move(environment))
{
    refreshSetting();
}

Persons::~Persons()
{
    reset();
}

void Persons::refreshSetting()
{
    settings = environment->settings();
    // A floor space of fewer than three points is no polygon, so the whole grid is used instead.
    // With scale 2, corner (159,119) becomes (318,238).
    const std::vector<cv::Point>& grid = settings.floorSpaceGrid.size() >= 3 ? settings.floorSpaceGrid : wholeGrid;
    zone.clear();
    zone.reserve(grid.size());
    for (const cv::Point& point : grid)
        zone.emplace_back(static_cast<int>(static_cast<float>(point.x) * settings.scale),
                          static_cast<int>(static_cast<float>(point.y) * settings.scale));
}

void Persons::reset()
{
    // People are cleared without removePerson, so no history is written. historyId 0 makes the
    // next removal read the latest id again.
    people.clear();
    historyId = 0;
}

void Persons::mainProcess(std::vector<tckCmn::humanPoint>& detections,
                          std::shared_ptr<TrackingInterface::TrackMats> mats)
{
    // Without mats the map is empty: mapAt reads 0 and isLost skips the image bounds.
    const cv::Mat map = mats ? mats->greenNoiseMap : cv::Mat();
    // Only the settings are reloaded each frame; the zone keeps its scale until refreshSetting.
    settings = environment->settings();
    ++frameCount;

    if (settings.greenNoise) {
        PeopleList kept;
        kept.reserve(people.size());
        for (auto& person : people) {
            const tckCmn::humanPoint& first = person->getPath().front();
            const bool onNoise = mapAt(map, first.pixel) >= noiseLevel;
            // The squared threshold 25 means the last point is less than 5 pixels from the first.
            if (onNoise && person->getLastPathPoint().distance2dSq(first) < 25.0F)
                continue; // a blob that never left its noise cell: no history
            kept.push_back(std::move(person));
        }
        people.swap(kept);
    }

    removePerson();
    personTrackingCostFunction(detections, map);

    // measuringMove is cleared once the person has moved at least settings.minDistance2D, and
    // nothing here sets it again.
    for (const auto& person : people)
        if (person->measuringMove && person->movedDistance >= settings.minDistance2D)
            person->measuringMove = false;
}

void Persons::writeHistory(const tckCmn::People& person, tckPpl::PersonHistory::Target target, int id)
{
    tckPpl::PersonHistory history;
    history.target = target;
    history.id = id;
    const int now = static_cast<int>(environment->now());
    const auto& path = person.getPath();
    history.rows.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const tckCmn::humanPoint& point = path[i];
        // Each row carries the current frameCount and the time of the write, not those of the path
        // point. z3d takes the height.
        history.rows.push_back({static_cast<int>(i), point.height, point.pixel.x, point.pixel.y, frameCount,
                                point.position.x, point.position.y, point.height, now});
    }
    environment->writePersonHistory(history);
}

void Persons::removePerson()
{
    PeopleList kept;
    kept.reserve(people.size());
    for (auto& person : people) {
        if (!person->deletable) {
            kept.push_back(std::move(person));
            continue;
        }
        // historyId 0 (first removal, after reset or after the cap) fetches the latest stored id,
        // so numbering continues from it.
        if (historyId == 0)
            historyId = environment->getLatestHistoryId();
        // The recording and mapping ids rise with each person written and restart from 1 whenever
        // their history is off.
        if (environment->isRecordingHistoryOn())
            writeHistory(*person, tckPpl::PersonHistory::Target::recording, ++recordingHistoryId);
        else
            recordingHistoryId = 0;
        if (environment->isMappingHistoryOn())
            writeHistory(*person, tckPpl::PersonHistory::Target::mapping, ++mappingHistoryId);
        else
            mappingHistoryId = 0;
        // Once maxHistoryCount is reached, the person is not written, person recording is switched
        // off and the id restarts. With 1000, id 1000 is the last one written.
        if (historyId < maxHistoryCount) {
            ++historyId;
            writeHistory(*person, tckPpl::PersonHistory::Target::main, historyId);
        } else {
            environment->switchPersonRecordingOff();
            historyId = 0;
        }
    }
    people.swap(kept);
}

bool Persons::isLost(const People2d& person, const cv::Mat& map) const
{
    const cv::Point& at = person.getLastPathPoint().pixel;
    // With measureDist false, the test returns -1 outside, 0 on the edge and +1 inside, so a point
    // on the edge is kept.
    if (cv::pointPolygonTest(zone, cv::Point2f(static_cast<float>(at.x), static_cast<float>(at.y)), false) < 0.0)
        return true;
    // Row and column 0 count as lost too.
    if (at.x < 1 || at.y < 1)
        return true;
    // Without a map the zone alone bounds the people.
    return !map.empty() && (at.x >= map.cols || at.y >= map.rows);
}

void Persons::unmatched(People2d& person, const cv::Mat& map)
{
    // Lost people, and those matched fewer than minMatchedFrames times, are dropped at once.
    // Others coast on their prediction, and the miss that reaches maxMissedFrames marks them
    // deletable but still moves them.
    if (isLost(person, map) || person.matchedFrames < minMatchedFrames) {
        person.deletable = true;
        return;
    }
    ++person.missedFrames;
    if (person.missedFrames >= maxMissedFrames)
        person.deletable = true;
    person.move(nullptr);
}

void Persons::addPerson(const tckCmn::humanPoint& detection, const cv::Mat& map)
{
    // Past 20 people, new detections are ignored, and a detection on noise never starts a person.
    if (people.size() >= static_cast<std::size_t>(maximumPeople))
        return;
    if (settings.greenNoise && mapAt(map, detection.pixel) >= noiseLevel)
        return;
    people.push_back(std::make_shared<People2d>(detection, settings.legacySpeed));
}

void Persons::personTrackingCostFunction(std::vector<tckCmn::humanPoint>& detections, const cv::Mat& map)
{
    // With no detections every person is unmatched; with no people every detection starts one.
    if (detections.empty()) {
        for (const auto& person : people)
            unmatched(static_cast<People2d&>(*person), map);
        return;
    }
    if (people.empty()) {
        for (const auto& detection : detections)
            addPerson(detection, map);
        return;
    }

    std::vector<std::vector<double>> cost(detections.size(), std::vector<double>(people.size(), 0.0));
    for (std::size_t d = 0; d < detections.size(); ++d)
        for (std::size_t p = 0; p < people.size(); ++p)
            cost[d][p] = std::sqrt(static_cast<double>(people[p]->predictedTrace.back().distance2dSq(detections[d])));
    std::vector<int> assignment;
    AssignmentProblemSolver solver;
    solver.Solve(cost, assignment, AssignmentProblemSolver::optimal);
    // Padding gives every detection an entry, and a padded entry counts as unassigned.
    assignment.resize(detections.size(), -1);

    // The limit is settings.morphy cut to whole pixels. With morphy 30.7, a pair 30.5 apart is
    // rejected.
    const double limit = static_cast<double>(static_cast<int>(settings.morphy));
    std::vector<bool> matched(people.size(), false);
    for (std::size_t d = 0; d < detections.size(); ++d) {
        const int p = assignment[d];
        // An index outside the people list is treated as no assignment.
        if (p < 0 || static_cast<std::size_t>(p) >= people.size()) {
            assignment[d] = -1;
            continue;
        }
        const double c = cost[d][static_cast<std::size_t>(p)];
        if (c > limit) {
            cDebug << "Maximum cost hit: " << static_cast<float>(c) << std::endl;
            assignment[d] = -1;
            continue;
        }
        matched[static_cast<std::size_t>(p)] = true;
    }

    // New people go to the end of the list: the assigned indices stay valid.
    const std::size_t tracked = people.size();
    for (std::size_t p = 0; p < tracked; ++p)
        if (!matched[p])
            unmatched(static_cast<People2d&>(*people[p]), map);
    for (std::size_t d = 0; d < detections.size(); ++d) {
        const int p = assignment[d];
        if (p >= 0) {
            auto& person = static_cast<People2d&>(*people[static_cast<std::size_t>(p)]);
            person.move(&detections[d]);
            // A match restarts the miss count, so only consecutive misses lead to deletion.
            person.missedFrames = 0;
        } else {
            addPerson(detections[d], map);
        }
    }
}
