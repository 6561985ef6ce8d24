#pragma once

class AnalyzerInterface;
class ParamHandler;
class RecordVideoController;

// The program's parameter refresh, for whatever asks for one (the web API's
// refresh requests): re-reads the parameter store (parameters, zones,
// schedules and the derived settings), asks the analysis to re-initialise
// from them before its next frame, and hands the recording controller the
// fresh schedules. Nothing needs a restart.
//
// The pointers are borrowed from the program and read at every run: either
// may be null (before the camera is up, during the teardown). Any thread may
// run it; the store and the analyzer guard themselves.
class ParameterRefresh {
public:
    ParameterRefresh(ParamHandler& params, AnalyzerInterface* const& analyzer,
                     RecordVideoController* const& recorder);

    void run();

private:
    ParamHandler& params;
    AnalyzerInterface* const& analyzer;
    RecordVideoController* const& recorder;
};
