#include "web/XmlStream.h"

namespace xmlw {

XmlStream::XmlStream(std::ostream& output) : output(output) {}

XmlStream::~XmlStream()
{
    while (!tags.empty())
        endTag({});
}

XmlStream& XmlStream::operator<<(const Controller& controller)
{
    switch (controller.what) {
    case ControllerKind::Prolog:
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
        if (state == State::Attribute)
            output << '"';
        if (state != State::None) {
            output << ' ' << controller.tagName << "=\"";
            state = State::Attribute;
        }
        break;
    case ControllerKind::CharData:
        closeTagBegin(false);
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

std::string XmlStream::escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c; break;
        }
    }
    return out;
}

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
            closeTagBegin(true);
            state = State::None;
        } else {
            output << "</" << tags.back() << '>';
        }
        const std::string popped = tags.back();
        tags.pop_back();
        if (name.empty() || popped == name)
            break;
    }
}

}
