#pragma once

// The per-frame values the frame analyzer hands to the snapshot checkers:
// the frame's counts from the active counter, the number of tracked people,
// the deep analyser's non-human counts and the frame period in seconds.
struct DataCollectionFrameData {
    int inCount = 0;
    int outCount = 0;
    int personCount = 0;
    int nonHumanInCount = 0;
    int nonHumanOutCount = 0;
    int nonHumanNoCount = 0;
    int queueCount = 0;
    int nonQueueCount = 0;
    int groupCount = 0;
    double framePeriod = 0.0;
};
