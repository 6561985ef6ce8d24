/*
 * Builds scripted and random scenes and evaluates them over time. A scene holds people with
 * time-stamped waypoints. addPerson checks each person and, when no texture seed is set, derives
 * colours and a texture seed from the scene seed and the person id, so the same seed and id always
 * give the same look. posesAt interpolates each present person's position linearly, and duration
 * takes the latest waypoint. named lays out fixed scenes scaled by ceilingHeight / 3.
 * randomWalkers places straight walks by trying candidates until one keeps its distance from the
 * people already placed.
 */
#include "sim/SceneScript.h"

#include "sim/ProceduralTexture.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace stereoSim {

namespace {

// Seeded uniform numbers that do not depend on the standard library's distributions.
class SceneRandom {
public:
    explicit SceneRandom(std::uint32_t seed) : seed(seed) {}
    // Each call uses the next counter value, so the n-th draw from a given seed is the same
    // whatever other generators have drawn.
    double uniform(double low, double high) { return low + (high - low) * ProceduralTexture::hashUnit(seed, counter++, 0x5ce4e, 7); }

private:
    std::uint32_t seed;
    std::uint32_t counter = 0;
};

cv::Vec3b hairColour(SceneRandom& random)
{
    static const cv::Vec3b palette[] = {{40, 40, 45}, {35, 55, 85}, {60, 90, 130}, {110, 160, 200}, {150, 150, 150}};
    // The cast truncates, so draws below 4.999 give indexes 0 to 4 of the five entries.
    return palette[static_cast<int>(random.uniform(0, 4.999))];
}

cv::Vec3b shirtColour(SceneRandom& random)
{
    // Pick a hue with a fair saturation, so people differ from the floor and from each other.
    cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(random.uniform(0, 179), random.uniform(90, 230), random.uniform(90, 230)));
    cv::Mat bgr;
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
    return bgr.at<cv::Vec3b>(0, 0);
}

// Half length of a straight walk through the view; walkers start and end
// outside the image so they appear and disappear at its border.
constexpr double walkHalfLength = 2.6;
constexpr double walkingSpeed = 1.3;

}

SceneScript::SceneScript(std::string name, std::uint32_t seed) : name(std::move(name)), seed(seed) {}

SceneScript::Person SceneScript::walker(int id, double height, cv::Point2d from, cv::Point2d to, double start,
                                        double speed)
{
    if (!(speed > 0))
        throw std::invalid_argument("scene: walking speed must be positive");
    Person p;
    p.id = id;
    p.height = height;
    const double length = cv::norm(to - from);
    // The arrival time is start plus length / speed. For example, a 5.2 m walk at 1.3 m/s starting
    // at 1.5 s ends at 5.5 s.
    p.path = {{start, from}, {start + length / speed, to}};
    // posesAt falls back to this heading on zero-length steps, so a walker whose from equals to
    // still faces somewhere defined.
    p.standingHeading = std::atan2(to.y - from.y, to.x - from.x);
    return p;
}

SceneScript::Person SceneScript::stander(int id, double height, cv::Point2d at, double heading, double start,
                                         double end)
{
    Person p;
    p.id = id;
    p.height = height;
    p.path = {{start, at}, {end, at}};
    p.standingHeading = heading;
    return p;
}

void SceneScript::addPerson(Person person)
{
    if (person.path.empty())
        throw std::invalid_argument("scene: a person needs at least one waypoint");
    // The negated test also rejects a NaN height.
    if (!(person.height > 0.3 && person.height < 2.6))
        throw std::invalid_argument("scene: person height must lie between 0.3 and 2.6 m");
    for (size_t i = 1; i < person.path.size(); ++i)
        if (person.path[i].time < person.path[i - 1].time)
            throw std::invalid_argument("scene: waypoint times must not decrease");
    // A texture seed of 0 marks a person without an appearance; a caller who sets a nonzero seed
    // keeps their own colours.
    if (person.textureSeed == 0) {
        // Unsigned arithmetic wraps, so large seeds and ids still give a defined generator seed.
        SceneRandom random(seed * 7919U + static_cast<std::uint32_t>(person.id) * 104729U + 1U);
        person.hairColour = hairColour(random);
        person.shirtColour = shirtColour(random);
        person.textureSeed = seed * 31U + static_cast<std::uint32_t>(person.id) + 1U;
    }
    people.push_back(std::move(person));
}

std::vector<SceneScript::Pose> SceneScript::posesAt(double t) const
{
    std::vector<Pose> poses;
    for (const Person& p : people) {
        // A person is present from the first to the last waypoint time, both ends included.
        if (t < p.path.front().time || t > p.path.back().time)
            continue;
        Pose pose;
        pose.id = p.id;
        pose.height = p.height;
        pose.person = &p;
        // With a single waypoint the loop below does not run, and the person stands there with
        // standingHeading.
        pose.position = p.path.front().position;
        pose.heading = p.standingHeading;
        for (size_t i = 1; i < p.path.size(); ++i) {
            const Waypoint& a = p.path[i - 1];
            const Waypoint& b = p.path[i];
            // The first segment whose end time is at or after t is used. For waypoints at 0, 4 and
            // 9 s and t = 6, the 4–9 segment is used with f = 0.4.
            if (t > b.time)
                continue;
            const double span = b.time - a.time;
            // A zero-length span (two waypoints at the same time) puts the person at the later
            // waypoint.
            const double f = span > 0 ? (t - a.time) / span : 1.0;
            pose.position = a.position + (b.position - a.position) * f;
            const cv::Point2d step = b.position - a.position;
            // A standing segment leaves the heading at standingHeading rather than the atan2 of a
            // zero step.
            if (cv::norm(step) > 1e-9)
                pose.heading = std::atan2(step.y, step.x);
            break;
        }
        poses.push_back(pose);
    }
    return poses;
}

double SceneScript::duration() const
{
    // The minimum duration gives scenes without people a length; "empty" lasts 2 s.
    double end = minimumDuration;
    for (const Person& p : people)
        end = std::max(end, p.path.back().time);
    return end;
}

std::vector<std::string> SceneScript::names()
{
    return {"empty", "boxes", "standing", "crossing", "pair", "short", "mixed", "spaced", "queue", "random"};
}

SceneScript SceneScript::named(const std::string& sceneName, std::uint32_t seed, double ceilingHeight,
                               int randomWalkers, double randomDuration)
{
    if (sceneName == "random") {
        SceneScript scene = SceneScript::randomWalkers(seed, randomWalkers, randomDuration, ceilingHeight);
        return scene;
    }
    // At a 3 m ceiling k = 1, and walks run from y = +2.6 to -2.6 m: 5.2 m, or 4 s at 1.3 m/s.
    const double k = ceilingHeight / 3.0;
    const double far = walkHalfLength * k;
    SceneScript scene(sceneName, seed);
    // With the default counting line across the middle of the image, "in" is a
    // walk towards -y (up the image) and "out" a walk towards +y.
    auto walkIn = [&](int id, double height, double lane, double start, double speed = walkingSpeed) {
        scene.addPerson(walker(id, height, {lane * k, far}, {lane * k, -far}, start, speed));
    };
    auto walkOut = [&](int id, double height, double lane, double start, double speed = walkingSpeed) {
        scene.addPerson(walker(id, height, {lane * k, -far}, {lane * k, far}, start, speed));
    };
    if (sceneName == "empty") {
        scene.setMinimumDuration(2.0);
    } else if (sceneName == "boxes") {
        scene.addBox({{-1.0 * k, 0.6 * k}, {0.6, 0.4}, 0.7, 0.3, {70, 120, 190}});
        scene.addBox({{1.1 * k, -0.5 * k}, {0.5, 0.5}, 1.0, -0.2, {160, 110, 60}});
        scene.setMinimumDuration(2.0);
    } else if (sceneName == "standing") {
        scene.addPerson(stander(1, 1.80, {-0.55 * k, -0.45 * k}, 0.3, 0, 2.0));
        scene.addPerson(stander(2, 1.66, {0.60 * k, -0.40 * k}, 1.9, 0, 2.0));
        scene.addPerson(stander(3, 1.72, {-0.50 * k, 0.45 * k}, -1.2, 0, 2.0));
        scene.addPerson(stander(4, 1.85, {0.62 * k, 0.50 * k}, 2.8, 0, 2.0));
    } else if (sceneName == "crossing") {
        walkIn(1, 1.78, -0.45, 0.0);
        walkOut(2, 1.70, 0.45, 1.5);
        walkIn(3, 1.83, 0.05, 6.5);
    } else if (sceneName == "pair") {
        walkIn(1, 1.75, -0.25, 0.0, 1.2);
        walkIn(2, 1.68, 0.25, 0.0, 1.2);
    } else if (sceneName == "short") {
        walkIn(1, 1.76, -0.30, 0.0);
        walkOut(2, 1.15, 0.40, 1.0);
    } else if (sceneName == "spaced") {
        // One walker at a time: each has left the view before the next comes in.
        walkIn(1, 1.78, -0.20, 0.0);
        // At a 3 m ceiling each walk takes 4 s, so starts 4.5 s apart leave half a second between
        // walkers.
        walkOut(2, 1.72, 0.20, 4.5);
        walkIn(3, 1.80, 0.05, 9.0);
    } else if (sceneName == "queue") {
        // A counter on the left, above the counting line: the first person
        // walks in to it and is served there, the second stops 0.7 m behind
        // (below the line, so not counted) and waits; both stay to the end.
        auto queuer = [&](int id, double height, double spotY, double start, double leave) {
            Person person = walker(id, height, {-0.7 * k, far}, {-0.7 * k, spotY * k}, start, walkingSpeed);
            // The walk ends at the waiting spot. A third waypoint with the same position at
            // `leave` keeps the person standing there until then.
            person.path.push_back({leave, person.path.back().position});
            scene.addPerson(person);
        };
        queuer(1, 1.78, -0.55, 0.0, 9.0);
        queuer(2, 1.70, 0.15, 1.0, 9.0);
    } else if (sceneName == "mixed") {
        walkIn(1, 1.78, -0.20, 0.0);
        walkOut(2, 1.69, 0.65, 1.0);
        walkIn(3, 1.74, -0.25, 5.5, 1.2);
        walkIn(4, 1.66, 0.25, 5.5, 1.2);
        walkOut(5, 1.15, 0.70, 10.5);
        walkIn(6, 1.86, 0.10, 13.0);
        // The standing person is added last so that the walkers keep ids 1 to 6.
        Person standing = stander(7, 1.72, {-1.05 * k, 0.45 * k}, 0.8, 0, 0);
        // At this point duration() is the last walker's end (17 s at a 3 m ceiling), so the
        // standing person stays for the whole scene without lengthening it.
        standing.path.back().time = scene.duration();
        scene.addPerson(standing);
        scene.addBox({{1.25 * k, -0.75 * k}, {0.5, 0.4}, 0.8, 0.4, {60, 150, 90}});
    } else {
        throw std::invalid_argument("unknown scene \"" + sceneName + "\"");
    }
    return scene;
}

SceneScript SceneScript::randomWalkers(std::uint32_t seed, int count, double duration, double ceilingHeight)
{
    if (count < 0)
        throw std::invalid_argument("scene: walker count must not be negative");
    if (!(duration > 0))
        throw std::invalid_argument("scene: duration must be positive");
    const double k = ceilingHeight / 3.0;
    SceneScript scene("random", seed);
    // The scene lasts the requested duration even when every walk ends earlier.
    scene.setMinimumDuration(duration);
    SceneRandom random(seed ^ 0xa5a5f00dU);
    // Checked every 0.05 s with some margin, so that the walkers stay 0.9 m apart between the checks too.
    constexpr double minimumGap = 1.0;
    int id = 1;
    for (int i = 0; i < count; ++i) {
        // Up to 200 candidates are tried per walker. If none fits, that walker is left out, so the
        // scene can hold fewer than `count` people. Ids stay consecutive because id only advances
        // on success.
        for (int attempt = 0; attempt < 200; ++attempt) {
            const double height = random.uniform(1.55, 1.88);
            const double speed = random.uniform(0.9, 1.5);
            const double angle = random.uniform(-0.6, 0.6);
            const double sign = random.uniform(0, 1) < 0.5 ? -1.0 : 1.0;
            const cv::Point2d centre(random.uniform(-0.6, 0.6) * k, random.uniform(-0.3, 0.3) * k);
            // Walks run mostly along y: within ±0.6 rad of the y axis, with the sign choosing the
            // direction along it.
            const cv::Point2d direction(std::sin(angle), sign * std::cos(angle));
            const double half = (walkHalfLength + 0.2) * k;
            const double walkTime = 2 * half / speed;
            // The start is drawn so that the walk ends within the duration when it fits; otherwise
            // it is 0. For example, with half = 2.8 m and speed 0.9 m/s the walk takes about 6.22
            // s, so for 20 s the start lies in 0 to 13.78 s.
            const double start = random.uniform(0, std::max(0.0, duration - walkTime));
            Person candidate = walker(id, height, centre - direction * half, centre + direction * half, start, speed);
            bool clear = true;
            const SceneScript& placed = scene;
            // At each 0.05 s sample the candidate is posed alone in a temporary scene and compared
            // with every placed person present then. Any gap below minimumGap rejects the
            // candidate.
            for (double t = start; t <= start + walkTime && clear; t += 0.05) {
                SceneScript single;
                single.people.push_back(candidate);
                const auto mine = single.posesAt(t);
                // A sample can fall outside the candidate's own time span, and then it is skipped.
                if (mine.empty())
                    continue;
                for (const Pose& other : placed.posesAt(t))
                    if (cv::norm(other.position - mine.front().position) < minimumGap)
                        clear = false;
            }
            if (clear) {
                scene.addPerson(candidate);
                ++id;
                break;
            }
        }
    }
    return scene;
}

}
