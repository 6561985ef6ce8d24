/*
 * Tests the cDebug stream through a hook that points the Debug singleton at a string stream and
 * turns it on or off; TearDown restores the default output so later tests are unaffected. The
 * cases check that a disabled stream writes nothing, the text written for booleans, numbers,
 * chars, strings, endl and JSON, and that the stream's field width becomes the JSON indent.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "util/Debug.h"

class DebugTest : public ::testing::Test {
protected:
    void TearDown() override { Debug::getInstance().setOutputForTesting(nullptr, false); }
    std::ostringstream out;
};

TEST_F(DebugTest, DisabledStreamPrintsNothing)
{
    Debug::getInstance().setOutputForTesting(&out, false);
    cDebug << "hidden" << 42 << nlohmann::json{{"a", 1}} << std::endl;
    EXPECT_EQ("", out.str());
    EXPECT_FALSE(cDebug.isEnabled());
}

TEST_F(DebugTest, FormatsOfEnabledStream)
{
    Debug::getInstance().setOutputForTesting(&out, true);
    struct Case {
        std::function<void()> insert;
        std::string expected;
    };
    // Booleans print as 1 and 0, doubles with six significant digits, and JSON compactly with keys
    // in sorted order.
    const std::vector<Case> cases = {
        {[] { cDebug << true; }, "1"},
        {[] { cDebug << false; }, "0"},
        {[] { cDebug << 2.5f; }, "2.5"},
        {[] { cDebug << 1.0 / 3.0; }, "0.333333"},
        {[] { cDebug << 'c'; }, "c"},
        {[] { cDebug << static_cast<unsigned short>(7) << -3L; }, "7-3"},
        {[] { cDebug << nlohmann::json{{"a", 1}}; }, "{\"a\":1}"},
        {[] { cDebug << nlohmann::json::parse("{\"b\":[1,2],\"a\":\"\xc3\xa9\"}"); }, "{\"a\":\"\xc3\xa9\",\"b\":[1,2]}"},
        {[] { cDebug << std::string("text") << "lit" << std::endl; }, "textlit\n"},
    };
    for (const auto& c : cases) {
        // The buffer is emptied before each case so each expectation sees only its own output.
        out.str("");
        c.insert();
        EXPECT_EQ(c.expected, out.str());
    }
}

TEST_F(DebugTest, JsonUsesFieldWidthAsIndent)
{
    Debug::getInstance().setOutputForTesting(&out, true);
    // A width of 2 turns the compact JSON into a pretty print indented by two spaces.
    out.width(2);
    cDebug << nlohmann::json{{"a", 1}};
    EXPECT_EQ("{\n  \"a\": 1\n}", out.str());
}
