#pragma once

#include <optional>
#include <string>
#include <vector>

class GpioInterface;

// Finds out which IO-board revision is fitted and which accessories are
// attached: first from the main database's cameraSetting row 'IoBoard'
// ("v8", "v8a", "v10a"), then from the modes and levels of pins 12 and 13, the
// kernel's release year and pin 33.
class IoBoardDetector {
public:
    static constexpr int v6Board = 0;
    static constexpr int v7Board = 1;
    static constexpr int v8Board = 2;
    static constexpr int v8aBoard = 3;
    static constexpr int v10aBoard = 4;
    static constexpr int undefinedBoard = 99;
    // Pin 33 reads low: a device on pin 33.
    static constexpr int accessoryPin33 = 0;
    // Pins 12 and 13 both in mode ALT0.
    static constexpr int accessoryAlt0 = 1;
    // Year taken when the kernel's version text ends in no year.
    static constexpr int unknownYear = 0;

    struct Result {
        int boardType = undefinedBoard;
        std::vector<int> accessories;
        int year = unknownYear;
    };

    // Never throws; a database that is missing or unreadable leaves the pins to decide.
    static Result detect(GpioInterface& gpio, const std::string& kernelVersion, const std::string& database);
    // The board type of the cameraSetting row; undefinedBoard without a known row.
    // The database file is never created.
    static int boardTypeFromDatabase(const std::string& database);
    // The four-digit year that ends the text (trailing blanks ignored).
    static std::optional<int> yearOf(const std::string& kernelVersion);
    // The version field of the running kernel (uname).
    static std::string runningKernelVersion();
};
