/*
 * Copies the detected point's floor position into the doubles x and y and keeps the point itself.
 */
#include "tracking/mht/CORNER.h"

namespace mht {

CORNER::CORNER(const tckCmn::humanPoint& point, int frameNumber, int cornerId)
    : x(static_cast<double>(point.position.x)), y(static_cast<double>(point.position.y)), detection(point),
      frameNumber(frameNumber), cornerId(cornerId)
{
}

}
