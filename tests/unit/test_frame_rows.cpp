// The host's frame rows in half floats: the fast row conversions give, value for value and in the
// frame's B, G, R, A order, what the one-value conversions give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "testhost/FrameRows.h"

namespace {

float fromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t bitsOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Floats that exercise rounding to half: each half's own value, its neighbours one float step
// away, the midpoints to the next half (ties go to even) and a step either side of them, and
// the values past the half range: infinities, NaNs with payloads, float denormals.
std::vector<float> valuesAroundEveryHalf() {
    std::vector<float> values;
    for (uint32_t h = 0; h < 0x10000; ++h) {
        const float f = testhost::halfToFloat(static_cast<uint16_t>(h));
        if (std::isnan(f)) continue;
        values.push_back(f);
        values.push_back(fromBits(bitsOf(f) + 1));
        if (bitsOf(f) & 0x7fffffffu) values.push_back(fromBits(bitsOf(f) - 1));
        if (std::isinf(f) || (h & 0x7fffu) == 0x7bffu) continue;  // no next half
        const float next = testhost::halfToFloat(static_cast<uint16_t>(h + 1));
        const float middle = static_cast<float>((static_cast<double>(f) + next) / 2.0);
        values.insert(values.end(), {middle, fromBits(bitsOf(middle) + 1), fromBits(bitsOf(middle) - 1)});
    }
    for (uint32_t bits : {0x7f800001u, 0x7fc00000u, 0x7fc12345u, 0xffbfffffu, 0x00000001u, 0x807fffffu, 0x477fefffu,
                          0x477ff000u, 0x501502f9u})
        values.push_back(fromBits(bits));
    while (values.size() % 4 != 0) values.push_back(0.0f);
    return values;
}

TEST(FrameRows, HalfRowsRoundAndOrderAsOneValueAtATime) {
    const std::vector<float> rgba = valuesAroundEveryHalf();
    const int width = static_cast<int>(rgba.size() / 4);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 8);
    testhost::rowToBGRA16f(rgba.data(), width, row.data());
    std::size_t wrong = 0;
    for (int x = 0; x < width; ++x) {
        const float* p = &rgba[static_cast<std::size_t>(x) * 4];
        const uint16_t expected[4] = {testhost::floatToHalf(p[2]), testhost::floatToHalf(p[1]),
                                      testhost::floatToHalf(p[0]), testhost::floatToHalf(p[3])};
        uint16_t got[4];
        std::memcpy(got, &row[static_cast<std::size_t>(x) * 8], 8);
        if (std::memcmp(got, expected, 8) != 0 && ++wrong <= 5) {
            ADD_FAILURE() << "pixel " << x << ": " << p[0] << " " << p[1] << " " << p[2] << " " << p[3];
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(FrameRows, EveryHalfReadsBackAsOneValueAtATime) {
    std::vector<uint16_t> halves(0x10000);
    for (uint32_t h = 0; h < 0x10000; ++h) halves[h] = static_cast<uint16_t>(h);
    const int width = 0x10000 / 4;
    std::vector<float> rgba(0x10000);
    testhost::rowFromBGRA16f(reinterpret_cast<const unsigned char*>(halves.data()), width, rgba.data());
    std::size_t wrong = 0;
    for (int x = 0; x < width; ++x) {
        const uint16_t* b = &halves[static_cast<std::size_t>(x) * 4];
        const float expected[4] = {testhost::halfToFloat(b[2]), testhost::halfToFloat(b[1]),
                                   testhost::halfToFloat(b[0]), testhost::halfToFloat(b[3])};
        if (std::memcmp(&rgba[static_cast<std::size_t>(x) * 4], expected, sizeof expected) != 0 && ++wrong <= 5) {
            ADD_FAILURE() << "halves " << b[0] << " " << b[1] << " " << b[2] << " " << b[3];
        }
    }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
