/*
 * Printing and group labelling for one scan's detection reports.
 */
#include "tracking/mht/REPORT_MHT.h"

#include <ostream>
#include <string>

#include "tracking/mht/T_HYPO.h"
#include "tracking/mht/T_TREE.h"

namespace mht {

void REPORT_MHT::print(std::ostream& out) const
{
    out << "R:" << static_cast<const void*>(this);
}

void REPORT_MHT::describe(std::ostream& out, int indent) const
{
    const std::string lead(static_cast<std::size_t>(std::max(indent, 0)), ' ');
    out << lead << "REPORT ";
    print(out);
    out << "\n" << lead << "| tHypo's:";
    int n = 0;
    tHypoLinks.forEach([&](T_HYPO* t) {
        // Breaks the line after the first three hypotheses and then after every four: n = 3, 7, 11
        // start new lines.
        if (n == 3 || (n > 3 && (n - 3) % 4 == 0))
            out << "\n" << lead << "|         ";
        out << " ";
        t->print(out);
        ++n;
    });
    out << "\n";
}

void REPORT_MHT::setAllGroupIds(int label)
{
    groupId = label;
    tHypoLinks.forEach([&](T_HYPO* hypo) {
        T_TREE* tree = hypo->tTree;
        const int old = tree->groupId;
        // A tree already carrying the label is skipped, which also ends the recursion below.
        if (old == label)
            return;
        tree->groupId = label;
        // -1 marks a tree with no group yet, so there is nothing to merge.
        if (old == -1)
            return;
        // Earlier reports still carrying the tree's old label are relabelled recursively, merging
        // the two groups into one.
        for (DLISTnode* node = getPrev(); node->isNode(); node = node->getPrev()) {
            auto* earlier = static_cast<REPORT_MHT*>(node);
            if (earlier->groupId == old)
                earlier->setAllGroupIds(label);
        }
    });
}

}
