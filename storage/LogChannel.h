#pragma once

#include <atomic>
#include <functional>
#include <string>

// The logger of one source. A message passes when the source's level lies
// between 1 and the message's severity (1 debug ... 5 critical); level 0 or any
// value outside 1..5 silences the source. A passed message is printed on the
// console debug stream as "<source>::<time>::<LEVEL>::<message>" and stored as
// one row of the log table. The level lives in DatabaseLogger::logLevels, so a
// change there takes effect on the next call. Any thread may log.
class LogChannel {
public:
    // Binds to the level entry of the source (added at level 0 when absent).
    explicit LogChannel(std::string source);

    void debug(const std::string& message);
    void info(const std::string& message);
    void warning(const std::string& message);
    void error(const std::string& message);
    void critical(const std::string& message);

    // A sink that logs each text as a warning here; the channel must outlive it.
    std::function<void(const std::string&)> warningSink();

    const std::string& getSource() const { return source; }
    int getLevel() const { return level->load(std::memory_order_relaxed); }

private:
    void logAt(int severity, const char* levelWord, const std::string& message);
    void write(const std::string& message, const char* levelWord);

    std::string source;
    std::atomic<int>* level;
};
