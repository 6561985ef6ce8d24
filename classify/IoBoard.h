#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "classify/IoBoardDetector.h"
#include "classify/IoBoardLed.h"

class AlarmPlayer;
class GpioInterface;

// What the process knows of its IO board, shared by every GPIO_QZR_API:
// the pin bank, the detected board type and accessories, the status LED and
// the alarm player. The process's board is detected once, on first use.
class IoBoard {
public:
    struct Setup {
        std::shared_ptr<GpioInterface> gpio;
        std::string kernelVersion;
        std::string database;
        IoBoardLed::Wait ledWait;
        std::string player = "mpg123";
    };

    // Detects the board at once.
    explicit IoBoard(Setup setup);
    ~IoBoard();
    IoBoard(const IoBoard&) = delete;
    IoBoard& operator=(const IoBoard&) = delete;

    // The process's board: the shared pin bank, the running kernel and the
    // registry's main database (its default location before the parameter
    // store has chosen one).
    static std::shared_ptr<IoBoard> process();
    // Replaces the process's board (tests); null: detect again on next use.
    static void setProcess(std::shared_ptr<IoBoard> board);

    int getBoardType() const { return boardType.load(); }
    // Reads the cameraSetting row again; the board type becomes that row's (or undefined).
    void setBoardType();
    const std::vector<int>& getAccessories() const { return accessories; }
    int getYear() const { return year; }
    const std::string& getDatabase() const { return database; }

    GpioInterface& gpio() { return *pins; }
    IoBoardLed& led() { return *statusLed; }
    AlarmPlayer& alarm() { return *player; }

private:
    std::shared_ptr<GpioInterface> pins;
    std::string database;
    std::atomic<int> boardType{IoBoardDetector::undefinedBoard};
    std::vector<int> accessories;
    int year = IoBoardDetector::unknownYear;
    std::unique_ptr<IoBoardLed> statusLed;
    std::unique_ptr<AlarmPlayer> player;
};
