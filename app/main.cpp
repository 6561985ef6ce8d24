#include <exception>
#include <iostream>
#include <string>

#include "app/EditionPart.h"
#include "app/KestrineProgram.h"
#include "app/ProgramOptions.h"
#include "app/StaffButtonSources.h"
#include "tracking/StaffExclusionButton.h"
#include "util/Debug.h"

// The current release: the depth detector, the current region counters, the
// current recording controller, and data collection in place of the hourly
// maps. Options it does not know (such as "--emptyDetector") are ignored.
int main(int argc, char** argv)
{
    const ProgramOptions parsed = ProgramOptions::parse(ProgramOptions::commonTable(), argc, argv);
    if (parsed.verbose)
        Debug::getInstance().enable();
    const std::vector<std::string> versionLines = KestrineProgram::currentVersionLines();
    if (parsed.version) {
        for (const std::string& line : versionLines)
            std::cout << line << std::endl;
        return 0;
    }
    KestrineProgram::Options options;
    options.stereo = parsed.stereo;
    options.observePerformance = parsed.observePerformance;
    try {
        KestrineProgram::Edition edition{versionLines, {}, {}, {}, {}};
        // The broker's button messages and the IO board's button pin.
        edition.staffButtonSources = [](ParamHandler& database, GPIO_QZR_API* board) {
            auto sources = std::make_unique<StaffButtonSources>(database, board);
            tckPpl::StaffExclusionButton::setSources(sources.get());
            return std::unique_ptr<ProgramPartInterface>(
                std::make_unique<EditionPart<StaffButtonSources>>(std::move(sources)));
        };
        KestrineProgram program(argc, argv, options, std::move(edition));
        return program.run();
    } catch (const std::exception& error) {
        std::cerr << "kestrine: " << error.what() << std::endl;
        return 1;
    }
}
