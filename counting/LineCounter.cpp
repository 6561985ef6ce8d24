/*
 * Counts people crossing the in- and out-lines. process walks each person's steps added since the
 * last frame, and countStep applies the exclusion line and then checkCrossLine for each line,
 * whose pending states and zone parity live on the person. A result goes through countingInOut,
 * which writes events and moves the totals. init must run first: it builds the segment lists, each
 * line also reversed for the opposite direction, and reads the switches.
 */
#include "counting/LineCounter.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "params/EnvironmentParam.h"
#include "params/ScaledSetting.h"
#include "params/TrackingParam.h"
#include "storage/CountingTable.h"
#include "tracking/People3d.h"
#include "tracking/PeopleAreaCounting.h"
#include "tracking/TrackerFamily.h"
#include "util/Debug.h"

namespace {

constexpr int regionId = 1;
constexpr int inMetric = 1;
constexpr int outMetric = 2;
// Value of the queue-counting setting under which area-counted people are not counted again by
// line.
constexpr int stayCounting = 2;

bool hasStep(const tckCmn::People& person)
{
    return person.getPath().size() >= 2;
}

const cv::Point& lastPixel(const tckCmn::People& person)
{
    return person.getPath().back().pixel;
}

}

// prev and last are the step's two ends, so end must be at least 1.
LineCounter::Step::Step(const tckCmn::People::Path& path, std::size_t end)
    : prev(path[end - 1].pixel), last(path[end].pixel)
{
    // A tracker repeats a person's last point for the frames it misses, so a
    // person held on the line has several equal points in a row: the
    // look-back skips them to the step that brought the person there.
    for (std::size_t i = end - 1; i-- > 0;)
        if (path[i].pixel != prev) {
            beforePrev = &path[i].pixel;
            break;
        }
}

// The normal (dy, -dx) is zero only for a zero-length segment, which never counts as crossed.
LineCounter::LineSegment::LineSegment(cv::Point from, cv::Point to)
    : start(from), end(to), direction(to - from), normal(direction.y, -direction.x)
{
}

LineCounter::LineCounter(const sqlDatabase::ParamTableElement::EnvironmentParam& environment,
                         const sqlDatabase::ParamTableElement::TrackingParam& tracking,
                         const sqlDatabase::ScaledSetting& scaled, sqlDatabase::CountingTable& counting)
    : environment(environment), tracking(tracking), scaled(scaled), counting(counting)
{
}

LineCounter::Line LineCounter::makeLine(const std::vector<cv::Point>& points)
{
    Line line;
    // Fewer than two points give an empty line, which nothing can cross.
    if (points.size() < 2)
        return line;
    line.reserve(points.size() - 1);
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        line.emplace_back(points[i], points[i + 1]);
    return line;
}

bool LineCounter::isUsable(const Line& line)
{
    return std::any_of(line.begin(), line.end(),
                       [](const LineSegment& segment) { return segment.direction != cv::Point(0, 0); });
}

bool LineCounter::vecIntersecTest(const LineSegment& segment, const cv::Point& prev, const cv::Point& last)
{
    if (segment.normal.x == 0 && segment.normal.y == 0)
        return false;
    const cv::Point d = last - prev;
    const cv::Point& D = segment.direction;
    const long long den = static_cast<long long>(d.x) * D.y - static_cast<long long>(d.y) * D.x;
    // Only a positive cross product counts, so each line sees one direction and its reversed copy
    // the other. Example: segment (10,0)→(0,0) and step (5,−3)→(5,2) give den 50, u 0.5 and t 0.6,
    // a crossing; on (0,0)→(10,0) den is −50.
    if (den <= 0)
        return false;
    const long long wx = segment.start.x - prev.x;
    const long long wy = segment.start.y - prev.y;
    const float u = static_cast<float>(d.y * wx - d.x * wy) / static_cast<float>(den);
    const float t = static_cast<float>(D.y * wx - D.x * wy) / static_cast<float>(den);
    // Bounds are inclusive, so a step that ends on the segment already crosses it.
    return u >= 0.0F && u <= 1.0F && t >= 0.0F && t <= 1.0F;
}

int LineCounter::crossDirection(const Line& line, const Line& reversed, const cv::Point& prev, const cv::Point& last,
                                const cv::Point* beforePrev)
{
    const auto crosses = [&](const LineSegment& segment) {
        if (!vecIntersecTest(segment, prev, last))
            return false;
        if (beforePrev == nullptr || !vecIntersecTest(segment, *beforePrev, prev))
            return true;
        // The previous step crossed this segment the same way; when it ended
        // exactly on it, this step only completes that passage.
        const cv::Point w = prev - segment.start;
        // A zero cross product means prev lies on the segment's line.
        return static_cast<long long>(w.x) * segment.direction.y - static_cast<long long>(w.y) * segment.direction.x != 0;
    };
    // Forward segments are checked first, so a step that crosses different segments in both
    // directions counts as forward.
    if (std::any_of(line.begin(), line.end(), crosses))
        return 1;
    if (std::any_of(reversed.begin(), reversed.end(), crosses))
        return 2;
    return 0;
}

void LineCounter::init()
{
    std::vector<cv::Point> in = scaled.getInLine();
    std::vector<cv::Point> out = scaled.getOutLine();
    std::vector<cv::Point> exclusion = scaled.getExclusionLine();
    filterZone = scaled.getZone();
    uTurnZone = scaled.getUTurnZone();
    inSegments = makeLine(in);
    outSegments = makeLine(out);
    exclusionSegments = makeLine(exclusion);
    std::reverse(in.begin(), in.end());
    std::reverse(out.begin(), out.end());
    std::reverse(exclusion.begin(), exclusion.end());
    inSegmentsReversed = makeLine(in);
    outSegmentsReversed = makeLine(out);
    exclusionSegmentsReversed = makeLine(exclusion);
    filterZoneEnabled = environment.getIszone();
    exclusionLineEnabled = environment.getExclusionLineCounting();
    exclusionCancelMode = environment.getExclusionCancelMode();
}

void LineCounter::resetCounting()
{
    inCount = 0;
    outCount = 0;
}

void LineCounter::reportNotRun() const
{
    if (processState != 2)
        cDebug << "\nline counter process not yet run" << std::endl;
}

int LineCounter::getInCount()
{
    reportNotRun();
    return inCount;
}

int LineCounter::getOutCount()
{
    reportNotRun();
    return outCount;
}

bool LineCounter::isOutsideUTurnZone(const cv::Point& last) const
{
    return cv::pointPolygonTest(uTurnZone, cv::Point2f(static_cast<float>(last.x), static_cast<float>(last.y)), false) <
           0.0;
}

bool LineCounter::checkFilterZone(const tckCmn::People& person, const Step* step) const
{
    if (!hasStep(person) || step == nullptr)
        return false;
    if (filterZone.size() < 3)
        return true;
    const auto inside = [this](const cv::Point& p) {
        return cv::pointPolygonTest(filterZone, cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y)), false) >=
               0.0;
    };
    // True when the step crosses the zone border, with one end inside and one outside.
    return inside(step->last) != inside(step->prev);
}

int LineCounter::checkCrossLine(tckCmn::People& person, Which which, const Step* step)
{
    if (!hasStep(person))
        return 0;
    const bool in = which == Which::in;
    int& state = in ? person.inLineState : person.outLineState;
    bool& parity = in ? person.inZoneParity : person.outZoneParity;
    const Line& line = in ? inSegments : outSegments;
    const Line& reversed = in ? inSegmentsReversed : outSegmentsReversed;
    // Without a step, the last path point is used for the U-turn check.
    const cv::Point& last = step != nullptr ? step->last : lastPixel(person);

    int result = 0;
    // A forward crossing from noCrossing sets forwardPending and returns 1; a backward crossing
    // while forwardPending cancels to noCrossing and returns 0. Without a step or a crossing, a
    // pending state keeps returning 1.
    switch (step != nullptr ? crossDirection(line, reversed, step->prev, step->last, step->beforePrev) : 0) {
    case 1:
        if (state == backwardPending) {
            state = noCrossing;
            result = 0;
        } else {
            if (state == noCrossing)
                state = forwardPending;
            result = 1;
        }
        break;
    case 2:
        if (state == forwardPending) {
            state = noCrossing;
            result = 0;
        } else {
            if (state == noCrossing)
                state = backwardPending;
            result = 1;
        }
        break;
    default:
        result = state != noCrossing ? 1 : 0;
        break;
    }
    // While the last point is inside the U-turn zone no crossing is reported, and the pending
    // state waits.
    if (uTurnZone.size() >= 3 && result == 1 && !isOutsideUTurnZone(last))
        result = 0;
    // A deletable person always reports, so countStep settles any pending crossing, unless the
    // filter zone's parity clears the result below.
    if (person.isDelectable())
        result = 1;
    if (filterZoneEnabled) {
        // Parity flips at each border crossing, and a result survives only after an odd number of
        // them.
        if (checkFilterZone(person, step))
            parity = !parity;
        if (!parity)
            result = 0;
    }
    return result;
}

void LineCounter::applyExclusionLine(tckCmn::People& person, const Step* step)
{
    if (!exclusionLineEnabled || step == nullptr)
        return;
    const int c = crossDirection(exclusionSegments, exclusionSegmentsReversed, step->prev, step->last, step->beforePrev);
    int& x = person.exclusionState;
    if (!exclusionCancelMode) {
        // Without cancel mode any crossing marks the person for good (3).
        if (c == 1 || c == 2)
            x = 3;
        return;
    }
    // In cancel mode a forward crossing from 0 gives 1 and a backward one gives 2, and the
    // opposite crossing returns to 0, so crossing and recrossing clears the mark.
    if (c == 1) {
        if (x == 2)
            x = 0;
        else if (x == 0)
            x = 1;
    } else if (c == 2) {
        if (x == 1)
            x = 0;
        else if (x == 0)
            x = 2;
    }
}

bool LineCounter::writeEvents(tckCmn::People& person, bool in, bool out, std::time_t now)
{
    // The result decides whether the totals move: 2D-family trackers and non-3D people count
    // without writing, while 3D people write their events and count unless of type 0 or 2.
    if (tckPpl::trackerFamily(environment, tracking) == tckPpl::TrackerFamily::twoD)
        return true;
    auto* person3d = dynamic_cast<tckPpl::People3d*>(&person);
    if (person3d == nullptr)
        return true;  // a record without type fields: counted, nothing to write
    if (in)
        counting.writeEventRaw(regionId, inMetric, person3d->PeopleTypeID, person3d->CombineObjectTypeID, person.id,
                               now, now);
    if (out)
        counting.writeEventRaw(regionId, outMetric, person3d->PeopleTypeID, person3d->CombineObjectTypeID, person.id,
                               now, now);
    return person3d->PeopleTypeID != 0 && person3d->PeopleTypeID != 2;
}

int LineCounter::countingInOut(tckCmn::People& person, int inState, int outState, std::time_t now)
{
    // Only a forward pending state counts; a backward one ends as notCounted.
    const bool in = inState == forwardPending;
    const bool out = outState == forwardPending;
    if (!in && !out)
        return notCounted;
    if (writeEvents(person, in, out, now)) {
        inCount += in ? 1 : 0;
        outCount += out ? 1 : 0;
    }
    if (in && out)
        return countedInOut;
    return in ? countedIn : countedOut;
}

void LineCounter::process(const std::vector<std::shared_ptr<tckCmn::People>>& people, std::time_t now)
{
    processState = 2;
    for (const auto& pointer : people) {
        if (!pointer)
            continue;
        tckCmn::People& person = *pointer;
        if (person.isDelectable() && person.status != 0)
            cDebug << "percentage of human count: " << person.getPercentageOfHumanCounter() << std::endl;
        // A person seen for the first time has no step yet; the people after
        // it may have one, so the scan goes on.
        if (!hasStep(person))
            continue;
        // Every step added since the last frame is looked at, in order: a
        // tracker that decides late adds several at once. Without a new
        // step the person's pending crossings are still looked after.
        const auto& path = person.getPath();
        const std::size_t added = person.pathPointsAdded > person.pathPointsCounted
                                      ? person.pathPointsAdded - person.pathPointsCounted
                                      : 0;
        // At most path.size() − 1 steps exist: a path of 5 points with 3 new ones gives steps
        // ending at 2, 3 and 4.
        const std::size_t fresh = std::min(added, path.size() - 1);
        // Marked as counted now, so the next frame starts after these steps.
        person.pathPointsCounted = person.pathPointsAdded;
        if (fresh == 0) {
            countStep(person, nullptr, now);
            continue;
        }
        for (std::size_t end = path.size() - fresh; end < path.size(); ++end) {
            const Step step(path, end);
            countStep(person, &step, now);
        }
    }
}

void LineCounter::countStep(tckCmn::People& person, const Step* step, std::time_t now)
{
    // The exclusion state is updated before the lines are checked, so a step that crosses both
    // already sees its mark.
    applyExclusionLine(person, step);
    const int inHit = checkCrossLine(person, Which::in, step);
    const int outHit = checkCrossLine(person, Which::out, step);
    if (inHit == 0 && outHit == 0)
        return;
    const int inState = inHit != 0 ? person.inLineState : noCrossing;
    const int outState = outHit != 0 ? person.outLineState : noCrossing;

    auto* person3d = dynamic_cast<tckPpl::People3d*>(&person);
    const int x = person.exclusionState;
    // A person marked by the exclusion line is retyped 2. It stays eligible through that type, so
    // its events are written, but writeEvents then keeps it out of the totals.
    if (exclusionLineEnabled && person3d != nullptr &&
        (exclusionCancelMode ? (x == 1 || x == 2) : (x == 2 || x == 3))) {
        person3d->setTypeID(2);
        person3d->setCombineObjectTypeIDDigit(1, 2);
    }

    bool eligible = x == 0 || (person3d != nullptr && person3d->PeopleTypeID == 2);
    // In stay counting, a person already counted by area is not counted by line.
    if (environment.getQueueCounting() == stayCounting)
        if (const auto* area = dynamic_cast<const tckPpl::PeopleAreaCounting*>(&person); area && area->areaCounted)
            eligible = false;

    if (!eligible || (tracking.getTrackPeriodFilter() && person.measuringMove)) {
        person.areaCountState = notCounted;
        return;
    }
    person.areaCountState = countingInOut(person, inState, outState, now);
    // Only a line that reported is reset, pending or not, so its next crossing starts fresh;
    // ineligible people returned above keep their states.
    if (inHit != 0) {
        person.inLineState = noCrossing;
        person.inZoneParity = false;
    }
    if (outHit != 0) {
        person.outLineState = noCrossing;
        person.outZoneParity = false;
    }
}
