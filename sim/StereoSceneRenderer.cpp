/*
 * Ray-casts side-by-side stereo frames of a scripted scene through the rig's fisheye rays.
 * primitives turns each posed person into three ellipsoids (head, shoulders, body) and each box
 * into an oriented box in the left camera frame at a given time. render splits the frame into two
 * halves, and renderHalf moves the primitives into each camera's frame and casts every pixel's ray
 * against the floor plane and each primitive, keeping the nearest hit. The hit is then shaded from
 * its albedo (floor marks, floor or object texture, staff badge) with ambient plus Lambert light
 * and given deterministic noise keyed by seed, frame, position and camera. The rays are computed
 * once in the constructor, which fixes the frame size for the renderer's lifetime.
 */
#include "sim/StereoSceneRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace stereoSim {

// One ray-castable shape; the list starts in the left camera frame, and renderHalf shifts centre
// and textureOrigin into each camera's frame.
struct StereoSceneRenderer::Primitive {
    enum class Kind { Ellipsoid, Box };
    Kind kind = Kind::Ellipsoid;
    cv::Vec3d centre;         // left camera frame; made camera-relative before casting
    double cosA = 1, sinA = 0;  // rotation about the vertical
    cv::Vec3d semi;           // semi-axes or half extents along (forward, side, vertical)
    // Radius of a sphere around the centre that encloses the shape, used to skip rays cheaply: the
    // largest semi-axis for an ellipsoid, the corner distance for a box.
    double boundRadius = 0;
    cv::Vec3d textureOrigin;  // texture coordinates are taken relative to this, in the rotated frame
    cv::Vec3b colour;
    cv::Vec3b lowerColour;
    // Camera z grows downward, so points below this height above the floor take lowerColour;
    // infinity means never.
    double lowerFrom = std::numeric_limits<double>::infinity();  // camera z beyond which lowerColour applies
    std::uint32_t textureSeed = 0;
    double coarse = 0.07, fine = 0.035;
    // A flat badge seen on the upper half: its centre (forward, side) from the
    // primitive's centre and its radius; radius 0 for none.
    cv::Vec2d tagOffset;
    double tagRadius = 0;
};

namespace {

// Negative z points up toward the ceiling, so upward-facing surfaces such as the floor, with
// normal (0, 0, -1), receive light.
const cv::Vec3d lightDirection = cv::normalize(cv::Vec3d(0.3, -0.25, -1.0));
constexpr double ambient = 0.3;
// Ambient plus diffuse is 1, so a surface facing the light straight on shows its full albedo.
constexpr double diffuse = 0.7;
constexpr double hitEpsilon = 1e-6;
// Badge radius in metres, used for every tag-wearing person regardless of their scale.
constexpr double tagRadius = 0.035;
const cv::Vec3d tagAlbedo(245, 245, 245);

// Rotates by minus the heading about the vertical, into the primitive's (forward, side, vertical)
// frame; toWorld is its inverse.
cv::Vec3d toLocal(const cv::Vec3d& v, double c, double s)
{
    return {v[0] * c + v[1] * s, -v[0] * s + v[1] * c, v[2]};
}

cv::Vec3d toWorld(const cv::Vec3d& v, double c, double s)
{
    return {v[0] * c - v[1] * s, v[0] * s + v[1] * c, v[2]};
}

}

// A half width of 320 gives a 240-row band, so the frame must be 640 x 240 or, as a crop frame,
// 640 x 360.
void StereoSceneRenderer::checkFrameSize(const cv::Size& frameSize)
{
    const int halfWidth = frameSize.width / 2;
    if (frameSize.width <= 0 || frameSize.height <= 0 || frameSize.width % 2 != 0)
        throw std::invalid_argument("frame width must be positive and even (two side-by-side halves), got "
                                    + std::to_string(frameSize.width));
    if (halfWidth < 32 || halfWidth % 8 != 0)
        throw std::invalid_argument("each half must be at least 32 pixels wide and a multiple of 8, got "
                                    + std::to_string(halfWidth));
    const int band = halfWidth * 3 / 4;
    if (frameSize.height != band && frameSize.height != band * 3 / 2)
        throw std::invalid_argument("frame height must be 3/4 of the half width (" + std::to_string(band)
                                    + ") or, for the crop frame, 9/8 of it (" + std::to_string(band * 3 / 2)
                                    + "); got " + std::to_string(frameSize.height));
}

StereoSceneRenderer::StereoSceneRenderer(const StereoRig& rig, const Settings& settings, std::uint32_t seed)
    : rig(rig), settings(settings), seed(seed), floorTexture(seed * 2654435761U + 12345U)
{
    checkFrameSize(settings.frameSize);
    if (!(settings.noiseSigma >= 0))
        throw std::invalid_argument("noise sigma must not be negative");
    if (!(settings.floorCoarse > 0) || !(settings.floorFine > 0))
        throw std::invalid_argument("floor texture sizes must be positive");
    // The calibrated band keeps the 4:3 shape of the half; in a taller crop frame it is centred:
    // 360 rows with a 240-row band gives bandTop 60, and a plain frame gives 0.
    bandRows = settings.frameSize.width / 2 * 3 / 4;
    bandTop = (settings.frameSize.height - bandRows) / 2;
    // Computed once here, so renderHalf only indexes this map per pixel.
    rays = rig.rayMap(getHalfSize(), bandRows, bandTop);
}

std::vector<StereoSceneRenderer::Primitive> StereoSceneRenderer::primitives(const SceneScript& scene,
                                                                            double time) const
{
    const double ceiling = rig.getCeilingHeight();
    std::vector<Primitive> list;
    for (const SceneScript::Pose& pose : scene.posesAt(time)) {
        const SceneScript::Person& person = *pose.person;
        const double h = pose.height;
        // Body proportions scale with height relative to 1.75 m within 0.6..1.15; a 1.40 m person
        // gets 0.8.
        const double s = std::clamp(h / 1.75, 0.6, 1.15);
        const double c = std::cos(pose.heading), sn = std::sin(pose.heading);
        const cv::Vec3d floorPoint(pose.position.x, pose.position.y, ceiling);
        // Heights above the floor become camera z = ceiling - height.
        auto part = [&](double centreHeight, cv::Vec3d semi, cv::Vec3b colour) {
            Primitive p;
            p.kind = Primitive::Kind::Ellipsoid;
            p.centre = cv::Vec3d(pose.position.x, pose.position.y, ceiling - centreHeight);
            p.cosA = c;
            p.sinA = sn;
            p.semi = semi;
            p.boundRadius = std::max({semi[0], semi[1], semi[2]});
            // Texture coordinates are tied to the person's floor point and heading, so clothing
            // patterns move and turn with them.
            p.textureOrigin = floorPoint;
            p.colour = colour;
            p.lowerColour = colour;
            p.textureSeed = person.textureSeed;
            return p;
        };
        const double headVertical = 0.115 * s;
        // Centred one vertical semi-axis below the top of the head, so the ellipsoid reaches
        // exactly height h.
        Primitive head = part(h - headVertical, {0.10 * s, 0.08 * s, headVertical}, person.hairColour);
        head.coarse = 0.06;
        head.fine = 0.035;
        const double shoulderHeight = h - 0.31 * s;
        Primitive shoulders = part(shoulderHeight, {0.13 * s, 0.23 * s, 0.11 * s}, person.shirtColour);
        if (person.wearsTag) {
            // Puts the badge beside the centre on the side axis; renderHalf only draws it on the
            // shoulders' upper half.
            shoulders.tagOffset = cv::Vec2d(0.0, 0.14 * s);
            shoulders.tagRadius = tagRadius;
        }
        // Centred at half the shoulder height with the same vertical semi-axis, so it reaches from
        // the floor to the shoulders.
        Primitive body = part(shoulderHeight / 2, {0.12 * s, 0.19 * s, shoulderHeight / 2}, person.shirtColour);
        body.lowerColour = cv::Vec3b(80, 60, 50);
        // Below 47% of the height the body takes the trouser colour; h = 1.75 under a 3 m ceiling
        // gives lowerFrom = 2.1775.
        body.lowerFrom = ceiling - 0.47 * h;
        list.push_back(head);
        list.push_back(shoulders);
        list.push_back(body);
    }
    std::uint32_t boxIndex = 0;
    for (const SceneScript::Box& box : scene.getBoxes()) {
        Primitive p;
        p.kind = Primitive::Kind::Box;
        p.centre = cv::Vec3d(box.centre.x, box.centre.y, ceiling - box.height / 2);
        p.cosA = std::cos(box.angle);
        p.sinA = std::sin(box.angle);
        p.semi = cv::Vec3d(box.size.width / 2, box.size.height / 2, box.height / 2);
        p.boundRadius = cv::norm(p.semi);
        p.textureOrigin = p.centre;
        p.colour = p.lowerColour = box.colour;
        // Adding the running index gives each box of one scene its own pattern.
        p.textureSeed = seed * 977U + 0xb0c5U + boxIndex++;
        p.coarse = 0.08;
        p.fine = 0.035;
        list.push_back(p);
    }
    return list;
}

cv::Mat StereoSceneRenderer::render(const SceneScript& scene, double time, int frameIndex) const
{
    const std::vector<Primitive> list = primitives(scene, time);
    // Left uninitialised; the two halves together cover every column because the width is even.
    cv::Mat frame(settings.frameSize, CV_8UC3);
    const cv::Size half = getHalfSize();
    cv::Mat left = frame(cv::Rect(0, 0, half.width, half.height));
    cv::Mat right = frame(cv::Rect(half.width, 0, half.width, half.height));
    // The halves are views into frame, so renderHalf writes straight into the returned image.
    renderHalf(list, scene, false, frameIndex, left);
    renderHalf(list, scene, true, frameIndex, right);
    return frame;
}

void StereoSceneRenderer::renderHalf(const std::vector<Primitive>& worldList, const SceneScript& script, bool right,
                                     int frameIndex, cv::Mat& half) const
{
    const cv::Vec3d origin = rig.cameraCentre(right);
    // Copied so each camera can shift the shared list into its own frame without altering the
    // other's.
    std::vector<Primitive> list = worldList;
    for (Primitive& p : list) {
        p.centre -= origin;
        p.textureOrigin -= origin;
    }
    const double ceiling = rig.getCeilingHeight();
    const auto& marks = script.getMarks();
    const double tint = 10 * ProceduralTexture::hashUnit(seed, 1, 2, 3);
    const cv::Vec3d floorBase(150 + tint, 160 + tint, 165 + tint);
    const double sigma = settings.noiseSigma;
    // Different salts keep the two cameras' noise independent for the same pixel and frame.
    const std::uint32_t cameraSalt = right ? 0x9e37U : 0x7f4aU;

#pragma omp parallel for schedule(static)
    for (int v = 0; v < half.rows; ++v) {
        const auto* rayRow = rays.ptr<cv::Vec3f>(v);
        auto* out = half.ptr<cv::Vec3b>(v);
        for (int u = 0; u < half.cols; ++u) {
            const cv::Vec3f& r = rayRow[u];
            // A zero ray marks a pixel with no lens ray, left black.
            if (r[0] == 0 && r[1] == 0 && r[2] == 0) {
                out[u] = cv::Vec3b(0, 0, 0);
                continue;
            }
            const cv::Vec3d d(r[0], r[1], r[2]);
            double best = std::numeric_limits<double>::infinity();
            int hit = -1;
            cv::Vec3d normal(0, 0, -1);
            // Downward rays meet the floor plane z = ceiling at distance ceiling / d_z; -2 marks
            // the floor and -1 no hit.
            if (d[2] > 1e-9) {
                best = ceiling / d[2];
                hit = -2;
            }
            for (size_t i = 0; i < list.size(); ++i) {
                const Primitive& p = list[i];
                // d is a unit vector, so along is the centre's distance along the ray and away is
                // its squared distance from the ray line.
                const double along = d.dot(p.centre);
                if (along + p.boundRadius < 0)
                    continue;
                const double away = p.centre.dot(p.centre) - along * along;
                if (away > p.boundRadius * p.boundRadius)
                    continue;
                // Ray origin (the camera) and direction expressed relative to the primitive's
                // centre in its rotated frame.
                const cv::Vec3d q0 = toLocal(-p.centre, p.cosA, p.sinA);
                const cv::Vec3d qd = toLocal(d, p.cosA, p.sinA);
                if (p.kind == Primitive::Kind::Ellipsoid) {
                    // Coefficients of a t^2 + b t + c = 0 for the sum of (q / semi)^2 equal to 1,
                    // hence c starting at -1.
                    double a = 0, b = 0, c = -1;
                    for (int k = 0; k < 3; ++k) {
                        const double inv = 1.0 / (p.semi[k] * p.semi[k]);
                        a += qd[k] * qd[k] * inv;
                        b += 2 * q0[k] * qd[k] * inv;
                        c += q0[k] * q0[k] * inv;
                    }
                    const double disc = b * b - 4 * a * c;
                    if (disc < 0)
                        continue;
                    // The nearer root; when it lies at or behind the camera, the hitEpsilon test
                    // discards it.
                    const double t = (-b - std::sqrt(disc)) / (2 * a);
                    if (t > hitEpsilon && t < best) {
                        best = t;
                        hit = static_cast<int>(i);
                        const cv::Vec3d q = q0 + qd * t;
                        // The gradient of the ellipsoid equation gives the surface normal, left
                        // unnormalised until shading.
                        normal = toWorld({q[0] / (p.semi[0] * p.semi[0]), q[1] / (p.semi[1] * p.semi[1]),
                                          q[2] / (p.semi[2] * p.semi[2])},
                                         p.cosA, p.sinA);
                    }
                } else {
                    // Slab test: tNear is the latest entry across the three axis slabs, and axis
                    // remembers which slab it came from for the face normal.
                    double tNear = -std::numeric_limits<double>::infinity();
                    double tFar = std::numeric_limits<double>::infinity();
                    int axis = -1;
                    bool miss = false;
                    for (int k = 0; k < 3 && !miss; ++k) {
                        // A ray parallel to a slab misses unless it already lies between that
                        // slab's two faces.
                        if (std::abs(qd[k]) < 1e-12) {
                            miss = std::abs(q0[k]) > p.semi[k];
                            continue;
                        }
                        double ta = (-p.semi[k] - q0[k]) / qd[k];
                        double tb = (p.semi[k] - q0[k]) / qd[k];
                        if (ta > tb)
                            std::swap(ta, tb);
                        if (ta > tNear) {
                            tNear = ta;
                            axis = k;
                        }
                        tFar = std::min(tFar, tb);
                    }
                    // Rejects a slab gap, a hit at or behind the camera, or one no nearer than the
                    // current best.
                    if (miss || axis < 0 || tNear > tFar || tNear <= hitEpsilon || tNear >= best)
                        continue;
                    best = tNear;
                    hit = static_cast<int>(i);
                    cv::Vec3d n(0, 0, 0);
                    // The entered face's normal points against the ray's travel along that axis.
                    n[axis] = qd[axis] > 0 ? -1.0 : 1.0;
                    normal = toWorld(n, p.cosA, p.sinA);
                }
            }
            if (hit == -1) {
                out[u] = cv::Vec3b(0, 0, 0);
                continue;
            }
            // Because the ray is unit length, best is the distance and this is the hit point in
            // this camera's frame.
            const cv::Vec3d point = d * best;
            cv::Vec3d albedo;
            if (hit == -2) {
                // Adds the camera centre back, so floor texture and marks line up in both halves.
                const double wx = point[0] + origin[0], wy = point[1] + origin[1];
                bool marked = false;
                // The first mark that contains the point sets its colour.
                for (const auto& m : marks) {
                    const double dx = wx - m.centre.x, dy = wy - m.centre.y;
                    if (dx * dx + dy * dy <= m.radius * m.radius) {
                        albedo = cv::Vec3d(m.colour[0], m.colour[1], m.colour[2]);
                        marked = true;
                        break;
                    }
                }
                if (!marked) {
                    const double t = floorTexture.pattern2(wx, wy, settings.floorCoarse, settings.floorFine);
                    albedo = floorBase * (0.35 + 1.3 * t);
                }
                normal = cv::Vec3d(0, 0, -1);
            } else {
                const Primitive& p = list[hit];
                // Texture is sampled in the primitive's rotated frame relative to textureOrigin,
                // keeping the pattern fixed to the object.
                const cv::Vec3d q = toLocal(point - p.textureOrigin, p.cosA, p.sinA);
                const ProceduralTexture texture(p.textureSeed);
                const double t = texture.pattern3(q[0], q[1], q[2], p.coarse, p.fine);
                // Larger camera z means closer to the floor.
                const cv::Vec3b& base = point[2] > p.lowerFrom ? p.lowerColour : p.colour;
                // The texture value scales the base colour and shifts it by a grey offset, giving
                // darker and lighter patches around t = 0.5.
                albedo = cv::Vec3d(base[0], base[1], base[2]) * (0.5 + t) + cv::Vec3d::all(80.0 * (t - 0.5));
                if (p.tagRadius > 0) {
                    const cv::Vec3d local = toLocal(point - p.centre, p.cosA, p.sinA);
                    // Negative local z lies above the centre, so the badge shows only on the upper
                    // half.
                    if (local[2] < 0 && std::hypot(local[0] - p.tagOffset[0], local[1] - p.tagOffset[1]) <= p.tagRadius)
                        albedo = tagAlbedo;
                }
                normal = cv::normalize(normal);
                // Turns the normal toward the camera, so the lighting uses the side that was seen.
                if (normal.dot(d) > 0)
                    normal = -normal;
            }
            // Ambient light plus Lambert diffuse light; surfaces facing away from the light get
            // ambient only.
            const double light = ambient + diffuse * std::max(0.0, normal.dot(lightDirection));
            cv::Vec3b pixel;
            for (int k = 0; k < 3; ++k) {
                double value = albedo[k] * light;
                if (sigma > 0) {
                    // Keyed by the position in the calibrated band, so a crop frame's band
                    // carries the same noise as the plain frame.
                    const std::uint32_t key
                        = static_cast<std::uint32_t>(((v - bandTop) * half.cols + u) * 3 + k);
                    const double n = ProceduralTexture::hashUnit(seed, static_cast<std::uint32_t>(frameIndex), key, cameraSalt)
                        + ProceduralTexture::hashUnit(seed, static_cast<std::uint32_t>(frameIndex), key, cameraSalt + 1)
                        + ProceduralTexture::hashUnit(seed, static_cast<std::uint32_t>(frameIndex), key, cameraSalt + 2);
                    // Three hash values summed and centred by subtracting 1.5, then scaled by 2
                    // sigma.
                    value += sigma * 2.0 * (n - 1.5);
                }
                // Rounds and clamps the shaded value into 0..255.
                pixel[k] = cv::saturate_cast<uchar>(value);
            }
            out[u] = pixel;
        }
    }
}

}
