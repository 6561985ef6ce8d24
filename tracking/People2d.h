#pragma once

#include "tracking/People.h"

// A person of the two-dimensional tracker: tracked in working-image pixels
// only, with a four-state Kalman filter (pixel x, y and their rates). Unlike
// the three-dimensional person it predicts at the end of each move, for the
// next frame.
class People2d : public tckCmn::People {
public:
    // speed: the tracking setting `LegacySpeed`, the filter's step.
    People2d(const tckCmn::humanPoint& first, int speed);

    float getPercentageOfHumanCounter() override { return 0.0F; }

    // One frame with the matched detection, or null to follow the prediction.
    void move(const tckCmn::humanPoint* point);

private:
    void kalmanInit(const tckCmn::humanPoint& first, int speed);
    // A trace point at a filter position: pixel truncated, no floor position.
    static tckCmn::humanPoint filterPoint(float x, float y);
};
