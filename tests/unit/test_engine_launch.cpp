// Kernel arguments and launches on PoCL: the binding order of the three kernels (read back from
// probe kernels with the same parameter lists), work sizes, and the launch's failure rows.
#include <gtest/gtest.h>

#include "Kernel/KernelParams.h"
#include "Orvane_Render.h"
#include "unit/test_engine_support.h"

using enginetest::clSpy;
using enginetest::ClSpy;
using enginetest::openCL;
using Texel = std::array<float, 4>;

namespace {

// Tests a KernelEngine initialised for OpenCL by filling its argument lists, launching, and
// checking both the clSetKernelArg calls the spy recorded and what the probe kernel wrote to its
// output frame. Arguments are gathered in groups (textures or images, frames, buffers, scalars),
// and runKernel binds them in a fixed order starting at index 0. Faults injected through
// clSpy().faults make one call fail, so a test can check the return code, where the launch stopped
// and the exact log lines. Buffers made by the fixture are kept in owned until TearDown, and the
// two tests without a fixture use engines that init never set up.
class EngineLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(engine.init(GPUFramework::OpenCL, openCL().queue, enginetest::kProbeProgram), 0);
        // Width 1, height 1 and block 1 give a global size of {1, 1}, so each launch runs a single
        // work item.
        ASSERT_EQ(engine.setThreadBlockSize(1, 1, 1), 0);
        // The spy and the log are cleared only after init and sizing, so the counts and lines each
        // test checks come from its own body alone.
        clSpy().reset();
        log.clear();
    }
    void TearDown() override {
        // Releases every buffer made by buffer() and params(). Textures are released by the tests
        // themselves through the engine.
        for (cl_mem m : owned) clReleaseMemObject(m);
    }

    // Every texel is {first, 0, 0, 0}, so the first channel read back from texel 0 shows which
    // frame was bound in which slot. Four texels are enough to back a 2x2 image.
    cl_mem buffer(float first, std::size_t texels = 4) {
        std::vector<Texel> data(texels, Texel{first, 0, 0, 0});
        owned.push_back(enginetest::makeBuffer(data.data(), data.size() * sizeof(Texel)));
        return owned.back();
    }
    // The block is value-initialised with only bits_x set, so that one field marks which buffer
    // the kernel received.
    cl_mem params(int bitsX) {
        KernelParams block{};
        block.bits_x = bitsX;
        owned.push_back(enginetest::makeBuffer(&block, sizeof block));
        return owned.back();
    }
    // A 1x1 texture made from host data under the noise texture's record. EXPECT is used instead
    // of ASSERT because gtest's ASSERT cannot be used in a function that returns a value.
    Texture hostTexture(float first) {
        const Texel texel{first, first + 1, first + 2, first + 3};
        Texture texture = noiseTexture;
        EXPECT_EQ(engine.createTexture(texture, &texel, 1, 1, 1, false), 0);
        return texture;
    }

    // The (index, size, handle-or-int) of each argument the last launch set.
    void expectBindings(const std::vector<std::pair<std::size_t, intptr_t>>& expected) {
        // The count must match exactly, so a missing or extra clSetKernelArg call fails here
        // before any value is compared.
        ASSERT_EQ(clSpy().setArgs.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto& call = clSpy().setArgs[i];
            // Arguments must be set in ascending order with no gaps, so recorded call i binds
            // parameter i.
            EXPECT_EQ(call.index, i);
            EXPECT_EQ(call.size, expected[i].first) << "index " << i;
            // The size decides how the recorded value is read: 8-byte entries as a handle, all
            // others as an int. Expected pairs therefore use h() for handles and plain ints for
            // scalars.
            const intptr_t value =
                call.size == 8 ? reinterpret_cast<intptr_t>(ClSpy::handleOf(call)) : ClSpy::intOf(call);
            EXPECT_EQ(value, expected[i].second) << "index " << i;
        }
    }

    static intptr_t h(const void* handle) { return reinterpret_cast<intptr_t>(handle); }

    // Declared before engine, so it is built first and outlives the engine, whose program is made
    // over this table.
    std::array<KernelTableEntry, 3> table = enginetest::fakeKernelTable();
    KernelEngine engine{enginetest::program(table)};
    enginetest::EngineLog log;
    std::vector<cl_mem> owned;
};

}  // namespace

TEST_F(EngineLaunch, ResizeKernelTakesTwoFramesThenNineScalars) {
    // Resize takes no textures or buffer arguments, so it has eleven bindings: two 8-byte frame
    // handles, then nine 4-byte scalars. The negative values show that scalars pass as signed
    // ints.
    cl_mem src = buffer(10), dst = buffer(0);
    const ResizeKernelArgs scalars{1, 2, 3, 4, 5, 6, 7, -8, -9};
    engine.resetArgs();
    engine.addFrameArg(src);
    engine.addFrameArg(dst);
    engine.args.scalars.setResize(scalars);
    EXPECT_EQ(engine.args.scalars.kind, KernelScalarKind::Resize);
    ASSERT_EQ(engine.runKernel("ResizeKernel", false, true), 0);
    EXPECT_EQ(clSpy().finishes, 0);  // not waited for: the in-order queue runs it before what follows

    expectBindings(
        {{8, h(src)}, {8, h(dst)}, {4, 1}, {4, 2}, {4, 3}, {4, 4}, {4, 5}, {4, 6}, {4, 7}, {4, -8}, {4, -9}});
    // The probe writes the nine scalars into consecutive floats of dst in binding order, then
    // src's first channel. That is why out[2] starts with -9 and then 10 from buffer(10).
    const auto out = enginetest::readBuffer(dst, 3);
    EXPECT_EQ(out[0], (Texel{1, 2, 3, 4}));
    EXPECT_EQ(out[1], (Texel{5, 6, 7, -8}));
    EXPECT_EQ(out[2], (Texel{-9, 10, 0, 0}));
}

TEST_F(EngineLaunch, PixelKernelTakesNoiseFiveFramesParamsThenEightScalars) {
    Texture noise = hostTexture(0.5f);
    cl_mem src = buffer(10), pre = buffer(20), preBuf = buffer(30), dst = buffer(0), dstBuf = buffer(0);
    // bits_x 6 is the value that comes back in the last channel of out[2].
    cl_mem block = params(6);
    const PixelKernelArgs scalars{11, 12, 13, 14, 15, 16, 17, 18};
    engine.resetArgs();
    engine.addTextureArg(noise);
    for (cl_mem frame : {src, pre, preBuf, dst, dstBuf}) engine.addFrameArg(frame);
    engine.addBufferArg(block);
    engine.args.scalars.setPixel(scalars);
    ASSERT_EQ(engine.runKernel("PixelKernel", true, true), 0);
    // With true as the second argument, the launch is enqueued once and then finished once.
    EXPECT_EQ(clSpy().enqueues, 1);
    EXPECT_EQ(clSpy().finishes, 1);

    // clang-format off
    expectBindings({{8, h(noise.handle)}, {8, h(src)}, {8, h(pre)}, {8, h(preBuf)}, {8, h(dst)}, {8, h(dstBuf)},
                    {8, h(block)}, {4, 11}, {4, 12}, {4, 13}, {4, 14}, {4, 15}, {4, 16}, {4, 17}, {4, 18}});
    // clang-format on
    const auto out = enginetest::readBuffer(dst, 4);
    EXPECT_EQ(out[0], (Texel{11, 12, 13, 14}));
    EXPECT_EQ(out[1], (Texel{15, 16, 17, 18}));
    // The first channels of src, pre and preBuf (10, 20, 30), then the block's bits_x of 6, show
    // that the frames and the buffer reached the right slots.
    EXPECT_EQ(out[2], (Texel{10, 20, 30, 6}));
    // The noise texel made by hostTexture(0.5f): 0.5 plus 0, 1, 2 and 3.
    EXPECT_EQ(out[3], (Texel{0.5f, 1.5f, 2.5f, 3.5f}));
    EXPECT_EQ(enginetest::readBuffer(dstBuf, 1)[0], (Texel{5, 5, 5, 5}));
    EXPECT_EQ(engine.releaseTexture(noise), 0);
}

TEST_F(EngineLaunch, MainKernelTakesTwoImagesTwoFramesParamsThenFiveScalars) {
    // The two images as the render pass makes them: over history buffers.
    cl_mem history = buffer(0.25f), mask = buffer(0.75f);
    Texture pix = pixBufferTexture, pixSecond = pixBufferSecondTexture;
    // These images are made from device buffers instead of host data, each 2x2 with pitch 2 over
    // the four texels of buffer().
    ASSERT_EQ(engine.createTexture(pix, history, 2, 2, 2, false), 0);
    ASSERT_EQ(engine.createTexture(pixSecond, mask, 2, 2, 2, false), 0);
    cl_mem src = buffer(10), dst = buffer(0);
    cl_mem block = params(3);
    MainKernelArgs scalars{21, 22, 23, 24, 25};
    engine.resetArgs();
    engine.addTextureArg(pix);
    engine.addTextureArg(pixSecond);
    engine.addFrameArg(src);
    engine.addFrameArg(dst);
    engine.addBufferArg(block);
    engine.args.scalars.setMain(scalars);
    // The scalars are read from the caller's record at the launch.
    scalars.inPitch = 31;
    ASSERT_EQ(engine.runKernel("MainKernel", true, true), 0);

    // clang-format off
    expectBindings({{8, h(pix.handle)}, {8, h(pixSecond.handle)}, {8, h(src)}, {8, h(dst)}, {8, h(block)},
                    {4, 31}, {4, 22}, {4, 23}, {4, 24}, {4, 25}});
    // clang-format on
    const auto out = enginetest::readBuffer(dst, 4);
    EXPECT_EQ(out[0], (Texel{31, 22, 23, 24}));
    // Scalar 25, then src's first channel 10, then bits_x 3 from the params block.
    EXPECT_EQ(out[1], (Texel{25, 10, 3, 0}));
    // The first channel of each image's first texel: 0.25 from history in out[2] and 0.75 from
    // mask in out[3].
    EXPECT_EQ(out[2], (Texel{0.25f, 0, 0, 0}));
    EXPECT_EQ(out[3], (Texel{0.75f, 0, 0, 0}));
    EXPECT_EQ(engine.releaseTexture(pix), 0);
    EXPECT_EQ(engine.releaseTexture(pixSecond), 0);
}

TEST_F(EngineLaunch, FailingArgumentStopsTheLaunch) {
    Texture noise = hostTexture(0);
    // One buffer serves as every frame and as the buffer argument, because the launch stops at the
    // fourth binding anyway.
    cl_mem frame = buffer(0);
    const PixelKernelArgs scalars{};
    engine.resetArgs();
    engine.addTextureArg(noise);
    for (int i = 0; i < 5; ++i) engine.addFrameArg(frame);
    engine.addBufferArg(frame);
    engine.args.scalars.setPixel(scalars);
    const auto framesBefore = engine.args.frames.size();

    clSpy().faults.fail("clSetKernelArg", CL_INVALID_ARG_VALUE, 4);  // index 3
    EXPECT_EQ(engine.runKernel("PixelKernel", true, true), -19);
    // Four calls are recorded: indices 0 to 2 succeed, and the failing index 3 is the last one
    // tried.
    ASSERT_EQ(clSpy().setArgs.size(), 4u);
    EXPECT_EQ(clSpy().setArgs.back().index, 3u);
    EXPECT_EQ(clSpy().enqueues, 0);
    EXPECT_EQ(clSpy().finishes, 0);
    // The failed launch clears nothing. The argument lists are left as they were before it.
    EXPECT_EQ(engine.args.frames.size(), framesBefore);
    EXPECT_EQ(engine.args.scalars.values.size(), 8u);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "ERROR KernelEngine::runKernel :: OpenCL Assert: Code: 0xFFFFFFCE (Invalid argument value)"});
    EXPECT_EQ(engine.releaseTexture(noise), 0);
}

TEST_F(EngineLaunch, FailingEnqueueAndFinish) {
    cl_mem src = buffer(0), dst = buffer(0);
    const ResizeKernelArgs scalars{1, 1, 0, 1, 1, 1, 1, 0, 0};
    engine.resetArgs();
    engine.addFrameArg(src);
    engine.addFrameArg(dst);
    engine.args.scalars.setResize(scalars);

    // Each injected fault hits one call. The first run fails at enqueue and never reaches
    // clFinish. The second fails at clFinish. The third has no fault left and succeeds, which
    // leaves exactly two log lines.
    clSpy().faults.fail("clEnqueueNDRangeKernel", CL_OUT_OF_RESOURCES);
    EXPECT_EQ(engine.runKernel("ResizeKernel", true, true), -14);
    EXPECT_EQ(clSpy().finishes, 0);
    clSpy().faults.fail("clFinish", CL_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(engine.runKernel("ResizeKernel", true, true), -14);
    EXPECT_EQ(engine.runKernel("ResizeKernel", true, true), 0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "ERROR KernelEngine::runKernel :: OpenCL Assert: Code: 0xFFFFFFFB (Out of resources)",
                               "ERROR KernelEngine::runKernel :: OpenCL Assert: Code: 0xFFFFFFFA (Out of host memory)",
                           }));
}

TEST_F(EngineLaunch, KernelNamesMatchExactly) {
    // Lookup returns a pointer into engine.kernels, here the third entry. Names that differ only
    // in case or by a trailing space are not found.
    EXPECT_EQ(engine.findKernel("MainKernel"), &engine.kernels[2]);
    EXPECT_EQ(engine.findKernel("mainKernel"), nullptr);
    EXPECT_EQ(engine.findKernel("MainKernel "), nullptr);
    // An unknown name fails with -14 and a log line before any argument is set.
    EXPECT_EQ(engine.runKernel("mainkernel", true, true), -14);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"ERROR KernelEngine::runKernel :: Kernel `mainkernel` is not available"});
    EXPECT_TRUE(clSpy().setArgs.empty());
}

TEST_F(EngineLaunch, OpenCLWorkSizes) {
    struct Case {
        int32_t width, height, block;
        std::array<uint64_t, 2> global, local;
    };
    // Each global dimension is rounded up to a multiple of the block: 1921 becomes 241 x 8 = 1928,
    // and 1081 becomes 136 x 8 = 1088. A width of 0 stays 0, while 5 with block 4 becomes 8. The
    // local size is the block in both dimensions.
    const Case cases[] = {
        {1920, 1080, 8, {1920, 1080}, {8, 8}},
        {1921, 1081, 8, {1928, 1088}, {8, 8}},
        {0, 5, 4, {0, 8}, {4, 4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(engine.setThreadBlockSize(c.width, c.height, c.block), 0);
        EXPECT_EQ(engine.globalSize, c.global) << c.width << "x" << c.height;
        EXPECT_EQ(engine.localSize, c.local);
        EXPECT_EQ(engine.gridDim, (std::array<uint32_t, 3>{1, 1, 1}));  // CUDA's stay as they were
    }
}

TEST(EngineArgs, ListsAndResetBeforeInitialisation) {
    auto table = enginetest::fakeKernelTable();
    enginetest::EngineLog log;
    KernelEngine engine(enginetest::program(table));
    Texture texture = noiseTexture;
    texture.handle = reinterpret_cast<void*>(0x40);
    const PixelKernelArgs pixel{1, 2, 3, 4, 5, 6, 7, 8};

    // Accepted without initialisation; a texture needs a framework to know its list.
    engine.addTextureArg(texture);
    engine.addFrameArg(reinterpret_cast<void*>(0x10));
    engine.addBufferArg(reinterpret_cast<void*>(0x20));
    engine.args.scalars.setPixel(pixel);
    EXPECT_TRUE(engine.args.textures.empty());
    EXPECT_TRUE(engine.args.images.empty());
    ASSERT_EQ(engine.args.frames.size(), 1u);
    // A frame is stored as its device handle itself, with size 8.
    EXPECT_EQ(engine.args.frames[0].kind, KernelArgKind::DeviceHandle);
    EXPECT_EQ(engine.args.frames[0].value, reinterpret_cast<void*>(0x10));
    EXPECT_EQ(engine.args.frames[0].size, 8u);
    EXPECT_EQ(engine.args.buffers[0].value, reinterpret_cast<void*>(0x20));
    EXPECT_EQ(engine.args.scalars.pixel.outHeight, 8);
    ASSERT_EQ(engine.args.scalars.values.size(), 8u);
    // Scalars are stored as pointers to consecutive 4-byte fields starting at inPitch, so entry i
    // points to &pixel.inPitch + i.
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(engine.args.scalars.values[i].kind, KernelArgKind::HostValue);
        EXPECT_EQ(engine.args.scalars.values[i].value, &pixel.inPitch + i);
        EXPECT_EQ(engine.args.scalars.values[i].size, 4u);
    }

    // With a framework set, two of the three calls add the handle to images, and one adds an
    // 8-byte pointer to texture.textureObject to textures.
    engine.framework = GPUFramework::OpenCL;
    engine.addTextureArg(texture);
    engine.framework = GPUFramework::Metal;
    engine.addTextureArg(texture);
    engine.framework = GPUFramework::CUDA;
    engine.addTextureArg(texture);
    ASSERT_EQ(engine.args.images.size(), 2u);
    EXPECT_EQ(engine.args.images[0].value, texture.handle);
    ASSERT_EQ(engine.args.textures.size(), 1u);
    EXPECT_EQ(engine.args.textures[0].kind, KernelArgKind::HostValue);
    EXPECT_EQ(engine.args.textures[0].value, &texture.textureObject);
    EXPECT_EQ(engine.args.textures[0].size, 8u);

    // Each refusal returns -10 and logs one line naming its own operation, in call order.
    EXPECT_EQ(engine.runKernel("MainKernel", true, true), -10);
    EXPECT_EQ(engine.setThreadBlockSize(8, 8, 8), -10);
    EXPECT_EQ(engine.resetEncoder(), -10);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "ERROR KernelEngine::runKernel :: Kernel not initialized",
                               "ERROR KernelEngine::setThreadBlockSize :: Kernel not initialized",
                               "ERROR KernelEngine::resetEncoder :: Kernel not initialized",
                           }));

    // resetArgs empties every list and returns the scalars to the Main kind with a zeroed pixel
    // record, so the outHeight of 8 set earlier now reads 0.
    engine.resetArgs();
    EXPECT_TRUE(engine.args.textures.empty() && engine.args.buffers.empty() && engine.args.frames.empty() &&
                engine.args.images.empty() && engine.args.scalars.values.empty());
    EXPECT_EQ(engine.args.scalars.kind, KernelScalarKind::Main);
    EXPECT_EQ(engine.args.scalars.pixel.outHeight, 0);
}

TEST(EngineArgs, MetalAndUnknownFrameworks) {
    auto table = enginetest::fakeKernelTable();
    enginetest::EngineLog log;
    KernelEngine engine(enginetest::program(table));
    engine.initialized = true;  // init refuses both; the launch operations still switch on them

    engine.framework = GPUFramework::Metal;
    // Under Metal, block sizing succeeds but changes neither the CUDA grid nor the OpenCL global
    // size. runKernel and resetEncoder also return 0 and log nothing.
    EXPECT_EQ(engine.setThreadBlockSize(16, 16, 8), 0);
    EXPECT_EQ(engine.gridDim, (std::array<uint32_t, 3>{1, 1, 1}));
    EXPECT_EQ(engine.globalSize, (std::array<uint64_t, 2>{0, 0}));
    EXPECT_EQ(engine.runKernel("PixelKernel", true, true), 0);
    EXPECT_EQ(engine.resetEncoder(), 0);
    EXPECT_TRUE(log.lines().empty());

    // A value outside the enum makes each operation return -12 and log the raw value 7.
    engine.framework = static_cast<GPUFramework>(7);
    EXPECT_EQ(engine.setThreadBlockSize(16, 16, 8), -12);
    EXPECT_EQ(engine.runKernel("PixelKernel", true, true), -12);
    EXPECT_EQ(engine.resetEncoder(), -12);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "ERROR KernelEngine::setThreadBlockSize :: Unknown GPU framework. Value: 7",
                               "ERROR KernelEngine::runKernel :: Uknown GPU framework. Value: 7",
                               "ERROR KernelEngine::resetEncoder :: Unknown GPU framework. Value: 7",
                           }));
}
