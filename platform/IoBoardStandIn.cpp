/*
 * Reads the board type as a whole decimal number from the environment, giving undefinedBoard for
 * anything else.
 */
#include "platform/IoBoardStandIn.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace ioBoard {

int detectBoardType()
{
    const char* text = std::getenv(ioBoardStandIn::boardTypeVariable);
    if (text == nullptr || *text == '\0')
        return undefinedBoard;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // The *end check rejects trailing text: "1x" gives undefinedBoard.
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX)
        return undefinedBoard;
    return static_cast<int>(value);
}

}
