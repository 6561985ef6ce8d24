/*
 * Builds and edits one group hypothesis as a set of two-way links to track hypotheses, keeping
 * logLikelihood equal to the sum of theirs as links are added or split off. makeProblem turns the
 * children of the linked track hypotheses into an assignment problem whose solutions come back as
 * tag vectors for the constructor. The flag methods mark track hypotheses that all hypotheses
 * share, so each setFlags needs a matching resetFlags.
 */
#include "tracking/mht/G_HYPO.h"

#include <ostream>
#include <string>

#include "tracking/mht/GROUP_SCRATCH.h"
#include "tracking/mht/PTR_INTO_LINKS_TO.h"
#include "tracking/mht/REPORT_MHT.h"
#include "tracking/mht/T_HYPO.h"
#include "tracking/mht/T_TREE.h"

namespace mht {

G_HYPO::G_HYPO(const std::vector<void*>& tHypos)
{
    // The tags are the child track hypotheses that makeProblem stored in the problem entries.
    for (void* tHypo : tHypos)
        add(static_cast<T_HYPO*>(tHypo));
}

void G_HYPO::add(T_HYPO* tHypo)
{
    makeLink(this, tHypoLinks, tHypo, tHypo->gHypoLinks);
    logLikelihood += tHypo->logLikelihood;
}

void G_HYPO::merge(const G_HYPO& other)
{
    std::vector<T_HYPO*> theirs;
    other.tHypoLinks.forEach([&](T_HYPO* t) { theirs.push_back(t); });
    for (T_HYPO* t : theirs)
        add(t);
}

void G_HYPO::makeProblem(GROUP_SCRATCH& scratch)
{
    numTHyposUsed = linkCount();
    scratch.problem.clear();
    int column = 0;
    int largestRow = -1;
    tHypoLinks.forEach([&](T_HYPO* parent) {
        for (T_HYPO* child = parent->firstChildHypo(); child != nullptr; child = T_HYPO::nextSibling(child)) {
            // A child tied to exactly one report takes that report's row; any other child gets row
            // -1.
            const int row = child->reportLink.count() == 1 ? child->getReport()->rowNum : -1;
            largestRow = std::max(largestRow, row);
            // The cost is the negated log-likelihood, so the cheapest assignment is the most
            // likely one.
            scratch.problem.push_back(ROW_COL_COST{row, column, -child->logLikelihood, child});
        }
        ++column;
    });
    SortAssignmentProblem(scratch.problem);
    // At least one row is declared even when every entry has row -1; e.g. two parents whose
    // children use rows 0 and -1 give a problem with 1 row and 2 columns.
    scratch.apqueue.addProblem(this, scratch.problem, std::max(1, largestRow + 1), column);
}

void G_HYPO::nScanBackPrune(int n)
{
    tHypoLinks.forEach([&](T_HYPO* hypo) {
        if (hypo->isRoot())
            return;
        int depth = 0;
        T_HYPO* onPath = hypo;
        T_HYPO* node = hypo;
        while (T_HYPO* parent = node->parentHypo()) {
            ++depth;
            // onPath ends as the root's child on the way down to hypo, and depth as the number of
            // steps up; e.g. n=2 and depth 3 keep only that child.
            onPath = node;
            node = parent;
        }
        if (depth < n)
            return;
        T_HYPO* root = node;
        T_HYPO* child = root->firstChildHypo();
        while (child != nullptr) {
            T_HYPO* following = T_HYPO::nextSibling(child);
            if (child != onPath)
                root->getChildren().erase(child);
            child = following;
        }
    });
}

void G_HYPO::recomputeLogLikelihood()
{
    logLikelihood = 0.0;
    tHypoLinks.forEach([&](T_HYPO* t) { logLikelihood += t->logLikelihood; });
}

int G_HYPO::label() const
{
    const T_HYPO* first = tHypoLinks.first();
    return first != nullptr ? first->tTree->groupId : -1;
}

bool G_HYPO::mustSplit() const
{
    const int first = label();
    bool several = false;
    tHypoLinks.forEach([&](T_HYPO* t) { several = several || t->tTree->groupId != first; });
    return several;
}

std::unique_ptr<G_HYPO> G_HYPO::split(int keep)
{
    auto other = std::make_unique<G_HYPO>();
    for (PTR_INTO_LINKS_TO<T_HYPO> p(tHypoLinks); p.isValid(); p.advance()) {
        T_HYPO* t = p.get();
        if (t->tTree->groupId == keep)
            continue;
        // t was read before remove drops the link that names it.
        p.remove();
        logLikelihood -= t->logLikelihood;
        other->add(t);
    }
    return other;
}

void G_HYPO::setFlags()
{
    tHypoLinks.forEach([](T_HYPO* t) { t->flag = 1; });
}

void G_HYPO::resetFlags()
{
    tHypoLinks.forEach([](T_HYPO* t) { t->flag = 0; });
}

bool G_HYPO::allFlagsAreSet() const
{
    bool all = true;
    tHypoLinks.forEach([&](T_HYPO* t) { all = all && t->flag != 0; });
    return all;
}

void G_HYPO::print(std::ostream& out) const
{
    out << "G:" << static_cast<const void*>(this);
}

void G_HYPO::describe(std::ostream& out, int indent) const
{
    const std::string lead(static_cast<std::size_t>(std::max(indent, 0)), ' ');
    out << lead << "G_HYPO ";
    print(out);
    out << "\n" << lead << "|" << " numTHyposUsed = " << numTHyposUsed << ", logLikelihood = " << logLikelihood << "\n";
    out << lead << "| tHypo's:";
    int n = 0;
    tHypoLinks.forEach([&](T_HYPO* t) {
        // After the first three entries, a line break comes before every fourth (n = 3, 7, 11,
        // ...).
        if (n == 3 || (n > 3 && (n - 3) % 4 == 0))
            out << "\n" << lead << "|         ";
        out << " ";
        t->print(out);
        ++n;
    });
    out << "\n";
}

}
