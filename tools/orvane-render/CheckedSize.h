// Byte counts made from the sizes a file's header claims. Those sizes can multiply past 64 bits,
// and a count that wrapped would look small enough to pass every check against the file and the
// memory: these counts stop at kTooManyBytes instead, which no file or memory holds.
#pragma once

#include <cstdint>
#include <limits>

namespace orvane_render {

constexpr std::uint64_t kTooManyBytes = std::numeric_limits<std::uint64_t>::max();

// The sum of the counts, or kTooManyBytes when it passes 64 bits.
template <typename... More>
constexpr std::uint64_t sizeSum(std::uint64_t a, std::uint64_t b, More... more) {
    const std::uint64_t n = b > kTooManyBytes - a ? kTooManyBytes : a + b;
    if constexpr (sizeof...(more) == 0) {
        return n;
    } else {
        return sizeSum(n, more...);
    }
}

// The product of the counts, or kTooManyBytes when it passes 64 bits.
template <typename... More>
constexpr std::uint64_t sizeProduct(std::uint64_t a, std::uint64_t b, More... more) {
    const std::uint64_t n = b != 0 && a > kTooManyBytes / b ? kTooManyBytes : a * b;
    if constexpr (sizeof...(more) == 0) {
        return n;
    } else {
        return sizeProduct(n, more...);
    }
}

}  // namespace orvane_render
