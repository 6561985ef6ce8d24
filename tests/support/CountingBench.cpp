/*
 * Builds a counting test bench in which counting code writes to real SQLite files and posts to a
 * loopback bridge, and tests read the results back. The constructor registers the two database
 * files with the shared table registry, creates the EventRaw and counting tables and points the
 * poster at the bridge. events() and countingRows() query those files. settlePoster() waits until
 * the poster's queue has drained, so a test calls it before busMessages() looks at the bridge's
 * requests. person() and areaPerson() build tracked people from pixel paths to feed the counters.
 */
#include "tests/support/CountingBench.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "util/HostKind.h"

namespace testsupport {

namespace {

// The poster sends to the bridge's queue path, so every bus message arrives as a request the
// bridge records.
RabbitMq::Settings posterSettings(const LoopbackHttpServer& bridge)
{
    RabbitMq::Settings settings;
    settings.url = bridge.url("/queueRabbitMQ");
    return settings;
}

template <typename Record>
std::shared_ptr<Record> makePerson(const std::vector<cv::Point>& path, int id)
{
    // An empty path still yields a person, placed at pixel (0, 0) and with no further points.
    tckCmn::humanPoint first(path.empty() ? 0 : path.front().x, path.empty() ? 0 : path.front().y);
    first.position = {0.0F, 0.0F};
    first.height = 1.7F;
    auto person = std::make_shared<Record>(first, static_cast<unsigned short>(id), nullptr);
    // Index 0 already went into the constructor, so appending starts at 1: a three-pixel path
    // gives one constructor point and two appended ones.
    for (std::size_t i = 1; i < path.size(); ++i) {
        tckCmn::humanPoint point(path[i].x, path[i].y);
        point.position = {0.0F, 0.0F};
        point.height = 1.7F;
        person->appendToPath(point);
    }
    return person;
}

}

CountingBench::CountingBench()
    : countingDb(root.path() + "/counting.db"), eventDb(root.path() + "/eventRaw.db"), poster(posterSettings(bridge)),
      counting(poster), params(nullptr)
{
    // Shared table names are reset before the registry learns the two files, so names left by an
    // earlier bench are not reused.
    hostKind::setDevelopmentHost(false);
    sqlDatabase::BasicTable::resetSharedNamesForTesting();
    registry.setCountingDatabase(countingDb);
    registry.setEventRawDatabase(eventDb);
    sqlDatabase::CountingTable::setReset(true);
    sqlDatabase::CountingTable::createEventRawTable();
    // The size column is created but countingRows() never reads it.
    execSql(countingDb, "CREATE TABLE counting (timestamp INTEGER, invalue INTEGER, outvalue INTEGER, size TEXT);");
    refreshScaled();
}

CountingBench::~CountingBench()
{
    sqlDatabase::CountingTable::setReset(true);
    sqlDatabase::BasicTable::resetSharedNamesForTesting();
    hostKind::setDevelopmentHost(std::nullopt);
}

void CountingBench::refreshScaled()
{
    params.getScaledSetting().refresh({});
}

std::vector<CountingBench::Event> CountingBench::events() const
{
    std::vector<Event> rows;
    // Each cell is parsed with stoi or stoll, so a cell that is not a number makes the call throw.
    for (const auto& row : queryRows(eventDb, "SELECT RegionID, MetricID, PeopleTypeID, CombineObjectTypeID, PeopleID, "
                                              "EventStartTimeStamp, EventEndTimeStamp FROM EventRaw ORDER BY ID;"))
        rows.push_back({std::stoi(row[0]), std::stoi(row[1]), std::stoi(row[2]), std::stoi(row[3]), std::stoi(row[4]),
                        std::stoll(row[5]), std::stoll(row[6])});
    return rows;
}

std::vector<std::vector<long long>> CountingBench::countingRows() const
{
    std::vector<std::vector<long long>> rows;
    for (const auto& row : queryRows(countingDb, "SELECT timestamp, invalue, outvalue FROM counting ORDER BY ROWID;"))
        rows.push_back({std::stoll(row[0]), std::stoll(row[1]), std::stoll(row[2])});
    return rows;
}

void CountingBench::settlePoster()
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Queues a marker job behind everything already queued, retrying every 5 ms while the queue
    // refuses it. Both loops share one 10-second deadline, and on time-out the method returns
    // quietly. The flag is shared so the job can still set it safely if it runs after the wait has
    // given up.
    while (!poster.getQueue().insertQueueProcess([done] { *done = true; }, 1) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    while (!*done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::vector<std::pair<std::string, std::string>> CountingBench::busMessages() const
{
    std::vector<std::pair<std::string, std::string>> messages;
    for (const auto& request : bridge.requests()) {
        const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        // Bodies that are not JSON, or lack Topic or Data, are skipped; parsing without exceptions
        // yields a discarded value instead of throwing.
        if (body.is_discarded() || !body.contains("Topic") || !body.contains("Data"))
            continue;
        // Data is re-serialised with dump(), so tests compare against compact JSON text rather
        // than the bytes sent.
        messages.emplace_back(body["Topic"].get<std::string>(), body["Data"].dump());
    }
    return messages;
}

std::shared_ptr<tckPpl::People3d> CountingBench::person(const std::vector<cv::Point>& path, int id)
{
    return makePerson<tckPpl::People3d>(path, id);
}

std::shared_ptr<tckPpl::PeopleAreaCounting> CountingBench::areaPerson(const std::vector<cv::Point>& path, int id)
{
    return makePerson<tckPpl::PeopleAreaCounting>(path, id);
}

}
