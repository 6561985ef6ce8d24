#pragma once

#include <ctime>
#include <vector>

namespace tckPpl {

// A finished person's path as the tracker hands it to the hourly path log.
struct FinishedPath {
    struct Point {
        int frame = 0;
        int x = 0;
        int y = 0;
        float x3d = 0.0F;
        float y3d = 0.0F;
        float height = 0.0F;
    };

    std::time_t timestamp = 0;
    int id = 0;
    int combineObjectTypeID = 0;
    std::vector<Point> points;
};

}
