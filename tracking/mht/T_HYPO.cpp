/*
 * Prints track-hypothesis nodes for debugging. describe writes one node's track id, time, group
 * id, report, log-likelihood, flags and linked global hypotheses, with indentation bars for its
 * depth. describeTree walks a node's subtree depth-first, calling describe on each node one level
 * deeper than its parent.
 */
#include "tracking/mht/T_HYPO.h"

#include <ostream>
#include <string>

#include "tracking/mht/G_HYPO.h"
#include "tracking/mht/REPORT_MHT.h"
#include "tracking/mht/T_TREE.h"

namespace mht {

int T_HYPO::getTrackId() const
{
    // A node not yet attached to a tree reports track -1; describe prints the group id as -1 in
    // the same case.
    return tTree != nullptr ? tTree->trackId : -1;
}

void T_HYPO::print(std::ostream& out) const
{
    out << "T:" << static_cast<const void*>(this);
}

void T_HYPO::describe(std::ostream& out, int indent, int depth) const
{
    // An indent of 0 or less gives no leading spaces; e.g. indent 3 and depth 2 give two spaces,
    // then " | |", then " **T_HYPO ".
    const std::string lead(static_cast<std::size_t>(std::max(indent - 1, 0)), ' ');
    std::string bars;
    for (int i = 0; i < depth; ++i)
        bars += " |";
    const std::string inner = lead + bars + " |";
    out << lead << bars << " **T_HYPO ";
    print(out);
    out << "\n" << inner << "   track = " << getTrackId() << ", time = " << time
        << ", group id = " << (tTree != nullptr ? tTree->groupId : -1) << "\n" << inner;
    if (const REPORT_MHT* report = getReport()) {
        out << "   report = ";
        report->print(out);
    } else {
        out << "   NO REPORT";
    }
    out << ", logLikelihood = " << logLikelihood;
    if (!mustVerify)
        out << ", NEED NOT VERIFY";
    if (endsTrack)
        out << ", ENDS TRACK";
    out << "\n" << inner << "   gHypo's:";
    int n = 0;
    gHypoLinks.forEach([&](G_HYPO* g) {
        // Breaks the line before the 4th entry and then before every 4th entry after it (n = 3, 7,
        // 11, ...), so the first row holds three and each later row holds four.
        if (n == 3 || (n > 3 && (n - 3) % 4 == 0))
            out << "\n" << inner << "           ";
        out << " ";
        g->print(out);
        ++n;
    });
    out << "\n";
}

void T_HYPO::describeTree(std::ostream& out, int indent, int depth) const
{
    describe(out, indent, depth);
    for (const T_HYPO* child = firstChildHypo(); child != nullptr; child = nextSibling(child))
        child->describeTree(out, indent, depth + 1);
}

}
