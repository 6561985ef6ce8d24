#pragma once

// The small part of the device's operating-system layer that the camera code
// uses: its log at three levels, its microsecond clock and an alignment helper.
// Log lines go to standard error with the prefix "mmal: " and are kept for the
// tests (mmalStandIn::logLines()).

#include <cstdint>

#define VCOS_ALIGN_UP(value, alignment) ((((value) + (alignment) - 1) / (alignment)) * (alignment))
#define VCOS_ALIGN_DOWN(value, alignment) (((value) / (alignment)) * (alignment))
#define VCOS_FUNCTION __func__

void vcos_log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vcos_log_warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vcos_log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Microseconds of a monotonic clock.
uint64_t vcos_getmicrosecs64(void);
