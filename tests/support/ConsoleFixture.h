#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "util/Debug.h"
#include "util/HostKind.h"

namespace testsupport {

// A test that runs as on the device (not the development host) with the
// console debug stream, timestamps included, captured in `console`.
class ConsoleFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostKind::setDevelopmentHost(false);
        Debug::getInstance().setOutputForTesting(&console, true);
    }
    void TearDown() override
    {
        Debug::getInstance().setOutputForTesting(nullptr, false);
        hostKind::setDevelopmentHost(std::nullopt);
    }

    // What the console received so far; the capture starts over empty.
    std::string takeConsole()
    {
        std::string text = console.str();
        console.str("");
        return text;
    }

    std::ostringstream console;
};

}
