/*
 * Tests BasicParam, the base of parameter groups that bind named rows of a param table to member
 * fields. update parses a stored text into its field, checks it and tracks which rows came in.
 * set, readParam and insert read and write the table directly. KindsParam declares one row of each
 * value kind with a check and a default text. Tests call update directly, load groups from a
 * temporary database through ParamGroupLoader (which also reports and inserts missing rows), and
 * compare the console text the fixture captures.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <sstream>

#include "params/BasicParam.h"
#include "params/ParamGroupLoader.h"
#include "tests/support/ConsoleFixture.h"
#include "tests/support/ParamDatabase.h"
#include "tests/support/TempRoot.h"
#include "util/Debug.h"
#include "util/HostKind.h"

using namespace sqlDatabase::ParamTableElement;
using namespace sqlDatabase::ParamTableElement::checks;

namespace {

// One row of every value kind.
class KindsParam : public BasicParam {
public:
    // declare binds each name to a field's address with a check and a default text, and the
    // defaults are parsed into the fields at once. Row indexes follow this order: flag 0, oddInt
    // 1, label 3, matrix 7, zones 9. In the tests, grid() passes coordinates up to 159,119 and
    // rejects an x of 160 or a y of 120.
    KindsParam()
    {
        declare({
            {"flag",   flag,        range(0, 1), "0"},
            {"oddInt", oddInt,      odd(1, 31),  "9"},
            {"ratio",  ratio,       range(0, 2), "0.5"},
            {"label",  label,       none(),      "text"},
            {"grid",   gridPoints,  grid(),      "1,2|3,4"},
            {"floor",  floorPoints, any(),       "1.5,2|-3.25,4"},
            {"box",    box,         any(),       "50,50,80,20"},
            {"matrix", matrix,      any(),       "[1, 2; 3, 4]"},
            {"morph",  morph,       none(),      "e,5|d,1"},
            {"zones",  zones,       grid(),      R"(["1,2|3,4", "5,6"])"},
        });
    }

    // Formats the field as it would be stored. The tuple found is used directly, so the name must
    // be one declared above.
    std::string text(const std::string& name) const { return formatField(*findTuple(name)); }

    // These starting values are overwritten by the declared defaults during construction.
    bool flag = false;
    int oddInt = 0;
    float ratio = 0;
    std::string label;
    PointList gridPoints;
    FloatPointList floorPoints;
    cv::Rect box;
    cv::Mat matrix;
    OpCodeList morph;
    PointListList zones;
};

class BasicParamTest : public testsupport::ConsoleFixture {
protected:
    // root comes before db because db is built from it, and members are initialised in declaration
    // order.
    testsupport::TempRoot root;
    testsupport::ParamDatabase db{root};
};

// rfind from position 0 can only match at the start of the text.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}

TEST_F(BasicParamTest, DefaultsAreTheDeclaredTexts)
{
    KindsParam group;
    EXPECT_FALSE(group.flag);
    EXPECT_EQ(9, group.oddInt);
    EXPECT_FLOAT_EQ(0.5f, group.ratio);
    EXPECT_EQ((PointList{{1, 2}, {3, 4}}), group.gridPoints);
    EXPECT_EQ((FloatPointList{{1.5f, 2}, {-3.25f, 4}}), group.floorPoints);
    EXPECT_EQ(cv::Rect(50, 50, 80, 20), group.box);
    EXPECT_EQ((OpCodeList{{'e', 5}, {'d', 1}}), group.morph);
    EXPECT_EQ((PointListList{{{1, 2}, {3, 4}}, {{5, 6}}}), group.zones);
    // Parsing the declared defaults reports nothing.
    EXPECT_EQ("", takeConsole());
}

// What update does with one stored text, per kind: the result, the field
// afterwards (as stored text) and the report. A rejected value leaves bool,
// int and float fields as they were, empties list fields before parsing (so
// they keep what came before the bad group), keeps rectangle elements already
// stored, and leaves a matrix as parsed so far (empty without brackets).
TEST_F(BasicParamTest, UpdateParsesChecksAndReportsEachKind)
{
    // A value of nullopt is a NULL column, passed to update as a null pointer.
    struct Case {
        const char* name;
        std::optional<std::string> value;
        int result;
        std::string field;
        std::string report;  // first report line up to " in param: update"; "" when accepted
    };
    // Cases to note. The integer parse tolerates a leading blank and trailing text ("7 px" gives
    // 7). "nan" and "-inf" parse but fail the range check. Text of blanks only is kept as it is,
    // while other text is trimmed. A grid group with one number is skipped, but a floor group with
    // one number is rejected. Only the length of a morph opcode is checked, not the letter. "null"
    // gives an empty zone list, while an empty text is rejected.
    const Case cases[] = {
        {"flag", "1", ValueAccepted, "1", ""},
        {"flag", " 1", ValueAccepted, "1", ""},
        {"flag", "2", ValueRejected, "0", "Out of range: Invalid range"},
        {"flag", "-1", ValueRejected, "0", "Out of range: Invalid range"},
        {"flag", "yes", ValueRejected, "0", "Invalid argument: stoi"},
        {"flag", std::nullopt, ValueRejected, "0", "Exception: value is NULL"},
        {"oddInt", "7 px", ValueAccepted, "7", ""},
        {"oddInt", "31", ValueAccepted, "31", ""},
        {"oddInt", "4", ValueRejected, "9", "Out of range: not odd"},
        {"oddInt", "33", ValueRejected, "9", "Out of range: Invalid range"},
        {"oddInt", "-3", ValueRejected, "9", "Out of range: Invalid range"},
        {"oddInt", "abc", ValueRejected, "9", "Invalid argument: stoi"},
        {"oddInt", "99999999999", ValueRejected, "9", "Out of range: stoi"},
        {"ratio", "1e-3", ValueAccepted, "0.001", ""},
        {"ratio", " 2 ", ValueAccepted, "2", ""},
        {"ratio", "2.01", ValueRejected, "0.5", "Out of range: Invalid range"},
        {"ratio", "nan", ValueRejected, "0.5", "Out of range: Invalid range"},
        {"ratio", "-inf", ValueRejected, "0.5", "Out of range: Invalid range"},
        {"ratio", "x1", ValueRejected, "0.5", "Invalid argument: stof"},
        {"label", "  spaced out \t", ValueAccepted, "spaced out", ""},
        {"label", "   ", ValueAccepted, "   ", ""},
        {"grid", "0,0|159,119", ValueAccepted, "0,0|159,119", ""},
        {"grid", "10,20|30|40,50", ValueAccepted, "10,20|40,50", ""},
        {"grid", "", ValueAccepted, "", ""},
        {"grid", "   ", ValueAccepted, "", ""},
        {"grid", "10,20|160,10|1,1", ValueRejected, "10,20", "Out of range: Invalid range"},
        {"grid", "5,5|0,120", ValueRejected, "5,5", "Out of range: Invalid range"},
        {"grid", "5,5|a,1", ValueRejected, "5,5", "Invalid argument: stoi"},
        {"floor", "-2.5,0.75|3.1,0.75", ValueAccepted, "-2.5,0.75|3.1,0.75", ""},
        {"floor", "1.5,2.5|3.5", ValueRejected, "1.5,2.5",
         "Length error: Requires exactly 2 splited elements but 1 is/are supplied"},
        {"floor", "1,2|", ValueRejected, "1,2", "Length error: Requires exactly 2 splited elements but 1 is/are supplied"},
        {"box", "10,20,30,40", ValueAccepted, "10,20,30,40", ""},
        {"box", "", ValueAccepted, "50,50,80,20", ""},
        {"box", "[160 x 120 from (0, 0)]", ValueRejected, "50,50,80,20",
         "Length error: Requires exactly 4 splited elements but 2 is/are supplied"},
        {"box", "1,2,w,4", ValueRejected, "1,2,80,20", "Invalid argument: stoi"},
        {"matrix", "[5, 6; 7, 8]", ValueAccepted, "[5, 6;\n 7, 8]", ""},
        {"matrix", "[1.5, -2e3, 0.25]", ValueAccepted, "[1.5, -2000, 0.25]", ""},
        {"matrix", "[1, 2, 3; 4]", ValueRejected, "[1, 2, 3;\n 4, 0, 0]",
         "Length error: Requires 3 col(s) but only 2 col(s) is/are supplied"},
        {"matrix", "[1, 2; 3, 4, 5]", ValueRejected, "[1, 2;\n 3, 4]", "Length error: Matrix structure integrity error"},
        {"matrix", "[1, 2; 3]", ValueRejected, "[1, 2;\n 3, 0]", "Invalid argument: stod"},
        {"matrix", "[]", ValueRejected, "[0]", "Invalid argument: stod"},
        {"matrix", "1, 2; 3, 4", ValueRejected, "[]", "Invalid argument: Missing square brackets"},
        {"morph", "d,2|e,3", ValueAccepted, "d,2|e,3", ""},
        {"morph", "e,5|x,1", ValueAccepted, "e,5|x,1", ""},
        {"morph", "", ValueAccepted, "", ""},
        {"morph", "er,5", ValueRejected, "", "Length error: Invalid opcode length"},
        {"morph", "e,5|d", ValueRejected, "e,5", "Length error: Requires exactly 2 splited elements but 1 is/are supplied"},
        {"morph", "e,5|d,z", ValueRejected, "e,5", "Invalid argument: stoi"},
        {"zones", R"(["0,0|159,119", " 7,8 "])", ValueAccepted, R"(["0,0|159,119","7,8"])", ""},
        {"zones", "null", ValueAccepted, "[]", ""},
        {"zones", R"(["1,1", "160,0"])", ValueRejected, R"(["1,1",""])", "Out of range: Invalid range"},
        {"zones", "[1]", ValueRejected, R"([""])", "Exception: "},
        {"zones", R"({"a": "1,2"})", ValueRejected, R"([""])", "Exception: "},
        {"zones", "", ValueRejected, "[]", "Exception: "},
    };
    // A fresh group for each case, so no case sees another's field or row status.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " <- " + c.value.value_or("NULL"));
        KindsParam group;
        EXPECT_EQ(c.result, group.update(c.name, c.value ? c.value->c_str() : nullptr));
        EXPECT_EQ(c.field, group.text(c.name));
        const std::string report = takeConsole();
        if (c.report.empty()) {
            EXPECT_EQ("", report);
            continue;
        }
        EXPECT_TRUE(startsWith(report, c.report)) << report;
        // Every report ends with the row's name and its value, empty for NULL; with the line count
        // below, the report is exactly two lines.
        const std::string tail = " in param: update\n > Affected row has: \"" + std::string(c.name) + "\", \"" +
                                 c.value.value_or("") + "\"\n";
        ASSERT_GE(report.size(), tail.size());
        EXPECT_EQ(tail, report.substr(report.size() - tail.size())) << report;
        EXPECT_EQ(2, std::count(report.begin(), report.end(), '\n')) << report;
    }
}

TEST_F(BasicParamTest, RowBookkeepingDecidesCompletion)
{
    KindsParam group;
    // Unknown names, a null name and a name differing only in case all give NotInGroup.
    EXPECT_EQ(NotInGroup, group.update("unknown", "1"));
    EXPECT_EQ(NotInGroup, group.update(nullptr, "1"));
    EXPECT_EQ(NotInGroup, group.update("Flag", "1")) << "names match case-sensitively";

    EXPECT_EQ(ValueAccepted, group.update("flag", "1"));
    // An accepted row refuses any later value with NotInGroup, so its field keeps the first one.
    EXPECT_EQ(NotInGroup, group.update("flag", "0")) << "an accepted row takes no second value";
    EXPECT_TRUE(group.flag);

    EXPECT_EQ(ValueRejected, group.update("oddInt", "4"));
    EXPECT_EQ(ValueAccepted, group.update("oddInt", "5")) << "a rejected row may still be accepted later";
    EXPECT_EQ(5, group.oddInt);
    // Three values were processed, the rejected 4 included.
    EXPECT_EQ(3, group.getProcessedCount());

    // Eight rows left but the count already holds one extra value: the
    // seventh accepted value completes the group and "zones" gets nothing.
    const std::pair<const char*, const char*> accepted[] = {
        {"ratio", "1"}, {"label", ""}, {"grid", ""}, {"floor", ""}, {"box", ""}, {"matrix", "[1]"}};
    for (const auto& [name, value] : accepted)
        EXPECT_EQ(ValueAccepted, group.update(name, value)) << name;
    EXPECT_EQ(GroupComplete, group.update("morph", "e,1"));
    // After completion the last row, zones, was never received.
    EXPECT_EQ(RowNotReceived, group.getRowStatus(9));

    // A reset clears the processed count and every row status but leaves the fields untouched.
    group.resetUpdateTracking();
    EXPECT_EQ(0, group.getProcessedCount());
    EXPECT_EQ(RowNotReceived, group.getRowStatus(0));
    EXPECT_TRUE(group.flag) << "a reset keeps the values";

    // The last value rejected: no completion.
    for (std::size_t i = 0; i + 1 < group.getRows().size(); ++i)
        group.update(group.getRows()[i].name.c_str(), group.getRows()[i].defaultText.c_str());
    // Every other row got its default text first, so this rejected value alone keeps the group
    // from completing.
    EXPECT_EQ(ValueRejected, group.update("zones", "[1]"));
}

TEST_F(BasicParamTest, MissingRowsAreReportedInsertedAndLoadBackUnchanged)
{
    KindsParam loaded;
    ParamGroupLoader loader({&loaded});
    // The database starts empty, so every row is missing; load still returns 0.
    ASSERT_EQ(0, loader.load(db.path()));
    // reportMissing warns for each missing row in declaration order and inserts the field's text
    // as formatField writes it, so the matrix gets its line break and zones loses the blanks of
    // its default.
    loader.reportMissing();

    std::string expectedReport;
    for (const auto& row : loaded.getRows())
        expectedReport += "Database warning: \"" + row.name + "\" is missing and using a default value\n";
    EXPECT_EQ(expectedReport, takeConsole());

    const std::pair<const char*, const char*> inserted[] = {
        {"flag", "0"},
        {"oddInt", "9"},
        {"ratio", "0.5"},
        {"label", "text"},
        {"grid", "1,2|3,4"},
        {"floor", "1.5,2|-3.25,4"},
        {"box", "50,50,80,20"},
        {"matrix", "[1, 2;\n 3, 4]"},
        {"morph", "e,5|d,1"},
        {"zones", R"(["1,2|3,4","5,6"])"},
    };
    for (const auto& [name, text] : inserted)
        EXPECT_EQ(std::vector<std::string>{text}, db.values(name)) << name;

    // A second start reads every inserted default back to the same value.
    KindsParam fresh;
    // The fields are moved away from their defaults, so matching texts afterwards can only have
    // come from the database.
    fresh.flag = true;
    fresh.gridPoints.clear();
    fresh.box = {};
    fresh.matrix.release();
    fresh.morph.clear();
    fresh.zones.clear();
    ParamGroupLoader second({&fresh});
    second.load(db.path());
    EXPECT_EQ(1, second.getUpdateCounter());
    second.reportMissing();
    // Every row was found this time, so nothing is reported missing.
    EXPECT_EQ("All parameter exists and processed\n", takeConsole());
    for (const auto& row : loaded.getRows())
        EXPECT_EQ(formatField(row), fresh.text(row.name)) << row.name;
    // Ten rows, one per declared name: the second load inserted nothing.
    EXPECT_EQ(10u, db.rowCount()) << "nothing inserted twice";
}

TEST_F(BasicParamTest, RejectedRowIsNeitherReportedNorInserted)
{
    // 8 is even, so oddInt's check rejects it.
    db.put("oddInt", "8");
    KindsParam group;
    ParamGroupLoader loader({&group});
    loader.load(db.path());
    takeConsole();
    loader.reportMissing();
    // A rejected row counts as received, so it is not reported as missing and its stored text is
    // not overwritten.
    EXPECT_EQ(std::string::npos, takeConsole().find("\"oddInt\" is missing"));
    EXPECT_EQ(std::vector<std::string>{"8"}, db.values("oddInt"));
}

TEST_F(BasicParamTest, LoaderOffersRowsInGroupOrder)
{
    // Two groups sharing a name: the first that accepts it consumes the row;
    // a rejected value goes on to the next group.
    KindsParam first;
    KindsParam second;
    // The first flag row is accepted by the first group. The second is refused there as a repeat
    // and taken by the second group.
    db.put("flag", "1");
    db.put("flag", "0");
    // 4 is rejected by both groups, so each marks row 1 as rejected.
    db.put("oddInt", "4");
    db.put("LastUpdate", "1700000000");
    ParamGroupLoader loader({&first, &second});
    loader.load(db.path());
    EXPECT_TRUE(first.flag);
    EXPECT_FALSE(second.flag) << "the duplicate went to the second group";
    EXPECT_EQ(RowRejected, first.getRowStatus(1));
    EXPECT_EQ(RowRejected, second.getRowStatus(1));
    EXPECT_EQ(0, loader.getUpdateCounter());
}

TEST_F(BasicParamTest, WriteBackWritesOnlyChangedTextsAndStampsLastUpdate)
{
    db.put("flag", "1");
    db.put("count", "57");
    db.put("ratio", "0.50");
    db.put("nullValue", std::nullopt);
    db.put("LastUpdate", "123");

    // set formats the value and writes only when that text differs from the stored one. "1" and
    // "57" match, so nothing is written and LastUpdate keeps 123.
    BasicParam::set(true, "flag");
    BasicParam::set(57, "count");
    EXPECT_EQ("123", db.value("LastUpdate")) << "equal texts write nothing";

    const auto before = std::time(nullptr);
    // A real change writes the new text and stamps LastUpdate with the current time in seconds.
    BasicParam::set(false, "flag");
    EXPECT_EQ("0", db.value("flag"));
    const long stamp = std::stol(db.value("LastUpdate").value());
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, std::time(nullptr));

    BasicParam::set(5, "count");
    // The comparison is on text, so 0.5 written as "0.5" differs from the stored "0.50" and is
    // written.
    BasicParam::set(0.5f, "ratio");
    // A NULL stored value is replaced like any other.
    BasicParam::set(std::string("x"), "nullValue");
    BasicParam::set("0", "label");
    EXPECT_EQ("5", db.value("count"));
    EXPECT_EQ("0.5", db.value("ratio"));
    EXPECT_EQ("x", db.value("nullValue"));
    EXPECT_EQ(std::nullopt, db.value("label")) << "no row is created for an unknown name";
    // LastUpdate is updated in place, never added a second time.
    EXPECT_EQ(1u, db.values("LastUpdate").size());

    // Without a LastUpdate row, the first write adds exactly one.
    testsupport::execSql(db.path(), "DELETE FROM param WHERE param = 'LastUpdate';");
    // With LastUpdate deleted, this write adds the row and the next one updates it.
    BasicParam::set(7, "count");
    BasicParam::set(8, "count");
    EXPECT_EQ(1u, db.values("LastUpdate").size());
}

TEST_F(BasicParamTest, WriteBackNamesMatchOnlyThemselves)
{
    db.put("InLine3D", "1,2|3,4");
    db.put("a_b", "1");
    db.put("axb", "1");
    db.put("a%", "1");
    db.put("abc", "1");
    db.put("it's", "old");

    // Letters match without regard to case, so "inLine3D" reaches the row "InLine3D".
    BasicParam::set("", "inLine3D");
    EXPECT_EQ("", db.value("InLine3D")) << "letters compare without case";
    BasicParam::set(2, "a_b");
    // '_' and '%' match only themselves, not as wildcards, so "axb" and "abc" keep their values.
    BasicParam::set(3, "a%");
    EXPECT_EQ("2", db.value("a_b"));
    EXPECT_EQ("1", db.value("axb"));
    EXPECT_EQ("3", db.value("a%"));
    EXPECT_EQ("1", db.value("abc"));

    // The quotes and the SQL text are stored verbatim, and the param table is still there to read
    // them back.
    BasicParam::set(std::string("o'clock'); DROP TABLE param; --"), "it's");
    EXPECT_EQ("o'clock'); DROP TABLE param; --", db.value("it's"));

    // readParam also matches letters without case and leaves its result in the static getParam.
    EXPECT_EQ(std::vector<std::string>{"2"}, BasicParam::readParam("A_B"));
    EXPECT_EQ(std::vector<std::string>{"2"}, BasicParam::getParam);
    // "%" is a name like any other, so no row matches it.
    EXPECT_TRUE(BasicParam::readParam("%").empty());
    BasicParam::insert("new'row", std::string("it's"));
    EXPECT_EQ(std::vector<std::string>{"it's"}, BasicParam::readParam("new'row"));
    // No "exec:" error text reached the console for any of these statements.
    EXPECT_EQ(std::string::npos, console.str().find("exec:")) << console.str();
}

TEST_F(BasicParamTest, MatrixWrittenBackLoadsToTheSameMatrix)
{
    db.put("matrix", "[]");
    // The values mix fractions with tiny, huge and negative numbers, so the stored text must carry
    // enough digits for an exact round trip.
    cv::Mat written = (cv::Mat_<double>(3, 3) << 1.0 / 3, -2e-7, 123456.789, 0, 1e10, -0.5, 7, 8, 9);
    BasicParam::set(written, "matrix");

    KindsParam group;
    ParamGroupLoader loader({&group});
    loader.load(db.path());
    // Row 7 is the matrix; if it is rejected, the console text shows why.
    ASSERT_EQ(RowAccepted, group.getRowStatus(7)) << console.str();
    ASSERT_EQ(written.size(), group.matrix.size());
    // The largest element difference is 0, so every element came back exactly.
    EXPECT_EQ(0, cv::norm(written, group.matrix, cv::NORM_INF));

    const std::string stored = db.value("matrix").value();
    // The reloaded matrix formats to the stored text, so nothing is written.
    BasicParam::set(group.matrix, "matrix");
    EXPECT_EQ(stored, db.value("matrix")) << "the same matrix writes nothing";
}

TEST_F(BasicParamTest, MemberFormWritesUnderTheBoundRowsName)
{
    db.put("flag", "0");
    db.put("oddInt", "9");
    KindsParam group;
    group.flag = true;
    group.oddInt = 11;
    // The member form finds the row by the field's address, so group.flag writes under "flag".
    group.set(group.flag);
    group.set(group.oddInt);
    EXPECT_EQ("1", db.value("flag"));
    EXPECT_EQ("11", db.value("oddInt"));

    const bool stray = true;
    const int strayInt = 42;
    // A local variable is bound to no row, so set reports an error that shows the value.
    group.set(stray);
    group.set(strayInt);
    EXPECT_EQ("set: Error setting an unregistered parameter containing the value: 1\n"
              "set: Error setting an unregistered parameter containing the value: 42\n",
              takeConsole());
}

TEST_F(BasicParamTest, CopiesBindTheirOwnFields)
{
    KindsParam original;
    original.update("flag", "1");
    // The copy's rows point at its own fields, not at the original's, and carry over each row's
    // status.
    KindsParam copy(original);
    EXPECT_TRUE(copy.flag);
    EXPECT_EQ(RowAccepted, copy.getRowStatus(0));
    EXPECT_EQ(&copy.flag, copy.findTuple("flag")->address());
    EXPECT_EQ(&copy.zones, copy.findTupleByMember(&copy.zones)->address());

    // After a reset the copy takes a new oddInt while the original keeps its own.
    copy.resetUpdateTracking();
    copy.update("oddInt", "3");
    EXPECT_EQ(3, copy.oddInt);
    EXPECT_EQ(9, original.oddInt);

    KindsParam target;
    target.update("label", "kept status");
    original.gridPoints = {{7, 7}};
    // copyValuesFrom copies field values only. target's label becomes the source's "text", yet its
    // label row stays accepted and its flag row stays not received.
    target.copyValuesFrom(original);
    EXPECT_TRUE(target.flag);
    EXPECT_EQ((PointList{{7, 7}}), target.gridPoints);
    EXPECT_EQ("text", target.label) << "values come from the source";
    EXPECT_EQ(RowAccepted, target.getRowStatus(3)) << "row bookkeeping stays the target's own";
    EXPECT_EQ(RowNotReceived, target.getRowStatus(0));
}

TEST_F(BasicParamTest, DevelopmentHostReadsButNeverWrites)
{
    db.put("flag", "1");
    // On a development host the loader still reads the table, but neither reportMissing nor set
    // writes: afterwards only the flag row exists, still holding "1".
    hostKind::setDevelopmentHost(true);
    KindsParam group;
    ParamGroupLoader loader({&group});
    loader.load(db.path());
    EXPECT_TRUE(group.flag);
    loader.reportMissing();
    BasicParam::set(false, "flag");
    EXPECT_EQ(1u, db.rowCount());
    EXPECT_EQ("1", db.value("flag"));
}
