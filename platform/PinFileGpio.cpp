/*
 * Drives the in-memory pin bank from a pin file. The constructor parses the file into applied, and
 * applyFile() sets those pins. A watcher thread then runs applyChanges() each period, and that
 * step sets only the entries that differ from applied. lastText and applied are shared with the
 * watcher under watchLock.
 */
#include "platform/PinFileGpio.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

std::string readText(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}

PinFileGpio::PinFileGpio(std::string path, std::string writeLog, std::chrono::milliseconds period)
    : path(std::move(path)), writeLog(std::move(writeLog)), period(period)
{
    // applied is filled before the watcher thread starts, so the first change is measured against
    // this read.
    lastText = readText(this->path);
    applied = parse(lastText);
    watcher = std::thread([this] { watch(); });
}

PinFileGpio::~PinFileGpio()
{
    {
        std::lock_guard<std::mutex> guard(watchLock);
        // Set under watchLock so the watcher cannot miss it between checking its predicate and
        // starting its wait.
        stopping = true;
    }
    stopped.notify_all();
    watcher.join();
}

PinFileGpio::Entries PinFileGpio::parse(const std::string& text)
{
    Entries entries;
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        const auto comment = line.find('#');
        if (comment != std::string::npos)
            line.erase(comment);
        std::istringstream fields(line);
        int pin = 0;
        std::string mode;
        int level = 0;
        // Only a line with leftover text is reported; blank and comment-only lines are skipped
        // silently.
        if (!(fields >> pin)) {
            std::string rest;
            if (std::istringstream(line) >> rest)
                std::cout << "GPIO settings line " << lineNumber << " ignored: no pin number" << std::endl;
            continue;
        }
        if (!(fields >> mode >> level) || (level != 0 && level != 1)) {
            std::cout << "GPIO settings line " << lineNumber << " ignored: expected pin, mode and level 0 or 1"
                      << std::endl;
            continue;
        }
        // A later line for the same pin replaces an earlier one, and the mode name is not checked
        // here.
        entries[pin] = {mode, level};
    }
    return entries;
}

void PinFileGpio::digitalWrite(int pin, int level)
{
    InMemoryGpio::digitalWrite(pin, level);
    std::lock_guard<std::mutex> guard(writeLogLock);
    std::error_code missing;
    if (writeLog.empty() || !std::filesystem::is_directory(std::filesystem::path(writeLog).parent_path(), missing))
        return;
    std::ofstream(writeLog, std::ios::app) << pin << ' ' << (level != 0 ? 1 : 0) << '\n';
}

void PinFileGpio::applyFile()
{
    std::lock_guard<std::mutex> guard(watchLock);
    for (const auto& [pin, entry] : applied)
        setPin(pin, entry.first, entry.second);
}

void PinFileGpio::applyChanges()
{
    const std::string text = readText(path);
    std::lock_guard<std::mutex> guard(watchLock);
    if (text == lastText)
        return;
    lastText = text;
    // Pins that drop out of the new text keep their state, and only entries that differ from
    // applied are set.
    for (const auto& [pin, entry] : parse(text)) {
        const auto before = applied.find(pin);
        if (before != applied.end() && before->second == entry)
            continue;
        applied[pin] = entry;
        // An input that stays an input gets only its new level, so it acts as an outside level
        // change rather than a reset of the pin.
        if (entry.first == "IN" && pinModeName(pin) == "IN")
            setInputLevel(pin, entry.second);
        else
            setPin(pin, entry.first, entry.second);
    }
}

void PinFileGpio::watch()
{
    std::unique_lock<std::mutex> guard(watchLock);
    while (!stopped.wait_for(guard, period, [this] { return stopping; })) {
        // Released because applyChanges() takes watchLock itself and the mutex is not recursive.
        guard.unlock();
        try {
            applyChanges();
        } catch (const std::exception& error) {
            std::cout << "GPIO settings file not applied: " << error.what() << std::endl;
        }
        guard.lock();
    }
}
