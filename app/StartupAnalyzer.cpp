#include "app/StartupAnalyzer.h"

#include "params/ParamHandler.h"

namespace {

// Weight of the newest frame period in the running average.
constexpr float periodWeight = 0.1f;

}

StartupAnalyzer::StartupAnalyzer(ParamHandler& handler, Verification& verification)
    : handler(handler),
      verification(verification),
      watchdog("StereoImageAnalyzer", handler.getDatabaseLogger())
{
}

StartupAnalyzer::~StartupAnalyzer()
{
    watchdog.Stop();
}

void StartupAnalyzer::init()
{
    handler.refresh();
    sqlDatabase::ParamTableElement::CameraParam::setError("no error");
    {
        auto guard = sqlDatabase::ParamTable::lockForReading();
        verification.init();
    }
    watchdog.Update();
}

void StartupAnalyzer::getStream(cv::Mat& out, Streaming which)
{
    if (which != LiveView && which != LiveViewSecond && which != RawFrame)
        return;
    std::lock_guard<std::mutex> guard(viewLock);
    out = lastFrame;
}

int StartupAnalyzer::refreshImageToWrite(Streaming, std::string)
{
    return 0;
}

float StartupAnalyzer::getAverageFramePeriod()
{
    std::lock_guard<std::mutex> guard(viewLock);
    return averagePeriod;
}

float StartupAnalyzer::analyze(const cv::Mat& frame, int, float period)
{
    if (reinitRequested.exchange(false))
        init();
    watchdog.Update();
    ++analysedFrames;
    std::lock_guard<std::mutex> guard(viewLock);
    // A new image each frame: a view handed out earlier keeps its pixels.
    lastFrame = frame.clone();
    averagePeriod = averagePeriod == 0 ? period : averagePeriod + periodWeight * (period - averagePeriod);
    return averagePeriod;
}

std::unique_ptr<Counter>& StartupAnalyzer::getNormalCounter()
{
    // This analyzer never has a counter. Kept for the life of the process,
    // since the counter type is not complete here.
    static auto* none = new std::unique_ptr<Counter>();
    return *none;
}
