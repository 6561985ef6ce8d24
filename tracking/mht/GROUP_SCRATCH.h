#pragma once

#include <vector>

#include "tracking/mht/ASSIGNMENT_PQUEUE.h"
#include "tracking/mht/G_HYPO_PAIR.h"
#include "tracking/mht/PQUEUE_OF.h"
#include "tracking/mht/ROW_COL_COST.h"

namespace mht {

class G_HYPO;

// The working storage that every group of one engine reuses (assignment
// queue, sort arrays, pair heap and marks). Each engine owns its own, so two
// trackers never share it; it only grows.
struct GROUP_SCRATCH {
    ASSIGNMENT_PQUEUE apqueue;
    std::vector<ROW_COL_COST> problem;
    std::vector<void*> tags;
    std::vector<G_HYPO*> gHypoArray0;
    std::vector<G_HYPO*> gHypoArray1;
    std::vector<char> gHypoPairUsed;
    PQUEUE_OF<G_HYPO_PAIR> pqueue;
};

}
