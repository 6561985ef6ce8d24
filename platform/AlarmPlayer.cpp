/*
 * Runs an external player program on a sound file and lets another thread stop it. play blocks in
 * runProgram while the child runs. The started and ending callbacks record the child's pid under
 * the mutex, and stop reads that pid to send SIGTERM. running refuses a second play at once, and
 * stopRequested carries a stop that arrives before the pid is known over to the started callback.
 */
#include "platform/AlarmPlayer.h"

#include <signal.h>

#include <filesystem>
#include <iostream>

#include "util/RunProgram.h"

AlarmPlayer::AlarmPlayer(std::string program) : program(std::move(program)) {}

AlarmPlayer::~AlarmPlayer()
{
    stop();
}

bool AlarmPlayer::play(const std::string& file)
{
    std::error_code error;
    // Checked before the player is claimed, so a missing file never marks it running.
    if (!std::filesystem::is_regular_file(file, error)) {
        std::cout << "Alarm sound file not found: " << file << std::endl;
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        if (running)
            return false;
        running = true;
        stopRequested = false;
    }
    ChildWatch watch;
    watch.started = [this](pid_t pid) {
        std::lock_guard<std::mutex> guard(lock);
        child = pid;
        // A stop that came while the player was being started ends it now.
        if (stopRequested)
            kill(pid, SIGTERM);
        stopRequested = false;
    };
    watch.ending = [this] {
        std::lock_guard<std::mutex> guard(lock);
        child = -1;
    };
    // Blocks until the child ends. The lock is not held here, so stop and isPlaying can run
    // meanwhile.
    const ProgramResult result = runProgram({program, file}, watch);
    {
        // Reset however the run ended, so the next play is accepted.
        std::lock_guard<std::mutex> guard(lock);
        child = -1;
        running = false;
        stopRequested = false;
    }
    if (!result.started) {
        std::cout << "Alarm player " << program << " could not be started: " << result.error << std::endl;
        return false;
    }
    return result.exitStatus == 0;
}

bool AlarmPlayer::stop()
{
    std::lock_guard<std::mutex> guard(lock);
    if (child <= 0) {
        // Starting: the player is stopped as soon as it exists.
        if (running)
            stopRequested = true;
        return running;
    }
    return kill(child, SIGTERM) == 0;
}

bool AlarmPlayer::isPlaying() const
{
    std::lock_guard<std::mutex> guard(lock);
    return running;
}

std::string AlarmPlayer::programName() const
{
    return std::filesystem::path(program).filename().string();
}
