#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/InMemoryGpio.h"

// The in-memory pin bank of a development run, scripted from outside through
// a pin file: one pin a line, pin number, mode name and level ("33 IN 0"),
// "#" starting a comment. applyFile() sets the pins the file names (the
// bank's maker calls it once its own presets are set); the lines are applied
// again whenever a line of it changes while the program runs: a changed
// input level is an outside level change (a matching edge runs the pin's
// handler, as a pressed button does), any other change sets the pin. Lines
// that did not change leave their pin as the program set it.
//
// Every level the program writes is appended to the write log, a line "pin
// level" each, when the log's folder exists (a development run or a test
// that follows the LED makes it); nothing is written otherwise.
//
// The file is read every `period` on a thread of the bank's own, stopped and
// joined by the destructor.
class PinFileGpio : public InMemoryGpio {
public:
    using Entries = std::map<int, std::pair<std::string, int>>;

    PinFileGpio(std::string path, std::string writeLog,
                std::chrono::milliseconds period = std::chrono::milliseconds(100));
    ~PinFileGpio() override;

    // The entries of a pin file's text; a line that cannot be read is
    // reported on the console by its number and skipped.
    static Entries parse(const std::string& text);

    void digitalWrite(int pin, int level) override;

    // Sets every pin the file named when the bank was made.
    void applyFile();
    // Reads the file once and applies the lines changed since the last
    // read (the watch thread's step).
    void applyChanges();

private:
    void watch();

    const std::string path;
    const std::string writeLog;
    const std::chrono::milliseconds period;
    std::mutex writeLogLock;
    std::mutex watchLock;
    std::string lastText; // guarded by watchLock
    Entries applied;      // guarded by watchLock
    std::condition_variable stopped;
    bool stopping = false;
    std::thread watcher;
};
