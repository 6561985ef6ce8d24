#pragma once

#include <chrono>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace testsupport {

// An output stream that keeps every line written to it with the time its
// end arrived. Safe to write from one thread at a time (the debug stream
// writes under its own lock) while another reads.
class TimedLines : public std::ostream {
public:
    struct Line {
        std::string text;
        std::chrono::steady_clock::time_point at;
    };

    TimedLines();
    TimedLines(const TimedLines&) = delete;
    TimedLines& operator=(const TimedLines&) = delete;

    std::vector<Line> lines();
    // The lines that contain `part`.
    std::vector<Line> linesWith(const std::string& part);
    // The number of lines equal to `text`.
    int count(const std::string& text);
    void clear();

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(TimedLines& owner) : owner(owner) {}

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;

    private:
        TimedLines& owner;
    };

    void put(char c);

    Buffer buffer;
    std::mutex lock;
    std::string current;
    std::vector<Line> done;
};

}
