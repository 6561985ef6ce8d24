/*
 * Works out the IO-board revision and its accessories. detect sets up the pins, reads the release
 * year from the kernel's version text and then asks the database. Only when the database gives
 * undefinedBoard does it fall back to the modes and levels of pins 12 and 13, and then to pin 33.
 * A board that matches neither pin pattern stays undefinedBoard with no accessories.
 */
#include "classify/IoBoardDetector.h"

#include <sys/utsname.h>

#include <cctype>
#include <filesystem>
#include <iostream>

#include "platform/GpioInterface.h"
#include "storage/SqlDatabase.h"
#include "util/Debug.h"

namespace {

// This is the exec row callback. Each row overwrites *result, so if there are several 'IoBoard'
// rows the last one wins. A row with no columns, or with an unknown value, gives undefinedBoard.
// It always returns 0.
int rowHandler(void* result, int columns, char** values, char**)
{
    auto* type = static_cast<int*>(result);
    const std::string value = columns > 0 ? sqlDatabase::columnText(values, 0) : std::string();
    std::cout << "ioBoard type: " << value << std::endl;
    if (value == "v8") {
        *type = IoBoardDetector::v8Board;
        std::cout << "v8 board" << std::endl;
    } else if (value == "v8a") {
        *type = IoBoardDetector::v8aBoard;
        std::cout << "v8a board" << std::endl;
    } else if (value == "v10a") {
        *type = IoBoardDetector::v10aBoard;
        std::cout << "v10a board" << std::endl;
    } else {
        *type = IoBoardDetector::undefinedBoard;
        std::cout << "v6 or v7 board??" << std::endl;
    }
    return 0;
}

}

int IoBoardDetector::boardTypeFromDatabase(const std::string& database)
{
    int type = undefinedBoard;
    std::cout << "setBoardType" << std::endl;
    std::error_code error;
    // The order of the checks matters. An empty path or a path that is not a regular file is
    // turned away before exec, so no database file is ever created. The error_code overload keeps
    // is_regular_file from throwing. A query that finds no row leaves the type at undefinedBoard.
    if (database.empty() || !std::filesystem::is_regular_file(database, error) ||
        sqlDatabase::exec(database, "SELECT value FROM cameraSetting WHERE param = 'IoBoard';", rowHandler, &type) !=
            0) {
        std::cout << "Failed to get boardType from cameraSetting table, boardType undefined..." << std::endl;
        return undefinedBoard;
    }
    return type;
}

std::optional<int> IoBoardDetector::yearOf(const std::string& kernelVersion)
{
    // Example: "build 1234\n" loses its trailing newline, and its last four characters give 1234.
    // "x12a" fails on a non-digit, and text shorter than four characters gives nullopt.
    std::size_t end = kernelVersion.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(kernelVersion[end - 1])))
        --end;
    if (end < 4)
        return std::nullopt;
    int year = 0;
    for (std::size_t i = end - 4; i < end; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(kernelVersion[i])))
            return std::nullopt;
        year = year * 10 + (kernelVersion[i] - '0');
    }
    // A digit just before the four rejects longer numbers. For example, "12345" gives nullopt, so
    // only a four-digit number standing alone at the end counts.
    if (end > 4 && std::isdigit(static_cast<unsigned char>(kernelVersion[end - 5])))
        return std::nullopt;
    return year;
}

std::string IoBoardDetector::runningKernelVersion()
{
    utsname names{};
    // If uname fails, the result is an empty string, and yearOf turns that into nullopt.
    return uname(&names) == 0 ? std::string(names.version) : std::string();
}

IoBoardDetector::Result IoBoardDetector::detect(GpioInterface& gpio, const std::string& kernelVersion,
                                                const std::string& database)
{
    Result result;
    // The pins are set up before any mode or level is read. Both modes are taken even when the
    // database ends up deciding.
    gpio.setup();
    const std::string mode12 = gpio.pinModeName(12);
    const std::string mode13 = gpio.pinModeName(13);

    if (const auto year = yearOf(kernelVersion)) {
        result.year = *year;
        cDebug << "year of firmware release :" << result.year << std::endl;
    } else {
        cDebug << "year of firmware release unknown in \"" << kernelVersion << "\", taken as " << unknownYear
               << std::endl;
    }

    result.boardType = boardTypeFromDatabase(database);
    // A known database row overrides anything the pins say, and in that case no accessories are
    // reported.
    if (result.boardType != undefinedBoard)
        return result;

    const int level12 = gpio.digitalRead(12);
    const int level13 = gpio.digitalRead(13);
    const bool bothIn = mode12 == "IN" && mode13 == "IN";
    const bool bothAlt0 = mode12 == "ALT0" && mode13 == "ALT0";
    // A year of 2016 forces v6 whatever the pins show. Both pins high in IN mode also give v6.
    // Both pins low in IN mode, or both in ALT0 at any level, give v7.
    if ((level12 == 1 && level13 == 1 && bothIn) || result.year == 2016) {
        result.boardType = v6Board;
        std::cout << "v6 board" << std::endl;
    } else if ((level12 == 0 && level13 == 0 && bothIn) || bothAlt0) {
        // Accessories are probed only on the v7 path: ALT0 on both pins is one accessory, and pin
        // 33 reading 0 is another.
        if (bothAlt0)
            result.accessories.push_back(accessoryAlt0);
        if (gpio.digitalRead(33) == 0)
            result.accessories.push_back(accessoryPin33);
        result.boardType = v7Board;
        std::cout << "v7 board" << std::endl;
    }
    return result;
}
