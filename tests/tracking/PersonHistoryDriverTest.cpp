#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <sstream>

#include "net/RabbitMq.h"
#include "params/FacilityParam.h"
#include "storage/PersonTable.h"
#include "tests/support/ConsoleFixture.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/PersonHistoryDriver.h"
#include "tests/support/PosterQueue.h"
#include "tests/support/TempRoot.h"
#include "tracking/People.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using namespace std::chrono_literals;
using sqlDatabase::PersonTable;
using testsupport::execSql;
using testsupport::queryRows;
using testsupport::queryValue;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// A person whose path is the given points (pixel x, pixel y, floor x, floor y, height).
struct PointSpec {
    int x;
    int y;
    float floorX;
    float floorY;
    float height;
};

std::unique_ptr<tckCmn::People> makePerson(const std::vector<PointSpec>& points)
{
    auto point = [](const PointSpec& spec) {
        tckCmn::humanPoint p(spec.x, spec.y);
        p.position = {spec.floorX, spec.floorY};
        p.height = spec.height;
        return p;
    };
    auto person = std::make_unique<tckCmn::People>(point(points.front()));
    for (std::size_t i = 1; i < points.size(); ++i)
        person->appendToPath(point(points[i]));
    return person;
}

// The person history as the tracker writes it, in a temporary root whose
// main database holds the param table.
class PersonHistoryDriverTest : public testsupport::ConsoleFixture {
protected:
    void SetUp() override
    {
        ConsoleFixture::SetUp();
        PersonTable::id = 0;
    }

    void drain() { ASSERT_TRUE(testsupport::drainPoster(poster)); }

    Rows historyRows(const std::string& database) const
    {
        return queryRows(database, "SELECT id, frame, height, x, y, totalFrameCount, x3d, y3d, z3d, timeframe "
                                   "FROM person ORDER BY id, frame;");
    }

    testsupport::TempRoot root;
    testsupport::ParamDatabase mainDb{root};
    sqlDatabase::ParamTableElement::FacilityParam facility;
    RabbitMq poster{RabbitMq::Settings{"http://127.0.0.1:1/queueRabbitMQ", 200ms, 60s}};
    PersonTable table{[this] { return facility.getPathMaxFrame(); }, poster};
};

}

TEST_F(PersonHistoryDriverTest, IdsFromOneAndRecordingStopsAtTheLimit)
{
    table.create();
    mainDb.put("PersonRecording", "1");
    facility.getPersonRecording() = true;
    std::time_t now = 5000;
    testsupport::PersonHistoryDriver driver(table, facility, [&] { return now; });
    const auto walkerRecord = makePerson({{80, 61, 0.25F, -1.1F, 1.712F}, {82, 62, 0.27F, -1.0F, 1.708F}});
    const tckCmn::People& walker = *walkerRecord;

    // An empty history: the first person gets id 1, its points frames 0, 1.
    for (int i = 0; i < 3; ++i)
        driver.frameProcessed();
    driver.removePerson(walker);
    drain();
    EXPECT_EQ((Rows{{"1", "0", "1.712", "80", "61", "3", "0.25", "-1.1", "1.712", "5000"},
                    {"1", "1", "1.708", "82", "62", "3", "0.27", "-1.0", "1.708", "5000"}}),
              historyRows(mainDb.path()));

    // Near the limit: a restarted tracker reads 998 and writes 999 and 1000.
    execSql(mainDb.path(), "INSERT INTO person (id, frame) VALUES (998, 0);");
    testsupport::PersonHistoryDriver restarted(table, facility, [&] { return now; });
    restarted.removePerson(walker);
    restarted.removePerson(walker);
    drain();
    EXPECT_EQ(1000, restarted.historyCounter);
    EXPECT_EQ((Rows{{"999"}, {"1000"}}), queryRows(mainDb.path(), "SELECT DISTINCT id FROM person WHERE id > 998;"));
    EXPECT_TRUE(facility.getPersonRecording());

    // The next person is not written; the switch goes off in memory and in the table.
    restarted.removePerson(walker);
    drain();
    EXPECT_FALSE(facility.getPersonRecording());
    EXPECT_EQ(std::optional<std::string>("0"), mainDb.value("PersonRecording"));
    EXPECT_EQ(0, restarted.historyCounter);

    // A later deletion reads 1000 again and again writes nothing.
    restarted.removePerson(walker);
    drain();
    EXPECT_EQ(0, restarted.historyCounter);
    EXPECT_EQ("1000", queryValue(mainDb.path(), "SELECT MAX(id) FROM person;"));
    EXPECT_EQ("7", queryValue(mainDb.path(), "SELECT COUNT(*) FROM person;"));
}
