/*
 * Captures stream output as complete lines, each stamped with the steady-clock time its newline
 * was written. Reads copy the finished lines under the same mutex that writes take.
 */
#include "tests/support/TimedLines.h"

namespace testsupport {

// The base is built before the buffer member, so it starts with no buffer and is given this one
// once the member exists.
TimedLines::TimedLines() : std::ostream(nullptr), buffer(*this)
{
    rdbuf(&buffer);
}

TimedLines::Buffer::int_type TimedLines::Buffer::overflow(int_type c)
{
    if (c != traits_type::eof())
        owner.put(static_cast<char>(c));
    return c;
}

std::streamsize TimedLines::Buffer::xsputn(const char* s, std::streamsize n)
{
    for (std::streamsize i = 0; i < n; ++i)
        owner.put(s[i]);
    return n;
}

void TimedLines::put(char c)
{
    std::lock_guard<std::mutex> guard(lock);
    if (c != '\n') {
        current.push_back(c);
        return;
    }
    // The newline itself is not kept, and text after the last newline stays out of lines() until
    // its newline arrives.
    done.push_back({current, std::chrono::steady_clock::now()});
    current.clear();
}

std::vector<TimedLines::Line> TimedLines::lines()
{
    std::lock_guard<std::mutex> guard(lock);
    return done;
}

std::vector<TimedLines::Line> TimedLines::linesWith(const std::string& part)
{
    std::vector<Line> found;
    for (auto& line : lines())
        if (line.text.find(part) != std::string::npos)
            found.push_back(line);
    return found;
}

int TimedLines::count(const std::string& text)
{
    int n = 0;
    for (const auto& line : lines())
        n += line.text == text ? 1 : 0;
    return n;
}

void TimedLines::clear()
{
    std::lock_guard<std::mutex> guard(lock);
    done.clear();
    current.clear();
}

}
