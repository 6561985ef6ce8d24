#pragma once

#include <iostream>
#include <mutex>
#include <ostream>

#include <nlohmann/json.hpp>

// The process-wide console stream for diagnostic text. Silent until enable()
// runs (the "--verbose" option); afterwards every insertion goes to standard
// output, one insertion at a time under the stream's lock.
class Debug {
public:
    static Debug& getInstance();

    void enable();
    bool isEnabled() const { return enabled; }

    template <typename T>
    Debug& operator<<(const T& value)
    {
        if (!enabled)
            return *this;
        std::lock_guard<std::mutex> guard(lock);
        write(value);
        return *this;
    }

    Debug& operator<<(std::ostream& (*manipulator)(std::ostream&));

    // Redirects the stream (tests only; the program always writes to stdout).
    void setOutputForTesting(std::ostream* stream, bool enabledState);

private:
    Debug();

    template <typename T>
    void write(const T& value)
    {
        if constexpr (std::is_same_v<T, nlohmann::json>) {
            const auto width = out->width();
            if (width > 0) {
                out->width(0);
                *out << value.dump(static_cast<int>(width));
            } else {
                *out << value.dump();
            }
        } else {
            *out << value;
        }
    }

    bool enabled = false;
    std::ostream* out;
    std::mutex lock;
};

extern Debug& cDebug;
