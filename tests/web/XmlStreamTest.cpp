/*
 * Drives XmlStream through two tables of cases. The first writes each case through a fresh
 * XmlStream over a string stream and compares the text left once the stream is destroyed. The
 * second passes byte strings straight to the static XmlStream::escape and compares its output.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "web/XmlStream.h"

using namespace xmlw;

TEST(XmlStream, WritesElementsAttributesAndTextByItsRules)
{
    struct Case {
        const char* name;
        std::function<void(XmlStream&)> write;
        std::string expected;
    };
    // In the first case the second prolog() writes nothing, and chardata() lets 5 become text. The
    // destructor then closes c as an empty element, followed by b and a. The last case shows that
    // "&amp;" in character data is escaped again rather than kept as an entity.
    const std::vector<Case> cases = {
        {"declaration once, then nested elements closed by the destructor",
         [](XmlStream& x) { x << prolog() << prolog() << tag("a") << tag("b") << chardata() << 5 << tag("c"); },
         "<?xml version=\"1.0\"?>\n<a><b>5<c/></b></a>"},
        {"declaration only before anything else", [](XmlStream& x) { x << tag("a") << prolog(); }, "<a/>"},
        {"an empty element with attributes closes itself",
         [](XmlStream& x) { x << tag("a") << attr("k") << 1 << attr("m") << 2.5 << endtag(); },
         "<a k=\"1\" m=\"2.5\"/>"},
        {"a named end tag closes every element inside it",
         [](XmlStream& x) {
             // endtag("b") closes c and then b, and endtag("a") closes d and then a. e is opened
             // after the root has already closed, and the destructor closes it as "<e/>".
             x << tag("a") << tag("b") << tag("c") << chardata() << "t" << endtag("b") << tag("d") << endtag("a")
               << tag("e");
         },
         "<a><b><c>t</c></b><d/></a><e/>"},
        {"an attribute outside a start tag is dropped",
         [](XmlStream& x) { x << tag("a") << chardata() << attr("k") << "v" << endtag(); }, "<a>v</a>"},
        {"text values are escaped, in attributes and in character data",
         [](XmlStream& x) { x << tag("a") << attr("n") << "A&B \"q\" 'x'" << chardata() << "<b>&amp;"; },
         "<a n=\"A&amp;B &quot;q&quot; &apos;x&apos;\">&lt;b&gt;&amp;amp;</a>"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        {
            // The inner braces end x before out.str() is read, so the closing tags its destructor
            // writes are part of the compared text.
            XmlStream x(out);
            c.write(x);
        }
        EXPECT_EQ(c.expected, out.str()) << c.name;
    }
}

TEST(XmlStream, TextThatIsNotWellFormedUtf8BecomesReplacementCharacters)
{
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        std::string text;
        std::string expected;
    };
    // "a\xFF" "b" is split so that b is not read as part of the hex escape. The length 9 keeps the
    // trailing NUL byte, which a plain literal would stop at. The tab is the only such byte that
    // comes out unchanged.
    const std::vector<Case> cases = {
        {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a" + replacement + "b"},
        {"\x80\xBF", replacement + replacement},
        {"\xC0\xAF", replacement + replacement},              // overlong '/'
        {"\xED\xA0\x80", replacement + replacement + replacement}, // surrogate
        {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement}, // beyond U+10FFFF
        {"cut \xE2\x82", "cut " + replacement + replacement},
        {std::string("bell\x07nul\0", 9) + "\ttab", "bell" + replacement + "nul" + replacement + "\ttab"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, XmlStream::escape(c.text)) << c.text;
}
