// The noise table, expanded once from a fixed generator, so every run sees the same table.
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

#include "Kernel/KernelProgram.h"

namespace kernels {
namespace {

// k / 255 rounded to six significant digits, as a float.
float noiseLevel(int k) {
    if (k == 0) return 0.0f;
    const double value = k / 255.0;
    const int digitsBeforePoint = static_cast<int>(std::floor(std::log10(value))) + 1;  // 1 for 1.0, -2 for 1/255
    const double scale = std::pow(10.0, 6 - digitsBeforePoint);
    return static_cast<float>(std::round(value * scale) / scale);
}

// splitmix64: small, well mixed, and fixed here so the table never changes.
std::uint64_t nextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

struct NoiseTable {
    std::unique_ptr<float[]> values{new float[kNoiseTableFloats]};
    NoiseTable() {
        std::array<float, 256> levels{};
        for (int k = 0; k < 256; ++k) levels[static_cast<std::size_t>(k)] = noiseLevel(k);
        std::uint64_t state = 0x4F7276616E654E73ull;
        for (std::size_t i = 0; i < kNoiseTableFloats; i += 8) {
            std::uint64_t bits = nextRandom(state);
            for (std::size_t j = 0; j < 8; ++j, bits >>= 8) values[i + j] = levels[bits & 0xFFu];
        }
    }
};

}  // namespace

const float* noiseTable() {
    static const NoiseTable table;
    return table.values.get();
}

}  // namespace kernels
