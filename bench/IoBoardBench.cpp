#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "classify/GPIO_QZR_API.h"
#include "classify/IoBoard.h"
#include "classify/IoBoardDetector.h"
#include "platform/GpioLayer.h"
#include "platform/InMemoryGpio.h"
#include "storage/SqlDatabase.h"

namespace {

// A main database with the cameraSetting row, in a folder of its own.
class BoardDatabase {
public:
    BoardDatabase()
    {
        char pattern[] = "/tmp/kestrine-bench-XXXXXX";
        folder = mkdtemp(pattern);
        file = folder + "/kestrine";
        sqlDatabase::exec(file, "CREATE TABLE cameraSetting (param TEXT, value TEXT);"
                                "INSERT INTO cameraSetting VALUES ('IoBoard', 'v10a');",
                          [](void*, int, char**, char**) { return 0; });
    }
    ~BoardDatabase() { std::filesystem::remove_all(folder); }
    std::string folder;
    std::string file;
};

class QuietOutput {
public:
    QuietOutput() : previous(std::cout.rdbuf(sink.rdbuf())) {}
    ~QuietOutput() { std::cout.rdbuf(previous); }

private:
    std::ostringstream sink;
    std::streambuf* previous;
};

// Detection alone: the database row (range 1) or the pins (range 0) decide.
void BM_IoBoardDetect(benchmark::State& state)
{
    BoardDatabase database;
    InMemoryGpio gpio;
    gpio.setPin(12, "IN", 0);
    gpio.setPin(13, "IN", 0);
    const std::string file = state.range(0) != 0 ? database.file : database.folder + "/missing";
    const std::string kernel = IoBoardDetector::runningKernelVersion();
    QuietOutput quiet;
    for (auto _ : state)
        benchmark::DoNotOptimize(IoBoardDetector::detect(gpio, kernel, file).boardType);
}
BENCHMARK(BM_IoBoardDetect)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A whole board object: detection, the LED's timer thread and the player.
void BM_IoBoardConstruction(benchmark::State& state)
{
    BoardDatabase database;
    auto gpio = std::make_shared<InMemoryGpio>();
    QuietOutput quiet;
    for (auto _ : state) {
        IoBoard board(IoBoard::Setup{gpio, IoBoardDetector::runningKernelVersion(), database.file, {}, "mpg123"});
        benchmark::DoNotOptimize(board.getBoardType());
    }
}
BENCHMARK(BM_IoBoardConstruction)->Unit(benchmark::kMicrosecond);

// One more GPIO_QZR_API handle in a process whose board is already detected,
// as the trackers and the sensor controller build them.
void BM_GPIO_QZR_APIConstruction(benchmark::State& state)
{
    QuietOutput quiet;
    gpioLayer::setShared(std::make_shared<InMemoryGpio>());
    IoBoard::setProcess(nullptr);
    GPIO_QZR_API first;
    for (auto _ : state) {
        GPIO_QZR_API handle;
        benchmark::DoNotOptimize(handle.getBoardType());
    }
    IoBoard::setProcess(nullptr);
    gpioLayer::setShared(nullptr);
}
BENCHMARK(BM_GPIO_QZR_APIConstruction);

}
