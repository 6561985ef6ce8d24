/*
 * Implements the k-nearest-neighbours hull walk. prepareCloud sorts and deduplicates the points,
 * and findHull runs attempt with k from 3 upward. attempt builds a FLANN kd-tree over the cloud
 * and walks from the lowest point, removing each chosen point from the index so it is not picked
 * twice. It then accepts the hull only if every point left off it lies inside. The helpers below
 * compare doubles within epsilon, and point identity and the polygon test use rounded coordinates.
 */
#include "counting/ConcaveHull.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <flann/flann.hpp>

#include "util/Debug.h"

namespace {

constexpr double eps = ConcaveHull::epsilon;

// Values within eps are equal, and less and greater need a gap wider than eps.
bool equal(double a, double b) { return std::abs(a - b) <= eps; }
bool isZero(double a) { return std::abs(a) <= eps; }
bool less(double a, double b) { return a < b - eps; }
bool lessOrEqual(double a, double b) { return a <= b + eps; }
bool greater(double a, double b) { return a > b + eps; }

// Rounds in the current rounding mode, ties to even by default, so 2.5 gives 2.
double rounded(double value) { return std::nearbyint(value); }

bool samePoint(const HullPoint& a, const HullPoint& b)
{
    return rounded(a.x) == rounded(b.x) && rounded(a.y) == rounded(b.y);
}

// Moves a negative turn into the positive range, e.g. -0.5 becomes 5.784.
double wrap(double angle) { return angle < 0.0 ? angle + ConcaveHull::twoPi : angle; }

struct Candidate {
    HullPoint point;
    double distance = 0.0;
    double angle = 0.0;
};

}

std::vector<HullPoint> ConcaveHull::prepareCloud(const std::vector<cv::Point>& points)
{
    std::vector<HullPoint> cloud;
    cloud.reserve(points.size());
    for (const cv::Point& p : points)
        cloud.push_back(HullPoint{static_cast<double>(p.x), static_cast<double>(p.y), 0});
    // After this sort equal points sit next to each other, so deduplication only compares with the
    // last kept point.
    std::stable_sort(cloud.begin(), cloud.end(), [](const HullPoint& a, const HullPoint& b) {
        return less(a.x, b.x) || (equal(a.x, b.x) && less(a.y, b.y));
    });
    std::vector<HullPoint> unique;
    unique.reserve(cloud.size());
    for (const HullPoint& p : cloud)
        if (unique.empty() || !samePoint(unique.back(), p))
            unique.push_back(p);
    // Ids equal positions, so a kd-tree row id indexes the cloud directly.
    for (std::size_t i = 0; i < unique.size(); ++i)
        unique[i].id = i;
    return unique;
}

double ConcaveHull::reversedAngle(const HullPoint& p, const HullPoint& q)
{
    const double a = std::atan2(rounded(q.y) - rounded(p.y), rounded(q.x) - rounded(p.x));
    // atan2 gives (-π, π]. Positive angles map to twoPi - a and the rest to -a, e.g. a step of +1
    // in y gives 4.713 and a step of -1 gives 1.571.
    return greater(a, 0.0) ? twoPi - a : -a;
}

bool ConcaveHull::segmentsCross(const HullPoint& a1, const HullPoint& a2, const HullPoint& b1, const HullPoint& b2)
{
    const double dA = a2.y - a1.y;
    const double eA = a1.x - a2.x;
    const double fA = dA * a1.x + eA * a1.y;
    const double dB = b2.y - b1.y;
    const double eB = b1.x - b2.x;
    const double fB = dB * b1.x + eB * b1.y;
    const double det = dA * eB - dB * eA;
    // A zero determinant means parallel or collinear lines, which are reported as not crossing.
    if (isZero(det))
        return false;
    const double x = (eB * fA - eA * fB) / det;
    const double y = (dA * fB - dB * fA) / det;
    // The intersection must lie in both segments' boxes, tolerantly, so touching end points count
    // as a crossing.
    auto within = [x, y](const HullPoint& p, const HullPoint& q) {
        return lessOrEqual(std::min(p.x, q.x), x) && lessOrEqual(x, std::max(p.x, q.x)) &&
               lessOrEqual(std::min(p.y, q.y), y) && lessOrEqual(y, std::max(p.y, q.y));
    };
    return within(a1, a2) && within(b1, b2);
}

bool ConcaveHull::pointInPolygon(const HullPoint& point, const std::vector<HullPoint>& polygon)
{
    if (polygon.size() < 3)
        return false;
    const double px = rounded(point.x);
    const double py = rounded(point.y);
    bool inside = false;
    // No closing edge from the last vertex to the first is added, so the polygon is closed only
    // when its last vertex repeats the first.
    for (std::size_t i = 1; i < polygon.size(); ++i) {
        const double ux = rounded(polygon[i - 1].x);
        const double uy = rounded(polygon[i - 1].y);
        const double wx = rounded(polygon[i].x);
        const double wy = rounded(polygon[i].y);
        // The half-open span counts a vertex on the ray once, and horizontal edges are skipped.
        const bool spans = (lessOrEqual(uy, py) && less(py, wy)) || (lessOrEqual(wy, py) && less(py, uy));
        if (!spans || equal(wy, uy))
            continue;
        const double xc = ux + (wx - ux) * (py - uy) / (wy - uy);
        if (less(px, xc))
            inside = !inside;
    }
    return inside;
}

bool ConcaveHull::attempt(const std::vector<HullPoint>& cloud, std::size_t k, std::vector<HullPoint>& hull)
{
    hull.clear();
    const std::size_t n = cloud.size();
    // Fewer than three points give an empty hull that is accepted.
    if (n < 3)
        return true;
    if (n == 3) {
        hull = cloud;
        return true;
    }

    // Starts at the smallest y, with ties going to the larger x.
    std::size_t first = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const HullPoint& p = cloud[i];
        const HullPoint& best = cloud[first];
        if (less(p.y, best.y) || (equal(p.y, best.y) && greater(p.x, best.x)))
            first = i;
    }
    // The start point's copy that goes back into the index: declared before
    // the index, so it outlives every search that may return it.
    HullPoint start = cloud[first];
    double startCoordinates[2] = {start.x, start.y};
    std::vector<double> coordinates(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        coordinates[2 * i] = cloud[i].x;
        coordinates[2 * i + 1] = cloud[i].y;
    }
    const flann::Matrix<double> dataset(coordinates.data(), n, 2);
    const flann::Matrix<double> startRow(startCoordinates, 1, 2);
    flann::Index<flann::L2<double>> index(dataset, flann::KDTreeIndexParams(4));
    index.buildIndex();
    const flann::SearchParams search(128, 0.0F, true);

    hull.push_back(start);
    // held counts the points still in the index, which bounds the neighbour query.
    index.removePoint(start.id);
    std::size_t held = n - 1;
    HullPoint current = start;
    double previousAngle = 0.0;
    std::size_t step = 1;
    std::vector<std::vector<std::size_t>> found;
    std::vector<std::vector<double>> distances;
    std::vector<Candidate> candidates;

    while ((!samePoint(current, start) || step == 1) && hull.size() != n) {
        // The start returns as row id n only from the fourth step, once three other vertices are
        // on the hull, so the walk cannot close early.
        if (step == 4) {
            index.addPoints(startRow, 2.0F);
            ++held;
        }
        const std::size_t wanted = std::min(k, held);
        candidates.clear();
        if (wanted > 0) {
            double query[2] = {current.x, current.y};
            index.knnSearch(flann::Matrix<double>(query, 1, 2), found, distances, wanted, search);
            for (std::size_t i = 0; i < found[0].size(); ++i) {
                const std::size_t id = found[0][i];
                HullPoint point;
                if (id < n)
                    point = cloud[id];
                else if (id == n)
                    point = HullPoint{start.x, start.y, n};
                else
                    continue;
                candidates.push_back(Candidate{point, distances[0][i], wrap(reversedAngle(current, point) - previousAngle)});
            }
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return greater(a.angle, b.angle); });

        const Candidate* chosen = nullptr;
        for (const Candidate& candidate : candidates) {
            // When closing on the start, the first edge, which touches the start, is left out of
            // the check.
            const std::size_t last = samePoint(candidate.point, start) ? 1 : 0;
            bool crossing = false;
            // j begins at 2 to skip the last edge, which shares the current point.
            for (std::size_t j = 2; j + last < hull.size(); ++j) {
                if (segmentsCross(hull[step - 1], candidate.point, hull[step - 1 - j], hull[step - j])) {
                    crossing = true;
                    break;
                }
            }
            if (!crossing) {
                chosen = &candidate;
                break;
            }
        }
        // Every candidate crosses the hull, so the walk is stuck and a larger k is needed.
        if (chosen == nullptr)
            return false;

        hull.push_back(chosen->point);
        // The next turns are measured from this edge, taken back from the new point to the
        // previous one.
        previousAngle = reversedAngle(hull[step], hull[step - 1]);
        index.removePoint(chosen->point.id);
        --held;
        current = chosen->point;
        ++step;
    }

    // The array has n + 1 entries to cover the re-added start's id n.
    std::vector<bool> onHull(n + 1, false);
    for (const HullPoint& p : hull)
        if (p.id <= n)
            onHull[p.id] = true;
    // A point outside the hull means k was too small.
    for (const HullPoint& p : cloud)
        if (!onHull[p.id] && !pointInPolygon(p, hull))
            return false;
    return true;
}

std::vector<cv::Point> ConcaveHull::concaveHull(const std::vector<cv::Point>& points, bool iterate) const
{
    return findHull(points, iterate).value_or(std::vector<cv::Point>{});
}

std::optional<std::vector<cv::Point>> ConcaveHull::findHull(const std::vector<cv::Point>& points, bool iterate) const
{
    const std::vector<HullPoint> cloud = prepareCloud(points);
    const std::size_t n = cloud.size();
    if (n == 0)
        return std::vector<cv::Point>{};
    // For tiny clouds k starts below 3, e.g. three points give k 2.
    std::size_t k = std::min<std::size_t>(3, n - 1);
    std::vector<HullPoint> hull;
    // Example: ten points try k 3 to 9, which is seven attempts, within maxAttempts.
    for (std::size_t attempts = 0; k < n && attempts < maxAttempts; ++attempts) {
        if (attempt(cloud, k, hull) || !iterate) {
            std::vector<cv::Point> result;
            result.reserve(hull.size());
            for (const HullPoint& p : hull)
                result.emplace_back(cvRound(p.x), cvRound(p.y));
            cDebug << "\t\t\tConcave hull found!..." << std::endl;
            cDebug << "Size of hull: " << static_cast<unsigned long>(hull.size()) << " "
                   << static_cast<unsigned long>(result.size()) << std::endl;
            return result;
        }
        ++k;
    }
    // No k up to the limit produced an accepted hull.
    return std::nullopt;
}
