#include "sim/StandInClassifierModels.h"

#include <algorithm>
#include <cmath>

#include "sim/TfliteModelWriter.h"

namespace inference {

namespace {

using Padding = TfliteModelWriter::Padding;
using Activation = TfliteModelWriter::Activation;

std::vector<float> uniform(std::size_t count, float value)
{
    return std::vector<float>(count, value);
}

}

std::vector<std::uint8_t> StandInClassifierModels::staffTagModel()
{
    TfliteModelWriter writer;
    int x = writer.input(staffSide, staffSide, 3);
    // Channel mean over a 3 x 3 neighbourhood, then a second blur.
    x = writer.conv2d(x, 1, 3, 3, uniform(27, 1.0F / 27.0F), {0.0F}, 1, Padding::same, Activation::relu);
    x = writer.depthwiseConv2d(x, 3, 3, uniform(9, 1.0F / 9.0F), {0.0F}, 1, Padding::same, Activation::none);
    constexpr int cell = 4;
    constexpr int cells = staffSide / cell;
    x = writer.averagePool2d(x, cell, cell, cell, Padding::valid);
    x = writer.reshape(x, {1, cells * cells});

    // Cells wholly inside the inscribed disc count for a badge, cells wholly
    // outside it count against.
    std::vector<float> inside(cells * cells, 0.0F);
    std::vector<float> outside(cells * cells, 0.0F);
    const double radius = staffSide / 2.0;
    int insideCount = 0;
    int outsideCount = 0;
    for (int i = 0; i < cells; ++i) {
        for (int j = 0; j < cells; ++j) {
            double nearest = 1e9;
            double farthest = 0.0;
            for (int cy : {i * cell, (i + 1) * cell})
                for (int cx : {j * cell, (j + 1) * cell})
                    farthest = std::max(farthest, std::hypot(cx - radius, cy - radius));
            const double nx = std::clamp(radius, double(j * cell), double((j + 1) * cell));
            const double ny = std::clamp(radius, double(i * cell), double((i + 1) * cell));
            nearest = std::hypot(nx - radius, ny - radius);
            if (farthest <= radius) {
                inside[i * cells + j] = 1.0F;
                ++insideCount;
            } else if (nearest >= radius) {
                outside[i * cells + j] = 1.0F;
                ++outsideCount;
            }
        }
    }
    std::vector<float> weights(2 * cells * cells, 0.0F);
    for (int k = 0; k < cells * cells; ++k)
        weights[k] = staffSteepness * (inside[k] / insideCount - outside[k] / outsideCount);
    x = writer.fullyConnected(x, 2, weights, {-staffSteepness * staffThreshold, 0.0F}, Activation::none);
    writer.output(writer.softmax(x, 1.0F));
    return writer.finish();
}

std::vector<std::uint8_t> StandInClassifierModels::humanNoiseModel()
{
    TfliteModelWriter writer;
    int x = writer.input(humanSide, humanSide, 3);
    // Six rectified channel differences at half resolution: B-G, G-B, G-R,
    // R-G, B-R, R-B. Their sum is twice the spread of the channels.
    const int pairs[6][2] = {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {0, 2}, {2, 0}};
    std::vector<float> conv(6 * 3 * 3 * 3, 0.0F);
    for (int out = 0; out < 6; ++out) {
        const int centre = ((out * 3 + 1) * 3 + 1) * 3;
        conv[centre + pairs[out][0]] = 1.0F;
        conv[centre + pairs[out][1]] = -1.0F;
    }
    x = writer.conv2d(x, 6, 3, 3, conv, uniform(6, 0.0F), 2, Padding::same, Activation::relu);
    x = writer.depthwiseConv2d(x, 3, 3, uniform(9 * 6, 1.0F / 9.0F), uniform(6, 0.0F), 1, Padding::same,
                               Activation::none);
    constexpr int cell = 8;
    constexpr int cells = humanSide / 2 / cell;
    x = writer.averagePool2d(x, cell, cell, cell, Padding::valid);
    // The most coloured cell of each difference: a person's crop holds a
    // shoulder or a shirt somewhere, however much floor lies around it and
    // however grey the hair in its middle; a crop of floor has no coloured
    // cell anywhere.
    x = writer.maxPool2d(x, cells, cells, cells, Padding::valid);
    x = writer.reshape(x, {1, 6});
    std::vector<float> weights(2 * 6, 0.0F);
    for (int c = 0; c < 6; ++c)
        weights[c] = humanSteepness / 2.0F;
    x = writer.fullyConnected(x, 2, weights, {-humanSteepness * humanThreshold, 0.0F}, Activation::none);
    writer.output(writer.softmax(x, 1.0F));
    return writer.finish();
}

bool StandInClassifierModels::write(const std::string& staffPath, const std::string& humanPath)
{
    return TfliteModelWriter::writeFile(staffPath, staffTagModel()) &&
           TfliteModelWriter::writeFile(humanPath, humanNoiseModel());
}

}
