/*
 * Records the committed decisions of the hypothesis tracker for corner tracks. measure turns each
 * corner into a position report appended to newReportList. startTrack, continueTrack and skipTrack
 * pass through verify, which finds or creates the track by id and appends a step with the model's
 * state position, the report position, frame, corner id, published time, log-likelihood and model
 * name. endTrack only flags a track. False alarms go to their own list until pruneFalseAlarms
 * drops the older ones.
 */
#include "tracking/mht/CORNER_TRACK_MHT.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "tracking/mht/CONSTPOS_REPORT.h"
#include "tracking/mht/CONSTVEL_STATE.h"
#include "tracking/mht/CORNER_TRACK_MDL.h"

namespace mht {

namespace {
// An unknown model type gives an empty name.
const char* modelName(int type)
{
    switch (type) {
    case 1:
        return "CONSTANT MODEL";
    case 2:
        return "CONSTANT VELOCITY";
    case 3:
        return "CONSTANT CURV";
    default:
        return "";
    }
}
}

CORNER_TRACK_MHT::CORNER_TRACK_MHT(int maxDepth, double minGHypoRatio, int maxGHypos, const ptrDLIST_OF<MODEL>& models,
                                   double falarmLogLikelihood)
    : MDL_MHT(maxDepth, minGHypoRatio, maxGHypos, models), falarmLogLikelihood(falarmLogLikelihood)
{
}

CORNER_TRACK_MHT::~CORNER_TRACK_MHT()
{
    tracks.clear();
    falseAlarms.clear();
}

void CORNER_TRACK_MHT::describe(std::ostream& out, int indent) const
{
    MHT::describe(out, indent);
}

void CORNER_TRACK_MHT::measure(const std::list<CORNER>& corners)
{
    for (const CORNER& corner : corners)
        newReportList.append(std::make_unique<CONSTPOS_REPORT>(falarmLogLikelihood, corner.x, corner.y, corner.texture,
                                                               corner.frameNumber, corner.cornerId));
}

void CORNER_TRACK_MHT::verify(int trackId, MDL_STATE* state, double reportX, double reportY, int frameNumber,
                              int cornerId)
{
    // Linear search by id; the first step for an unknown id creates the track with its colour
    // code.
    auto track = std::find_if(tracks.begin(), tracks.end(), [trackId](const CORNER_TRACK& t) { return t.trackId == trackId; });
    if (track == tracks.end()) {
        tracks.emplace_back(trackId, CORNER_TRACK::getTrackColor(trackId));
        track = std::prev(tracks.end());
    }
    // The state's model must be a CORNER_TRACK_MDL, since the cast is unchecked.
    auto* model = static_cast<CORNER_TRACK_MDL*>(state->getModel());
    CORNER_TRACK_ELEMENT element;
    // hasReport is 0 when either coordinate is NaN, which is how skipTrack marks a step.
    element.hasReport = !std::isnan(reportX) && !std::isnan(reportY) ? 1 : 0;
    element.stateX = model->getStateX(state);
    element.stateY = model->getStateY(state);
    element.reportX = reportX;
    element.reportY = reportY;
    element.frameNumber = frameNumber;
    element.time = publishedTime;
    element.logLikelihood = state->getLogLikelihood();
    // At most 29 characters are copied, and the last byte of the zero-initialised array stays 0,
    // so the name is always terminated.
    std::strncpy(element.modelName.data(), modelName(model->getModelType()), element.modelName.size() - 1);
    element.cornerId = cornerId;
    track->elements.push_back(element);
}

void CORNER_TRACK_MHT::startTrack(int trackId, int, MDL_STATE* state, MDL_REPORT* report)
{
    const auto* r = static_cast<CONSTPOS_REPORT*>(report);
    verify(trackId, state, r->z[0], r->z[1], r->frameNumber, r->cornerId);
}

void CORNER_TRACK_MHT::continueTrack(int trackId, int, MDL_STATE* state, MDL_REPORT* report)
{
    const auto* r = static_cast<CONSTPOS_REPORT*>(report);
    verify(trackId, state, r->z[0], r->z[1], r->frameNumber, r->cornerId);
}

void CORNER_TRACK_MHT::skipTrack(int trackId, int, MDL_STATE* state)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A skip step has NaN report coordinates, frame -9 and corner id 0.
    verify(trackId, state, nan, nan, CORNER_TRACK_ELEMENT::skippedFrame, 0);
}

// An unknown id is ignored, and no step is appended.
void CORNER_TRACK_MHT::endTrack(int trackId, int)
{
    auto track = std::find_if(tracks.begin(), tracks.end(), [trackId](const CORNER_TRACK& t) { return t.trackId == trackId; });
    if (track != tracks.end())
        track->ended = true;
}

void CORNER_TRACK_MHT::falseAlarm(int, MDL_REPORT* report)
{
    const auto* r = static_cast<CONSTPOS_REPORT*>(report);
    falseAlarms.emplace_back(r->z[0], r->z[1], r->frameNumber, r->cornerId, publishedTime);
}

// Keeps false alarms whose time is at least `time`.
void CORNER_TRACK_MHT::pruneFalseAlarms(int time)
{
    falseAlarms.remove_if([time](const FALARM& f) { return f.time < time; });
}

}
