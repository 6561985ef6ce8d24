#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "tracking/mht/DLISTnode.h"
#include "tracking/mht/LINKS_TO.h"

namespace mht {

class T_HYPO;
struct GROUP_SCRATCH;

// One joint choice for a group: one current track hypothesis of each of the
// group's trees. Its log-likelihood is the sum of theirs.
class G_HYPO : public DLISTnode {
public:
    G_HYPO() = default;
    // Links the track hypotheses one by one (each at the front).
    explicit G_HYPO(const std::vector<void*>& tHypos);

    // Links one more track hypothesis and adds its log-likelihood.
    void add(T_HYPO* tHypo);
    // Adds every track hypothesis of `other`.
    void merge(const G_HYPO& other);
    // Queues this hypothesis's assignment problem: one column per linked
    // track hypothesis, one entry per child of it.
    void makeProblem(GROUP_SCRATCH& scratch);
    // Cuts every tree at its root when this hypothesis's node lies N or more
    // levels below it, keeping only the branch towards that node.
    void nScanBackPrune(int n);
    void recomputeLogLikelihood();
    // Whether the linked track hypotheses belong to trees of several labels.
    bool mustSplit() const;
    // Moves the links to trees not labelled `label` into a new hypothesis.
    std::unique_ptr<G_HYPO> split(int label);
    // The label of the tree of the first linked track hypothesis (-1 without links).
    int label() const;
    void setFlags();
    void resetFlags();
    bool allFlagsAreSet() const;

    int linkCount() const { return tHypoLinks.count(); }
    void print(std::ostream& out) const;
    void describe(std::ostream& out, int indent) const;

    int numTHyposUsed = 0;
    double logLikelihood = 0.0;
    LINKS_TO<T_HYPO> tHypoLinks;
};

}
