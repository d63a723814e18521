// The CUDA rows of the engine over the real static runtime (on Linux, and in the Windows build
// under Wine). No CUDA driver exists here, so every runtime call fails: these tests check that
// each failure reaches the log as "CUDA Assert: " with the runtime's own text and comes back as
// the right code, and the argument pointers a launch would pass.
#include <gtest/gtest.h>

#include <cuda_runtime_api.h>

#include "Orvane_Render.h"
#include "unit/test_engine_support.h"

namespace {

class EngineCuda : public ::testing::Test {
protected:
    void SetUp() override {
        int devices = 0;
        runtimeError = cudaGetDeviceCount(&devices);
        if (runtimeError == cudaSuccess && devices > 0) GTEST_SKIP() << "written for a machine without CUDA";
        ASSERT_EQ(engine.init(GPUFramework::CUDA, nullptr, nullptr), 0);
        log.clear();
    }

    // The line of the error every call gets without a driver: the runtime's text, or where it has
    // none (the Windows runtime answers null without a driver) its name or number.
    std::string cudaLine(const std::string& function) const {
        EXPECT_EQ(runtimeError, cudaErrorInsufficientDriver);
        std::string text = "CUDA error " + std::to_string(runtimeError);
        if (const char* name = cudaGetErrorName(runtimeError)) text = name;
        if (const char* described = cudaGetErrorString(runtimeError)) text = described;
        return "ERROR KernelEngine::" + function + " :: CUDA Assert: " + text;
    }

    cudaError_t runtimeError = cudaSuccess;

    std::array<KernelTableEntry, 3> table = enginetest::fakeKernelTable();
    KernelEngine engine{enginetest::program(table)};
    enginetest::EngineLog log;
};

}  // namespace

TEST_F(EngineCuda, BuffersFail) {
    const float host[4] = {1, 2, 3, 4};
    void* buffer = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(engine.createBuffer(&buffer, host, sizeof host), -20);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(engine.releaseBuffer(reinterpret_cast<void*>(0x1)), -16);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{cudaLine("createBuffer"), cudaLine("releaseBuffer")}));
}

TEST_F(EngineCuda, TexturesFailAndLeaveTheRecordEmpty) {
    const float host[4] = {};
    Texture texture = noiseTexture;
    texture.handle = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(engine.createTexture(texture, host, 1, 1, 1, false), -21);
    EXPECT_EQ(texture.handle, nullptr);

    // One line for a release that fails at the texture object; the array is freed all the same.
    texture.handle = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(engine.releaseTexture(texture), -21);
    EXPECT_EQ(texture.handle, nullptr);
    EXPECT_EQ(texture.textureObject, noiseTexture.textureObject);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{cudaLine("createTexture"), cudaLine("releaseTexture")}));
}

TEST_F(EngineCuda, DeviceLimitsAreUnknownWithoutADriver) {
    DeviceLimits limits;
    limits.maxAllocation = 1;
    EXPECT_FALSE(engine.queryDeviceLimits(limits));
    EXPECT_EQ(limits.maxImageWidth, 0u);
    EXPECT_EQ(limits.maxImageHeight, 0u);
    EXPECT_EQ(limits.maxAllocation, 0u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(EngineCuda, LaunchFails) {
    ASSERT_EQ(engine.setThreadBlockSize(16, 16, 8), 0);
    engine.resetArgs();
    const MainKernelArgs scalars{};
    engine.args.scalars.setMain(scalars);
    EXPECT_EQ(engine.runKernel("MainKernel", false, true), -14);
    EXPECT_EQ(log.lines(), std::vector<std::string>{cudaLine("runKernel")});
}

TEST_F(EngineCuda, WorkSizes) {
    struct Case {
        int32_t width, height, block;
        std::array<uint32_t, 3> grid;
    };
    const Case cases[] = {
        {1920, 1080, 8, {240, 135, 1}},
        {1921, 1081, 8, {241, 136, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(engine.setThreadBlockSize(c.width, c.height, c.block), 0);
        EXPECT_EQ(engine.gridDim, c.grid) << c.width << "x" << c.height;
        EXPECT_EQ(engine.blockDim, (std::array<uint32_t, 3>{8, 8, 1}));
        EXPECT_EQ(engine.globalSize, (std::array<uint64_t, 2>{0, 0}));  // OpenCL's stay as they were
    }
}

TEST_F(EngineCuda, PixelKernelArgumentPointersInParameterOrder) {
    Texture noise = noiseTexture;
    void* frames[5] = {reinterpret_cast<void*>(0x11), reinterpret_cast<void*>(0x12), reinterpret_cast<void*>(0x13),
                       reinterpret_cast<void*>(0x14), reinterpret_cast<void*>(0x15)};
    void* params = reinterpret_cast<void*>(0x20);
    const PixelKernelArgs scalars{1, 2, 3, 4, 5, 6, 7, 8};
    engine.resetArgs();
    engine.addTextureArg(noise);
    for (void* frame : frames) engine.addFrameArg(frame);
    engine.addBufferArg(params);
    engine.args.scalars.setPixel(scalars);

    const std::vector<void*> pointers = engine.args.cudaArgPointers();
    ASSERT_EQ(pointers.size(), 15u);
    EXPECT_EQ(pointers[0], &noise.textureObject);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(*static_cast<void**>(pointers[1 + i]), frames[i]) << i;
    EXPECT_EQ(*static_cast<void**>(pointers[6]), params);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(*static_cast<const int32_t*>(pointers[7 + i]), i + 1) << i;
    EXPECT_TRUE(engine.args.images.empty());
}
