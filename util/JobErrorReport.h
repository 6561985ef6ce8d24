#pragma once

#include <functional>
#include <string>

// Where the timer and the job queues report a callback or job that threw.
// Until a sink is installed the report goes to the console debug stream;
// start-up installs a sink that writes to the database logger and removes it
// (setSink(nullptr)) before the logger is destroyed.
namespace jobErrorReport {

using Sink = std::function<void(const std::string& message)>;

void setSink(Sink sink);

// Reports "<where> failed: <what>" through the sink (or the debug stream).
void report(const std::string& where, const std::string& what);

// Runs the job; an exception it throws is caught and reported, never passed on.
void runGuarded(const std::string& where, const std::function<void()>& job);

}
