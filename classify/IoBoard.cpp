/*
 * Creates the process's single shared IoBoard on first use and lets tests replace it. The
 * constructor detects the board from the given pins, kernel version and database, then builds the
 * status LED and alarm player. process() and setProcess() share one mutex, so two threads calling
 * process() at the same time still build only one board.
 */
#include "classify/IoBoard.h"

#include <mutex>

#include "platform/AlarmPlayer.h"
#include "platform/GpioInterface.h"
#include "platform/GpioLayer.h"
#include "storage/BasicTable.h"

namespace {

std::mutex processLock;
std::shared_ptr<IoBoard> processBoard;

}

IoBoard::IoBoard(Setup setup) : pins(std::move(setup.gpio)), database(std::move(setup.database))
{
    // The board type is atomic because setBoardType can rewrite it while other threads read it.
    // Accessories and year are written only here.
    const IoBoardDetector::Result found = IoBoardDetector::detect(*pins, setup.kernelVersion, database);
    boardType.store(found.boardType);
    accessories = found.accessories;
    year = found.year;
    statusLed = std::make_unique<IoBoardLed>(*pins, std::move(setup.ledWait));
    player = std::make_unique<AlarmPlayer>(std::move(setup.player));
}

IoBoard::~IoBoard() = default;

void IoBoard::setBoardType()
{
    boardType.store(IoBoardDetector::boardTypeFromDatabase(database));
}

std::shared_ptr<IoBoard> IoBoard::process()
{
    std::lock_guard<std::mutex> guard(processLock);
    if (!processBoard) {
        std::string database = sqlDatabase::BasicTable::getDatabase();
        // With no database chosen yet, the main database's default location is used. If that file
        // does not exist, boardTypeFromDatabase gives undefinedBoard and the pins decide.
        if (database.empty())
            database = sqlDatabase::BasicTable::defaultLocation(sqlDatabase::DatabaseName::Main, false);
        processBoard = std::make_shared<IoBoard>(
            Setup{gpioLayer::shared(), IoBoardDetector::runningKernelVersion(), database, {}, "mpg123"});
    }
    return processBoard;
}

void IoBoard::setProcess(std::shared_ptr<IoBoard> board)
{
    std::lock_guard<std::mutex> guard(processLock);
    processBoard = std::move(board);
}
