#pragma once

#include <cstdint>

// Multiply-with-carry random numbers of the adaptive segmenter: a 64-bit
// state whose low half is the last value and whose high half is the carry.
class MultiplyWithCarryRandom {
public:
    static constexpr std::uint64_t multiplier = 4164903690ULL;

    // Advances the state and returns its low 32 bits.
    std::uint32_t next()
    {
        state = multiplier * (state & 0xFFFFFFFFULL) + (state >> 32);
        return static_cast<std::uint32_t>(state);
    }

    // A value in 0..n-1; 0 when n is not positive.
    std::uint32_t draw(int n)
    {
        const std::uint32_t value = next();
        return n > 0 ? value % static_cast<std::uint32_t>(n) : 0;
    }

private:
    std::uint64_t state = 0x00000000FFFFFFFFULL;
};
