// The OpenCL form on the OpenCL device against the C++ form, on random frames and parameters, in
// float and half pixels, RGBA and BGRA. Inputs sit on the 1/256 grid, so the exchange decisions are
// exact in both forms and only rounding (relaxed maths on the device) separates the results.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "kernel/KernelTestSupport.h"

namespace {

using namespace kerneltest;

// Float results may differ by relaxed-maths rounding; half results by one half step at most.
double tolerance(bool half) { return half ? 2.5e-3 : 1e-4; }

// Selects the pixel storage (16-bit halves when half is set, else floats) and the channel-order
// flag passed to the kernels; half also picks the looser tolerance above.
struct Layout {
    bool half;
    bool bgra;
};
// All four combinations of storage and channel order, each run through every size and round below.
const Layout kLayouts[] = {{false, false}, {false, true}, {true, false}, {true, true}};
std::string name(const Layout& l) { return std::string(l.half ? "half" : "float") + (l.bgra ? " BGRA" : " RGBA"); }

// Draws every field from rng in a fixed order, so a given seed reproduces the same parameter
// sequence in both forms' runs.
KernelParams randomParams(std::mt19937& rng) {
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto unit = [&] { return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng); };
    auto flag = [&] { return uniform(0, 1) == 1; };
    KernelParams p{};
    p.bits_x = uniform(0, 5);
    p.bits_y = uniform(0, 5);
    // About one round in ten overrides the 0 to 5 draw with 15.
    if (uniform(0, 9) == 0) p.bits_x = 15;
    p.off_x = uniform(-15, 15);
    p.off_y = uniform(-15, 15);
    p.chrome_offset = uniform(0, 10);
    p.debug = uniform(0, 5);
    p.time = unit();
    // Frame numbers come in half steps from 0 to 200.
    p.frame = uniform(0, 400) * 0.5f;
    p.fadeAmount = unit();
    // Blending follows from the pass index: with trail 4 and iter_frame 1 it is (4 - 1 - 1) / 3 =
    // 2/3; iter_frame 0 gives 1, the first pass, and iter_frame trail - 1 gives 0, the last.
    const int trail = uniform(2, 6);
    p.iter_frame = uniform(0, trail - 1);
    p.blending = static_cast<float>(trail - 1 - p.iter_frame) / static_cast<float>(trail - 1);
    p.noise_fade = unit();
    // Ranges from -1 up to trail inclusive, so it may fall before, inside or past the passes drawn
    // above.
    p.noise_edge = uniform(-1, trail);
    p.is_noise_before = flag();
    p.is_noise_windows = flag();
    p.is_bits_uniform = flag();
    p.use_buffer_mask = flag();
    p.mask_preview = flag();
    // A quarter of the draws have no feather, so the step mask is compared as well as the soft
    // one.
    p.mask_softness = uniform(0, 3) == 0 ? 0.0f : unit() * 2.0f;
    p.mask_threshold = unit() * 2.0f;
    return p;
}

// The copy is compared byte for byte, so no tolerance applies here.
TEST(KernelForms, ResizeKernelAgrees) {
    std::mt19937 rng(21);
    for (const Layout& l : kLayouts) {
        if (l.bgra) continue;  // the copy knows no channel order
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(name(l) + ", round " + std::to_string(round));
            const int fw = std::uniform_int_distribution<int>(1, 40)(rng),
                      fh = std::uniform_int_distribution<int>(1, 30)(rng);
            // Offsets reach past the 37 x 23 output's width and height in both directions, so the
            // frame can land partly or wholly off the output.
            const int offX = std::uniform_int_distribution<int>(-45, 40)(rng);
            const int offY = std::uniform_int_distribution<int>(-35, 30)(rng);
            const Frame frame = randomFrame(fw, fh, fw + 3, l.half, rng);
            // Both forms write into frames that start from the same random pixels, so any pixel a
            // form leaves unwritten must also agree.
            Frame out[2] = {randomFrame(37, 23, 41, l.half, rng), Frame()};
            out[1] = out[0];
            // Pitches fw + 3 and 41 are wider than the rows they hold, so padding is present on
            // both sides of the copy.
            const ResizeArgs args{
                fw + 3, 41,  l.half ? 1 : 0, static_cast<std::uint32_t>(fw), static_cast<std::uint32_t>(fh), 37, 23,
                offX,   offY};
            runResize(Form::OpenCL, frame, out[0], args);
            runResize(Form::Reference, frame, out[1], args);
            ASSERT_EQ(out[0].bytes, out[1].bytes);  // a copy: bit for bit
        }
    }
}

// Each round draws fresh parameters and frames, giving 4 layouts x 3 sizes x 3 rounds = 36
// comparisons.
TEST(KernelForms, PixelKernelAgrees) {
    std::mt19937 rng(22);
    struct Sizes {
        int srcW, srcH, histW, histH;
    };
    // History smaller than the source (the usual case), larger, and of another aspect.
    const Sizes sizes[] = {{37, 23, 29, 17}, {19, 11, 45, 27}, {40, 40, 33, 9}};
    for (const Layout& l : kLayouts)
        for (const Sizes& s : sizes)
            for (int round = 0; round < 3; ++round) {
                const KernelParams params = randomParams(rng);
                // Only round 1 hands runPixel separate mask buffers; rounds 0 and 2 run in place.
                const bool inPlace = round != 1;
                SCOPED_TRACE(testing::Message() << name(l) << ", history " << s.histW << "x" << s.histH << ", debug "
                                                << params.debug << ", blending " << params.blending << ", feather "
                                                << params.mask_softness << (inPlace ? "" : ", two mask buffers"));
                const Frame src = randomFrame(s.srcW, s.srcH, s.srcW + 2, l.half, rng);
                const Frame pre = randomFrame(s.histW, s.histH, s.histW + 1, l.half, rng);
                // The starting mask is random and shared by both forms, since the kernel reads it
                // as well as writing it.
                Frame mask[2] = {randomFrame(s.histW, s.histH, s.histW + 1, l.half, rng), Frame()};
                mask[1] = mask[0];
                Frame dst[2] = {Frame(s.histW, s.histH, s.histW + 1, l.half),
                                Frame(s.histW, s.histH, s.histW + 1, l.half)};
                // Source pitch, history pitch, half flag, BGRA flag, then source and history
                // sizes; the pitches exceed the widths by 2 and 1.
                const PixelArgs args{s.srcW + 2,
                                     s.histW + 1,
                                     l.half ? 1 : 0,
                                     l.bgra ? 1 : 0,
                                     static_cast<std::uint32_t>(s.srcW),
                                     static_cast<std::uint32_t>(s.srcH),
                                     static_cast<std::uint32_t>(s.histW),
                                     static_cast<std::uint32_t>(s.histH)};
                runPixel(Form::OpenCL, src, pre, mask[0], dst[0], params, args, inPlace);
                runPixel(Form::Reference, src, pre, mask[1], dst[1], params, args, inPlace);
                // Both outputs of the pass are checked: the colour history and the mask history
                // written beside it.
                EXPECT_LE(maxDifference(dst[0], dst[1]), tolerance(l.half)) << "colour history";
                EXPECT_LE(maxDifference(mask[0], mask[1]), tolerance(l.half)) << "mask history";
            }
}

TEST(KernelForms, MainKernelAgrees) {
    std::mt19937 rng(23);
    struct Sizes {
        int outW, outH, histW, histH;
    };
    // Sizes prime to each other, and the 1920 x 1080 over 512 x 288 ratios, where many pixel
    // corners fall exactly on texel edges.
    const Sizes sizes[] = {{37, 23, 16, 10}, {240, 135, 64, 36}};
    for (const Layout& l : kLayouts)
        for (const Sizes& s : sizes)
            for (int round = 0; round < 2; ++round) {
                KernelParams params = randomParams(rng);
                SCOPED_TRACE(testing::Message() << name(l) << ", " << s.outW << "x" << s.outH << " over " << s.histW
                                                << "x" << s.histH << ", debug " << params.debug << ", mask "
                                                << params.use_buffer_mask << ", preview " << params.mask_preview);
                const Frame hist = randomFrame(s.histW, s.histH, s.histW + 2, l.half, rng);
                const Frame mask = randomFrame(s.histW, s.histH, s.histW + 2, l.half, rng);
                const Frame src = randomFrame(s.outW, s.outH, s.outW + 4, l.half, rng);
                Frame dst[2] = {Frame(s.outW, s.outH, s.outW + 4, l.half), Frame(s.outW, s.outH, s.outW + 4, l.half)};
                // Output pitch, half flag, BGRA flag, then the output size; the history and mask
                // sizes are not passed here.
                const MainArgs args{s.outW + 4, l.half ? 1 : 0, l.bgra ? 1 : 0, static_cast<std::uint32_t>(s.outW),
                                    static_cast<std::uint32_t>(s.outH)};
                runMain(Form::OpenCL, hist, mask, src, dst[0], params, args);
                runMain(Form::Reference, hist, mask, src, dst[1], params, args);
                // One bound covers the whole frame: the largest channel difference anywhere must
                // stay within the layout's tolerance.
                EXPECT_LE(maxDifference(dst[0], dst[1]), tolerance(l.half));
            }
}

}  // namespace
