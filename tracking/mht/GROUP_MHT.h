#pragma once

#include <iosfwd>
#include <memory>

#include "tracking/mht/G_HYPO.h"
#include "tracking/mht/iDLIST_OF.h"

namespace mht {

struct GROUP_SCRATCH;

// A group of interacting track trees and its group hypotheses, best first.
class GROUP_MHT : public DLISTnode {
public:
    GROUP_MHT() = default;
    // A group holding one hypothesis.
    explicit GROUP_MHT(std::unique_ptr<G_HYPO> first);

    // Replaces the hypotheses by the best new ones built from the children
    // of their track hypotheses (at most maxGHypos, each at least
    // exp(logMinRatio) times as likely as the best), then prunes the trees
    // N scans back along the best. An infeasible problem leaves the group as it is.
    void pruneAndHypothesize(int maxDepth, double logMinRatio, int maxGHypos, GROUP_SCRATCH& scratch);
    // The N-scan pruning alone, along the last best hypothesis.
    void clear(int depth, GROUP_SCRATCH& scratch);
    // Takes over the hypotheses of `other` (same label), best pairs first.
    void merge(GROUP_MHT& other, double logMinRatio, int maxGHypos, GROUP_SCRATCH& scratch);
    // Deletes every hypothesis whose track hypotheses an earlier one already links.
    void removeRepeats();
    // When the trees carry several labels, moves the hypotheses' parts of the
    // other labels into a new group, which is returned (null otherwise).
    std::unique_ptr<GROUP_MHT> splitIfYouMust();

    iDLIST_OF<G_HYPO>& getGHypos() { return gHypoList; }
    G_HYPO* getBestGHypo() const { return bestGHypo; }
    int label() const;
    void print(std::ostream& out) const;
    void describe(std::ostream& out, int indent) const;

private:
    // Prunes along the best hypothesis and drops the hypotheses it broke.
    void pruneAlongBest(iDLIST_OF<G_HYPO>& hypotheses, int depth, GROUP_SCRATCH& scratch);

    iDLIST_OF<G_HYPO> gHypoList;
    G_HYPO* bestGHypo = nullptr;
};

}
