// The kernels' own rules, checked on the C++ form with small frames whose pixels say where they
// come from. (The OpenCL form is held to the C++ form in test_kernel_compare.cpp.)
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Kernel/KernelProgram.h"
#include "Kernel/KernelReference.h"
#include "kernel/KernelTestSupport.h"

namespace {

using namespace kerneltest;
namespace ref = kernels::reference;
using Px = std::array<float, 4>;

constexpr Form kRef = Form::Reference;

// ---- ResizeKernel ------------------------------------------------------------------------------

Frame numbered(int w, int h, int pitch, bool half) {
    Frame f(w, h, pitch, half);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < pitch; ++x) f.set(x, y, {x / 64.0f, y / 64.0f, 0.5f, 1.0f});
    return f;
}

TEST(ResizeKernel, PlacesTheFrameAndClearsTheRest) {
    struct Case {
        int offX, offY;
    };
    // Inside, overhanging each edge, and entirely off the canvas on either side.
    for (const Case c : {Case{1, 2}, Case{-2, -1}, Case{4, 3}, Case{-9, 0}, Case{7, 1}, Case{0, 6}}) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offX << ", " << c.offY);
        const Frame frame = numbered(5, 3, 7, false);
        Frame canvas(7, 6, 9, false);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 9; ++x) canvas.set(x, y, {9, 9, 9, 9});  // whatever was there
        runResize(kRef, frame, canvas, ResizeArgs{7, 9, 0, 5, 3, 7, 6, c.offX, c.offY});
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 9; ++x) {
                const int fx = x - c.offX, fy = y - c.offY;
                Px expected{0, 0, 0, 0};
                if (x >= 7)
                    expected = {9, 9, 9, 9};  // the canvas row's padding is not touched
                else if (fx >= 0 && fx < 5 && fy >= 0 && fy < 3)
                    expected = frame.get(fx, fy);
                ASSERT_EQ(canvas.get(x, y), expected) << "at " << x << ", " << y;
            }
    }
}

TEST(ResizeKernel, CopiesHalfPixelsBitExactWithoutSwappingChannels) {
    Frame frame(4, 4, 5, true);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> bits(0, 0xFFFF);
    for (auto& b : frame.bytes) b = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 4; ++c) {
                std::uint16_t h;
                do h = static_cast<std::uint16_t>(bits(rng));
                while ((h & 0x7C00u) == 0x7C00u && (h & 0x3FFu) != 0);  // any half but a NaN
                std::memcpy(frame.bytes.data() + ((y * 5 + x) * 4 + c) * 2, &h, 2);
            }
    Frame canvas(4, 4, 4, true);
    runResize(kRef, frame, canvas, ResizeArgs{5, 4, 1, 4, 4, 4, 4, 0, 0});
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(std::memcmp(canvas.bytes.data() + y * 4 * 8, frame.bytes.data() + y * 5 * 8, 4 * 8), 0)
            << "row " << y;
}

// ---- PixelKernel -------------------------------------------------------------------------------

// One PixelKernel launch on w x h frames (history and source the same size unless given).
struct PixelRun {
    int w = 16, h = 16;
    int srcW = 16, srcH = 16;
    bool bgra = false;
    KernelParams params{};
    Frame src, pre, mask, dst;

    PixelRun() {
        params.bits_x = 2;
        params.bits_y = 2;
        params.is_bits_uniform = true;
        params.fadeAmount = 0.5f;
        params.blending = 0.5f;  // a middle pass
        params.iter_frame = 1;
        params.noise_edge = -1;  // no noise unless a case asks for it
        params.mask_softness = 0.25f;
        params.mask_threshold = 0.05f;
    }
    void frames(std::uint32_t seed) {
        std::mt19937 rng(seed);
        src = randomFrame(srcW, srcH, srcW, false, rng);
        pre = randomFrame(w, h, w, false, rng);
        mask = randomFrame(w, h, w, false, rng);
        dst = Frame(w, h, w, false);
    }
    void run() {
        runPixel(kRef, src, pre, mask, dst, params,
                 PixelArgs{srcW, w, 0, bgra ? 1 : 0, static_cast<std::uint32_t>(srcW), static_cast<std::uint32_t>(srcH),
                           static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)});
    }
    // A first pass with Pre-Trail Noise at Noise Intensity 0: it writes v2, the source channels
    // gathered from their scrambled places, with the pixel's own alpha.
    void writeGatheredSource() {
        params.blending = 1.0f;
        params.iter_frame = 0;
        params.noise_edge = 0;
        params.is_noise_before = true;
        params.noise_fade = 0.0f;
    }
    // Pixels in kernel order (r, g, b, a) whatever the memory order.
    Px rgba(const Frame& f, int x, int y) const {
        Px p = f.get(x, y);
        if (bgra) std::swap(p[0], p[2]);
        return p;
    }
};

// The first pass starts the history from the source: its colour is the source pixel and its mask
// ignores whatever the mask buffer held.
TEST(PixelKernel, FirstPassTakesTheSourceAndStartsTheMaskFromZero) {
    for (const bool bgra : {false, true}) {
        SCOPED_TRACE(bgra ? "BGRA" : "RGBA");
        PixelRun r;
        r.bgra = bgra;
        r.params.blending = 1.0f;
        r.params.iter_frame = 0;
        r.params.noise_edge = 0;  // the first pass always qualifies for noise
        r.params.noise_fade = 0.75f;
        r.params.fadeAmount = 0.3f;
        r.frames(1);
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) r.mask.set(x, y, {5, 5, 5, 5});
        r.run();
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) {
                ASSERT_EQ(r.dst.get(x, y), r.src.get(x, y)) << x << ", " << y;
                const Px m = r.rgba(r.mask, x, y);
                EXPECT_LE(m[0], 1.0f);
                EXPECT_EQ(m[2], 0.0f);
                EXPECT_EQ(m[3], 0.0f);
            }
    }
}

// Pixels numbered by position: r = g = b = (x + 16 y) / 256, so each channel of a gathered pixel
// tells where it was read. With Pre-Trail Noise and Noise Intensity 0 a first pass writes v2 (the
// gathered source channels) with the pixel's own alpha.
TEST(PixelKernel, ChannelsAreGatheredFromTheirScrambledPlaces) {
    struct Case {
        int bitsX, bitsY;
        bool uniform;
        int driftX, driftY, chrome;
        float frame;
        int srcW, srcH;
    };
    const Case cases[] = {
        {2, 2, true, 0, 0, 0, 0.0f, 16, 16}, {2, 1, false, 3, -4, 0, 1.0f, 16, 16},
        {2, 3, true, 0, 0, 1, 0.0f, 16, 16}, {1, 2, false, -7, 5, 2, 3.0f, 16, 16},
        {0, 0, true, 5, 5, 3, 2.0f, 16, 16}, {3, 2, false, 1, 2, 1, 0.5f, 8, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bits " << c.bitsX << "/" << c.bitsY << (c.uniform ? " uniform" : "")
                                        << ", drift " << c.driftX << "/" << c.driftY << ", chrome " << c.chrome
                                        << ", source " << c.srcW << "x" << c.srcH);
        PixelRun r;
        r.srcW = c.srcW;
        r.srcH = c.srcH;
        r.params.bits_x = c.bitsX;
        r.params.bits_y = c.bitsY;
        r.params.is_bits_uniform = c.uniform;
        r.params.off_x = c.driftX;
        r.params.off_y = c.driftY;
        r.params.chrome_offset = c.chrome;
        r.params.frame = c.frame;
        r.writeGatheredSource();
        r.frames(2);
        for (int y = 0; y < r.srcH; ++y)
            for (int x = 0; x < r.srcW; ++x) {
                const float n = (x + 16 * y) / 256.0f;
                r.src.set(x, y, {n, n, n, 0.25f});
            }
        r.run();
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) {
                const Px out = r.dst.get(x, y);
                for (int k = 1; k <= 3; ++k) {
                    const ref::int2 off = ref::GetOffset(r.params.iter_frame, r.params.frame, r.params.off_x,
                                                         r.params.off_y, r.params.chrome_offset, k);
                    const int hx = ref::MakeSomeBits(x, r.w, off.x, c.bitsX);
                    const int hy = ref::MakeSomeBits(y, r.h, off.y, c.uniform ? c.bitsX : c.bitsY);
                    const int sx = hx * r.srcW / r.w, sy = hy * r.srcH / r.h;  // nearest, rounded down
                    ASSERT_EQ(out[k - 1], (sx + 16 * sy) / 256.0f) << "channel " << k << " at " << x << ", " << y;
                }
                ASSERT_EQ(out[3], 0.25f);
            }
    }
}

// The same reading, on places worked out by hand: 16 x 16 history, blocks of 4 (exponent 2) unless
// said otherwise; (x, y) -> the history column each of the channels r, g, b reads.
TEST(PixelKernel, GatheredPlacesOnWorkedExamples) {
    struct Probe {
        int x, y;
        int column[3];  // for r, g, b
        int row[3];
    };
    struct Case {
        const char* what;
        int bits, driftX, chrome;
        float frame;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        // No drift, no offset: all three channels from one pixel, in-block indices 0 1 2 3 reversed.
        {"drift and offset 0",
         2,
         0,
         0,
         0.0f,
         {{1, 0, {2, 2, 2}, {0, 0, 0}}, {2, 5, {1, 1, 1}, {6, 6, 6}}, {7, 3, {7, 7, 7}, {3, 3, 3}}}},
        // Exponent 0: no scramble whatever the drift and offset.
        {"block exponent 0", 0, 5, 3, 2.0f, {{9, 4, {9, 9, 9}, {4, 4, 4}}, {0, 15, {0, 0, 0}, {15, 15, 15}}}},
        // Drift 3 per frame at frame 1: p 5 -> 5, p 6 -> 7 (both axes drift by 3 here).
        {"drift 3", 2, 3, 0, 1.0f, {{5, 5, {5, 5, 5}, {5, 5, 5}}, {6, 6, {7, 7, 7}, {7, 7, 7}}}},
        // Negative drift: p 1, off -4 -> 6; the in-block index -3 is reversed as it is.
        {"drift -4", 2, -4, 0, 1.0f, {{1, 1, {6, 6, 6}, {6, 6, 6}}}},
        // Chromatic offset 1: channel k is offset by k. At 0, offset 1: r = 1, q = -1 wraps to 15,
        // plus 2 (1 reversed) is 17, reduced to 1; offset 2 gives 14 + 1; offset 3 gives 13 + 3 = 0.
        {"chromatic offset 1", 2, 0, 1, 0.0f, {{0, 0, {1, 15, 0}, {1, 15, 0}}, {4, 4, {5, 3, 4}, {5, 3, 4}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PixelRun r;
        r.params.bits_x = c.bits;
        r.params.is_bits_uniform = true;
        r.params.off_x = c.driftX;
        r.params.off_y = c.driftX;
        r.params.chrome_offset = c.chrome;
        r.params.frame = c.frame;
        r.writeGatheredSource();
        r.frames(3);
        // Channel k of the result is channel k of the source pixel that channel k gathered: a source
        // holding x (or y) in channel k shows the column (or row) it was read from.
        for (int k = 0; k < 3; ++k)
            for (const bool row : {false, true}) {
                PixelRun q = r;
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x) {
                        Px v{0.0f, 0.0f, 0.0f, 1.0f};
                        v[k] = (row ? y : x) / 16.0f;
                        q.src.set(x, y, v);
                    }
                q.run();
                for (const Probe& p : c.probes)
                    EXPECT_EQ(q.dst.get(p.x, p.y)[k] * 16.0f, row ? p.row[k] : p.column[k])
                        << "channel " << k << (row ? " row" : " column") << " at " << p.x << ", " << p.y;
            }
    }
}

// Noise: rand1 is texel (x mod 256, y mod 256), rand2 texel (3x mod 256, 7y mod 256); the injected
// colour is mix(rand1, rand2, 0.8) with the source's alpha.
TEST(PixelKernel, NoiseComesFromTheTwoTableTexels) {
    PixelRun r;
    r.w = r.srcW = 300;  // wider than the table
    r.h = r.srcH = 3;
    r.params.blending = 1.0f;
    r.params.iter_frame = 0;
    r.params.noise_edge = 0;
    r.params.is_noise_before = true;
    r.params.noise_fade = 1.0f;
    r.frames(3);
    r.run();
    const float* table = kernels::noiseTable();
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) {
            const float* t1 = table + ((y % 256) * 256 + x % 256) * 4;
            const float* t2 = table + (((7 * y) % 256) * 256 + (3 * x) % 256) * 4;
            const Px out = r.dst.get(x, y);
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(out[c], t1[c] + (t2[c] - t1[c]) * 0.8f, 1e-6f) << x << ", " << y;
            ASSERT_EQ(out[3], r.src.get(x, y)[3]);
        }
}

// Debug views replace the colour in the last pass only.
TEST(PixelKernel, DebugViewsShowOnlyInTheLastPass) {
    for (int debug = 1; debug <= 5; ++debug) {
        SCOPED_TRACE(debug);
        PixelRun plain, middle, last;
        for (PixelRun* r : {&plain, &middle, &last}) {
            r->params.debug = r == &plain ? 0 : debug;
            r->params.blending = r == &middle ? 0.5f : 0.0f;
            r->params.iter_frame = 3;
            r->frames(4);
        }
        PixelRun plainMiddle;
        plainMiddle.params.iter_frame = 3;
        plainMiddle.frames(4);
        for (PixelRun* r : {&plain, &middle, &last, &plainMiddle}) r->run();
        EXPECT_EQ(middle.dst.bytes, plainMiddle.dst.bytes);
        EXPECT_EQ(last.mask.bytes, plain.mask.bytes);
        if (debug == 5) {
            EXPECT_EQ(last.dst.bytes, plain.dst.bytes);  // shown by MainKernel, not here
            continue;
        }
        EXPECT_NE(last.dst.bytes, plain.dst.bytes);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) EXPECT_EQ(last.dst.get(x, y)[3], 1.0f);
    }
}

// A pass after the first, worked out here pixel by pixel: the exchange test between the pixel's own
// history colour and the gathered one, the trail fade towards the source, noise only where the
// exchange fired (Motion-Only Noise) or nowhere, and the debug views of the last pass.
TEST(PixelKernel, ExchangeFadeAndDebugViewsAgreeWithAWorkedModel) {
    constexpr int kW = 16, kH = 16, kSrcW = 12, kSrcH = 20;
    struct Case {
        float blending;
        int debug;
        bool noiseBefore;
        bool noiseWindows;
    };
    const Case cases[] = {{0.5f, 0, false, false}, {0.5f, 0, true, false},  {0.5f, 2, false, false},
                          {0.0f, 0, false, false}, {0.0f, 1, false, false}, {0.0f, 2, false, false},
                          {0.0f, 3, true, false},  {0.0f, 4, false, false}, {0.5f, 0, false, true},
                          {0.5f, 0, true, true},   {0.0f, 2, false, true}};
    const float* noise = kernels::noiseTable();
    for (const Form form : {Form::Reference, Form::OpenCL})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << formName(form) << ", blending " << c.blending << ", debug " << c.debug
                         << (c.noiseBefore ? ", noise before" : "") << (c.noiseWindows ? ", motion-only noise" : ""));
            KernelParams params{};
            params.bits_x = 2;
            params.bits_y = 1;
            params.off_x = 3;
            params.off_y = -2;
            params.chrome_offset = 1;
            params.frame = 2.0f;
            params.iter_frame = 2;
            params.noise_edge = 1;  // no noise in this pass by its number
            params.is_noise_windows = c.noiseWindows;
            params.noise_fade = 0.5f;
            params.is_noise_before = c.noiseBefore;
            params.fadeAmount = 0.375f;
            params.blending = c.blending;
            params.debug = c.debug;
            params.mask_softness = 0.25f;
            params.mask_threshold = 0.5f;
            std::mt19937 rng(8);
            const Frame src = randomFrame(kSrcW, kSrcH, kSrcW, false, rng);
            const Frame pre = randomFrame(kW, kH, kW, false, rng);
            Frame mask = randomFrame(kW, kH, kW, false, rng);
            Frame dst(kW, kH, kW, false);
            runPixel(form, src, pre, mask, dst, params, PixelArgs{kSrcW, kW, 0, 0, kSrcW, kSrcH, kW, kH});

            const float f = params.fadeAmount;
            auto source = [&](int hx, int hy) { return src.get(hx * kSrcW / kW, hy * kSrcH / kH); };
            int exchanges = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    Px gathered[3], sources[3];
                    for (int k = 1; k <= 3; ++k) {
                        const ref::int2 off = ref::GetOffset(params.iter_frame, params.frame, params.off_x,
                                                             params.off_y, params.chrome_offset, k);
                        const int hx = ref::MakeSomeBits(x, kW, off.x, params.bits_x);
                        const int hy = ref::MakeSomeBits(y, kH, off.y, params.bits_y);
                        gathered[k - 1] = pre.get(hx, hy);
                        sources[k - 1] = source(hx, hy);
                    }
                    const Px c1 = pre.get(x, y), v1 = source(x, y);
                    const Px c2{gathered[0][0], gathered[1][1], gathered[2][2], gathered[0][3]};
                    const Px v2{sources[0][0], sources[1][1], sources[2][2], sources[0][3]};
                    float actWin = 0.0f, newWin = 0.0f;
                    for (int i = 0; i < 3; ++i) {
                        actWin += std::fabs(v1[i] - c1[i]) * std::fabs(v2[i] - c2[i]);
                        newWin += std::fabs(v1[i] - c2[i]) * std::fabs(v2[i] - c1[i]);
                    }
                    const bool exchanged = newWin < actWin;
                    exchanges += exchanged;
                    Px history = exchanged ? c2 : c1;
                    auto mixed = [](const Px& a, const Px& b, float t, bool opaque) {
                        Px out;
                        for (int i = 0; i < 4; ++i) out[i] = a[i] + (b[i] - a[i]) * t;
                        if (opaque) out[3] = 1.0f;
                        return out;
                    };
                    const float* t1 = noise + (y * 256 + x) * 4;
                    const float* t2 = noise + (((7 * y) % 256) * 256 + (3 * x) % 256) * 4;
                    const Px r1{t1[0], t1[1], t1[2], t1[3]}, r2{t2[0], t2[1], t2[2], t2[3]};
                    Px expected = mixed(history, v1, f, false);
                    if (exchanged && c.noiseWindows) {
                        Px injected = mixed(v2, mixed(r1, r2, 0.8f, false), params.noise_fade, false);
                        injected[3] = v1[3];
                        if (c.noiseBefore) {
                            expected = injected;
                        } else {
                            history = injected;
                            expected = mixed(history, v1, f, false);
                        }
                    }
                    if (c.blending == 0.0f) {
                        if (c.debug == 1) expected = mixed(r1, r2, f, true);
                        if (c.debug == 2) expected = mixed(history, c2, f, true);
                        if (c.debug == 3) expected = mixed(v1, v2, f, true);
                        if (c.debug == 4) expected = {newWin, actWin, exchanged ? 1.0f : 0.0f, 1.0f};
                    }
                    const Px got = dst.get(x, y);
                    for (int i = 0; i < 4; ++i)
                        ASSERT_NEAR(got[i], expected[i], 1e-5f) << "at " << x << ", " << y << " [" << i << "]";
                }
            // Both outcomes of the exchange test are seen.
            EXPECT_GT(exchanges, 0);
            EXPECT_LT(exchanges, kW * kH);
        }
}

// Window view: (newWin, actWin, exchanged, 1); the mask records the motion score through the
// smoothstep of the feather, and with Motion Feather 0 through a plain step at the threshold.
TEST(PixelKernel, MotionMaskIsAStepWhenTheFeatherIsZero) {
    for (const float threshold : {0.0f, 0.3f, 1.0f}) {
        for (const float feather : {0.0f, 0.5f}) {
            SCOPED_TRACE(testing::Message() << "threshold " << threshold << ", feather " << feather);
            PixelRun r;
            r.params.blending = 0.0f;
            r.params.debug = 4;
            r.params.mask_threshold = threshold;
            r.params.mask_softness = feather;
            r.params.off_x = 5;
            r.params.off_y = -3;
            r.params.chrome_offset = 2;
            r.params.frame = 1.0f;
            r.frames(5);
            for (int y = 0; y < r.h; ++y)
                for (int x = 0; x < r.w; ++x) r.mask.set(x, y, {0, 0, 0, 0});
            r.run();
            int below = 0, above = 0;
            for (int y = 0; y < r.h; ++y)
                for (int x = 0; x < r.w; ++x) {
                    const Px win = r.dst.get(x, y);
                    const float newWin = win[0], actWin = win[1];
                    ASSERT_EQ(win[2], newWin < actWin ? 1.0f : 0.0f);
                    const float score = (actWin - newWin) / (actWin + 1e-6f);
                    const Px m = r.mask.get(x, y);
                    ASSERT_FALSE(std::isnan(m[0]) || std::isnan(m[1]));
                    float expected;
                    if (feather == 0.0f) {
                        expected = score >= threshold ? 1.0f : 0.0f;
                    } else {
                        const float t = std::clamp((score - (threshold - 0.25f)) / 0.5f, 0.0f, 1.0f);
                        expected = t * t * (3.0f - 2.0f * t);
                    }
                    ASSERT_NEAR(m[0], expected, 1e-6f) << "score " << score << " at " << x << ", " << y;
                    ASSERT_NEAR(m[1], expected * 0.5f, 1e-6f);
                    (score >= threshold ? above : below)++;
                }
            if (threshold == 0.3f) {
                EXPECT_GT(below, 0);  // both sides of the step seen
                EXPECT_GT(above, 0);
            }
        }
    }
}

// maskBuffer.x gains motion_mask, and motion_mask * noise_fade where noise is injected; .y gains
// motion_mask * fadeAmount; then all four components are clamped to 0..1.
TEST(PixelKernel, MaskAccumulatesAndSaturates) {
    struct Case {
        Px before;
        bool noise;
        Px after;
    };
    const Case cases[] = {
        {{-0.5f, 0.5f, 0.0f, 0.0f}, false, {0.5f, 0.75f, 0.0f, 0.0f}},
        {{0.75f, 0.875f, 0.0f, 0.0f}, false, {1.0f, 1.0f, 0.0f, 0.0f}},
        {{-1.25f, -2.0f, 2.0f, -1.0f}, true, {0.25f, 0.0f, 1.0f, 0.0f}},
        {{-3.0f, 0.0f, 0.5f, 0.5f}, true, {0.0f, 0.25f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask x " << c.before[0] << (c.noise ? " with noise" : ""));
        PixelRun r;
        r.params.mask_softness = 0.0f;
        r.params.mask_threshold = -1e30f;  // every pixel moves: motion_mask 1
        r.params.fadeAmount = 0.25f;
        r.params.noise_edge = c.noise ? 1 : -1;  // iter_frame is 1
        r.params.noise_fade = 0.5f;
        r.frames(6);
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) r.mask.set(x, y, c.before);
        r.run();
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) ASSERT_EQ(r.mask.get(x, y), c.after) << x << ", " << y;
    }
}

// ---- MainKernel --------------------------------------------------------------------------------

struct MainRun {
    int w = 4, h = 4;
    bool bgra = false;
    KernelParams params{};
    Frame hist = Frame(2, 2, 3, false), mask = Frame(2, 2, 2, false), src = Frame(4, 4, 5, false),
          dst = Frame(4, 4, 5, false);

    void setRgba(Frame& f, int x, int y, Px p) const {
        if (bgra) std::swap(p[0], p[2]);
        f.set(x, y, p);
    }
    Px rgba(const Frame& f, int x, int y) const {
        Px p = f.get(x, y);
        if (bgra) std::swap(p[0], p[2]);
        return p;
    }
    void run() { runMain(kRef, hist, mask, src, dst, params, MainArgs{5, 0, bgra ? 1 : 0, 4, 4}); }
};

TEST(MainKernel, CompositesThroughTheMask) {
    struct Case {
        bool useMask, preview;
        int debug;
    };
    for (const bool bgra : {false, true})
        for (const Case c : {Case{false, false, 0}, Case{true, false, 0}, Case{true, true, 0}, Case{false, true, 0},
                             Case{false, false, 5}, Case{true, false, 4}}) {
            SCOPED_TRACE(testing::Message() << (bgra ? "BGRA" : "RGBA") << " mask " << c.useMask << " preview "
                                            << c.preview << " debug " << c.debug);
            MainRun r;
            r.bgra = bgra;
            r.params.use_buffer_mask = c.useMask;
            r.params.mask_preview = c.preview;
            r.params.debug = c.debug;
            // History texels: colour (tx, ty); mask x + y from 0.25 up to 1.5 (over 1: the preview
            // shows it unclamped, the blend clamps it).
            const float maskSum[2][2] = {{0.25f, 0.5f}, {1.0f, 1.5f}};
            for (int ty = 0; ty < 2; ++ty)
                for (int tx = 0; tx < 2; ++tx) {
                    r.setRgba(r.hist, tx, ty, {0.25f * tx, 0.25f * ty, 0.75f, 0.5f});
                    r.setRgba(r.mask, tx, ty, {maskSum[ty][tx] * 0.5f, maskSum[ty][tx] * 0.5f, 0, 0});
                }
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) r.setRgba(r.src, x, y, {0.125f, 0.25f, 0.375f, 1.0f});
            r.run();
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                    // The pixel's corner (x / 4, y / 4) falls in texel (x / 2, y / 2).
                    const int tx = x / 2, ty = y / 2;
                    const float m = maskSum[ty][tx];
                    const Px h{0.25f * tx, 0.25f * ty, 0.75f, 0.5f};
                    const Px s{0.125f, 0.25f, 0.375f, 1.0f};
                    Px expected = h;
                    if (c.debug == 5 || (c.preview && c.useMask)) {
                        expected = {m, m, m, 1.0f};
                    } else if (c.useMask) {
                        const float t = std::min(m, 1.0f);
                        for (int i = 0; i < 4; ++i) expected[i] = s[i] + (h[i] - s[i]) * t;
                    }
                    const Px got = r.rgba(r.dst, x, y);
                    for (int i = 0; i < 4; ++i)
                        ASSERT_FLOAT_EQ(got[i], expected[i]) << x << ", " << y << " [" << i << "]";
                }
        }
}

// With half pixels the images are sampled exactly and the result is written rounded toward zero.
TEST(MainKernel, HalfPixelsAreWrittenRoundedTowardZero) {
    MainRun r;
    r.hist = Frame(2, 2, 2, true);
    r.mask = Frame(2, 2, 2, true);
    r.src = Frame(4, 4, 5, true);
    r.dst = Frame(4, 4, 5, true);
    r.params.use_buffer_mask = true;
    for (int ty = 0; ty < 2; ++ty)
        for (int tx = 0; tx < 2; ++tx) {
            r.hist.set(tx, ty, {0.9f, 0.7f, 0.3f, 1.0f});
            r.mask.set(tx, ty, {1.0f / 3.0f, 0.0f, 0, 0});
        }
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) r.src.set(x, y, {0.1f, 0.2f, 0.6f, 0.5f});
    runMain(kRef, r.hist, r.mask, r.src, r.dst, r.params, MainArgs{5, 1, 0, 4, 4});
    const Px h = r.hist.get(0, 0), s = r.src.get(0, 0);
    const float m = r.mask.get(0, 0)[0];
    int roundedDown = 0;
    for (int i = 0; i < 4; ++i) {
        const float exact = s[i] + (h[i] - s[i]) * m;
        const float written = r.dst.get(3, 3)[i];
        EXPECT_EQ(written, ref::HalfToFloat(ref::FloatToHalfRtz(exact))) << i;
        EXPECT_LE(written, exact) << i;
        roundedDown += written < exact;
    }
    EXPECT_GT(roundedDown, 0);  // the case does exercise the rounding
}

}  // namespace
