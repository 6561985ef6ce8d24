#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>

// The audio player of the staff-call alarm. It runs the player program with
// the sound file as its one argument (no shell), remembers the pid of the
// child it started, and stops only that child. A missing player or sound file
// is reported on standard output and the call returns false.
class AlarmPlayer {
public:
    explicit AlarmPlayer(std::string program = "mpg123");
    // Stops a player still running; a play() in progress then returns.
    ~AlarmPlayer();
    AlarmPlayer(const AlarmPlayer&) = delete;
    AlarmPlayer& operator=(const AlarmPlayer&) = delete;

    // Plays the file and returns when the player ends: true when it ran and
    // exited with status 0. Refused (false) while another play is running.
    bool play(const std::string& file);
    // Ends the player we started, if one runs (or is being started); true
    // when one was signalled or will be as soon as it exists.
    bool stop();
    bool isPlaying() const;
    // The program's name without its folder ("mpg123").
    std::string programName() const;

private:
    std::string program;
    mutable std::mutex lock;
    pid_t child = -1;
    bool running = false;
    bool stopRequested = false;
};
