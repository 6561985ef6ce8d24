#pragma once

#include <cstdint>

namespace stereoSim {

// Smooth, seeded gradient noise for the synthetic scenes. Every value is a pure
// function of the seed and the coordinates, so a scene renders to the same
// bytes on every run and with any number of threads.
class ProceduralTexture {
public:
    explicit ProceduralTexture(std::uint32_t seed = 0) : seed(seed) {}

    // Gradient noise mapped to [0, 1] (0.5 on average), lattice spacing 1.
    double noise2(double x, double y) const;
    double noise3(double x, double y, double z) const;

    // Two octaves at the given feature sizes (same units as the coordinates),
    // weighted 0.6 and 0.4; the result stays in [0, 1].
    double pattern2(double x, double y, double coarse, double fine) const;
    double pattern3(double x, double y, double z, double coarse, double fine) const;

    // A uniform value in [0, 1) for an integer key, e.g. per-pixel sensor noise.
    static double hashUnit(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);

    std::uint32_t getSeed() const { return seed; }

private:
    double lattice2(std::int64_t x, std::int64_t y, std::uint32_t salt) const;
    double lattice3(std::int64_t x, std::int64_t y, std::int64_t z, std::uint32_t salt) const;

    std::uint32_t seed;
};

}
