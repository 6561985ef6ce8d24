#pragma once

namespace mht {

// A pair of group hypotheses of two merging groups, by their places in the
// two sorted arrays; its priority is their summed log-likelihood.
struct G_HYPO_PAIR {
    int first = 0;
    int second = 0;
    double sum = 0.0;

    double priority() const { return sum; }
};

}
