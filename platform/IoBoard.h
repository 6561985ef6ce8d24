#pragma once

// What the program asks of the IO board's driver: which board revision is
// fitted. On this machine the IO-board stand-in answers (IoBoardStandIn.h).
namespace ioBoard {

// The board type detection gives without a board.
inline constexpr int undefinedBoard = 99;

// The fitted board's type: 0 v6, 1 v7, 2 v8, 3 v8a, 4 v10a; undefinedBoard
// when none is detected.
int detectBoardType();

}
