#pragma once

#include <string>

// Copies a file without a shell and makes it durable: the data goes to a
// temporary file beside the target ("<target>-temp-XXXXXX"), which is flushed
// to the storage, given the source's permission bits and then renamed over the
// target, and the folder entry is flushed too. A reader sees either the old or
// the complete new file, never a partial one. Returns false (and leaves the
// target untouched, no temporary behind) when any step fails; the reason is
// printed on the console debug stream.
bool copyFileSynced(const std::string& source, const std::string& target);

// Flushes a file (or a folder) to the storage, in place of a shell "sync".
bool syncPath(const std::string& path);
