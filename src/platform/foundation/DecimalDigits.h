#pragma once
// Decimal digits eight at a time: readers of numbers in text (exact decimals, JSON numbers) take long
// runs of digits in one step instead of one byte at a time.
#include <cstdint>
#include <cstring>

namespace DecimalDigits {

// Whether the eight bytes at p are all ASCII digits.
inline bool eightDigits(const void* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    return ((w & 0xF0F0F0F0F0F0F0F0ULL) | (((w + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4)) ==
           0x3333333333333333ULL;
}

// The number written by the eight digits at p: pairs, then quadruples, then the whole, each step one
// multiplication on all lanes at once (bytes are in memory order, the first digit lowest).
inline uint64_t valueOfEightDigits(const void* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    w -= 0x3030303030303030ULL;
    w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FFULL;
    w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFFULL;
    return (w * 10000 + (w >> 32)) & 0xFFFFFFFFULL;
}

// How many of the eight bytes at p are digits before the first that is not (0 to 8), with the number
// those digits write in `value`. A number's digits mostly end inside such a word, so a short run is
// read in one step too. Any byte past the first non-digit may be anything.
[[gnu::always_inline]] inline unsigned leadingDigits(const void* p, uint64_t& value)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    // Non-zero in the byte of each non-digit (a byte from 0xFA up carries into the next one, which
    // is past it and so does not matter).
    const uint64_t other = ((w & 0xF0F0F0F0F0F0F0F0ULL) ^ 0x3030303030303030ULL) |
                           (((w + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) ^ 0x3030303030303030ULL);
    const unsigned count = other == 0 ? 8u : static_cast<unsigned>(__builtin_ctzll(other)) / 8u;
    if (count == 0) {
        value = 0;
        return 0;
    }
    // The digits moved to the top, with zeros (leading zero digits) below them.
    w = (w - 0x3030303030303030ULL) << (8 * (8 - count));
    w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FFULL;
    w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFFULL;
    value = (w * 10000 + (w >> 32)) & 0xFFFFFFFFULL;
    return count;
}

// 10 to the power of 0 to 19.
inline constexpr uint64_t kPowersOfTen[20] = {1ULL,
                                              10ULL,
                                              100ULL,
                                              1000ULL,
                                              10000ULL,
                                              100000ULL,
                                              1000000ULL,
                                              10000000ULL,
                                              100000000ULL,
                                              1000000000ULL,
                                              10000000000ULL,
                                              100000000000ULL,
                                              1000000000000ULL,
                                              10000000000000ULL,
                                              100000000000000ULL,
                                              1000000000000000ULL,
                                              10000000000000000ULL,
                                              100000000000000000ULL,
                                              1000000000000000000ULL,
                                              10000000000000000000ULL};

}  // namespace DecimalDigits
