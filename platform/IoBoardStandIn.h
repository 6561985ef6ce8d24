#pragma once

#include "platform/IoBoard.h"

// The IO board as this machine sees it: ioBoard::detectBoardType() reads the
// board type from the environment variable KESTRINE_IO_BOARD_TYPE (a decimal
// number: 0 v6, 1 v7, 2 v8, 3 v8a, 4 v10a), so a run or a test chooses the
// board it stands in for; unset or not a whole number gives
// ioBoard::undefinedBoard.
namespace ioBoardStandIn {

inline constexpr const char* boardTypeVariable = "KESTRINE_IO_BOARD_TYPE";

}
