/*
 * Builds head points and measures squared distances between two points: in the image, on the floor
 * plane with height, and on the floor plane alone.
 */
#include "tracking/HumanPoint.h"

#include <limits>

namespace tckCmn {

// With position and height NaN, any 3D distance that involves this point is NaN.
humanPoint::humanPoint(int x, int y)
    : pixel(x, y),
      position(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()),
      height(std::numeric_limits<float>::quiet_NaN())
{
}

float humanPoint::distance2dSq(const humanPoint& other) const
{
    const int dx = pixel.x - other.pixel.x;
    const int dy = pixel.y - other.pixel.y;
    // The squares are summed as int before the cast: dx 3 and dy 4 give 25.
    return static_cast<float>(dx * dx + dy * dy);
}

float humanPoint::distance3dSq(const humanPoint& other) const
{
    const float dx = position.x - other.position.x;
    const float dy = position.y - other.position.y;
    const float dh = height - other.height;
    return dx * dx + dy * dy + dh * dh;
}

float humanPoint::distance3dPlanarSq(const humanPoint& other) const
{
    const float dx = position.x - other.position.x;
    const float dy = position.y - other.position.y;
    return dx * dx + dy * dy;
}

}
