/*
 * Grows the hypothesis trees for one scan. The subclass's measure fills the new reports. Then
 * every active leaf gets its report-free children and one set of children per new report. Finally
 * each new report gets its own tree, whose root grows the same two kinds of children for that
 * report alone.
 */
#include "tracking/mht/MDL_MHT.h"

#include "tracking/mht/MDL_REPORT.h"
#include "tracking/mht/MDL_ROOT_T_HYPO.h"

namespace mht {

MDL_MHT::MDL_MHT(int maxDepth, double minGHypoRatio, int maxGHypos, const ptrDLIST_OF<MODEL>& models)
    : MHT(maxDepth, minGHypoRatio, maxGHypos)
{
    // Only the pointers are copied into the engine's own list.
    models.forEach([this](MODEL* model) { modelList.append(model); });
}

void MDL_MHT::measureAndValidate(const std::list<CORNER>& corners)
{
    measure(corners);
    activeTHypoList.forEach([this](T_HYPO* hypo) {
        auto* leaf = static_cast<MDL_T_HYPO*>(hypo);
        leaf->makeDefaultChildren();
        // Every leaf is offered every new report; which reports it can actually use is up to the
        // model's new states.
        for (REPORT_MHT* r = newReportList.first(); r != nullptr; r = iDLIST_OF<REPORT_MHT>::next(r))
            leaf->makeChildrenFor(static_cast<MDL_REPORT*>(r));
    });
    for (REPORT_MHT* r = newReportList.first(); r != nullptr; r = iDLIST_OF<REPORT_MHT>::next(r)) {
        // The root is placed one scan back, so its children, at time + 1, carry the current time.
        auto root = std::make_unique<MDL_ROOT_T_HYPO>(this, time - 1);
        MDL_ROOT_T_HYPO* raw = root.get();
        // The root joins the engine's trees before it grows children, because addChild hands each
        // child the parent's tTree.
        addTree(std::move(root));
        raw->makeDefaultChildren();
        raw->makeChildrenFor(static_cast<MDL_REPORT*>(r));
    }
}

}
