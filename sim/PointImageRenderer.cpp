/*
 * Ray-casts an exact depth image of a scene. The constructor stores, per working pixel, the
 * rig-frame direction of its ray, scaled so that its rectified z is 1. render turns each posed
 * person into three ellipsoids and each scene box into an oriented box, keeps per pixel the
 * nearest hit among the floor plane and these solids, and rotates that hit back into the rectified
 * left frame. The camera sits at the rig origin with z growing downwards, so the floor lies at z
 * equal to the ceiling height.
 */
#include "sim/PointImageRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace stereoSim {

namespace {

// An ellipsoid, or a box when box is set, with half-extents semi along its own axes, turned about
// the vertical; bound is the radius of a sphere around centre that holds it.
struct Solid {
    bool box = false;
    cv::Vec3d centre;
    cv::Vec3d semi;
    double cosA = 1.0, sinA = 0.0;
    double bound = 0.0;
};

cv::Vec3d toLocal(const cv::Vec3d& v, double c, double s)
{
    return {c * v[0] + s * v[1], -s * v[0] + c * v[1], v[2]};
}

// Ray parameter of the first hit of origin + t d with the solid (t > 0), or +inf.
double intersect(const Solid& solid, const cv::Vec3d& d)
{
    // Quick rejection: d times along is the ray point nearest the centre, and if that point is
    // farther than bound from it, the solid cannot be hit.
    const double along = d.dot(solid.centre) / d.dot(d);
    const cv::Vec3d nearest = d * along - solid.centre;
    if (nearest.dot(nearest) > solid.bound * solid.bound)
        return std::numeric_limits<double>::infinity();
    const cv::Vec3d q0 = toLocal(-solid.centre, solid.cosA, solid.sinA);
    const cv::Vec3d qd = toLocal(d, solid.cosA, solid.sinA);
    // Putting the ray into the sum of (q/semi)^2 = 1 gives a t^2 + b t + c = 0. Only the smaller
    // root counts, so a ray starting inside the ellipsoid gets no hit.
    if (!solid.box) {
        double a = 0, b = 0, c = -1;
        for (int k = 0; k < 3; ++k) {
            const double inv = 1.0 / (solid.semi[k] * solid.semi[k]);
            a += qd[k] * qd[k] * inv;
            b += 2 * q0[k] * qd[k] * inv;
            c += q0[k] * q0[k] * inv;
        }
        const double disc = b * b - 4 * a * c;
        if (disc < 0)
            return std::numeric_limits<double>::infinity();
        const double t = (-b - std::sqrt(disc)) / (2 * a);
        return t > 1e-9 ? t : std::numeric_limits<double>::infinity();
    }
    // Slab test: the t intervals between opposite faces are intersected. A ray parallel to a face
    // pair misses unless the origin lies between those faces.
    double tNear = -std::numeric_limits<double>::infinity(), tFar = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
        if (std::abs(qd[k]) < 1e-12) {
            if (std::abs(q0[k]) > solid.semi[k])
                return std::numeric_limits<double>::infinity();
            continue;
        }
        double t1 = (-solid.semi[k] - q0[k]) / qd[k], t2 = (solid.semi[k] - q0[k]) / qd[k];
        if (t1 > t2)
            std::swap(t1, t2);
        tNear = std::max(tNear, t1);
        tFar = std::min(tFar, t2);
    }
    if (tNear > tFar || tNear <= 1e-9)
        return std::numeric_limits<double>::infinity();
    return tNear;
}

std::vector<Solid> solids(const SceneScript& scene, double time, double ceiling)
{
    std::vector<Solid> list;
    for (const SceneScript::Pose& pose : scene.posesAt(time)) {
        const double h = pose.height;
        // Parts scale against a 1.75 m person, held within 0.6 to 1.15: 1.40 m gives 0.8, and 2.20
        // m gives 1.15 rather than about 1.26.
        const double s = std::clamp(h / 1.75, 0.6, 1.15);
        auto part = [&](double centreHeight, cv::Vec3d semi) {
            Solid solid;
            solid.centre = cv::Vec3d(pose.position.x, pose.position.y, ceiling - centreHeight);
            solid.semi = semi;
            solid.cosA = std::cos(pose.heading);
            solid.sinA = std::sin(pose.heading);
            solid.bound = std::max({semi[0], semi[1], semi[2]});
            return solid;
        };
        const double headVertical = 0.115 * s;
        const double shoulderHeight = h - 0.31 * s;
        // The head's top touches height h, and the body ellipsoid spans from the floor to the
        // shoulders. For h = 1.75 the head centre is 1.635 m up and the shoulders 1.44 m.
        list.push_back(part(h - headVertical, {0.10 * s, 0.08 * s, headVertical}));
        list.push_back(part(shoulderHeight, {0.13 * s, 0.23 * s, 0.11 * s}));
        list.push_back(part(shoulderHeight / 2, {0.12 * s, 0.19 * s, shoulderHeight / 2}));
    }
    for (const SceneScript::Box& box : scene.getBoxes()) {
        Solid solid;
        solid.box = true;
        solid.centre = cv::Vec3d(box.centre.x, box.centre.y, ceiling - box.height / 2);
        solid.semi = cv::Vec3d(box.size.width / 2, box.size.height / 2, box.height / 2);
        solid.cosA = std::cos(box.angle);
        solid.sinA = std::sin(box.angle);
        solid.bound = cv::norm(solid.semi);
        list.push_back(solid);
    }
    return list;
}

}

PointImageRenderer::PointImageRenderer(const StereoRig& rig, const Settings& settings)
    : rig(rig), settings(settings), projection(rig.workingProjection(settings.fovIndex, settings.working))
{
    const cv::Mat r1 = rig.calibrationSet(settings.fovIndex).leftRrect;
    // The Mat header wraps rotation's own storage, so the conversion fills the Matx directly.
    r1.convertTo(cv::Mat(3, 3, CV_64F, rotation.val), CV_64F);
    rays.create(settings.working, CV_64FC3);
    const double fx = projection(0, 0), fy = projection(1, 1), cx = projection(0, 2), cy = projection(1, 2);
    for (int v = 0; v < settings.working.height; ++v)
        for (int u = 0; u < settings.working.width; ++u) {
            const cv::Vec3d rectified((u - cx) / fx, (v - cy) / fy, 1.0);
            // The transposed rectification rotation turns the rectified ray into the rig frame.
            // Its rectified z stays 1, so a ray parameter t equals the rectified depth.
            rays.at<cv::Vec3d>(v, u) = rotation.t() * rectified;
        }
}

cv::Mat PointImageRenderer::render(const SceneScript& scene, double time) const
{
    const double ceiling = rig.getCeilingHeight();
    const std::vector<Solid> list = solids(scene, time, ceiling);
    cv::Mat points(settings.working, CV_32FC3);
    for (int v = 0; v < points.rows; ++v)
        for (int u = 0; u < points.cols; ++u) {
            const cv::Vec3d d = rays.at<cv::Vec3d>(v, u);
            // Downward rays meet the floor at t = ceiling / d.z; all other rays start out as a
            // miss.
            double best = d[2] > 1e-9 ? ceiling / d[2] : std::numeric_limits<double>::infinity();
            for (const Solid& solid : list)
                best = std::min(best, intersect(solid, d));
            cv::Vec3f& out = points.at<cv::Vec3f>(v, u);
            if (!std::isfinite(best)) {
                out = cv::Vec3f(0.0F, 0.0F, 10000.0F);
                continue;
            }
            // Back in the rectified frame the ray is t * ((u - cx) / fx, (v - cy) / fy, 1).
            const cv::Vec3d rectified = rotation * (d * best);
            out = cv::Vec3f(static_cast<float>(rectified[0]), static_cast<float>(rectified[1]),
                            static_cast<float>(rectified[2]));
        }
    return points;
}

cv::Point2d PointImageRenderer::project(const cv::Vec3d& point) const
{
    const cv::Vec3d p = projection * cv::Vec4d(point[0], point[1], point[2], 1.0);
    return {p[0] / p[2], p[1] / p[2]};
}

}
