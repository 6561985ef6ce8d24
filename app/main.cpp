#include <exception>
#include <iostream>
#include <string>

#include "app/BuildInfo.h"
#include "app/KestrineProgram.h"
#include "util/Debug.h"

namespace {
const std::string buildVersion = buildInfo::version;
const std::string buildDate = buildInfo::date;
}

int main(int argc, char** argv)
{
    KestrineProgram::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--verbose") {
            Debug::getInstance().enable();
        } else if (arg == "--version") {
            std::cout << "Kestrine Built Version: " << buildVersion << std::endl;
            std::cout << "Kestrine Built Date: " << buildDate << std::endl;
            std::cout << "Kestrine built for: Compute Module 3" << std::endl;
            return 0;
        } else if (arg == "--observePerformance") {
            options.observePerformance = true;
        } else if (arg == "--stereo") {
            options.stereo = true;
        }
    }
    try {
        KestrineProgram program(argc, argv, options);
        return program.run();
    } catch (const std::exception& error) {
        std::cerr << "kestrine: " << error.what() << std::endl;
        return 1;
    }
}
