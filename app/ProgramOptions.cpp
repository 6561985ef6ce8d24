/*
 * Parses an edition's command-line flags by exact string match against a table of name and setter
 * pairs. commonTable holds the flags every edition shares, and parse applies the first matching
 * entry for each argument.
 */
#include "app/ProgramOptions.h"

ProgramOptions::Table ProgramOptions::commonTable()
{
    return {
        {"--verbose", [](ProgramOptions& o) { o.verbose = true; }},
        {"--version", [](ProgramOptions& o) { o.version = true; }},
        {"--observePerformance", [](ProgramOptions& o) { o.observePerformance = true; }},
        {"--stereo", [](ProgramOptions& o) { o.stereo = true; }},
    };
}

ProgramOptions ProgramOptions::parse(const Table& table, int argc, char** argv)
{
    ProgramOptions options;
    // Nothing after "--version" is looked at.
    for (int i = 1; i < argc && !options.version; ++i) {
        const std::string argument = argv[i];
        for (const Entry& entry : table)
            if (entry.name == argument) {
                entry.apply(options);
                // Only the first entry with a given name applies, so a duplicate name later in the
                // table has no effect.
                break;
            }
    }
    return options;
}
