#pragma once

#include <ctime>
#include <vector>

// One point of a finished path as the hourly path log stores it.
struct PathLogPoint {
    int frame = 0;       // the frame number tracking gives the point
    int x = 0;           // image column, pixels
    int y = 0;           // image row, pixels
    float x3d = 0.0F;    // floor position, as tracking keeps it
    float y3d = 0.0F;
    float height = 0.0F; // the person's height at the point
};

// One finished path handed by tracking to the hourly path log.
struct PathLogRecord {
    std::time_t timestamp = 0;          // when tracking recorded the path
    unsigned int totalFrameCount = 0;   // the number of points
    int id = 0;                         // from PathLogTable::getPathId just before
    int combineObjectTypeID = 0;        // the person's class code
    std::vector<PathLogPoint> points;   // in path order
};
