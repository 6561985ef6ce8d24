#pragma once

#include <memory>
#include <string>

#include "params/ParamHandler.h"
#include "tests/support/TempRoot.h"

namespace testsupport {

// A parameter handler initialised with every default on a temporary root, as
// the program starts it, with the process-wide lists back at program start
// before and after. The device is not a development host while it lives.
class HandlerRoot {
public:
    HandlerRoot();
    ~HandlerRoot();
    HandlerRoot(const HandlerRoot&) = delete;
    HandlerRoot& operator=(const HandlerRoot&) = delete;

    ParamHandler& handler() { return *paramHandler; }
    // The resolved path of the main database.
    std::string mainDatabase() const;

    TempRoot root;

private:
    static void resetProcessState();
    std::unique_ptr<ParamHandler> paramHandler;
};

}
