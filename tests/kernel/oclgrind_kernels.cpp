// Runs the three kernels once each at a small size, in float and half pixels, with row padding and
// a frame partly off the canvas, and checks them against the C++ form. Meant to run under Oclgrind
// (see CMakeLists.txt), which reports any invalid or uninitialised access the kernels make.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>

#include "kernel/KernelTestSupport.h"

using namespace kerneltest;

// With --out-of-bounds it makes one launch that writes past its buffer, so the test can show that
// Oclgrind's reports do fail it.
int main(int argc, char** argv) {
    try {
        if (argc > 1 && std::strcmp(argv[1], "--out-of-bounds") == 0) {
            const Frame frame(4, 4, 4, false);
            Frame canvas(8, 8, 8, false);
            runResize(Form::OpenCL, frame, canvas, ResizeArgs{4, 9, 0, 4, 4, 8, 8, 0, 0});  // pitch 9 > 8
            return 0;
        }
        std::mt19937 rng(3);
        double worst = 0.0;
        for (const bool half : {false, true}) {
            const int in16f = half ? 1 : 0;
            const int outW = 13, outH = 9, outPitch = 15;  // output and canvas
            const int histW = 10, histH = 7, histPitch = 11;

            // A 7 x 5 frame overhanging the canvas' left and bottom edges.
            const Frame frame = randomFrame(7, 5, 9, half, rng);
            Frame canvas[2] = {Frame(outW, outH, outPitch, half), Frame(outW, outH, outPitch, half)};
            const ResizeArgs ra{9, outPitch, in16f, 7, 5, outW, outH, -3, 6};
            runResize(Form::OpenCL, frame, canvas[0], ra);
            runResize(Form::Reference, frame, canvas[1], ra);
            worst = std::max(worst, maxDifference(canvas[0], canvas[1]));

            const Frame src = randomFrame(outW, outH, outPitch, half, rng);
            const Frame pre = randomFrame(histW, histH, histPitch, half, rng);
            KernelParams params{};
            params.bits_x = 2;
            params.bits_y = 3;
            params.off_x = -5;
            params.off_y = 7;
            params.frame = 4.0f;
            params.fadeAmount = 0.4f;
            params.blending = 0.0f;
            params.noise_fade = 0.5f;
            params.noise_edge = 3;
            params.iter_frame = 2;
            params.chrome_offset = 2;
            params.mask_softness = 0.2f;
            params.mask_threshold = 0.1f;
            params.use_buffer_mask = true;
            const PixelArgs pa{outPitch, histPitch, in16f, 1, outW, outH, histW, histH};
            Frame mask[2] = {randomFrame(histW, histH, histPitch, half, rng), Frame()};
            mask[1] = mask[0];
            Frame hist[2] = {Frame(histW, histH, histPitch, half), Frame(histW, histH, histPitch, half)};
            runPixel(Form::OpenCL, src, pre, mask[0], hist[0], params, pa);
            runPixel(Form::Reference, src, pre, mask[1], hist[1], params, pa);
            worst = std::max({worst, maxDifference(hist[0], hist[1]), maxDifference(mask[0], mask[1])});

            Frame out[2] = {Frame(outW, outH, outPitch, half), Frame(outW, outH, outPitch, half)};
            const MainArgs ma{outPitch, in16f, 1, outW, outH};
            runMain(Form::OpenCL, hist[1], mask[1], src, out[0], params, ma);
            runMain(Form::Reference, hist[1], mask[1], src, out[1], params, ma);
            worst = std::max(worst, maxDifference(out[0], out[1]));
        }
        if (!(worst <= 2e-3)) {
            std::printf("oclgrind: the forms differ by %g\n", worst);
            return 1;
        }
        std::printf("oclgrind: the three kernels ran\n");
        return 0;
    } catch (const std::exception& e) {
        std::printf("oclgrind: %s\n", e.what());
        return 1;
    }
}
