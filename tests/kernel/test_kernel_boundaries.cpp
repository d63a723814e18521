// Values where a small slip in the kernels shows, checked on both forms (the C++ form and the
// OpenCL form on the device) against values this file works out on its own: the noise lookups
// past the rows where (7y) mod 256 first wraps, half-float stores rounded toward zero, and the
// motion mask exactly at its threshold with no feather.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Kernel/KernelProgram.h"
#include "kernel/KernelTestSupport.h"

namespace {

using namespace kerneltest;
using Px = std::array<float, 4>;

constexpr Form kForms[] = {Form::Reference, Form::OpenCL};

// ---- half floats, independent of the kernel code -----------------------------------------------

double halfValue(std::uint16_t h) {
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    const double magnitude = exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1024 + mantissa, exponent - 25);
    return (h & 0x8000) != 0 ? -magnitude : magnitude;
}

// The spacing of halves around a positive value below 65504.
double halfQuantum(double v) {
    int e = 0;
    std::frexp(v, &e);  // v = f x 2^e, f in [0.5, 1)
    return std::ldexp(1.0, std::max(e - 11, -24));
}
double halfTowardZero(double v) { return v == 0 ? 0 : std::floor(v / halfQuantum(v)) * halfQuantum(v); }
double halfNearestEven(double v) { return v == 0 ? 0 : std::nearbyint(v / halfQuantum(v)) * halfQuantum(v); }

void setHalves(Frame& frame, int x, int y, const std::array<std::uint16_t, 4>& h) {
    std::memcpy(frame.bytes.data() + (static_cast<std::size_t>(y) * frame.pitch + x) * 8, h.data(), 8);
}
std::array<std::uint16_t, 4> halves(const Frame& frame, int x, int y) {
    std::array<std::uint16_t, 4> h{};
    std::memcpy(h.data(), frame.bytes.data() + (static_cast<std::size_t>(y) * frame.pitch + x) * 8, 8);
    return h;
}

}  // namespace

// rand1 is texel (x mod 256, y mod 256) and rand2 texel ((3x) mod 256, (7y) mod 256): on a
// history 48 rows tall, 7y wraps from row 37 on, and 3x from column 86.
TEST(KernelBoundaries, NoiseLookupOnATallHistory) {
    const int w = 260, h = 48;
    KernelParams params{};
    params.bits_x = 2;
    params.is_bits_uniform = true;
    params.fadeAmount = 0.5f;
    params.blending = 1.0f;  // the first pass: it always injects
    params.iter_frame = 0;
    params.noise_edge = 0;
    params.is_noise_before = true;
    params.noise_fade = 1.0f;
    std::mt19937 rng(41);
    const Frame src = randomFrame(w, h, w, false, rng);
    const Frame pre = randomFrame(w, h, w, false, rng);
    const float* table = kernels::noiseTable();
    for (const Form form : kForms) {
        SCOPED_TRACE(formName(form));
        Frame mask(w, h, w, false);
        Frame dst(w, h, w, false);
        runPixel(form, src, pre, mask, dst, params, PixelArgs{w, w, 0, 0, w, h, w, h});
        int wrappedRowsSeen = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const float* t1 = table + (static_cast<std::size_t>(y % 256) * 256 + x % 256) * 4;
                const float* t2 = table + (static_cast<std::size_t>((7 * y) % 256) * 256 + (3 * x) % 256) * 4;
                const Px out = dst.get(x, y);
                for (int c = 0; c < 3; ++c) {
                    const double expected = t1[c] + (static_cast<double>(t2[c]) - t1[c]) * 0.8;
                    ASSERT_NEAR(out[c], expected, 2e-6) << "channel " << c << " at " << x << ", " << y;
                }
                ASSERT_EQ(out[3], src.get(x, y)[3]);
            }
            wrappedRowsSeen += 7 * y >= 256;
        }
        EXPECT_EQ(wrappedRowsSeen, 11);
    }
}

// MainKernel writes mix(source, history, mask) as halves rounded toward zero. With a history of 0
// and a mask of m (a half), every result s x (1 - m) of a half s is exact in float, so the stored
// half must be exactly the one toward zero; many of them differ from the nearest one.
TEST(KernelBoundaries, HalfStoresRoundTowardZero) {
    const int w = 16, h = 8;
    const std::uint16_t maskHalf = 0x3555;  // 0.333251953125
    const double m = halfValue(maskHalf);
    Frame history(2, 2, 2, true);  // all 0
    Frame mask(2, 2, 2, true);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) setHalves(mask, x, y, {maskHalf, 0, 0, 0});
    Frame src(w, h, w + 1, true);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> exponent(5, 14), mantissa(0, 1023);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::array<std::uint16_t, 4> s{};
            for (auto& v : s) v = static_cast<std::uint16_t>((exponent(rng) << 10) | mantissa(rng));
            setHalves(src, x, y, s);
        }
    KernelParams params{};
    params.use_buffer_mask = true;
    for (const Form form : kForms) {
        SCOPED_TRACE(formName(form));
        Frame dst(w, h, w + 1, true);
        runMain(form, history, mask, src, dst, params, MainArgs{w + 1, 1, 0, w, h});
        int differFromNearest = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const auto s = halves(src, x, y);
                const auto out = halves(dst, x, y);
                for (int c = 0; c < 4; ++c) {
                    const double exact = halfValue(s[c]) * (1.0 - m);
                    ASSERT_EQ(halfValue(out[c]), halfTowardZero(exact))
                        << "channel " << c << " at " << x << ", " << y << ": exact " << exact;
                    differFromNearest += halfTowardZero(exact) != halfNearestEven(exact);
                }
            }
        EXPECT_GT(differFromNearest, w * h);  // a store rounded to nearest fails on many
    }
}

// With Motion Feather 0 the mask is a step at the threshold: 1 from the threshold up, 0 below.
// The frames make the motion score exactly 0.25 at columns 1 and 2 (actWin 64, newWin 48) and 0
// at columns 0 and 3; the threshold is set to 0.25 and to one float step either side.
TEST(KernelBoundaries, MotionMaskAtTheThresholdWithoutFeather) {
    const int w = 4, h = 4;
    // Blocks of 4 with no drift or offset: column 1 takes its channels from column 2 and back,
    // columns 0 and 3 from themselves (likewise the rows, and every row is the same here).
    Frame pre(w, h, w, false), src(w, h, w, false);
    const float history[4] = {7, 0, 4, 7};
    const float source[4] = {7, 8, 12, 7};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            pre.set(x, y, {history[x], 0, 0, 1});
            src.set(x, y, {source[x], 0, 0, 1});
        }
    KernelParams params{};
    params.bits_x = 2;
    params.is_bits_uniform = true;
    params.fadeAmount = 0.5f;
    params.blending = 0.0f;  // the last pass, where the window view shows
    params.iter_frame = 1;
    params.noise_edge = -1;
    params.mask_softness = 0.0f;
    const PixelArgs args{w, w, 0, 0, w, h, w, h};

    struct Case {
        float threshold;
        float expected;  // the mask at columns 1 and 2
    };
    const Case cases[] = {
        {0.25f, 1.0f},
        {std::nextafter(0.25f, 0.0f), 1.0f},
        {std::nextafter(0.25f, 1.0f), 0.0f},
    };
    for (const Form form : kForms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << formName(form) << ", threshold " << std::hexfloat << c.threshold);
            params.mask_threshold = c.threshold;
            params.debug = 4;  // (newWin, actWin, exchanged, 1)
            Frame mask(w, h, w, false), dst(w, h, w, false);
            runPixel(form, src, pre, mask, dst, params, args);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const bool moving = x == 1 || x == 2;
                    ASSERT_EQ(dst.get(x, y), (moving ? Px{48, 64, 1, 1} : Px{0, 0, 0, 1})) << x << ", " << y;
                    const float expected = moving ? c.expected : 0.0f;
                    ASSERT_EQ(mask.get(x, y), (Px{expected, expected * 0.5f, 0, 0})) << x << ", " << y;
                }
        }
    }
}
