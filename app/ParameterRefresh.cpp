#include "app/ParameterRefresh.h"

#include "camera/RecordVideoController.h"
#include "counting/AnalyzerInterface.h"
#include "params/ParamHandler.h"

ParameterRefresh::ParameterRefresh(ParamHandler& params, AnalyzerInterface* const& analyzer,
                                   RecordVideoController* const& recorder)
    : params(params), analyzer(analyzer), recorder(recorder)
{
}

void ParameterRefresh::run()
{
    // The counters read the store when they initialise, so the store comes first.
    params.refresh();
    if (analyzer != nullptr)
        analyzer->requestReinit();
    if (recorder != nullptr)
        recorder->refreshSchedule();
}
