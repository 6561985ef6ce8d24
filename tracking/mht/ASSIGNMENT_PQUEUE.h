#pragma once

#include <vector>

#include "tracking/mht/ASSIGNMENT_SOLVER.h"
#include "tracking/mht/apqSOLUTION.h"
#include "tracking/mht/iDLIST_OF.h"

namespace mht {

// A queue of assignment problems that yields their solutions in increasing
// cost across all problems (Murty's partitioning; subproblems are solved only
// when they could be next). Owns its solver and working storage.
class ASSIGNMENT_PQUEUE {
public:
    // Queues a copy of the (sorted) problem, at the front, unsolved.
    void addProblem(void* tag, const std::vector<ROW_COL_COST>& entries, int rows, int cols);
    // Deletes every queued solution of that problem.
    void removeProblem(void* tag);
    // Sets the best solution (solving what must be solved), or none.
    apqSOLUTION* findBestSolution();
    // Takes the best solution: its tags into `tags`, its subproblems queued;
    // returns its problem tag, or null when none is left.
    void* getNextSolution(std::vector<void*>& tags);
    void removeAll();

    bool isEmpty() const { return solutions.isEmpty(); }
    int size() const { return solutions.getLength(); }
    apqSOLUTION* getBestSolution() const { return bestSolution; }

private:
    iDLIST_OF<apqSOLUTION> solutions;
    apqSOLUTION* bestSolution = nullptr;
    ASSIGNMENT_SOLVER solver;
    std::vector<void*> solutionTag;
};

}
