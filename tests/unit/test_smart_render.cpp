// Smart render through the command entry of the effect's objects: the GPU description at GPU
// renders and its interplay with the CPU fallback, the CPU command's check-in, the deleter.
#include <gtest/gtest.h>

#include <algorithm>

#include "GPUUtils/KernelEngine.h"
#include "Orvane.h"
#include "unit/params_support.h"
#include "Orvane_Kernels.h"
#include "Orvane_Params.h"
#include "platform/Platform.h"
#include "testhost/RenderHost.h"
#include "Orvane_SharedState.h"

namespace {

long count(const std::vector<std::string>& lines, const std::string& text) {
    return std::count(lines.begin(), lines.end(), text);
}

void resetSharedState() {
    SharedState::instance().withSystemInfo([](SystemInfo& info) { info = SystemInfo{}; });
    SharedState::instance().setGpuInitialized(false);
}

class SmartRenderTest : public ::testing::Test {
protected:
    SmartRenderTest() : render(effect.host) {
        resetSharedState();
        render.layer.source = std::make_shared<testhost::GeneratedClip>(32, 18);
        effect.host.faults.reset();
        logs.clear();
    }
    ~SmartRenderTest() override {
        if (render.gpuData != nullptr) render.setdownDevice();
        platform::testing::overrideAdapter(std::nullopt);
        resetSharedState();
    }

    paramtest::LogCapture logs;
    paramtest::EffectHost effect;
    testhost::RenderHost render;
};

TEST_F(SmartRenderTest, GPURendersDescribeTheGPUUntilAModelIsKnownAndAgainAfterTheCPUFallback) {
    ASSERT_EQ(render.setupDevice(PF_GPU_Framework_OPENCL), PF_Err_NONE);
    platform::testing::overrideAdapter(
        platform::AdapterIdentifier{"DISPLAY1", "nvlddmkm.sys", "NVIDIA GeForce RTX 3080 Ti"});
    ASSERT_EQ(render.render(2).renderErr, PF_Err_NONE);
    ASSERT_EQ(render.render(3).renderErr, PF_Err_NONE);
    EXPECT_EQ(SharedState::instance().gpuName(), "RTX 3080");
    EXPECT_EQ(count(logs.messages(), "GPU Description: NVIDIA GeForce RTX 3080 Ti"), 1);  // once: the model is known

    // The CPU fallback clears the model; the next GPU render describes the GPU again.
    testhost::RenderOptions cpu;
    cpu.gpu = false;
    ASSERT_EQ(render.render(3, cpu).renderErr, PF_Err_NONE);
    EXPECT_EQ(SharedState::instance().gpuName(), "");
    ASSERT_EQ(render.render(4).renderErr, PF_Err_NONE);
    EXPECT_EQ(SharedState::instance().gpuName(), "RTX 3080");
    EXPECT_EQ(count(logs.messages(), "GPU Description: NVIDIA GeForce RTX 3080 Ti"), 2);
}

TEST_F(SmartRenderTest, CPUCommandChecksTheInputInOnEveryPath) {
    testhost::RenderOptions cpu;
    cpu.gpu = false;
    render.layer.cpuFormat = PF_PixelFormat_ARGB32;

    testhost::RenderResult r = render.render(1, cpu);
    ASSERT_EQ(r.renderErr, PF_Err_NONE);
    EXPECT_EQ(r.layerCheckouts, 1);
    EXPECT_EQ(r.leftCheckedOut, 0);
    EXPECT_TRUE(r.outputCheckedOut);

    // The output cannot be checked out: logged, and the input still goes back.
    effect.host.faults.fail("checkout_output", PF_Err_OUT_OF_MEMORY);
    logs.clear();
    r = render.render(1, cpu);
    EXPECT_EQ(r.renderErr, PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(r.leftCheckedOut, 0);
    EXPECT_EQ(count(logs.errors(), "SmartRender: Error. Code: PF_Err_OUT_OF_MEMORY (4)"), 1);

    // A failing check-in is the result only when nothing failed before it.
    effect.host.faults.reset();
    effect.host.faults.fail("checkin_layer_pixels", PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(render.render(1, cpu).renderErr, PF_Err_BAD_CALLBACK_PARAM);

    // The fallback throws (no world suite): the input goes back all the same.
    effect.host.faults.reset();
    effect.host.refuseSuite(PF_WorldSuite2::kName);
    r = render.render(1, cpu);
    effect.host.allowSuite(PF_WorldSuite2::kName);
    EXPECT_EQ(r.renderErr, 13);
    EXPECT_EQ(r.leftCheckedOut, 0);
    EXPECT_EQ(effect.host.liveHandles(), 0);
}

TEST_F(SmartRenderTest, TheDeviceBlockHoldsTheDevicesEngine) {
    for (const PF_GPU_Framework what : {PF_GPU_Framework_CUDA, PF_GPU_Framework_OPENCL}) {
        SCOPED_TRACE(what);
        ASSERT_EQ(render.setupDevice(what), PF_Err_NONE);
        const auto* engine = static_cast<const KernelEngine*>(*static_cast<PF_Handle>(render.gpuData));
        EXPECT_TRUE(engine->initialized);
        EXPECT_EQ(engine->framework, what == PF_GPU_Framework_CUDA ? GPUFramework::CUDA : GPUFramework::OpenCL);
        EXPECT_EQ(engine->commandQueue, render.gpu.queue);
        ASSERT_EQ(engine->kernels.size(), 3u);
        if (what == PF_GPU_Framework_CUDA) {
            EXPECT_EQ(engine->kernels[0].handle, kernelTable[0].handle);  // launch keys, no program
        } else {
            for (const KernelTableEntry& k : engine->kernels) EXPECT_NE(k.handle, nullptr);
        }
        EXPECT_EQ(render.setdownDevice(), PF_Err_NONE);
        EXPECT_EQ(effect.host.liveHandles(), 0);
    }
}

TEST(DeletePreRenderDataTest, AcceptsNull) { DeletePreRenderData(nullptr); }

}  // namespace
