// The engine with the effect's own kernel program on PoCL: set-up from the embedded text, and each
// kernel launched through the engine (buffers, the noise texture, history textures, arguments) as
// the render pass launches it, against the C++ form of the same kernel.
#include <gtest/gtest.h>

#include <random>

#include "Kernel/KernelProgram.h"
#include "kernel/KernelTestSupport.h"
#include "Orvane_Render.h"
#include "unit/test_engine_support.h"

using enginetest::openCL;
using kerneltest::Form;
using kerneltest::Frame;

namespace {

// One storage layout for a test frame: half or float samples, BGRA or RGBA channel order. kLayouts
// holds all four pairs, so each colour kernel is run under every pairing.
struct Layout {
    bool half;
    bool bgra;
};
const Layout kLayouts[] = {{false, false}, {false, true}, {true, false}, {true, true}};

// Relaxed maths on the device against exact C++; half results one half step at most.
double tolerance(bool half) { return half ? 2.5e-3 : 1e-4; }

// Builds the parameter block that goes both to the C++ reference and, copied, to the device.
// Variant 0 gives off_x 2, noise_edge 0 and noise applied after. Variant 1 gives off_x -3,
// noise_edge 1, noise before and uniform bits. The two passes therefore cover both settings of
// each of these switches.
KernelParams passParams(int variant) {
    KernelParams p{};
    p.bits_x = 3;
    p.bits_y = 2;
    p.off_x = variant == 0 ? 2 : -3;
    p.off_y = 1;
    p.chrome_offset = 2;
    p.frame = 7;
    p.fadeAmount = 0.3f;
    p.iter_frame = 1;
    p.blending = 0.5f;
    p.noise_fade = 0.4f;
    p.noise_edge = variant;
    p.is_noise_before = variant == 1;
    p.is_noise_windows = true;
    p.is_bits_uniform = variant == 1;
    p.use_buffer_mask = true;
    p.mask_softness = 0.2f;
    p.mask_threshold = 0.5f;
    return p;
}

class EngineProgram : public ::testing::Test {
protected:
    // Each test builds its own engine from the embedded program text on the shared queue. A failed
    // build stops the test before any launch.
    void SetUp() override { ASSERT_EQ(engine.init(GPUFramework::OpenCL, openCL().queue, openCLProgramSource), 0); }
    // Releases every buffer deviceFrame made, including those left behind when an ASSERT ends a
    // test early.
    void TearDown() override {
        for (cl_mem m : owned) clReleaseMemObject(m);
    }

    // Copies the frame's bytes into a new read-write device buffer and records it in owned, so the
    // buffer lives until TearDown.
    cl_mem deviceFrame(const Frame& frame) {
        owned.push_back(enginetest::makeBuffer(frame.data(), frame.bytes.size()));
        return owned.back();
    }
    // A blocking read of the frame's full byte size, so the host bytes are current when this
    // returns.
    void readBack(cl_mem buffer, Frame& frame) {
        ASSERT_EQ(clEnqueueReadBuffer(openCL().queue, buffer, CL_TRUE, 0, frame.bytes.size(), frame.data(), 0, nullptr,
                                      nullptr),
                  CL_SUCCESS);
    }

    KernelEngine engine{kernelProgram};
    std::vector<cl_mem> owned;
};

}  // namespace

// The table lists resize, pixel and main in that order, with the launch keys as handles. After
// set-up, engine.kernels holds OpenCL kernels in the same order, and each kernel's function name
// matches its entry.
TEST_F(EngineProgram, KernelTableAndSetUp) {
    const kernels::LaunchKeys keys = kernels::launchKeys();
    const void* expected[3] = {keys.resize, keys.pixel, keys.main};
    const char* names[3] = {"ResizeKernel", "PixelKernel", "MainKernel"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(kernelTable[i].name, names[i]);
        EXPECT_EQ(kernelTable[i].handle, expected[i]);
        EXPECT_NE(kernelTable[i].handle, nullptr);
        char name[128] = {};
        // Passing one byte less than the zeroed buffer keeps its last byte as the terminator.
        clGetKernelInfo(static_cast<cl_kernel>(engine.kernels[i].handle), CL_KERNEL_FUNCTION_NAME, sizeof name - 1,
                        name, nullptr);
        EXPECT_STREQ(name, names[i]);
    }
}

TEST_F(EngineProgram, ResizeKernelAsTheCppForm) {
    std::mt19937 rng(51);
    for (const bool half : {false, true}) {
        SCOPED_TRACE(half ? "half" : "float");
        const Frame src = kerneltest::randomFrame(21, 13, 24, half, rng);
        Frame expected = kerneltest::randomFrame(37, 23, 41, half, rng);
        // Expected and actual start from the same random destination, so any pixel the kernel does
        // not write still compares equal under the byte-exact check.
        Frame actual = expected;
        // A 21x13 source with row pitch 24 goes to a 37x23 destination with pitch 41, at offset
        // (-4, 6). The reference gets the same values field by field.
        const ResizeKernelArgs args{24, 41, half ? 1 : 0, 21, 13, 37, 23, -4, 6};
        kerneltest::runResize(Form::Reference, src, expected,
                              {args.inSrcPitch, args.inDstPitch, args.in16f, 21, 13, 37, 23, -4, 6});

        // Frame arguments go in the kernel's parameter order: source, then destination.
        cl_mem in = deviceFrame(src), out = deviceFrame(actual);
        engine.resetArgs();
        engine.addFrameArg(in);
        engine.addFrameArg(out);
        engine.args.scalars.setResize(args);
        ASSERT_EQ(engine.setThreadBlockSize(37, 23, 8), 0);
        ASSERT_EQ(engine.runKernel("ResizeKernel", false, true), 0);
        readBack(out, actual);
        EXPECT_EQ(actual.bytes, expected.bytes);
    }
}

TEST_F(EngineProgram, PixelKernelAsTheCppForm) {
    std::mt19937 rng(52);
    for (const Layout& l : kLayouts) {
        for (int variant = 0; variant < 2; ++variant) {
            SCOPED_TRACE(testing::Message()
                         << (l.half ? "half" : "float") << (l.bgra ? " BGRA" : " RGBA") << ", variant " << variant);
            const KernelParams params = passParams(variant);
            const Frame src = kerneltest::randomFrame(37, 23, 39, l.half, rng);
            const Frame pre = kerneltest::randomFrame(29, 17, 30, l.half, rng);
            Frame mask[2] = {kerneltest::randomFrame(29, 17, 30, l.half, rng), Frame()};
            // The kernel reads and writes the mask. The reference therefore updates its own copy
            // while the device updates the buffer made from mask[0], and the two are compared
            // afterwards.
            mask[1] = mask[0];
            Frame dst[2] = {Frame(29, 17, 30, l.half), Frame(29, 17, 30, l.half)};
            const PixelKernelArgs args{39, 30, l.half ? 1 : 0, l.bgra ? 1 : 0, 37, 23, 29, 17};
            kerneltest::runPixel(Form::Reference, src, pre, mask[1], dst[1], params,
                                 {39, 30, args.in16f, args.inBGRA, 37, 23, 29, 17});

            // As the render pass does it: the noise image from the table, the parameter block
            // copied by the engine, one mask buffer read and written.
            Texture noise = noiseTexture;
            // Makes the noise table into a square image whose pitch equals its width. The last
            // argument is the half flag, as in the main test's texture calls, so false stores it
            // as float.
            ASSERT_EQ(engine.createTexture(noise, kernels::noiseTable(), kernels::kNoiseTableSize,
                                           kernels::kNoiseTableSize, kernels::kNoiseTableSize, false),
                      0);
            void* block = nullptr;
            ASSERT_EQ(engine.createBuffer(&block, &params, sizeof params), 0);
            cl_mem s = deviceFrame(src), p = deviceFrame(pre), m = deviceFrame(mask[0]), d = deviceFrame(dst[0]);
            engine.resetArgs();
            engine.addTextureArg(noise);
            // Order of the frame arguments: source, previous frame, mask as input, destination,
            // then the same mask buffer as the mask output.
            for (cl_mem frame : {s, p, m, d, m}) engine.addFrameArg(frame);
            engine.addBufferArg(block);
            engine.args.scalars.setPixel(args);
            ASSERT_EQ(engine.setThreadBlockSize(29, 17, 8), 0);
            ASSERT_EQ(engine.runKernel("PixelKernel", true, true), 0);
            readBack(d, dst[0]);
            readBack(m, mask[0]);
            EXPECT_EQ(engine.releaseBuffer(block), 0);
            EXPECT_EQ(engine.releaseTexture(noise), 0);

            // Both outputs, colour and mask, must match the reference within the layout's
            // tolerance.
            EXPECT_LE(kerneltest::maxDifference(dst[0], dst[1]), tolerance(l.half)) << "colour history";
            EXPECT_LE(kerneltest::maxDifference(mask[0], mask[1]), tolerance(l.half)) << "mask history";
        }
    }
}

TEST_F(EngineProgram, MainKernelAsTheCppForm) {
    std::mt19937 rng(53);
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(testing::Message() << (l.half ? "half" : "float") << (l.bgra ? " BGRA" : " RGBA"));
        const KernelParams params = passParams(0);
        // The histories with a row longer than their width, as host frames may have.
        const Frame history = kerneltest::randomFrame(16, 10, 18, l.half, rng);
        const Frame mask = kerneltest::randomFrame(16, 10, 18, l.half, rng);
        // The histories are 16x10 with pitch 18, while the source and the output are 37x23 with
        // pitch 41.
        const Frame src = kerneltest::randomFrame(37, 23, 41, l.half, rng);
        Frame dst[2] = {Frame(37, 23, 41, l.half), Frame(37, 23, 41, l.half)};
        const MainKernelArgs args{41, l.half ? 1 : 0, l.bgra ? 1 : 0, 37, 23};
        kerneltest::runMain(Form::Reference, history, mask, src, dst[1], params, {41, args.in16f, args.inBGRA, 37, 23});

        // The two images over the history buffers, as the render pass makes them.
        cl_mem h = deviceFrame(history), m = deviceFrame(mask), s = deviceFrame(src), d = deviceFrame(dst[0]);
        Texture pix = pixBufferTexture, pixSecond = pixBufferSecondTexture;
        // Images over the history and mask buffers, with their size, pitch and storage. The set-up
        // test shows that PoCL makes such images as copies of the buffers.
        ASSERT_EQ(engine.createTexture(pix, h, 16, 10, 18, l.half), 0);
        ASSERT_EQ(engine.createTexture(pixSecond, m, 16, 10, 18, l.half), 0);
        void* block = nullptr;
        ASSERT_EQ(engine.createBuffer(&block, &params, sizeof params), 0);
        engine.resetArgs();
        // Argument order: the two images, then source, destination and the parameter block.
        engine.addTextureArg(pix);
        engine.addTextureArg(pixSecond);
        engine.addFrameArg(s);
        engine.addFrameArg(d);
        engine.addBufferArg(block);
        engine.args.scalars.setMain(args);
        ASSERT_EQ(engine.setThreadBlockSize(37, 23, 8), 0);
        ASSERT_EQ(engine.runKernel("MainKernel", true, true), 0);
        readBack(d, dst[0]);
        EXPECT_EQ(engine.releaseTexture(pix), 0);
        EXPECT_EQ(engine.releaseTexture(pixSecond), 0);
        EXPECT_EQ(engine.releaseBuffer(block), 0);

        EXPECT_LE(kerneltest::maxDifference(dst[0], dst[1]), tolerance(l.half));
    }
}
