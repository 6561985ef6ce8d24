#pragma once

namespace tckCmn {

// Verbosity level handed to the trackers and analysers at construction.
using VerboseMode = int;

}
