#include "platform/IoBoardStandIn.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace ioBoardStandIn {

int detectBoardType()
{
    const char* text = std::getenv("KESTRINE_IO_BOARD_TYPE");
    if (text == nullptr || *text == '\0')
        return undefinedBoard;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < INT_MIN || value > INT_MAX)
        return undefinedBoard;
    return static_cast<int>(value);
}

}
