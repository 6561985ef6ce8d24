#pragma once

#include <string>

#include "counting/DataCollectionFrameData.h"

class DataCollectionStore;
class ParamHandler;

// One snapshot checker: while its switch is on the data-collection manager
// runs check once per analysed frame (after the frame's images reached the
// store) and calls reset when the switch goes off. A checker's name is at
// the same time its switch in the `datacollectionevent` table and its output
// folder. A one-shot checker clears its own switch when it has written.
//
// Threads: the analysis worker only.
class DataCollectionEventCheckerInterface {
public:
    DataCollectionEventCheckerInterface(std::string name, DataCollectionStore* store, ParamHandler& handler);
    virtual ~DataCollectionEventCheckerInterface() = default;
    DataCollectionEventCheckerInterface(const DataCollectionEventCheckerInterface&) = delete;
    DataCollectionEventCheckerInterface& operator=(const DataCollectionEventCheckerInterface&) = delete;

    virtual void check(DataCollectionFrameData frameData) = 0;
    virtual void reset() {}

    const std::string& getName() const { return name; }
    bool isActive() const { return active; }
    void setActive(bool value) { active = value; }

protected:
    // Switches this checker off, in the table and in memory.
    void clearFlag();

    std::string name;
    bool active = false;
    DataCollectionStore* store;
    ParamHandler& paramHandler;
};
