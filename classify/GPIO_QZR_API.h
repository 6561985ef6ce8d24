#pragma once

// The device's IO board. Building one detects which board revision is
// fitted and keeps it, class-wide, in boardType (0 v6, 1 v7, 2 v8, 3 v8a,
// 4 v10a, 99 undefined); every object shares it. Start-up reads it to decide
// whether the periodic camera reset runs (not on the v7 board).
class GPIO_QZR_API {
public:
    static constexpr int v7Board = 1;

    GPIO_QZR_API();
    ~GPIO_QZR_API() = default;

    static int getBoardType() { return boardType; }

    // Written by the constructor only, before the threads that read it exist.
    static inline int boardType = 99;
};
