#pragma once

#include <iosfwd>

#include "tracking/mht/DLISTnode.h"
#include "tracking/mht/LINKS_TO.h"

namespace mht {

class T_HYPO;

// One detection of one scan, as the engine keeps it: its row in this scan's
// assignment problems, its group label and the track hypotheses that use it.
class REPORT_MHT : public DLISTnode {
public:
    REPORT_MHT() = default;
    REPORT_MHT(const REPORT_MHT& other) : DLISTnode(other), rowNum(other.rowNum), groupId(other.groupId) {}

    std::unique_ptr<DLISTnode> XmakeCopy() const override { return std::make_unique<REPORT_MHT>(*this); }
    virtual void print(std::ostream& out) const;
    virtual void describe(std::ostream& out, int indent) const;

    // Gives the label to this report and every tree its hypotheses belong to;
    // labels that meet are merged by relabelling the earlier reports.
    void setAllGroupIds(int label);

    int rowNum = 0;
    int groupId = 0;
    LINKS_TO<T_HYPO> tHypoLinks;
};

}
