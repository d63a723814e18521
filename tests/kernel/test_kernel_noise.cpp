// The noise table: its form (256 x 256 texels of four floats on the 256 levels k/255 to six
// significant digits), white noise, and the same table in every run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "Kernel/KernelProgram.h"

namespace {

constexpr int kSize = kernels::kNoiseTableSize;
constexpr std::size_t kTexels = std::size_t{kSize} * kSize;

float channel(std::size_t texel, int c) { return kernels::noiseTable()[texel * 4 + c]; }

TEST(NoiseTable, EveryValueIsALevelToSixDigits) {
    ASSERT_EQ(kSize, 256);
    ASSERT_EQ(kernels::kNoiseTableFloats * sizeof(float), 1024u * 1024u);
    std::map<float, int> levels;  // value -> k
    for (int k = 0; k < 256; ++k) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", k / 255.0);
        levels[std::strtof(text, nullptr)] = k;
    }
    ASSERT_EQ(levels.size(), 256u);
    ASSERT_EQ(levels.begin()->first, 0.0f);
    ASSERT_EQ(levels.rbegin()->first, 1.0f);
    for (std::size_t i = 0; i < kernels::kNoiseTableFloats; ++i) {
        const float v = kernels::noiseTable()[i];
        ASSERT_TRUE(levels.count(v)) << "value " << v << " at " << i;
    }
}

TEST(NoiseTable, ChannelsAreUniformAndIndependent) {
    auto level = [](float v) { return static_cast<int>(std::lround(v * 255.0)); };
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        std::vector<int> histogram(256, 0);
        for (std::size_t t = 0; t < kTexels; ++t) ++histogram[level(channel(t, c))];
        // Chi-square over 256 levels, 255 degrees of freedom: about 255 +- 23 for uniform noise.
        const double expected = static_cast<double>(kTexels) / 256.0;
        double chi2 = 0.0;
        for (int n : histogram) {
            EXPECT_GT(n, 0);
            chi2 += (n - expected) * (n - expected) / expected;
        }
        EXPECT_LT(chi2, 400.0);
    }
    // Correlations between channels and with the right and lower neighbour stay near 0
    // (one standard deviation is about 0.004 here).
    auto correlation = [&](auto a, auto b, std::size_t n) {
        double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = a(i), y = b(i);
            sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y;
        }
        const double cov = sab / n - (sa / n) * (sb / n);
        return cov / std::sqrt((saa / n - (sa / n) * (sa / n)) * (sbb / n - (sb / n) * (sb / n)));
    };
    for (int c = 0; c < 4; ++c) {
        for (int d = c + 1; d < 4; ++d)
            EXPECT_LT(std::fabs(correlation([&](std::size_t t) { return channel(t, c); },
                                            [&](std::size_t t) { return channel(t, d); }, kTexels)),
                      0.02)
                << "channels " << c << ", " << d;
        EXPECT_LT(std::fabs(correlation([&](std::size_t t) { return channel(t, c); },
                                        [&](std::size_t t) { return channel(t + 1, c); }, kTexels - 1)),
                  0.02);
        EXPECT_LT(std::fabs(correlation([&](std::size_t t) { return channel(t, c); },
                                        [&](std::size_t t) { return channel(t + kSize, c); }, kTexels - kSize)),
                  0.02);
    }
}

// The table is part of every rendered frame: a different table would change the effect's output.
TEST(NoiseTable, IsTheSameTableInEveryRun) {
    EXPECT_EQ(kernels::noiseTable(), kernels::noiseTable());
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a over the bytes
    const auto* bytes = reinterpret_cast<const unsigned char*>(kernels::noiseTable());
    for (std::size_t i = 0; i < kernels::kNoiseTableFloats * sizeof(float); ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    EXPECT_EQ(hash, 6816408408865039075ull);
}

}  // namespace
