/*
 * Keeps a group's list of group hypotheses current from scan to scan. pruneAndHypothesize has
 * every hypothesis queue an assignment problem in the shared scratch queue and keeps the cheapest
 * solutions as new hypotheses. It then prunes the trees along the best one and drops the
 * hypotheses that lose a link in that pruning. Groups whose trees carry several labels are split,
 * and groups sharing a label are merged by pairing their hypotheses with the largest summed
 * log-likelihoods first. bestGHypo points into gHypoList and is cleared when its hypothesis may be
 * deleted.
 */
#include "tracking/mht/GROUP_MHT.h"

#include <algorithm>
#include <limits>
#include <ostream>
#include <string>

#include "tracking/mht/GROUP_SCRATCH.h"
#include "tracking/mht/PTR_INTO_iDLIST_OF.h"

namespace mht {

namespace {
constexpr double largestFinite = std::numeric_limits<double>::max();
}

GROUP_MHT::GROUP_MHT(std::unique_ptr<G_HYPO> first)
{
    gHypoList.append(std::move(first));
}

int GROUP_MHT::label() const
{
    const G_HYPO* first = gHypoList.first();
    return first != nullptr ? first->label() : -1;
}

void GROUP_MHT::pruneAlongBest(iDLIST_OF<G_HYPO>& hypotheses, int depth, GROUP_SCRATCH& scratch)
{
    // Counts are recorded before pruning, so a lower count afterwards shows that the hypothesis
    // linked a track hypothesis the pruning destroyed.
    for (G_HYPO* h = hypotheses.first(); h != nullptr; h = iDLIST_OF<G_HYPO>::next(h))
        h->numTHyposUsed = h->linkCount();
    bestGHypo->nScanBackPrune(depth);
    for (PTR_INTO_iDLIST_OF<G_HYPO> p(hypotheses); p.isValid(); p.advance())
        if (p->linkCount() < p->numTHyposUsed) {
            // The problem is taken out of the queue before the hypothesis it names is deleted.
            scratch.apqueue.removeProblem(p.get());
            p.remove();
        }
}

void GROUP_MHT::pruneAndHypothesize(int maxDepth, double logMinRatio, int maxGHypos, GROUP_SCRATCH& scratch)
{
    ASSIGNMENT_PQUEUE& queue = scratch.apqueue;
    queue.removeAll();
    for (G_HYPO* h = gHypoList.first(); h != nullptr; h = iDLIST_OF<G_HYPO>::next(h))
        h->makeProblem(scratch);

    const apqSOLUTION* best = queue.findBestSolution();
    // Costs are negated log-likelihoods; a cost beyond the largest finite double means there is no
    // feasible assignment.
    if (best == nullptr || best->getCost() > largestFinite) {
        queue.removeAll();
        return;
    }
    const double bestCost = best->getCost();
    iDLIST_OF<G_HYPO> fresh;
    // Each solution fills scratch.tags with the chosen child track hypotheses, which become the
    // new hypothesis's links.
    queue.getNextSolution(scratch.tags);
    G_HYPO* newBest = fresh.append(std::make_unique<G_HYPO>(scratch.tags));
    while (fresh.getLength() < maxGHypos) {
        const apqSOLUTION* next = queue.findBestSolution();
        // bestCost minus the next cost is the next log-likelihood less the best, never positive;
        // e.g. costs 10 and 13 give -3, which is kept when logMinRatio is -4.6. A NaN difference
        // also stops the loop.
        if (next == nullptr || next->getCost() > largestFinite || !(logMinRatio <= bestCost - next->getCost()))
            break;
        queue.getNextSolution(scratch.tags);
        fresh.append(std::make_unique<G_HYPO>(scratch.tags));
    }
    // The problems name the old hypotheses, which go now.
    queue.removeAll();

    bestGHypo = newBest;
    pruneAlongBest(fresh, maxDepth, scratch);
    gHypoList.removeAll();
    gHypoList.Xsplice(fresh);
}

void GROUP_MHT::clear(int depth, GROUP_SCRATCH& scratch)
{
    // Without a best hypothesis there is no path to prune along.
    if (bestGHypo == nullptr)
        return;
    pruneAlongBest(gHypoList, depth, scratch);
}

void GROUP_MHT::removeRepeats()
{
    for (G_HYPO* h = gHypoList.first(); h != nullptr; h = iDLIST_OF<G_HYPO>::next(h)) {
        // Flags live on the track hypotheses shared by all hypotheses, so they are reset before
        // the next h sets its own.
        h->setFlags();
        G_HYPO* later = iDLIST_OF<G_HYPO>::next(h);
        while (later != nullptr) {
            G_HYPO* following = iDLIST_OF<G_HYPO>::next(later);
            // A later hypothesis whose every link h also holds is a repeat; a hypothesis with no
            // links passes this test too.
            if (later->allFlagsAreSet()) {
                // bestGHypo is cleared so it never names a deleted hypothesis.
                if (later == bestGHypo)
                    bestGHypo = nullptr;
                gHypoList.erase(later);
            }
            later = following;
        }
        h->resetFlags();
    }
}

std::unique_ptr<GROUP_MHT> GROUP_MHT::splitIfYouMust()
{
    G_HYPO* first = gHypoList.first();
    // Only the first hypothesis is tested, and its label is the one this group keeps.
    if (first == nullptr || !first->mustSplit())
        return nullptr;
    const int keep = first->label();
    auto other = std::make_unique<GROUP_MHT>();
    for (G_HYPO* h = gHypoList.first(); h != nullptr; h = iDLIST_OF<G_HYPO>::next(h))
        other->gHypoList.append(h->split(keep));
    // After the split, hypotheses that differed only in the moved part become equal, e.g. {a,x}
    // and {a,y} both become {a}, so repeats are removed on both sides.
    removeRepeats();
    other->removeRepeats();
    return other;
}

void GROUP_MHT::merge(GROUP_MHT& other, double logMinRatio, int maxGHypos, GROUP_SCRATCH& scratch)
{
    bestGHypo = nullptr;
    if (other.gHypoList.getLength() == 1) {
        const G_HYPO& only = *other.gHypoList.first();
        for (G_HYPO* h = gHypoList.first(); h != nullptr; h = iDLIST_OF<G_HYPO>::next(h))
            h->merge(only);
        // Deleting the other group's hypothesis removes only its own links; add gave ours separate
        // links.
        other.gHypoList.removeAll();
        return;
    }

    auto& mine = scratch.gHypoArray0;
    auto& theirs = scratch.gHypoArray1;
    mine.clear();
    theirs.clear();
    for (G_HYPO* h = gHypoList.first(); h != nullptr; h = iDLIST_OF<G_HYPO>::next(h)) {
        h->recomputeLogLikelihood();
        mine.push_back(h);
    }
    for (G_HYPO* h = other.gHypoList.first(); h != nullptr; h = iDLIST_OF<G_HYPO>::next(h)) {
        h->recomputeLogLikelihood();
        theirs.push_back(h);
    }
    const auto higherFirst = [](const G_HYPO* a, const G_HYPO* b) { return a->logLikelihood > b->logLikelihood; };
    std::stable_sort(mine.begin(), mine.end(), higherFirst);
    std::stable_sort(theirs.begin(), theirs.end(), higherFirst);

    iDLIST_OF<G_HYPO> merged;
    // When this test fails, nothing is built and both groups end with no hypotheses.
    if (maxGHypos > 0 && logMinRatio <= 0.0 && !mine.empty() && !theirs.empty()) {
        const auto width = static_cast<std::size_t>(maxGHypos);
        // Each step pushes at most two pairs and pops one.
        scratch.pqueue.reset(2 * maxGHypos + 1);
        // Marks stop a pair that is reachable from both (i-1,j) and (i,j-1) from being pushed
        // twice.
        scratch.gHypoPairUsed.assign(width * width + 1, 0);
        // A pair beyond the mark table is never needed: at most maxGHypos pops happen.
        const auto mark = [&](std::size_t i, std::size_t j) -> char* {
            if (i >= width || j >= width)
                return nullptr;
            return &scratch.gHypoPairUsed[i * width + j];
        };
        // With both arrays sorted, (0,0) has the largest sum, and every other pair is reached by
        // raising one index at a time.
        const double top = mine[0]->logLikelihood + theirs[0]->logLikelihood;
        G_HYPO_PAIR pair{0, 0, top};
        int pops = 0;
        for (;;) {
            auto made = std::make_unique<G_HYPO>();
            made->merge(*mine[static_cast<std::size_t>(pair.first)]);
            made->merge(*theirs[static_cast<std::size_t>(pair.second)]);
            merged.append(std::move(made));
            const auto i = static_cast<std::size_t>(pair.first);
            const auto j = static_cast<std::size_t>(pair.second);
            if (i + 1 < mine.size())
                if (char* used = mark(i + 1, j); used != nullptr && *used == 0) {
                    *used = 1;
                    scratch.pqueue.put(G_HYPO_PAIR{pair.first + 1, pair.second,
                                                   mine[i + 1]->logLikelihood + theirs[j]->logLikelihood});
                }
            if (j + 1 < theirs.size())
                if (char* used = mark(i, j + 1); used != nullptr && *used == 0) {
                    *used = 1;
                    scratch.pqueue.put(G_HYPO_PAIR{pair.first, pair.second + 1,
                                                   mine[i]->logLikelihood + theirs[j + 1]->logLikelihood});
                }
            if (scratch.pqueue.isEmpty())
                break;
            // The popped pair has the next largest sum; e.g. logs -1,-3 and -2,-2.5 give a top of
            // -3, then (0,1) at -3.5, a ratio of -0.5.
            pair = scratch.pqueue.pop();
            // The first hypothesis needs no pop, so at most maxGHypos merged hypotheses are built.
            if (++pops >= maxGHypos)
                break;
            if (!(logMinRatio <= pair.sum - top))
                break;
        }
    }
    gHypoList.removeAll();
    other.gHypoList.removeAll();
    gHypoList.Xsplice(merged);
}

void GROUP_MHT::print(std::ostream& out) const
{
    out << "C:" << static_cast<const void*>(this);
}

void GROUP_MHT::describe(std::ostream& out, int indent) const
{
    out << std::string(static_cast<std::size_t>(std::max(indent, 0)), ' ') << "CLUSTER ";
    print(out);
    out << "\n";
    for (const G_HYPO* h = gHypoList.first(); h != nullptr; h = iDLIST_OF<G_HYPO>::next(h))
        h->describe(out, indent + 2);
}

}
