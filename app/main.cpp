#include <iostream>
#include <string>

#include "util/Debug.h"

namespace {
const std::string buildVersion = "3.4.1-208";
const std::string buildDate = " Tue Nov 5 12:19:09 2024";
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--verbose") {
            Debug::getInstance().enable();
        } else if (arg == "--version") {
            std::cout << "Kestrine Built Version: " << buildVersion << std::endl;
            std::cout << "Kestrine Built Date: " << buildDate << std::endl;
            std::cout << "Kestrine built for: Compute Module 3" << std::endl;
            return 0;
        }
    }
    return 0;
}
