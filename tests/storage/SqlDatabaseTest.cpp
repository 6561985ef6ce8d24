#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "storage/SqlDatabase.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using testsupport::queryRows;
using testsupport::queryValue;

namespace {

class SqlDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        db = root.file("/home/pi/Kestrine/test.db");
        std::filesystem::create_directories(root.file("/home/pi/Kestrine"));
        Debug::getInstance().setOutputForTesting(&console, true);
    }
    void TearDown() override
    {
        Debug::getInstance().setOutputForTesting(nullptr, false);
        hostKind::setDevelopmentHost(std::nullopt);
    }

    testsupport::TempRoot root;
    std::string db;
    std::ostringstream console;
};

int collect(void* arg, int n, char** values, char**)
{
    auto* out = static_cast<std::vector<std::string>*>(arg);
    for (int i = 0; i < n; ++i)
        out->push_back(sqlDatabase::columnText(values, i));
    return 0;
}

}

TEST_F(SqlDatabaseTest, ExecRunsStatementsAndReportsFailures)
{
    EXPECT_EQ(0, sqlDatabase::exec(db, "CREATE TABLE t (a TEXT);"));
    EXPECT_EQ(0, sqlDatabase::exec(db, "INSERT INTO t VALUES('x');"));
    std::vector<std::string> rows;
    EXPECT_EQ(0, sqlDatabase::exec(db, "SELECT a FROM t;", collect, &rows));
    EXPECT_EQ(std::vector<std::string>{"x"}, rows);
    EXPECT_EQ("wal", queryValue(db, "PRAGMA journal_mode;"));

    EXPECT_NE(0, sqlDatabase::exec(db, "INSERT INTO nosuchtable VALUES(1);"));
    EXPECT_NE(console.str().find("exec: no such table: nosuchtable\n > Query was: INSERT INTO nosuchtable VALUES(1);\n"),
              std::string::npos)
        << console.str();
}

TEST_F(SqlDatabaseTest, CallbackAbortsStatement)
{
    sqlDatabase::exec(db, "CREATE TABLE t (a INTEGER); INSERT INTO t VALUES(1),(2),(3);");
    int seen = 0;
    auto stopAfterFirst = [](void* arg, int, char**, char**) -> int {
        ++*static_cast<int*>(arg);
        return 1;
    };
    EXPECT_EQ(4 /* SQLITE_ABORT */, sqlDatabase::exec(db, "SELECT a FROM t;", stopAfterFirst, &seen));
    EXPECT_EQ(1, seen);
}

TEST_F(SqlDatabaseTest, DevelopmentHostSkipsStatementsWithoutCallback)
{
    hostKind::setDevelopmentHost(true);
    EXPECT_EQ(0, sqlDatabase::exec(db, "CREATE TABLE t (a TEXT);"));
    EXPECT_FALSE(std::filesystem::exists(db));

    hostKind::setDevelopmentHost(false);
    sqlDatabase::exec(db, "CREATE TABLE t (a TEXT); INSERT INTO t VALUES('kept');");
    hostKind::setDevelopmentHost(true);
    EXPECT_EQ(0, sqlDatabase::exec(db, "DELETE FROM t;"));
    std::vector<std::string> rows;
    EXPECT_EQ(0, sqlDatabase::exec(db, "SELECT a FROM t;", collect, &rows));
    EXPECT_EQ(std::vector<std::string>{"kept"}, rows);
}

TEST_F(SqlDatabaseTest, HostKindIsReadFromIssueFile)
{
    struct Case {
        const char* issue;
        bool development;
    };
    const Case cases[] = {{"Ubuntu 22.04.3 LTS \\n \\l\n", true},
                          {"Debian GNU/Linux 12 \\n \\l\n", false},
                          {"Ubu", false},
                          {"", false}};
    for (const auto& c : cases) {
        root.writeFile("/etc/issue", c.issue);
        hostKind::setDevelopmentHost(std::nullopt);
        EXPECT_EQ(c.development, hostKind::isDevelopmentHost()) << c.issue;
    }
    std::filesystem::remove(root.file("/etc/issue"));
    hostKind::setDevelopmentHost(std::nullopt);
    EXPECT_FALSE(hostKind::isDevelopmentHost());
}

TEST_F(SqlDatabaseTest, ExecListContinuesAfterFailure)
{
    std::vector<sqlDatabase::sqlActionSet> actions = {
        {"CREATE TABLE t (a INTEGER);", nullptr, -1},
        {"INSERT INTO missing VALUES(1);", nullptr, -1},
        {"INSERT INTO t VALUES(7);", nullptr, -1},
    };
    hostKind::setDevelopmentHost(true);  // execList always runs its statements
    sqlDatabase::execList(db, actions);
    EXPECT_EQ(0, actions[0].result);
    EXPECT_NE(0, actions[1].result);
    EXPECT_EQ(0, actions[2].result);
    EXPECT_EQ("7", queryValue(db, "SELECT a FROM t;"));
    EXPECT_NE(console.str().find("execList: no such table: missing"), std::string::npos);
}

TEST_F(SqlDatabaseTest, UnopenableDatabaseFailsWithoutCrash)
{
    const std::string bad = root.file("/no/such/folder/x.db");
    EXPECT_NE(0, sqlDatabase::exec(bad, "CREATE TABLE t (a);"));
    std::vector<std::string> rows;
    EXPECT_NE(0, sqlDatabase::exec(bad, "SELECT 1;", collect, &rows));
    std::vector<sqlDatabase::sqlActionSet> actions = {{"SELECT 1;", nullptr, 0}};
    sqlDatabase::execList(bad, actions);
    EXPECT_NE(0, actions[0].result);
}

TEST_F(SqlDatabaseTest, QuotedValuesAreStoredLiterally)
{
    sqlDatabase::exec(db, "CREATE TABLE t (a TEXT); CREATE TABLE other (b TEXT); INSERT INTO other VALUES('safe');");
    const std::vector<std::string> hostile = {
        "it's", "'; DROP TABLE other; --", "50%_off", "line1\nline2", "a;b", "\\", "''", "",
    };
    for (const auto& value : hostile)
        ASSERT_EQ(0, sqlDatabase::exec(db, "INSERT INTO t VALUES(" + sqlDatabase::quote(value) + ");")) << value;
    const auto rows = queryRows(db, "SELECT a FROM t ORDER BY rowid;");
    ASSERT_EQ(hostile.size(), rows.size());
    for (std::size_t i = 0; i < hostile.size(); ++i)
        EXPECT_EQ(hostile[i], rows[i][0]);
    EXPECT_EQ("safe", queryValue(db, "SELECT b FROM other;"));
}

TEST_F(SqlDatabaseTest, EscapedLikeMatchesOnlyItself)
{
    sqlDatabase::exec(db, "CREATE TABLE p (name TEXT); INSERT INTO p VALUES('Max_Area'),('MaxXArea'),('maX_area'),('100%'),('1000');");
    struct Case {
        std::string pattern;
        std::vector<std::string> matches;
    };
    const std::vector<Case> cases = {{"Max_Area", {"Max_Area", "maX_area"}}, {"100%", {"100%"}}};
    for (const auto& c : cases) {
        std::vector<std::string> rows;
        sqlDatabase::exec(db, "SELECT name FROM p WHERE name LIKE " + sqlDatabase::quote(sqlDatabase::escapeLike(c.pattern)) + " ESCAPE '\\' ORDER BY rowid;", collect, &rows);
        EXPECT_EQ(c.matches, rows) << c.pattern;
    }
}

TEST_F(SqlDatabaseTest, ConcurrentWritersLoseNoRow)
{
    sqlDatabase::exec(db, "CREATE TABLE t (thread INTEGER, n INTEGER);");
    constexpr int threads = 4;
    constexpr int rowsPerThread = 60;
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int n = 0; n < rowsPerThread; ++n) {
                if (sqlDatabase::exec(db, "INSERT INTO t VALUES(" + std::to_string(t) + "," + std::to_string(n) + ");") != 0)
                    ++failures;
            }
        });
    }
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(std::to_string(threads * rowsPerThread), queryValue(db, "SELECT COUNT(*) FROM t;"));
}
