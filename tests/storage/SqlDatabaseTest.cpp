/*
 * Exercises the sqlDatabase helpers against real SQLite files under a temporary root: exec with
 * and without a row callback, execList, execBound, queryNumbers, and the quote and escapeLike text
 * helpers. Calls reuse a connection kept per thread and per file name. The tests therefore also
 * cover reuse, the bound on kept connections, reopening after the file is replaced or removed,
 * nested calls from a callback, forked children and threads writing at once. Failures are checked
 * through return codes and through the report written to console, which SetUp captures.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "storage/NumberQuery.h"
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
        // root.file maps the absolute path into the temporary root; the folder must exist, since
        // opening a database in a missing folder fails.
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

// Row callback that appends every column of each row, as text, to the vector passed in arg;
// returning 0 lets SQLite go on to the next row.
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
    // exec leaves the database in write-ahead-log mode.
    EXPECT_EQ("wal", queryValue(db, "PRAGMA journal_mode;"));

    EXPECT_NE(0, sqlDatabase::exec(db, "INSERT INTO nosuchtable VALUES(1);"));
    // A failure report names the calling function and the SQLite message, then gives the full
    // query on a second line.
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
    // A nonzero return from the callback stops the statement: exec returns SQLITE_ABORT and no
    // later row reaches the callback.
    EXPECT_EQ(4 /* SQLITE_ABORT */, sqlDatabase::exec(db, "SELECT a FROM t;", stopAfterFirst, &seen));
    EXPECT_EQ(1, seen);
}

TEST_F(SqlDatabaseTest, DevelopmentHostSkipsStatementsWithoutCallback)
{
    hostKind::setDevelopmentHost(true);
    // On a development host a statement without a callback is skipped and reported as success; the
    // file is not even created.
    EXPECT_EQ(0, sqlDatabase::exec(db, "CREATE TABLE t (a TEXT);"));
    EXPECT_FALSE(std::filesystem::exists(db));

    hostKind::setDevelopmentHost(false);
    sqlDatabase::exec(db, "CREATE TABLE t (a TEXT); INSERT INTO t VALUES('kept');");
    hostKind::setDevelopmentHost(true);
    // The DELETE is skipped, while the SELECT below runs because it has a callback, so the row
    // written earlier is still seen.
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
    // Text naming Ubuntu marks a development host; Debian, the truncated "Ubu" and empty text do
    // not.
    const Case cases[] = {{"Ubuntu 22.04.3 LTS \\n \\l\n", true},
                          {"Debian GNU/Linux 12 \\n \\l\n", false},
                          {"Ubu", false},
                          {"", false}};
    for (const auto& c : cases) {
        root.writeFile("/etc/issue", c.issue);
        // Clearing the pin makes the next isDevelopmentHost() read /etc/issue afresh.
        hostKind::setDevelopmentHost(std::nullopt);
        EXPECT_EQ(c.development, hostKind::isDevelopmentHost()) << c.issue;
    }
    std::filesystem::remove(root.file("/etc/issue"));
    hostKind::setDevelopmentHost(std::nullopt);
    // With no issue file at all, the host counts as production.
    EXPECT_FALSE(hostKind::isDevelopmentHost());
}

TEST_F(SqlDatabaseTest, ExecListContinuesAfterFailure)
{
    // Each action holds its SQL, an optional callback and a result slot; the -1 shows whether
    // execList wrote a result.
    std::vector<sqlDatabase::sqlActionSet> actions = {
        {"CREATE TABLE t (a INTEGER);", nullptr, -1},
        {"INSERT INTO missing VALUES(1);", nullptr, -1},
        {"INSERT INTO t VALUES(7);", nullptr, -1},
    };
    hostKind::setDevelopmentHost(true);  // execList always runs its statements
    sqlDatabase::execList(db, actions);
    EXPECT_EQ(0, actions[0].result);
    // The failed insert is reported but does not stop the third action from running.
    EXPECT_NE(0, actions[1].result);
    EXPECT_EQ(0, actions[2].result);
    EXPECT_EQ("7", queryValue(db, "SELECT a FROM t;"));
    EXPECT_NE(console.str().find("execList: no such table: missing"), std::string::npos);
}

TEST_F(SqlDatabaseTest, UnopenableDatabaseFailsWithoutCrash)
{
    // The folder does not exist, so every entry point must return an error rather than crash.
    const std::string bad = root.file("/no/such/folder/x.db");
    EXPECT_NE(0, sqlDatabase::exec(bad, "CREATE TABLE t (a);"));
    std::vector<std::string> rows;
    EXPECT_NE(0, sqlDatabase::exec(bad, "SELECT 1;", collect, &rows));
    // The result starts at 0, so the check below proves that execList stored the open failure.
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
    // quote wraps each value so that quotes, semicolons, backslashes, newlines and LIKE wildcards
    // all round-trip unchanged.
    for (const auto& value : hostile)
        ASSERT_EQ(0, sqlDatabase::exec(db, "INSERT INTO t VALUES(" + sqlDatabase::quote(value) + ");")) << value;
    const auto rows = queryRows(db, "SELECT a FROM t ORDER BY rowid;");
    ASSERT_EQ(hostile.size(), rows.size());
    for (std::size_t i = 0; i < hostile.size(); ++i)
        EXPECT_EQ(hostile[i], rows[i][0]);
    // The injected DROP TABLE was stored as text only, so the other table still holds its row.
    EXPECT_EQ("safe", queryValue(db, "SELECT b FROM other;"));
}

TEST_F(SqlDatabaseTest, BoundTextsAreStoredWholeAndNeverReadAsSql)
{
    sqlDatabase::exec(db, "CREATE TABLE t (k INTEGER, a TEXT NOT NULL); CREATE TABLE other (b TEXT);"
                          " INSERT INTO other VALUES('safe');");
    const std::vector<std::string> values = {
        "it's", "'); DROP TABLE other; --", std::string("nul\0inside", 11), std::string(1, '\0'), "?1", "",
        "caf\xc3\xa9",
    };
    // ?1 gets the index and ?2 the value; the index comes back as an integer because the INTEGER
    // column converts numeric text.
    for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(0, sqlDatabase::execBound(db, "INSERT INTO t VALUES(?1, ?2);", {std::to_string(i), values[i]})) << i;
    // hex() shows every byte; a row callback would see a text only up to its first NUL.
    const auto rows = queryRows(db, "SELECT k, typeof(k), hex(a), typeof(a) FROM t ORDER BY rowid;");
    ASSERT_EQ(values.size(), rows.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ((std::vector<std::string>{std::to_string(i), "integer", testsupport::hexText(values[i]), "text"}),
                  rows[i])
            << i;
    EXPECT_EQ("safe", queryValue(db, "SELECT b FROM other;"));

    // A parameter left unbound is NULL; more values than parameters fail before the statement runs.
    EXPECT_NE(0, sqlDatabase::execBound(db, "INSERT INTO t VALUES(?1, ?2);", {"9"}));
    EXPECT_NE(std::string::npos, console.str().find("execBound: NOT NULL constraint failed: t.a\n"
                                                    " > Query was: INSERT INTO t VALUES(?1, ?2);\n"))
        << console.str();
    // Three values for two parameters is an error, and the count below shows that neither failed
    // call inserted a row.
    EXPECT_NE(0, sqlDatabase::execBound(db, "INSERT INTO t VALUES(?1, ?2);", {"9", "a", "b"}));
    EXPECT_EQ(std::to_string(values.size()), queryValue(db, "SELECT COUNT(*) FROM t;"));
}

TEST_F(SqlDatabaseTest, EscapedLikeMatchesOnlyItself)
{
    sqlDatabase::exec(db, "CREATE TABLE p (name TEXT); INSERT INTO p VALUES('Max_Area'),('MaxXArea'),('maX_area'),('100%'),('1000');");
    struct Case {
        std::string pattern;
        std::vector<std::string> matches;
    };
    // escapeLike makes _ and % literal; matching stays ASCII case-insensitive, so maX_area matches
    // while MaxXArea and 1000 do not.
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
                // All 4 × 60 inserts must succeed although every thread writes the same file,
                // giving 240 rows.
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

TEST_F(SqlDatabaseTest, KeptConnectionFollowsTheFileUnderItsName)
{
    // Clears this thread's kept connections so the count below starts from none.
    sqlDatabase::closeThreadConnections();
    ASSERT_EQ(0, sqlDatabase::exec(db, "CREATE TABLE t (a TEXT); INSERT INTO t VALUES('first');"));
    ASSERT_EQ(0, sqlDatabase::exec(db, "INSERT INTO t VALUES('second');"));
    // Both statements used one kept connection.
    EXPECT_EQ(1u, sqlDatabase::threadConnectionCount());

    // Another file renamed over the name: the next statement reads that file.
    const std::string other = root.file("/home/pi/Kestrine/other.db");
    testsupport::execSql(other, "CREATE TABLE t (a TEXT); INSERT INTO t VALUES('replaced');");
    // With another file renamed over the name, the next read must see that file's row while the
    // kept count stays at one.
    std::filesystem::rename(other, db);
    std::vector<std::string> rows;
    EXPECT_EQ(0, sqlDatabase::exec(db, "SELECT a FROM t;", collect, &rows));
    EXPECT_EQ(std::vector<std::string> {"replaced"}, rows);
    EXPECT_EQ(1u, sqlDatabase::threadConnectionCount());

    // The file removed: a fresh, empty one is created, as a new connection did.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(db + suffix);
    console.str("");
    // The query fails with SQLITE_ERROR only because the recreated file has no table, and the file
    // exists again afterwards.
    EXPECT_EQ(1 /* SQLITE_ERROR */, sqlDatabase::exec(db, "SELECT a FROM t;", collect, &rows));
    EXPECT_NE(console.str().find("exec: no such table: t\n"), std::string::npos) << console.str();
    EXPECT_TRUE(std::filesystem::exists(db));
}

TEST_F(SqlDatabaseTest, TransactionLeftOpenIsRolledBackAndReleasesTheFile)
{
    sqlDatabase::exec(db, "CREATE TABLE t (a INTEGER);");
    // Only the SQL is given for each action; the BEGIN is never committed, and the bad SQL fails
    // after the insert.
    std::vector<sqlDatabase::sqlActionSet> actions = {{"BEGIN;"}, {"INSERT INTO t VALUES(1);"}, {"bad sql"}};
    sqlDatabase::execList(db, actions);
    // exec opens a transaction here too and does not commit it.
    EXPECT_EQ(0, sqlDatabase::exec(db, "BEGIN; INSERT INTO t VALUES(2);"));
    // Neither row was committed, and another connection can write at once.
    EXPECT_EQ("0", queryValue(db, "SELECT COUNT(*) FROM t;"));
    // busy_timeout 0 makes this write fail at once if any connection still held the write lock; it
    // succeeds, so both open transactions were rolled back.
    testsupport::execSql(db, "PRAGMA busy_timeout = 0; INSERT INTO t VALUES(3);");
    EXPECT_EQ("1", queryValue(db, "SELECT COUNT(*) FROM t;"));
}

TEST_F(SqlDatabaseTest, StatementsFromInsideARowCallbackRunOnTheirOwnConnection)
{
    sqlDatabase::exec(db, "CREATE TABLE t (a INTEGER); CREATE TABLE copy (a INTEGER); "
                          "INSERT INTO t VALUES(1),(2),(3);");
    struct Context {
        std::string db;
        int failures = 0;
    } context {db};
    const auto copyRow = [](void* arg, int, char** values, char**) -> int {
        auto* c = static_cast<Context*>(arg);
        // exec is called while the outer SELECT is still stepping through rows on its own
        // connection.
        if (sqlDatabase::exec(c->db, "INSERT INTO copy VALUES(" + sqlDatabase::columnText(values, 0) + ");") != 0)
            ++c->failures;
        return 0;
    };
    // All three rows were copied with no failure while the outer query ran.
    EXPECT_EQ(0, sqlDatabase::exec(db, "SELECT a FROM t;", copyRow, &context));
    EXPECT_EQ(0, context.failures);
    EXPECT_EQ("3", queryValue(db, "SELECT COUNT(*) FROM copy;"));
}

TEST_F(SqlDatabaseTest, ConnectionsAreBoundedAndClosedWithTheirThread)
{
    // A thread's connections end with it: the last close checkpoints and removes the log.
    const std::string own = root.file("/home/pi/Kestrine/own.db");
    std::size_t keptInThread = 0;
    std::thread([&] {
        // Thirteen files are opened in this thread, more than are kept.
        for (int i = 0; i < 12; ++i)
            sqlDatabase::exec(root.file("/home/pi/Kestrine/f" + std::to_string(i) + ".db"), "CREATE TABLE t (a);");
        sqlDatabase::exec(own, "CREATE TABLE t (a); INSERT INTO t VALUES(1);");
        keptInThread = sqlDatabase::threadConnectionCount();
        // While its connection is open, the database keeps its write-ahead log beside it.
        EXPECT_TRUE(std::filesystem::exists(own + "-wal"));
    }).join();
    // The kept count stops at maxThreadConnections, however many files were touched.
    EXPECT_EQ(sqlDatabase::maxThreadConnections, keptInThread);
    // Thread exit closed the connections; the last close moved the log into the file and removed
    // it, and the row survived.
    EXPECT_FALSE(std::filesystem::exists(own + "-wal"));
    EXPECT_EQ("1", queryValue(own, "SELECT COUNT(*) FROM t;"));
}

TEST_F(SqlDatabaseTest, ChildProcessDoesNotUseTheParentsConnection)
{
    sqlDatabase::exec(db, "CREATE TABLE t (a INTEGER); INSERT INTO t VALUES(1);");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child must report no kept connections and then write through one of its own.
        const bool ok = sqlDatabase::threadConnectionCount() == 0
            && sqlDatabase::exec(db, "INSERT INTO t VALUES(2);") == 0;
        sqlDatabase::closeThreadConnections();
        // _exit ends the child at once without running atexit handlers or static destructors; the
        // exit status tells the parent whether both checks held.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(0, sqlDatabase::exec(db, "INSERT INTO t VALUES(3);"));
    EXPECT_EQ("3", queryValue(db, "SELECT COUNT(*) FROM t;"));
    // After both processes wrote, the file has three rows and passes SQLite's integrity check.
    EXPECT_EQ("ok", queryValue(db, "PRAGMA integrity_check;"));
}

TEST_F(SqlDatabaseTest, NumberQueryBindsItsParametersAndReadsEachStorageClass)
{
    ASSERT_EQ(0, sqlDatabase::exec(db, "CREATE TABLE t (k INTEGER, v);"
                                       "INSERT INTO t VALUES(1, NULL), (2, 7), (3, -9000000000), (4, 2.5),"
                                       " (5, 'abc'), (6, '12'), (7, 99);"));
    // Mirrors the NumberColumn fields checked here: the NULL flag, the integer flag, the whole
    // value for integers and the value for other types.
    struct Seen {
        bool null;
        bool integer;
        std::int64_t whole;
        double value;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    // Called once per row with one NumberColumn per result column.
    const auto collectNumbers = [&](const std::vector<sqlDatabase::NumberColumn>& columns) {
        ASSERT_EQ(1u, columns.size());
        seen.push_back({columns[0].null, columns[0].integer, columns[0].whole, columns[0].value});
    };
    // Row 7 lies outside the bound range.
    EXPECT_EQ(0, sqlDatabase::queryNumbers(db, "SELECT v FROM t WHERE k >= ?1 AND k <= ?2 ORDER BY k", {1, 6},
                                           collectNumbers));
    // Row 3 needs 64 bits. 'abc' gives 0, and the text '12' gives 12 as a non-integer, because the
    // typeless column keeps text as stored.
    const std::vector<Seen> expected = {
        {true, false, 0, 0},          {false, true, 7, 0},  {false, true, -9000000000, 0},
        {false, false, 0, 2.5},       {false, false, 0, 0}, {false, false, 0, 12},
    };
    EXPECT_EQ(expected, seen);

    // A prepare failure is reported in the same form as exec's, under the name queryNumbers.
    EXPECT_NE(0, sqlDatabase::queryNumbers(db, "SELECT v FROM nosuchtable", {}, collectNumbers));
    EXPECT_NE(std::string::npos,
              console.str().find("queryNumbers: no such table: nosuchtable\n > Query was: SELECT v FROM nosuchtable\n"))
        << console.str();

    // A throwing callback ends the query and lets its statement go: the same
    // connection could not drop the table under a statement still running.
    EXPECT_THROW(sqlDatabase::queryNumbers(db, "SELECT v FROM t", {},
                                           [](const std::vector<sqlDatabase::NumberColumn>&) {
                                               // Thrown on the first row; EXPECT_THROW shows the
                                               // exception leaves queryNumbers with its own type.
                                               throw std::runtime_error("stop");
                                           }),
                 std::runtime_error);
    EXPECT_EQ(0, sqlDatabase::exec(db, "DROP TABLE t;")) << console.str();
}
