#include "platform/Vcos.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/StandInRecorder.h"

namespace {

void logFormatted(const char* level, const char* format, va_list arguments)
{
    char text[1024];
    // vsnprintf cuts off text beyond 1023 characters; trailing newlines are then stripped, so the
    // recorder adds the only line end.
    std::vsnprintf(text, sizeof(text), format, arguments);
    std::string line(text);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    mmalStandIn::StandInRecorder::instance().log(std::string(level) + line);
}

}

void vcos_log_error(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    logFormatted("", format, arguments);
    va_end(arguments);
}

void vcos_log_warn(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    logFormatted("warning: ", format, arguments);
    va_end(arguments);
}

void vcos_log_info(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    logFormatted("info: ", format, arguments);
    va_end(arguments);
}

uint64_t vcos_getmicrosecs64(void)
{
    // The steady clock's epoch is unspecified, so only the difference between two readings has
    // meaning.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}
