// kestrine-install: prepares a device root for the program: its folders and
// the database tables the program expects to find installed. The root is
// KESTRINE_ROOT when set, else the real device locations. Safe to run again.
#include <iostream>

#include "storage/DeviceInstaller.h"
#include "util/DevicePath.h"

int main(int argc, char**)
{
    if (argc != 1) {
        std::cerr << "usage: [KESTRINE_ROOT=<folder>] kestrine-install" << std::endl;
        return 2;
    }
    const std::string root = deviceRoot();
    std::cout << "kestrine-install: installing into " << (root.empty() ? "/" : root) << std::endl;
    const deviceInstaller::Result result = deviceInstaller::install();
    for (const auto& error : result.errors)
        std::cerr << "kestrine-install: " << error << std::endl;
    return result.ok() ? 0 : 1;
}
