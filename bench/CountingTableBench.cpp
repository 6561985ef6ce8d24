#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <thread>

// The loopback bridge of the tests, built into this benchmark directly.
#include "net/RabbitMq.h"
#include "storage/BasicTable.h"
#include "storage/CountingTable.h"
#include "storage/SqlDatabase.h"
#include "tests/support/LoopbackHttpServer.cpp"
#include "util/HostKind.h"

namespace {

// Real counting and event databases in a temporary folder, a loopback bridge
// behind the poster.
class WriterSetup {
public:
    WriterSetup()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrine-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        hostKind::setDevelopmentHost(false);
        registry.setCountingDatabase(folder + "/counting.db");
        registry.setEventRawDatabase(folder + "/eventRaw.db");
        sqlDatabase::exec(folder + "/counting.db",
                          "CREATE TABLE counting (timestamp INTEGER, invalue INTEGER, outvalue INTEGER, size TEXT);");
        sqlDatabase::CountingTable::createEventRawTable();
    }
    ~WriterSetup()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string folder;
    sqlDatabase::BasicTable registry;
    testsupport::LoopbackHttpServer bridge;
    RabbitMq poster{[this] {
        RabbitMq::Settings settings;
        settings.url = bridge.url("/queueRabbitMQ");
        return settings;
    }()};
    sqlDatabase::CountingTable table{poster};
};

void BM_WriteCountingRow(benchmark::State& state)
{
    WriterSetup setup;
    int time = 1714557600;
    for (auto _ : state)
        setup.table.write(1, 0, ++time);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteCountingRow)->Unit(benchmark::kMicrosecond);

// One EventRaw row plus building and queuing its bus message. The poster's
// queue is let drain (outside the timing) before it reaches the point where
// producers are paused, so the figure is the writer's own cost.
void BM_WriteEventRow(benchmark::State& state)
{
    WriterSetup setup;
    int id = 0;
    for (auto _ : state) {
        ++id;
        setup.table.writeEventRaw(1, 1, 1, 11, id, 1714557600 + id, 1714557600 + id);
        if (setup.poster.getQueue().getQueueSize(1) > 50) {
            state.PauseTiming();
            while (setup.poster.getQueue().getQueueSize(1) > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["dropped"] = static_cast<double>(setup.poster.getDroppedCount());
}
BENCHMARK(BM_WriteEventRow)->Unit(benchmark::kMicrosecond);

// The statement and message text alone, without the database and the bus.
void BM_BuildEventStatementAndMessage(benchmark::State& state)
{
    sqlDatabase::CountingTable::EventRow row{1, 1, 1, 11, 42, 1714557600, 1714557605};
    for (auto _ : state) {
        benchmark::DoNotOptimize(sqlDatabase::CountingTable::eventStatement(row));
        benchmark::DoNotOptimize(sqlDatabase::CountingTable::eventMessage(row));
    }
}
BENCHMARK(BM_BuildEventStatementAndMessage)->Unit(benchmark::kMicrosecond);

}
