#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace xmlw {

// A streaming XML writer: control values open and close elements, start
// attributes and character data; every other value is written where the
// stream stands. Text values are escaped for markup (&, <, >, ", '); numbers
// are written as the output stream formats them. No white space is added
// between elements; only the declaration is followed by a line feed.
class XmlStream {
public:
    enum class ControllerKind { Prolog = 0, Tag = 1, TagEnd = 2, Attribute = 3, CharData = 4 };

    struct Controller {
        ControllerKind what;
        std::string tagName;
    };

    explicit XmlStream(std::ostream& output);
    // Closes every element still open.
    ~XmlStream();
    XmlStream(const XmlStream&) = delete;
    XmlStream& operator=(const XmlStream&) = delete;

    XmlStream& operator<<(const Controller& controller);
    XmlStream& operator<<(std::string_view text);
    XmlStream& operator<<(const std::string& text) { return *this << std::string_view(text); }
    XmlStream& operator<<(const char* text) { return *this << std::string_view(text); }

    template <typename T>
        requires std::is_arithmetic_v<T>
    XmlStream& operator<<(const T& value)
    {
        output << value;
        return *this;
    }

    static std::string escape(std::string_view text);

private:
    enum class State { None, TagBegin, Attribute };

    void closeTagBegin(bool selfClosing);
    void endTag(const std::string& name);

    std::ostream& output;
    std::vector<std::string> tags;
    State state = State::None;
    bool prologWritten = false;
};

inline XmlStream::Controller prolog() { return {XmlStream::ControllerKind::Prolog, {}}; }
inline XmlStream::Controller tag(const std::string& name) { return {XmlStream::ControllerKind::Tag, name}; }
// Closes the innermost element, or every element up to and including the named one.
inline XmlStream::Controller endtag(const std::string& name = {}) { return {XmlStream::ControllerKind::TagEnd, name}; }
inline XmlStream::Controller attr(const std::string& name) { return {XmlStream::ControllerKind::Attribute, name}; }
inline XmlStream::Controller chardata() { return {XmlStream::ControllerKind::CharData, {}}; }

}
