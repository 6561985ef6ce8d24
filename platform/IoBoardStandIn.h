#pragma once

// The IO board as this machine sees it. On the device the board type comes
// from the board's pins and the kernel; here it comes from the environment
// variable KESTRINE_IO_BOARD_TYPE (a decimal number: 0 v6, 1 v7, 2 v8,
// 3 v8a, 4 v10a), so a run or a test chooses the board it stands in for.
namespace ioBoardStandIn {

// The board type 99 (undefined) is what detection gives without a board.
inline constexpr int undefinedBoard = 99;

// The type named by KESTRINE_IO_BOARD_TYPE; undefinedBoard when it is unset
// or not a whole number.
int detectBoardType();

}
