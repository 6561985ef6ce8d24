/*
 * Writes XML from a stack of open element names and a state: TagBegin after "<name", Attribute
 * while an attribute value's quote is open, None once the start tag is closed. Controllers move
 * the state; text values pass through escape, which also replaces malformed UTF-8 and control
 * bytes. endTag closes an element as "/>" while its start tag is still open, otherwise with an end
 * tag; the destructor closes whatever remains.
 */
#include "web/XmlStream.h"

namespace xmlw {

XmlStream::XmlStream(std::ostream& output) : output(output) {}

XmlStream::~XmlStream()
{
    // Each endTag with an empty name closes exactly one element.
    while (!tags.empty())
        endTag({});
}

XmlStream& XmlStream::operator<<(const Controller& controller)
{
    switch (controller.what) {
    case ControllerKind::Prolog:
        // Written at most once, and skipped while a start tag or attribute value is open.
        if (!prologWritten && state == State::None) {
            output << "<?xml version=\"1.0\"?>\n";
            prologWritten = true;
        }
        break;
    case ControllerKind::Tag:
        closeTagBegin(false);
        output << '<' << controller.tagName;
        tags.push_back(controller.tagName);
        state = State::TagBegin;
        break;
    case ControllerKind::TagEnd:
        endTag(controller.tagName);
        break;
    case ControllerKind::Attribute:
        // A new attribute first closes the previous value's quote; with state None (no open start
        // tag) the attribute is ignored.
        if (state == State::Attribute)
            output << '"';
        if (state != State::None) {
            output << ' ' << controller.tagName << "=\"";
            state = State::Attribute;
        }
        break;
    case ControllerKind::CharData:
        closeTagBegin(false);
        // Closes the start tag so later text becomes element content: tag("a") << attr("x") << 1
        // << chardata() << "t" writes <a x="1">t.
        state = State::None;
        break;
    }
    return *this;
}

XmlStream& XmlStream::operator<<(std::string_view text)
{
    output << escape(text);
    return *this;
}

namespace {

constexpr const char* replacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at the front of text (1 to 4),
// or 0 when it does not start with one (stray continuation byte, overlong
// form, surrogate, beyond U+10FFFF, cut short).
std::size_t utf8SequenceLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    // Bounds of the second byte: E0 needs A0 to BF (no overlong form), ED stops at 9F (no
    // surrogates), F0 needs 90 or more and F4 stops at 8F (nothing beyond U+10FFFF).
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is not well formed.
    if (text.size() < length)
        return 0;
    if (byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

}

std::string XmlStream::escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            // Multi-byte characters pass as they are; a byte that starts no
            // well-formed sequence becomes U+FFFD, so the document stays well formed.
            const std::size_t length = utf8SequenceLength(text.substr(i));
            if (length == 0) {
                out += replacementCharacter;
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\t':
        case '\n':
        // Tab, line feed and carriage return are the only control characters kept as they are.
        case '\r': out += c; break;
        default:
            // Control characters have no place in an XML document.
            if (byte < 0x20)
                out += replacementCharacter;
            else
                out += c;
            break;
        }
        ++i;
    }
    return out;
}

// Leaves state unchanged; each caller sets the state that follows.
void XmlStream::closeTagBegin(bool selfClosing)
{
    if (state == State::Attribute)
        output << '"';
    if (state == State::Attribute || state == State::TagBegin) {
        if (selfClosing)
            output << '/';
        output << '>';
    }
}

void XmlStream::endTag(const std::string& name)
{
    while (!tags.empty()) {
        if (state != State::None) {
            // An element whose start tag is still open has no content, so it ends as "<a/>"; state
            // None then gives the outer elements a full end tag.
            closeTagBegin(true);
            state = State::None;
        } else {
            output << "</" << tags.back() << '>';
        }
        const std::string popped = tags.back();
        tags.pop_back();
        // An empty name closes one element; a name closes up to and including its innermost match,
        // and a name that is not open closes every element.
        if (name.empty() || popped == name)
            break;
    }
}

}
