#pragma once

#include <cstdio>

// The standard output as the channel of a video stream. A program whose
// standard output may carry an encoded stream reserves it at start-up: from
// then on descriptor 1 is the standard error, so every console line (the
// debug stream, std::cout, printf, the libraries' own messages) lands there,
// and only the stream handle still writes to the original standard output.
// Without a reservation the stream handle is stdout itself.
class StandardOutputStream {
public:
    // Flushes what the console holds, keeps the original standard output for
    // the stream and points descriptor 1 at the standard error. Call it once
    // before any other thread writes to the console; a second call changes
    // nothing. False (nothing changed) when the descriptors cannot be duplicated.
    static bool reserveForStream();
    static bool isReserved();
    // Where a stream to the standard output is written.
    static std::FILE* handle();
    // Whether a file handle is the standard output or the reserved stream: such
    // a handle is flushed, never closed.
    static bool isStandardOutput(const std::FILE* file);
};
