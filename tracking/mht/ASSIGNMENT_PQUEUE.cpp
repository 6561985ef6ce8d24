/*
 * Keeps a list of assignment problems, each tagged, and yields their solutions from cheapest cost
 * upward. findBestSolution solves problems lazily, only when an unsolved one looks cheapest, and
 * getNextSolution partitions the winner into the remaining subproblems before removing it.
 */
#include "tracking/mht/ASSIGNMENT_PQUEUE.h"

#include <limits>

#include "tracking/mht/PTR_INTO_iDLIST_OF.h"

namespace mht {

void ASSIGNMENT_PQUEUE::addProblem(void* tag, const std::vector<ROW_COL_COST>& entries, int rows, int cols)
{
    solutions.prepend(std::make_unique<apqSOLUTION>(tag, entries, rows, cols));
}

void ASSIGNMENT_PQUEUE::removeProblem(void* tag)
{
    for (PTR_INTO_iDLIST_OF<apqSOLUTION> p(solutions); p.isValid(); p.advance())
        if (p->getProblemTag() == tag) {
            // bestSolution is cleared before removal so it never points at a freed entry.
            if (p.get() == bestSolution)
                bestSolution = nullptr;
            p.remove();
        }
}

void ASSIGNMENT_PQUEUE::removeAll()
{
    solutions.removeAll();
    bestSolution = nullptr;
}

apqSOLUTION* ASSIGNMENT_PQUEUE::findBestSolution()
{
    for (;;) {
        apqSOLUTION* best = solutions.first();
        if (best == nullptr) {
            bestSolution = nullptr;
            return nullptr;
        }
        for (apqSOLUTION* s = iDLIST_OF<apqSOLUTION>::next(best); s != nullptr; s = iDLIST_OF<apqSOLUTION>::next(s)) {
            bool better = s->getCost() < best->getCost();
            // On equal cost a solved problem wins over an unsolved one, and otherwise the one with
            // fewer entries wins.
            if (s->getCost() == best->getCost()) {
                if (s->isSolved() != best->isSolved())
                    better = s->isSolved();
                else
                    better = s->getNumEntries() < best->getNumEntries();
            }
            if (better)
                best = s;
        }
        if (best->isSolved()) {
            bestSolution = best;
            return best;
        }
        // An unsolved problem's cost is a lower bound; if solving raises it above the bound,
        // another problem may now be cheaper, so the search starts again.
        const double bound = best->getCost();
        best->solve(solver, solutionTag);
        if (best->isInfeasible()) {
            solutions.erase(best);
            continue;
        }
        if (!(best->getCost() > bound)) {
            bestSolution = best;
            return best;
        }
    }
}

void* ASSIGNMENT_PQUEUE::getNextSolution(std::vector<void*>& tags)
{
    apqSOLUTION* best = findBestSolution();
    if (best == nullptr) {
        tags.clear();
        return nullptr;
    }
    best->getSolutionTags(tags);
    // The winner is split into subproblems that exclude its solution and are added to the list,
    // then the winner itself is erased.
    best->partition(solutions);
    void* tag = best->getProblemTag();
    solutions.erase(best);
    bestSolution = nullptr;
    return tag;
}

}
