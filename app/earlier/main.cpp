#include <exception>
#include <iostream>
#include <string>

#include "app/BuildInfo.h"
#include "app/EditionPart.h"
#include "app/KestrineProgram.h"
#include "app/ProgramOptions.h"
#include "app/StaffButtonPinSource.h"
#include "camera/ImageProcessingCameraControl.h"
#include "camera/RecordVideoController.h"
#include "counting/StereoImageAnalyzer.h"
#include "legacy/EarlierCounterParts.h"
#include "legacy/HourlyPathMaps.h"
#include "legacy/MappingRuns.h"
#include "legacy/RecordScheduleLog.h"
#include "params/ParamHandler.h"
#include "storage/BasicTable.h"
#include "tracking/StaffExclusionButton.h"
#include "util/Debug.h"
#include "util/StandardOutputStream.h"

// The earlier release: the same program with the earlier seams. "--emptyDetector"
// replaces the depth detector by one that reports nothing; the region counters
// are the earlier line counters; the hourly path, height, start-end, noise and
// broken-path maps are rendered from the person table; scheduled recordings
// keep a log table and a person history each, and mapping runs record the
// paths into databases of their own with hourly copies. While recording is
// off the camera streams H.264 to the standard output (the CCTV picture, or
// the stereo frame with "--stereo"), so the standard output carries nothing
// else: every console line goes to the standard error.
// No message-broker consumer: staff-button presses come from the IO board's button pin only.
int main(int argc, char** argv)
{
    ProgramOptions::Table table = ProgramOptions::commonTable();
    table.push_back({"--emptyDetector", [](ProgramOptions& o) { o.emptyDetector = true; }});
    const ProgramOptions parsed = ProgramOptions::parse(table, argc, argv);
    const std::vector<std::string> versionLines = {
        std::string("Kestrine earlier release Built Version: ") + buildInfo::version,
        std::string("Kestrine earlier release Built Date: ") + buildInfo::date,
        "Kestrine earlier release built for: Compute Module 3"};
    if (parsed.version) {
        for (const std::string& line : versionLines)
            std::cout << line << std::endl;
        return 0;
    }
    if (!StandardOutputStream::reserveForStream())
        std::cerr << "kestrine-earlier: the standard output cannot be kept for the video stream; "
                     "console lines and the stream share it" << std::endl;
    if (parsed.verbose)
        Debug::getInstance().enable();
    KestrineProgram::Options options;
    options.stereo = parsed.stereo;
    options.observePerformance = parsed.observePerformance;

    KestrineProgram::Edition edition;
    edition.versionLines = versionLines;
    const bool emptyDetector = parsed.emptyDetector;
    edition.prepareAnalyzer = [emptyDetector](StereoImageAnalyzer& analyzer) {
        analyzer.setCounterParts(legacy::earlierCounterParts(emptyDetector));
    };
    edition.staffButtonSources = [](ParamHandler& database, GPIO_QZR_API* board) {
        auto source = std::make_unique<StaffButtonPinSource>(database, board);
        tckPpl::StaffExclusionButton::setSources(source.get());
        return std::unique_ptr<ProgramPartInterface>(
            std::make_unique<EditionPart<StaffButtonPinSource>>(std::move(source)));
    };
    edition.parts.push_back([](KestrineProgram::PartContext& context) -> std::unique_ptr<ProgramPartInterface> {
        return std::make_unique<EditionPart<legacy::HourlyPathMaps>>(
            std::make_unique<legacy::HourlyPathMaps>(context.database, context.analyzer));
    });
    edition.recordingController = [](ParamHandler& database, ImageProcessingCameraControl*& camera, bool stereo) {
        // The earlier kinds 4 and 5 stream instead of recording a file.
        if (camera)
            camera->setStreamKinds({
                {4, {ImageProcessingCameraControl::StreamPicture::Cctv, "cctv video recording type "}},
                {5, {ImageProcessingCameraControl::StreamPicture::Stereo, "stereo video recording type "}},
            });
        auto log = std::make_shared<legacy::RecordScheduleLog>(database.getPersonTable(),
                                                               sqlDatabase::BasicTable::getDatabase());
        RecordVideoController::Settings settings;
        settings.started = [log](int kind, const std::tm& start, const std::string& fileName) {
            log->recordingStarted(kind, start, fileName);
        };
        settings.stopped = [log](int kind, const std::tm& start) { log->recordingStopped(kind, start); };
        settings.streamWhileOff = stereo ? RecordVideoController::Settings::Stream{5, "Stereo recording"}
                                         : RecordVideoController::Settings::Stream{4, "CCTV recording"};
        return std::make_unique<RecordVideoController>(database, camera, stereo, settings);
    };
    edition.parts.push_back([](KestrineProgram::PartContext& context) -> std::unique_ptr<ProgramPartInterface> {
        return std::make_unique<EditionPart<legacy::MappingRuns>>(std::make_unique<legacy::MappingRuns>(context.database));
    });
    try {
        KestrineProgram program(argc, argv, options, std::move(edition));
        return program.run();
    } catch (const std::exception& error) {
        std::cerr << "kestrine-earlier: " << error.what() << std::endl;
        return 1;
    }
}
