// The shared render pass over a buffer manager of the test's own (GPU worlds of the simulated
// host's OpenCL device), with a real engine: work frames, pass values, failures and releases.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "GPUUtils/KernelEngine.h"
#include "Kernel/KernelProgram.h"
#include "Orvane_Kernels.h"
#include "Orvane_Params.h"
#include "Orvane_Render.h"
#include "unit/params_support.h"
#include "testhost/Faults.h"
#include "testhost/GPUDevice.h"
#include "Orvane_KernelData.h"

namespace {

using testhost::GPUDevice;
using testhost::GPUWorldSpec;

// GPU worlds of the test device; every call can be made to fail by its name.
class TestManager : public IGPUBufferManager {
public:
    explicit TestManager(GPUDevice& gpu) : gpu_(gpu) {}

    int32_t createWorld(const RenderInfo& info, int32_t width, int32_t height, void** world) override {
        made.push_back({width, height});
        lastInfo = info;
        if (const int32_t code = faults.check("createWorld")) return code;
        GPUWorldSpec spec;
        spec.width = width;
        spec.height = guarded ? 2 * height : height;
        auto* made = gpu_.createWorld(spec);
        if (made == nullptr) return PF_Err_OUT_OF_MEMORY;
        if (guarded) {
            // The world shows its first `height` rows; the rest of its memory is a guard that a
            // kernel writing past the world would change.
            made->height = height;
            const std::size_t offset = static_cast<std::size_t>(made->rowbytes) * height;
            if (offset > 0) {
                EXPECT_EQ(clEnqueueFillBuffer(gpu_.queue, gpu_.memory(made), &kGuard, sizeof kGuard, offset, offset, 0,
                                              nullptr, nullptr),
                          CL_SUCCESS);
            }
            guards[made] = offset;
        }
        *world = made;
        alive.insert(made);
        return 0;
    }
    int32_t getWorldData(void* world, void** data) override {
        if (const int32_t code = faults.check("getWorldData")) return code;
        *data = gpu_.memory(static_cast<PF_EffectWorld*>(world));
        return 0;
    }
    int32_t disposeWorld(void* world) override {
        if (const int32_t code = faults.check("disposeWorld")) return code;
        if (auto guard = guards.find(static_cast<PF_EffectWorld*>(world)); guard != guards.end()) {
            std::vector<float> after(guard->second / sizeof(float));
            if (!after.empty()) {
                EXPECT_EQ(clEnqueueReadBuffer(gpu_.queue, gpu_.memory(guard->first), CL_TRUE, guard->second,
                                              guard->second, after.data(), 0, nullptr, nullptr),
                          CL_SUCCESS);
            }
            for (float v : after) damagedGuards += v != kGuard ? 1 : 0;
            guards.erase(guard);
        }
        alive.erase(static_cast<PF_EffectWorld*>(world));
        return gpu_.disposeWorld(static_cast<PF_EffectWorld*>(world)) ? 0 : PF_Err_BAD_CALLBACK_PARAM;
    }
    int32_t getRowBytes(void* world, int32_t* rowBytes) override {
        if (const int32_t code = faults.check("getRowBytes")) return code;
        *rowBytes = static_cast<PF_EffectWorld*>(world)->rowbytes;
        return 0;
    }
    int32_t getSize(void* world, int32_t* width, int32_t* height) override {
        if (const int32_t code = faults.check("getSize")) return code;
        *width = static_cast<PF_EffectWorld*>(world)->width;
        *height = static_cast<PF_EffectWorld*>(world)->height;
        return 0;
    }
    int32_t getOrigin(void* world, int32_t, int32_t, int32_t* x, int32_t* y) override {
        if (const int32_t code = faults.check("getOrigin")) return code;
        *x = static_cast<PF_EffectWorld*>(world)->origin_x;
        *y = static_cast<PF_EffectWorld*>(world)->origin_y;
        return 0;
    }

    // Gives back what a render left (after a refused dispose).
    void disposeLeftovers() {
        for (PF_EffectWorld* w : alive) gpu_.disposeWorld(w);
        alive.clear();
    }

    static constexpr float kGuard = 12345.0f;
    bool guarded = false;                           // worlds with a guard past their last row
    int damagedGuards = 0;                          // guard floats found changed when their world was disposed
    std::map<PF_EffectWorld*, std::size_t> guards;  // world -> byte offset (and size) of its guard

    testhost::Faults faults;
    std::set<PF_EffectWorld*> alive;
    std::vector<std::pair<int32_t, int32_t>> made;
    RenderInfo lastInfo{};

private:
    GPUDevice& gpu_;
};

constexpr RenderInfo kInfo{PF_PixelFormat_GPU_BGRA128, 1, 1, 0, 0, 16, 8};

class RenderUnifiedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gpu = new GPUDevice();
        engine = new KernelEngine(kernelProgram);
        ASSERT_EQ(engine->init(GPUFramework::OpenCL, gpu->queue, openCLProgramSource), 0);
    }
    static void TearDownTestSuite() {
        delete engine;
        delete gpu;
    }

    RenderUnifiedTest() : manager(*gpu) {
        kernelData.trailFrames = 2;
        kernelData.bufferSize = 32;
        kernelData.params.fadeAmount = 0.3f;
        kernelData.params.bits_x = 2;
        kernelData.params.is_bits_uniform = true;
    }
    ~RenderUnifiedTest() override { disposeFrames(); }
    void disposeFrames() {
        for (PF_EffectWorld* w : frames) gpu->disposeWorld(w);
        frames.clear();
        if (output != nullptr) gpu->disposeWorld(output);
        output = nullptr;
    }

    // `count` frames of width x height (with the given origin), and an output of outW x outH.
    void makeFrames(int count, int width, int height, int outW, int outH, int originX = 0, int originY = 0) {
        testhost::GeneratedClip clip(width, height);
        for (int i = 0; i < count; ++i) {
            GPUWorldSpec spec;
            spec.width = width;
            spec.height = height;
            spec.originX = originX;
            spec.originY = originY;
            spec.rowPadding = framePadding;
            PF_EffectWorld* w = gpu->createWorld(spec);
            gpu->write(w, clip.frame(i * 3), 1000.0f);  // padding the effect must never read
            frames.push_back(w);
        }
        GPUWorldSpec out;
        out.width = outW;
        out.height = outH;
        out.rowPadding = outputPadding;
        output = gpu->createWorld(out);
        baselineWorlds = gpu->liveWorlds();
        baselineRefs = gpu->settledContextReferences();
    }
    int32_t render() {
        const std::vector<void*> list(frames.begin(), frames.end());
        const OutputFrame out{output, output->rowbytes, output->width, output->height};
        return RenderUnified(manager, *engine, kInfo, list, out, kernelData, false, true);
    }
    void expectAllReleased() {
        EXPECT_EQ(gpu->liveWorlds(), baselineWorlds);
        EXPECT_EQ(gpu->settledContextReferences(baselineRefs), baselineRefs);
    }

    static GPUDevice* gpu;
    static KernelEngine* engine;
    paramtest::LogCapture logs;
    TestManager manager;
    KernelData kernelData{};
    std::vector<PF_EffectWorld*> frames;
    PF_EffectWorld* output = nullptr;
    int framePadding = 0;   // pixels past the width in every row of the frames
    int outputPadding = 0;  // and of the output
    int baselineWorlds = 0;
    cl_uint baselineRefs = 0;
};
GPUDevice* RenderUnifiedTest::gpu = nullptr;
KernelEngine* RenderUnifiedTest::engine = nullptr;

TEST(HistoryHeightTest, FollowsTheOutputsAspectTruncated) {
    EXPECT_EQ(HistoryHeight(512, 1920, 1080), 288);
    EXPECT_EQ(HistoryHeight(512, 1000, 333), 170);  // 170.496
    EXPECT_EQ(HistoryHeight(2048, 1280, 720), 1152);
}

TEST_F(RenderUnifiedTest, MakesItsWorkFramesAndLeavesTheLastPassValues) {
    makeFrames(2, 100, 37, 100, 37);
    kernelData.bufferSize = 64;
    ASSERT_EQ(render(), 0);
    // The canvas, two colour histories and the mask history, 64 x 23 (23.68 truncated).
    EXPECT_EQ(manager.made, (std::vector<std::pair<int32_t, int32_t>>{{100, 37}, {64, 23}, {64, 23}, {64, 23}}));
    EXPECT_EQ(kernelData.params.iter_frame, 1);
    EXPECT_EQ(kernelData.params.blending, 0.0f);
    expectAllReleased();
    // The output was written: not all zero.
    bool written = false;
    for (float v : gpu->readRaw(output)) written = written || v != 0.0f;
    EXPECT_TRUE(written);
}

TEST_F(RenderUnifiedTest, EveryFailingManagerCallEndsTheRenderAndReleasesEverything) {
    makeFrames(3, 40, 24, 48, 30, 4, 3);  // placed on the canvas: every pass queries and resizes
    kernelData.trailFrames = 3;
    ASSERT_EQ(render(), 0);
    std::map<std::string, int> calls;
    for (const char* op : {"createWorld", "getWorldData", "getRowBytes", "getSize", "getOrigin", "disposeWorld"}) {
        calls[op] = manager.faults.calls(op);
        ASSERT_GT(calls[op], 0) << op;
    }
    for (const auto& [op, count] : calls) {
        for (int nth = 1; nth <= count; ++nth) {
            SCOPED_TRACE(op + " #" + std::to_string(nth));
            manager.faults.reset();
            manager.faults.fail(op, PF_Err_OUT_OF_MEMORY, nth);
            logs.clear();
            const int32_t result = render();
            const std::vector<std::string> errors = logs.errors();
            if (op == "disposeWorld") {
                // Release results are not looked at; the failed dispose leaves that world alive.
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(errors.empty());
                EXPECT_EQ(gpu->liveWorlds(), baselineWorlds + 1);
                manager.disposeLeftovers();
                expectAllReleased();
                continue;
            }
            EXPECT_EQ(result, PF_Err_OUT_OF_MEMORY);
            ASSERT_EQ(errors.size(), 1u);
            const bool making = op == "createWorld" || (op == "getWorldData" && nth <= 4);
            EXPECT_EQ(errors[0], making ? "RenderUnified: Error while creating buffers"
                                        : "RenderUnified: Error. Code: PF_Err_OUT_OF_MEMORY (4)");
            expectAllReleased();
        }
    }
}

TEST_F(RenderUnifiedTest, ASecondColourHistoryThatCannotBeMadeDisposesTheFramesBeforeIt) {
    makeFrames(2, 32, 18, 32, 18);
    manager.faults.fail("createWorld", PF_Err_OUT_OF_MEMORY, 3);
    EXPECT_EQ(render(), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(logs.errors(), (std::vector<std::string>{"RenderUnified: Error while creating buffers"}));
    EXPECT_EQ(manager.faults.calls("disposeWorld"), 2);  // the canvas and the first colour history
    expectAllReleased();
}

TEST_F(RenderUnifiedTest, EngineFailuresAreReturnedAfterReleasingWhatWasMade) {
    makeFrames(2, 32, 18, 32, 18);
    // Without a GPU the CUDA runtime refuses the noise image's array.
    KernelEngine cuda(kernelProgram);
    ASSERT_EQ(cuda.init(GPUFramework::CUDA, gpu->queue, nullptr), 0);
    const std::vector<void*> list(frames.begin(), frames.end());
    const OutputFrame out{output, output->rowbytes, output->width, output->height};
    logs.clear();
    EXPECT_EQ(RenderUnified(manager, cuda, kInfo, list, out, kernelData, false, true), -21);
    const std::vector<std::string> errors = logs.errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "RenderUnified: Error. Code: " + PFErrToString(-21));
    expectAllReleased();

    // An engine that was never set up: the parameter buffer cannot be made.
    KernelEngine none(kernelProgram);
    logs.clear();
    EXPECT_EQ(RenderUnified(manager, none, kInfo, list, out, kernelData, false, true), -12);
    EXPECT_EQ(logs.errors().back(), "RenderUnified: Error. Code: " + PFErrToString(-12));
    expectAllReleased();
}

TEST_F(RenderUnifiedTest, PaddedRowsWorkOnTheCanvasAndNothingIsWrittenPastAWorld) {
    constexpr int outW = 48, outH = 30;
    const struct {
        int width, height, originX, originY, framePadding, outputPadding;
    } cases[] = {
        {40, 24, 5, 3, 0, 2},  // placed on the canvas, output rows padded
        {40, 24, 5, 3, 0, 40},
        {48, 30, 0, 0, 3, 0},  // on the output but with longer rows: the canvas, not in place
        {48, 30, 0, 0, 3, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "frame padding " << c.framePadding << ", output padding " << c.outputPadding);
        // The same frames without any padding give the expected output.
        framePadding = outputPadding = 0;
        manager.guarded = false;
        makeFrames(2, c.width, c.height, outW, outH, c.originX, c.originY);
        ASSERT_EQ(render(), 0);
        const testhost::Image expected = gpu->read(output);
        disposeFrames();

        framePadding = c.framePadding;
        outputPadding = c.outputPadding;
        manager.guarded = true;
        manager.damagedGuards = 0;
        makeFrames(2, c.width, c.height, outW, outH, c.originX, c.originY);
        ASSERT_EQ(render(), 0);
        EXPECT_EQ(manager.damagedGuards, 0);
        EXPECT_TRUE(manager.guards.empty());  // every work frame was looked at when it was disposed
        EXPECT_EQ(gpu->read(output).rgba, expected.rgba);
        expectAllReleased();
        disposeFrames();
    }
}

TEST_F(RenderUnifiedTest, WorkFramesTheDeviceCannotHoldAreRefusedBeforeAnythingIsMade) {
    DeviceLimits limits;
    ASSERT_TRUE(engine->queryDeviceLimits(limits));
    ASSERT_EQ(limits.maxImageHeight, 16384u) << "the cases below are written for PoCL's limits";
    ASSERT_EQ(limits.maxAllocation, 8589934592u);
    makeFrames(2, 32, 18, 32, 18);
    kernelData.bufferSize = 512;
    const std::string images = "larger than the device's images (at most 16384 x 16384)";
    const struct {
        int32_t width, height, rowBytes;
        std::string why;
    } cases[] = {
        {3, 4096, 48, "Frame refused: an output of 3 x 4096 needs a history of 512 x 699050, " + images},
        {4097, 3, 4097 * 16, "Frame refused: an output of 4097 x 3 needs a history of 512 x 0, which has no pixels"},
        {0, 0, 0, "Frame refused: an output of 0 x 0 has no pixels"},
        // Beyond one allocation, the canvas: 16384 x 32769 pixels of 16 bytes.
        {16384, 32769, 16384 * 16,
         "Frame refused: an output of 16384 x 32769 needs a history of 512 x 1024 and a canvas of 16384 x 32769, "
         "frames of 8590196736 bytes, more than the device allocates at once (8589934592 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        logs.clear();
        manager.made.clear();
        // Only the output's size and row bytes are read before the refusal.
        const std::vector<void*> list(frames.begin(), frames.end());
        const OutputFrame out{output, c.rowBytes, c.width, c.height};
        EXPECT_EQ(RenderUnified(manager, *engine, kInfo, list, out, kernelData, false, true), -16);
        EXPECT_EQ(logs.errors(), std::vector<std::string>{"RenderUnified: " + c.why});
        EXPECT_TRUE(manager.made.empty());
        expectAllReleased();
    }
    // The next, sane frame renders.
    logs.clear();
    EXPECT_EQ(render(), 0);
    EXPECT_TRUE(logs.errors().empty());
    expectAllReleased();
}

TEST_F(RenderUnifiedTest, RefusesFewerFramesThanTheTrail) {
    makeFrames(2, 32, 18, 32, 18);
    kernelData.trailFrames = 3;
    EXPECT_EQ(render(), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_TRUE(manager.made.empty());
    expectAllReleased();
}

TEST_F(RenderUnifiedTest, HoldsTheEnginesLockForTheWholeRender) {
    makeFrames(2, 32, 18, 32, 18);
    std::atomic<bool> done{false};
    std::unique_lock<std::mutex> held(engine->renderMutex());
    std::thread renderer([&] {
        EXPECT_EQ(render(), 0);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    EXPECT_TRUE(manager.made.empty());  // not even its work frames
    held.unlock();
    renderer.join();
    EXPECT_TRUE(done.load());
}

}  // namespace
