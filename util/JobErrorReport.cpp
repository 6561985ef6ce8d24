/*
 * Keeps one replaceable error sink in function-local statics, created on first use, and serialises
 * setting and calling it under one mutex.
 */
#include "util/JobErrorReport.h"

#include <exception>
#include <mutex>

#include "util/Debug.h"

namespace jobErrorReport {

namespace {

std::mutex& sinkLock()
{
    static std::mutex lock;
    return lock;
}

Sink& currentSink()
{
    static Sink sink;
    return sink;
}

}

void setSink(Sink sink)
{
    std::lock_guard<std::mutex> guard(sinkLock());
    currentSink() = std::move(sink);
}

void report(const std::string& where, const std::string& what)
{
    // E.g. where "timer" and what "bad_alloc" give "timer failed: bad_alloc".
    const std::string message = where + " failed: " + what;
    // The lock is held while the sink runs, so setSink waits for a running report to finish before
    // replacing the sink.
    std::lock_guard<std::mutex> guard(sinkLock());
    if (currentSink())
        currentSink()(message);
    else
        cDebug << message << std::endl;
}

void runGuarded(const std::string& where, const std::function<void()>& job)
{
    try {
        job();
    } catch (const std::exception& error) {
        report(where, error.what());
    } catch (...) {
        // An exception not derived from std::exception carries no text, so a fixed one is
        // reported.
        report(where, "unknown exception");
    }
}

}
