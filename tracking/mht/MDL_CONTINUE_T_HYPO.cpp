/*
 * Grows the children of a track that is still alive, from its model state. Without a report, the
 * track may end, or it may miss the scan through each new state the model offers. For each report,
 * it continues through each new state. Scores add up along the tree: a child's log-likelihood is
 * this node's value plus the model's terms for that outcome plus the new state's own value. On
 * commit, the engine receives the continuation together with the state and the linked report.
 */
#include "tracking/mht/MDL_CONTINUE_T_HYPO.h"

#include <limits>
#include <ostream>

#include "tracking/mht/MDL_END_T_HYPO.h"
#include "tracking/mht/MDL_MHT.h"
#include "tracking/mht/MDL_REPORT.h"
#include "tracking/mht/MDL_SKIP_T_HYPO.h"
#include "tracking/mht/MODEL.h"

namespace mht {

namespace {
bool possible(double logLikelihood)
{
    // lowest() is the most negative finite double, so this is false only for -infinity and NaN. A
    // model that returns -infinity for an outcome gets no child for it.
    return logLikelihood >= std::numeric_limits<double>::lowest();
}
}

MDL_CONTINUE_T_HYPO::MDL_CONTINUE_T_HYPO(MDL_MHT* mdl, std::unique_ptr<MDL_STATE> state)
    : MDL_T_HYPO(mdl), state(std::move(state))
{
    mustVerify = true;
}

void MDL_CONTINUE_T_HYPO::makeDefaultChildren()
{
    MODEL& model = *state->getModel();
    const double end = model.getEndLogLikelihood(state.get());
    const double cont = model.getContinueLogLikelihood(state.get());
    const double skip = model.getSkipLogLikelihood(state.get());
    if (possible(end))
        addChild(std::make_unique<MDL_END_T_HYPO>(mdl), logLikelihood + skip + end);
    if (possible(cont)) {
        // beginNewStates and endNewStates bracket each pass over the model's new states. A null
        // prior report asks for states that use no measurement, and getNewState may return null
        // for an index, which then adds no child.
        const int n = model.beginNewStates(state.get(), nullptr);
        for (int i = 0; i < n; ++i)
            if (std::unique_ptr<MDL_STATE> next = model.getNewState(i, state.get(), nullptr)) {
                const double own = next->getLogLikelihood();
                // A missed scan keeps the state the model predicted; the child is a skip, and it
                // uses no report.
                addChild(std::make_unique<MDL_SKIP_T_HYPO>(mdl, std::move(next)), logLikelihood + cont + skip + own);
            }
        model.endNewStates();
    }
}

void MDL_CONTINUE_T_HYPO::makeChildrenFor(MDL_REPORT* report)
{
    MODEL& model = *state->getModel();
    const double cont = model.getContinueLogLikelihood(state.get());
    const double detect = model.getDetectLogLikelihood(state.get());
    // Here the model is asked for states that use the report. Each one becomes a continuation
    // linked to that report, scored with the detection term instead of the skip term.
    const int n = model.beginNewStates(state.get(), report);
    for (int i = 0; i < n; ++i)
        if (std::unique_ptr<MDL_STATE> next = model.getNewState(i, state.get(), report)) {
            const double own = next->getLogLikelihood();
            addChild(std::make_unique<MDL_CONTINUE_T_HYPO>(mdl, std::move(next)), logLikelihood + cont + detect + own,
                     report);
        }
    model.endNewStates();
}

void MDL_CONTINUE_T_HYPO::verify()
{
    // The linked report is cast to MDL_REPORT; the reports linked here come through
    // makeChildrenFor, which only receives MDL_REPORTs.
    mdl->continueTrack(getTrackId(), time, state.get(), static_cast<MDL_REPORT*>(getReport()));
}

void MDL_CONTINUE_T_HYPO::print(std::ostream& out) const
{
    out << "T:" << getTrackId() << "[";
    state->print(out);
    out << " ,";
    if (const REPORT_MHT* report = getReport())
        report->print(out);
    out << "](continue:" << logLikelihood << ")";
}

}
