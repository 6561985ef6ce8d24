/*
 * Keeps, for each tracked person, the path point nearest the floor space's centre, and from that
 * point's height sets digit 3 of a 3D person's combined type code.
 */
#include "classify/DemographicClassifier.h"

#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "params/ParamTable.h"
#include "tracking/People3d.h"

namespace {

cv::Point centreOf(const std::vector<cv::Point>& polygon)
{
    if (polygon.empty())
        return {0, 0};
    const cv::Rect box = cv::boundingRect(polygon);
    // Integer halves: a box at x 10 with width 5 gives a centre x of 12.
    return {box.x + box.width / 2, box.y + box.height / 2};
}

}

DemographicClassifier::DemographicClassifier(const sqlDatabase::ParamTable& params)
    : DemographicClassifier(params.getScaledSetting().getFloorSpace())
{
}

DemographicClassifier::DemographicClassifier(const std::vector<cv::Point>& floorSpace)
    : zoneCentre(centreOf(floorSpace))
{
}

void DemographicClassifier::process(const TrackingInterface::PeopleList& people)
{
    for (const auto& person : people) {
        if (!person || person->path.empty())
            continue;
        const tckCmn::humanPoint& newest = person->path.back();
        // A first point is kept with an infinite distance, so the next point replaces it whatever
        // its distance.
        if (person->path.size() == 1) {
            person->nearestPoint = newest;
            person->nearestDistance = std::numeric_limits<float>::infinity();
        } else {
            // Only the newest point is compared, so a point added between two calls is never
            // considered.
            const double dx = newest.pixel.x - zoneCentre.x;
            const double dy = newest.pixel.y - zoneCentre.y;
            const double distance = std::sqrt(dx * dx + dy * dy);
            if (distance < person->nearestDistance) {
                person->nearestPoint = newest;
                person->nearestDistance = static_cast<float>(distance);
            }
        }

        auto* person3d = dynamic_cast<tckPpl::People3d*>(person.get());
        if (person3d == nullptr)
            continue;
        // A height that is not a number compares false: digit 5.
        const float height = person->nearestPoint.height;
        // Heights 1.2 and 1.4 give 3, a height of 1.5 gives 5.
        person3d->setCombineObjectTypeIDDigit(3, heightThreshold >= height ? 3 : 5);
    }
}
