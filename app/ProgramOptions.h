#pragma once

#include <functional>
#include <string>
#include <vector>

// The command-line options of a program edition, before the camera options
// (which setArgs reads from the same command line). Each edition has its own
// table; an argument that is not in the table is left to the camera options
// or ignored.
struct ProgramOptions {
    bool verbose = false;
    bool version = false;
    bool stereo = false;
    bool observePerformance = false;
    // The detector that reports nothing in place of the depth detector.
    bool emptyDetector = false;

    struct Entry {
        std::string name;
        std::function<void(ProgramOptions&)> apply;
    };
    using Table = std::vector<Entry>;

    // "--verbose", "--version", "--observePerformance" (accepted, no effect)
    // and "--stereo". Parsing ends at "--version".
    static Table commonTable();
    static ProgramOptions parse(const Table& table, int argc, char** argv);
};
