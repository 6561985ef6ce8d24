/*
 * Deterministic gradient noise for textures. A four-word integer hash gives uniform values.
 * lattice2 and lattice3 feed it the seed, a salt and integer lattice coordinates. noise2 and
 * noise3 turn those values into gradients at the cell corners and blend them with a quintic fade.
 * pattern2 and pattern3 add a coarse and a fine octave of that noise on rotated axes.
 */
#include "sim/ProceduralTexture.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace stereoSim {

namespace {

// Rounds of xor-shift and multiplication that scramble the word.
std::uint32_t mix(std::uint32_t h)
{
    h ^= h >> 16;
    h *= 0x7feb352dU;
    h ^= h >> 15;
    h *= 0x846ca68bU;
    h ^= h >> 16;
    return h;
}

std::uint32_t hash4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    // The mixes are chained, with a different constant added to each word, so swapping arguments
    // gives different values.
    std::uint32_t h = mix(a ^ 0x9e3779b9U);
    h = mix(h ^ (b + 0x85ebca6bU));
    h = mix(h ^ (c + 0xc2b2ae35U));
    h = mix(h ^ (d + 0x27d4eb2fU));
    return h;
}

double fade(double t)
{
    // 6t^5 - 15t^4 + 10t^3 is 0 at 0 and 1 at 1, with zero first and second derivatives at both
    // ends; fade(0.5) = 0.5.
    return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}

double lerp(double a, double b, double t)
{
    return a + (b - a) * t;
}

}

double ProceduralTexture::hashUnit(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    // Dividing by 2^32 maps the 32-bit hash to [0, 1).
    return hash4(a, b, c, d) / 4294967296.0;
}

double ProceduralTexture::lattice2(std::int64_t x, std::int64_t y, std::uint32_t salt) const
{
    // Coordinates are truncated to 32 bits, so the lattice repeats every 2^32 cells. noise2 passes
    // salt 0 and noise3 salt 1, so the two noises draw on different lattice values.
    return hashUnit(seed ^ salt, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 0x51ed270bU);
}

double ProceduralTexture::lattice3(std::int64_t x, std::int64_t y, std::int64_t z, std::uint32_t salt) const
{
    return hashUnit(seed ^ salt, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                    static_cast<std::uint32_t>(z));
}

// Gradient noise: a pseudo-random gradient at every lattice point, blended
// with a quintic fade, so the pattern has no flat spots at the lattice points.
double ProceduralTexture::noise2(double x, double y) const
{
    const double fx = std::floor(x), fy = std::floor(y);
    const auto ix = static_cast<std::int64_t>(fx), iy = static_cast<std::int64_t>(fy);
    const double rx = x - fx, ry = y - fy;
    // Sixteen evenly spread unit gradients.
    static const auto gradients = [] {
        std::array<std::array<double, 2>, 16> g{};
        for (int i = 0; i < 16; ++i)
            g[i] = {std::cos(i * M_PI / 8 + 0.1), std::sin(i * M_PI / 8 + 0.1)};
        return g;
    }();
    auto corner = [&](int dx, int dy) {
        // The hash in [0, 1) times 16 picks one of the sixteen gradients.
        const auto& g = gradients[static_cast<int>(lattice2(ix + dx, iy + dy, 0) * 16) & 15];
        return g[0] * (rx - dx) + g[1] * (ry - dy);
    };
    const double tx = fade(rx), ty = fade(ry);
    const double n = lerp(lerp(corner(0, 0), corner(1, 0), tx), lerp(corner(0, 1), corner(1, 1), tx), ty);
    // The corner blend is centred on 0.5, and clamping keeps it within [0, 1].
    return std::clamp(0.5 + n / std::sqrt(2.0), 0.0, 1.0);
}

double ProceduralTexture::noise3(double x, double y, double z) const
{
    static const double gradients[12][3] = {{1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1}, {-1, 0, 1},
                                            {1, 0, -1}, {-1, 0, -1}, {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}};
    const double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    const auto ix = static_cast<std::int64_t>(fx), iy = static_cast<std::int64_t>(fy),
               iz = static_cast<std::int64_t>(fz);
    const double rx = x - fx, ry = y - fy, rz = z - fz;
    auto corner = [&](int dx, int dy, int dz) {
        // One of twelve edge-direction gradients, picked the same way.
        const int g = static_cast<int>(lattice3(ix + dx, iy + dy, iz + dz, 1) * 12) % 12;
        return gradients[g][0] * (rx - dx) + gradients[g][1] * (ry - dy) + gradients[g][2] * (rz - dz);
    };
    const double tx = fade(rx), ty = fade(ry), tz = fade(rz);
    double layer[2];
    for (int k = 0; k < 2; ++k)
        layer[k] = lerp(lerp(corner(0, 0, k), corner(1, 0, k), tx), lerp(corner(0, 1, k), corner(1, 1, k), tx), ty);
    return std::clamp(0.5 + 0.5 * lerp(layer[0], layer[1], tz), 0.0, 1.0);
}

// The octaves are turned against each other so that no lattice direction
// dominates, and the sum is stretched back towards the full range.
double ProceduralTexture::pattern2(double x, double y, double coarse, double fine) const
{
    constexpr double c1 = 0.8, s1 = 0.6, c2 = 0.28, s2 = 0.96;
    const double a = noise2((c1 * x - s1 * y) / coarse, (s1 * x + c1 * y) / coarse);
    const double b = noise2((c2 * x - s2 * y) / fine + 17.31, (s2 * x + c2 * y) / fine - 5.77);
    // The weighted mix is stretched about 0.5 by 1.8: a mix of 0.7 gives 0.86, and from about
    // 0.778 upwards the result clamps to 1.
    return std::clamp(0.5 + 1.8 * (0.6 * a + 0.4 * b - 0.5), 0.0, 1.0);
}

double ProceduralTexture::pattern3(double x, double y, double z, double coarse, double fine) const
{
    constexpr double c1 = 0.8, s1 = 0.6;
    const double a = noise3((c1 * x - s1 * y) / coarse, (s1 * x + c1 * y) / coarse, z / coarse);
    // The fine octave reads permuted, rotated and offset axes, so its lattice lines up neither
    // with the coarse one nor with the axes.
    const double b = noise3((c1 * y - s1 * z) / fine + 17.31, x / fine - 5.77, (s1 * y + c1 * z) / fine + 3.13);
    return std::clamp(0.5 + 1.8 * (0.6 * a + 0.4 * b - 0.5), 0.0, 1.0);
}

}
