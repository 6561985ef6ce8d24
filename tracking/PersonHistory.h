#pragma once

#include <vector>

namespace tckPpl {

// One finished two-dimensional person's path as it goes to a person-history
// table: one row per path point, all under one history id.
struct PersonHistory {
    // Which history the path goes to.
    enum class Target { main, recording, mapping };

    struct Row {
        int frame = 0;
        float height = 0.0F;
        int x = 0;
        int y = 0;
        int totalFrameCount = 0;
        float x3d = 0.0F;
        float y3d = 0.0F;
        float z3d = 0.0F;
        int timeframe = 0;
    };

    Target target = Target::main;
    int id = 0;
    std::vector<Row> rows;
};

}
