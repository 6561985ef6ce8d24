/*
 * Derives the ground truth of a rendered scene from its script. The constructor takes the rig and
 * frame geometry from the renderer and builds a projection at the file-size grid and one at the
 * working size. frame projects the top of each posed person's head into the grid, the working
 * image and the raw frame. crossings replays frames at k / fps and tests each person's head step
 * between consecutive frames against the counting line, splitting counts by height. toJson gathers
 * all of this into one JSON document, together with per-region crossings, people, boxes and
 * per-frame positions.
 */
#include "sim/SceneGroundTruth.h"

#include <map>
#include <stdexcept>

namespace stereoSim {

namespace {

// Pinhole projection of a rig-frame point, divided by the third component.
cv::Point2d project(const cv::Matx34d& P, const cv::Vec3d& point)
{
    const cv::Vec3d p = P * cv::Vec4d(point[0], point[1], point[2], 1.0);
    return {p[0] / p[2], p[1] / p[2]};
}

// A step crosses a segment forward when it goes from the back side (or the
// line itself) to the front side, the side its normal (dir.y, -dir.x) points
// to, through a point of the segment (ends included). Treating the line as
// part of the back side makes a passage through a point exactly on the line
// count once, in either direction.
bool crossesForward(const cv::Point2d& prev, const cv::Point2d& last, const cv::Point2d& start,
                    const cv::Point2d& end)
{
    const cv::Point2d dir = end - start;
    // A zero-length segment has no side and is never crossed.
    if (dir.x == 0 && dir.y == 0)
        return false;
    const cv::Point2d normal(dir.y, -dir.x);
    // For the segment (0,0) to (10,0) the normal is (0,-10), so the front is the side of negative
    // y. A step from (5,1) to (5,-1) has before -10 and after 10.
    const double before = (prev - start).dot(normal);
    const double after = (last - start).dot(normal);
    if (!(before <= 0 && after > 0))
        return false;
    // This is where the step meets the infinite line, by interpolating the signed distances. The
    // step above hits (5,0), along = 0.5, which lies inside the segment.
    const cv::Point2d hit = prev + (last - prev) * (before / (before - after));
    const double along = (hit - start).dot(dir) / dir.dot(dir);
    return along >= 0 && along <= 1;
}

bool crossesBackward(const cv::Point2d& prev, const cv::Point2d& last, const cv::Point2d& start,
                     const cv::Point2d& end)
{
    const cv::Point2d dir = end - start;
    if (dir.x == 0 && dir.y == 0)
        return false;
    const cv::Point2d normal(dir.y, -dir.x);
    const double before = (prev - start).dot(normal);
    const double after = (last - start).dot(normal);
    // The mirror test runs from the front side to the back side or the line, so a backward passage
    // through a point on the line also counts once.
    if (!(before > 0 && after <= 0))
        return false;
    const cv::Point2d hit = prev + (last - prev) * (before / (before - after));
    const double along = (hit - start).dot(dir) / dir.dot(dir);
    return along >= 0 && along <= 1;
}

nlohmann::json point(const cv::Point2d& p)
{
    return nlohmann::json::array({p.x, p.y});
}

}

SceneGroundTruth::SceneGroundTruth(const StereoSceneRenderer& renderer, const Settings& settings)
    : rig(renderer.getRig()), frameSize(renderer.getFrameSize()), bandRows(renderer.getBandRows()),
      bandTop(renderer.getBandTop()), settings(settings)
{
    // Rejects an empty working size and a one-point line; an empty line is accepted and yields no
    // crossings.
    if (settings.working.width <= 0 || settings.working.height <= 0)
        throw std::invalid_argument("ground truth: working size must be positive");
    if (settings.line.size() == 1)
        throw std::invalid_argument("ground truth: a counting line needs at least two points");
    // Heads are reported on the file-size grid, in whose coordinates the counting line is tested,
    // and at the working size.
    gridProjection = rig.workingProjection(settings.fovIndex, StereoRig::fileSize);
    workingProjection = rig.workingProjection(settings.fovIndex, settings.working);
}

SceneGroundTruth::Direction SceneGroundTruth::crossDirection(const cv::Point2d& prev, const cv::Point2d& last,
                                                             const std::vector<cv::Point2d>& line)
{
    // Every segment is tried forward before any is tried backward. A step that crosses one segment
    // forward and another backward counts as in, and a step crossing several segments still yields
    // one direction.
    for (size_t i = 1; i < line.size(); ++i)
        if (crossesForward(prev, last, line[i - 1], line[i]))
            return in;
    for (size_t i = 1; i < line.size(); ++i)
        if (crossesBackward(prev, last, line[i - 1], line[i]))
            return out;
    return none;
}

std::vector<SceneGroundTruth::PersonTruth> SceneGroundTruth::frame(const SceneScript& scene, double time) const
{
    std::vector<PersonTruth> truth;
    for (const SceneScript::Pose& pose : scene.posesAt(time)) {
        PersonTruth t;
        t.id = pose.id;
        t.floor = pose.position;
        t.height = pose.height;
        // This is the top of the head. Rig z grows downwards from the camera, so a person of
        // height h reaches z = ceiling - h.
        const cv::Vec3d top(pose.position.x, pose.position.y, rig.getCeilingHeight() - pose.height);
        t.headGrid = project(gridProjection, top);
        t.headWorking = project(workingProjection, top);
        t.headRaw = rig.projectRaw(top, false, bandRows, bandTop);
        // Whether the head lies on the grid, with the right and bottom edges excluded.
        t.inGrid = t.headGrid.x >= 0 && t.headGrid.y >= 0 && t.headGrid.x < StereoRig::fileSize.width
            && t.headGrid.y < StereoRig::fileSize.height;
        truth.push_back(t);
    }
    return truth;
}

SceneGroundTruth::Crossings SceneGroundTruth::crossings(const SceneScript& scene, int frameCount, double fps) const
{
    // Rejects zero, negative and NaN frame rates.
    if (!(fps > 0))
        throw std::invalid_argument("ground truth: frame rate must be positive");
    Crossings result;
    // Head positions of the previous frame, by person id. Only consecutive frames are compared, so
    // a person missing for a frame starts afresh.
    std::map<int, cv::Point2d> previous;
    for (int k = 0; k < frameCount; ++k) {
        std::map<int, cv::Point2d> current;
        // Frame k is sampled at k / fps, e.g. frame 30 at 1 s for 30 fps.
        for (const PersonTruth& t : frame(scene, k / fps)) {
            current[t.id] = t.headGrid;
            const auto before = previous.find(t.id);
            // A person's first frame has nothing to compare with yet.
            if (before == previous.end())
                continue;
            const Direction d = crossDirection(before->second, t.headGrid, settings.line);
            if (d == none)
                continue;
            // Each crossing is counted by height. With countMinHeight 1.2, a 1.1 m child adds only
            // to inAll or outAll, while a 1.8 m adult adds to both totals.
            Crossing c{k, t.id, d, t.height >= settings.countMinHeight, t.height};
            (d == in ? result.inAll : result.outAll)++;
            if (c.counted)
                (d == in ? result.in : result.out)++;
            result.events.push_back(c);
        }
        previous = std::move(current);
    }
    return result;
}

nlohmann::json SceneGroundTruth::toJson(const SceneScript& scene, int frameCount, double fps) const
{
    using nlohmann::json;
    const StereoRig::Settings& rs = rig.getSettings();
    json doc;
    doc["scene"] = scene.getName();
    doc["seed"] = scene.getSeed();
    doc["fps"] = fps;
    doc["frameCount"] = frameCount;
    doc["frameSize"] = {frameSize.width, frameSize.height};
    doc["bandTop"] = bandTop;
    doc["bandRows"] = bandRows;
    doc["workingSize"] = {settings.working.width, settings.working.height};
    doc["fovIndex"] = settings.fovIndex;
    doc["rig"] = {{"baseline", rs.baseline},
                  {"ceilingHeight", rs.ceilingHeight},
                  {"lensDegrees", rs.lensDegrees},
                  {"distortion", {rs.distortion[0], rs.distortion[1], rs.distortion[2], rs.distortion[3]}},
                  {"fileFocal", rig.getFileFocal()}};
    json line = json::array();
    for (const cv::Point2d& p : settings.line)
        line.push_back(point(p));
    // Crossings of the main line are computed once here.
    const Crossings c = crossings(scene, frameCount, fps);
    json events = json::array();
    for (const Crossing& e : c.events)
        events.push_back({{"frame", e.frame},
                          {"person", e.person},
                          {"direction", e.direction == in ? "in" : "out"},
                          {"counted", e.counted},
                          {"height", e.height}});
    doc["crossings"] = {{"line", line},
                        {"countMinHeight", settings.countMinHeight},
                        {"in", c.in},
                        {"out", c.out},
                        {"inAll", c.inAll},
                        {"outAll", c.outAll},
                        {"events", events}};
    json regions = json::array();
    for (std::size_t k = 0; k < settings.regionLines.size(); ++k) {
        // Each region reuses this object's projections and settings, with the line replaced and
        // its own region lines dropped, so its crossings are counted the same way. Regions are
        // numbered from 1.
        SceneGroundTruth region = *this;
        region.settings.line = settings.regionLines[k];
        region.settings.regionLines.clear();
        const Crossings r = region.crossings(scene, frameCount, fps);
        json regionLine = json::array();
        for (const cv::Point2d& p : region.settings.line)
            regionLine.push_back(point(p));
        regions.push_back({{"region", static_cast<int>(k + 1)},
                           {"line", regionLine},
                           {"in", r.in},
                           {"out", r.out},
                           {"inAll", r.inAll},
                           {"outAll", r.outAll}});
    }
    doc["regions"] = regions;
    json people = json::array();
    // Each person's path is read at its front and back, so it must hold at least one point.
    for (const SceneScript::Person& p : scene.getPeople())
        people.push_back({{"id", p.id},
                          {"height", p.height},
                          {"counted", p.height >= settings.countMinHeight},
                          {"firstTime", p.path.front().time},
                          {"lastTime", p.path.back().time}});
    doc["people"] = people;
    json boxes = json::array();
    for (const SceneScript::Box& b : scene.getBoxes())
        boxes.push_back({{"centre", point(b.centre)},
                         {"size", {b.size.width, b.size.height}},
                         {"height", b.height},
                         {"angle", b.angle}});
    doc["boxes"] = boxes;
    json frames = json::array();
    // Positions are recomputed per frame here, separately from the crossing pass.
    for (int k = 0; k < frameCount; ++k) {
        json list = json::array();
        for (const PersonTruth& t : frame(scene, k / fps))
            list.push_back({{"id", t.id},
                            {"floor", point(t.floor)},
                            {"height", t.height},
                            {"headGrid", point(t.headGrid)},
                            {"headWorking", point(t.headWorking)},
                            {"headRaw", point(t.headRaw)},
                            {"inGrid", t.inGrid}});
        frames.push_back({{"frame", k}, {"time", k / fps}, {"people", list}});
    }
    doc["frames"] = frames;
    return doc;
}

}
