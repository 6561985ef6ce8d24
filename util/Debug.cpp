/*
 * Defines the single Debug instance, created on first use inside getInstance, and the global
 * reference cDebug bound to it during static initialisation.
 */
#include "util/Debug.h"

Debug& cDebug = Debug::getInstance();

Debug::Debug() : out(&std::cout) {}

Debug& Debug::getInstance()
{
    static Debug instance;
    return instance;
}

void Debug::enable()
{
    std::lock_guard<std::mutex> guard(lock);
    // The notice always goes to standard output, even when setOutputForTesting has redirected the
    // stream.
    std::cout << "Debug mode enabled" << std::endl;
    enabled = true;
}

Debug& Debug::operator<<(std::ostream& (*manipulator)(std::ostream&))
{
    // While disabled, manipulators such as std::endl are dropped without taking the lock.
    if (!enabled)
        return *this;
    std::lock_guard<std::mutex> guard(lock);
    manipulator(*out);
    return *this;
}

void Debug::setOutputForTesting(std::ostream* stream, bool enabledState)
{
    std::lock_guard<std::mutex> guard(lock);
    out = stream ? stream : &std::cout;
    enabled = enabledState;
}
