#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace inference {

// Small float32 classifier models with hand-set weights, written in place of
// the device's trained model files for tests and the development run. Both
// follow the usual mobile layout (convolution, depthwise convolution,
// average pooling, reshape, fully connected, softmax) and put the score of
// their first class in the first output value.
//
// Staff tag, input [1, 32, 32, 3]: the filled shape of one blob, 0 outside
// and 1 inside, the same in all channels. It scores a round badge (a disc or
// ellipse filling its box) high and ragged shapes low: the mean of the cells
// inside the inscribed disc minus the mean of the corner cells, through a
// steep logistic around `staffThreshold`.
//
// Human versus noise, input [1, 64, 64, 3]: a colour crop scaled to 0..1.
// People wear coloured clothes; floor noise is grey. It takes the colour
// spread (max - min of the channels, summed over three channel pairs) in
// cells of a quarter of the crop's side and scores the most coloured cell
// through a steep logistic around `humanThreshold`: the palest shirt of a
// rendered walker lies above it, the grey floor well below, however much
// floor and grey hair the crop holds besides the shirt.
class StandInClassifierModels {
public:
    static constexpr int staffSide = 32;
    static constexpr int humanSide = 64;
    static constexpr float staffThreshold = 0.9F;
    static constexpr float staffSteepness = 60.0F;
    static constexpr float humanThreshold = 0.085F;
    static constexpr float humanSteepness = 250.0F;

    static std::vector<std::uint8_t> staffTagModel();
    static std::vector<std::uint8_t> humanNoiseModel();

    // Writes both models (their folders must exist); false when a file cannot be written.
    static bool write(const std::string& staffPath, const std::string& humanPath);
};

}
