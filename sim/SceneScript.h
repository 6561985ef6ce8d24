#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace stereoSim {

// What happens below the camera: people walking scripted paths, static boxes
// and painted floor marks. Positions are floor positions in metres in the
// rig's frame (see StereoRig), times in seconds from the first frame.
class SceneScript {
public:
    struct Waypoint {
        double time;
        cv::Point2d position;
    };

    // A person: head-and-shoulder shape of the given height (top of the head
    // above the floor), moving piecewise linearly between waypoints. Present
    // only from the first to the last waypoint time.
    struct Person {
        int id = 0;
        double height = 1.75;
        std::vector<Waypoint> path;
        double standingHeading = 0.0;  // radians, used while not moving
        cv::Vec3b hairColour{40, 40, 50};
        cv::Vec3b shirtColour{120, 60, 160};
        std::uint32_t textureSeed = 0;
        // A round white staff badge on top of the left shoulder.
        bool wearsTag = false;
    };

    // A box standing on the floor, rotated by `angle` radians about the vertical.
    struct Box {
        cv::Point2d centre;
        cv::Size2d size;
        double height = 0.5;
        double angle = 0.0;
        cv::Vec3b colour{90, 140, 180};
    };

    // A flat disc painted on the floor (solid colour, no texture).
    struct FloorMark {
        cv::Point2d centre;
        double radius = 0.1;
        cv::Vec3b colour{0, 0, 255};
    };

    // Where a person is at one moment.
    struct Pose {
        int id = 0;
        cv::Point2d position;
        double height = 0.0;
        double heading = 0.0;  // radians from the +x axis towards +y
        const Person* person = nullptr;
    };

    SceneScript() = default;
    SceneScript(std::string name, std::uint32_t seed);

    // The named scenes: "empty", "boxes", "standing", "crossing", "pair",
    // "short", "mixed", "spaced", "queue" and "random". Scripted scenes are laid out for the
    // given ceiling height (positions scale with it); the seed picks colours,
    // textures and, for "random", the walkers. Throws std::invalid_argument
    // for an unknown name.
    static SceneScript named(const std::string& name, std::uint32_t seed, double ceilingHeight = 3.0,
                             int randomWalkers = 6, double randomDuration = 20.0);
    static std::vector<std::string> names();

    // Random walkers: straight walks through the view at random angles,
    // heights 1.55-1.88 m and speeds 0.9-1.5 m/s, kept at least 0.9 m apart
    // from each other at every moment.
    static SceneScript randomWalkers(std::uint32_t seed, int count, double duration, double ceilingHeight = 3.0);

    // A person walking in a straight line from `from` to `to` at `speed` m/s,
    // starting at `start` seconds.
    static Person walker(int id, double height, cv::Point2d from, cv::Point2d to, double start, double speed);
    // A person standing at `at` from `start` to `end` seconds.
    static Person stander(int id, double height, cv::Point2d at, double heading, double start, double end);

    void addPerson(Person person);
    void addBox(const Box& box) { boxes.push_back(box); }
    void addMark(const FloorMark& mark) { marks.push_back(mark); }
    void setMinimumDuration(double seconds) { minimumDuration = seconds; }

    // The people present at time t, in the order they were added.
    std::vector<Pose> posesAt(double t) const;
    // Seconds until the last person has left (at least the minimum duration).
    double duration() const;

    const std::string& getName() const { return name; }
    std::uint32_t getSeed() const { return seed; }
    const std::vector<Person>& getPeople() const { return people; }
    const std::vector<Box>& getBoxes() const { return boxes; }
    const std::vector<FloorMark>& getMarks() const { return marks; }

private:
    std::string name = "custom";
    std::uint32_t seed = 0;
    std::vector<Person> people;
    std::vector<Box> boxes;
    std::vector<FloorMark> marks;
    double minimumDuration = 0.0;
};

}
