/*
 * Grows the root of a new report's tree: a placeholder for the case where another track took the
 * report, a false alarm, and one start per new state that each model offers. Only the false alarm
 * and the starts are linked to the report.
 */
#include "tracking/mht/MDL_ROOT_T_HYPO.h"

#include <ostream>

#include "tracking/mht/MDL_DUMMY_T_HYPO.h"
#include "tracking/mht/MDL_FALARM_T_HYPO.h"
#include "tracking/mht/MDL_MHT.h"
#include "tracking/mht/MDL_REPORT.h"
#include "tracking/mht/MDL_START_T_HYPO.h"
#include "tracking/mht/MODEL.h"

namespace mht {

MDL_ROOT_T_HYPO::MDL_ROOT_T_HYPO(MDL_MHT* mdl, int time) : MDL_T_HYPO(mdl)
{
    // Children get time + 1, so this sets the scan they belong to.
    this->time = time;
}

void MDL_ROOT_T_HYPO::makeDefaultChildren()
{
    // Scoring the placeholder at 0 leaves the other track's claim on the report to be scored in
    // that track's tree.
    addChild(std::make_unique<MDL_DUMMY_T_HYPO>(mdl), 0.0);
}

void MDL_ROOT_T_HYPO::makeChildrenFor(MDL_REPORT* report)
{
    // The base MDL_REPORT scores a false alarm at -infinity; a report type must override this for
    // the false alarm to be competitive.
    addChild(std::make_unique<MDL_FALARM_T_HYPO>(mdl), report->getFalarmLogLikelihood(), report);
    mdl->getModelList().forEach([&](MODEL* model) {
        // A null prior state asks the model for states that begin a track from this report.
        const int n = model->beginNewStates(nullptr, report);
        for (int i = 0; i < n; ++i)
            if (std::unique_ptr<MDL_STATE> state = model->getNewState(i, nullptr, report)) {
                const double own = state->getLogLikelihood();
                // A start's score is only the new state's own log-likelihood; a root has no
                // accumulated score to add to it.
                addChild(std::make_unique<MDL_START_T_HYPO>(mdl, std::move(state)), own, report);
            }
        model->endNewStates();
    });
}

void MDL_ROOT_T_HYPO::print(std::ostream& out) const
{
    out << "T:" << getTrackId() << "(" << static_cast<const void*>(this) << ")(root:" << logLikelihood << ")";
}

}
