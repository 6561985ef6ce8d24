#pragma once

// A part of the running program that one edition adds at start-up (staff
// button sources, hourly outputs, further recording features, ...). The
// program builds the parts once the camera, the analyzer and the recording
// controller exist, calls refreshSchedule whenever the schedules are
// refreshed, and destroys the parts first in its teardown, so a part may use
// the other top-level objects for its whole life. A part that owns a thread
// stops and joins it in its destructor.
class ProgramPartInterface {
public:
    virtual ~ProgramPartInterface() = default;
    // The web API asked for the schedules to be read again.
    virtual void refreshSchedule() {}
};
