#pragma once

#include "counting/NormalCounter.h"

namespace legacy {

// The earlier release's parts of the stereo counter: the detector that
// reports nothing when emptyDetector is set (else the depth detector), and
// one earlier entry and one exit counter per zone row in multi-region
// counting.
NormalCounter::Parts earlierCounterParts(bool emptyDetector);

}
