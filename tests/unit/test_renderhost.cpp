// The simulated host's render side, driven by a small stand-in effect.
#include <gtest/gtest.h>

#include "hostapi/AE_SuiteHandling.h"
#include "testhost/RenderHost.h"

namespace {

using testhost::AEHost;
using testhost::GeneratedClip;
using testhost::Image;
using testhost::RenderHost;

// What the stand-in effect saw during its last smart render.
struct Seen {
    std::vector<PF_EffectWorld*> frames;   // given back by the end of the render: compare only
    // A null checkout is stored as a zeroed world, so indexes here line up with frames.
    std::vector<PF_EffectWorld> geometry;  // the checked-out worlds as they were
    std::vector<PF_PixelFormat> formats;
    PF_EffectWorld* output = nullptr;
    PF_EffectWorld* made = nullptr;
    void* madeData = nullptr;
    PF_Err madeErr = 0;
};
Seen seen;
// The current frame and the two before it.
constexpr int kFrames = 3;

// Pre-render checks out the layer at the current time and the two before it; smart render checks
// them out, makes a GPU world of its own and copies nothing.
PF_Err StandInEffect(PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void* extra) {
    // Index k is checked out at current_time - k * time_step; rendering at 11 with a step of 1
    // gives 11, 10 and 9.
    if (cmd == PF_Cmd_SMART_PRE_RENDER) {
        auto* pre = static_cast<PF_PreRenderExtra*>(extra);
        for (int k = 0; k < kFrames; ++k) {
            PF_CheckoutResult r{};
            const PF_Err err =
                pre->cb->checkout_layer(in->effect_ref, 0, k, &pre->input->output_request,
                                        in->current_time - k * in->time_step, in->time_step, in->time_scale, &r);
            // The first refused checkout ends pre-render with its error.
            if (err != PF_Err_NONE) return err;
            // Only the current-time frame decides the output rectangle.
            if (k == 0) pre->output->result_rect = r.result_rect;
        }
        return PF_Err_NONE;
    }
    if (cmd == PF_Cmd_SMART_RENDER_GPU || cmd == PF_Cmd_SMART_RENDER) {
        auto* sr = static_cast<PF_SmartRenderExtra*>(extra);
        // Reset first, so a render that gives up partway shows only what it reached.
        seen = Seen{};
        const PF_WorldSuite2* worlds = nullptr;
        in->pica_basicP->AcquireSuite(PF_WorldSuite2::kName, 2, reinterpret_cast<const void**>(&worlds));
        for (int k = 0; k < kFrames; ++k) {
            PF_EffectWorld* w = nullptr;
            // Returns at once without checking in earlier frames, which is why a failure on the
            // second call leaves one frame checked out.
            if (const PF_Err err = sr->cb->checkout_layer_pixels(in->effect_ref, k, &w)) return err;
            seen.frames.push_back(w);
            // A null world comes back for times before the layer starts.
            seen.geometry.push_back(w != nullptr ? *w : PF_EffectWorld{});
            PF_PixelFormat f = PF_PixelFormat_INVALID;
            // The format is only asked of real worlds; null ones keep PF_PixelFormat_INVALID.
            if (w != nullptr) worlds->PF_GetPixelFormat(w, &f);
            seen.formats.push_back(f);
        }
        in->pica_basicP->ReleaseSuite(PF_WorldSuite2::kName, 2);
        sr->cb->checkout_output(in->effect_ref, &seen.output);
        if (cmd == PF_Cmd_SMART_RENDER_GPU) {
            const PF_GPUDeviceSuite1* dev = nullptr;
            in->pica_basicP->AcquireSuite(PF_GPUDeviceSuite1::kName, 1, reinterpret_cast<const void**>(&dev));
            seen.madeErr = dev->CreateGPUWorld(in->effect_ref, 0, 64, 36, {1, 1}, PF_Field_FRAME,
                                               PF_PixelFormat_GPU_BGRA128, 1, &seen.made);
            if (seen.made != nullptr) dev->GetGPUWorldData(in->effect_ref, seen.made, &seen.madeData);
            in->pica_basicP->ReleaseSuite(PF_GPUDeviceSuite1::kName, 1);
        }
        // All three indexes are checked in, including those that gave no pixels.
        for (int k = 0; k < kFrames; ++k) sr->cb->checkin_layer_pixels(in->effect_ref, k);
        return PF_Err_NONE;
    }
    return PF_Err_NONE;
}

class RenderHostTest : public ::testing::Test {
protected:
    // The render host is bound to the AE host, and its layer draws from a 64 x 36 generated clip.
    RenderHostTest() : host(&StandInEffect), render(host) {
        render.layer.source = std::make_shared<GeneratedClip>(64, 36);
    }
    // Declared before render, so it exists when render's constructor receives it.
    AEHost host;
    RenderHost render;
};

// Frames are deterministic by index and differ between indexes, and every fourth float (alpha) is
// 1.
TEST(GeneratedClipTest, FramesRepeatAndMove) {
    GeneratedClip clip(64, 36);
    const Image a = clip.frame(5);
    EXPECT_EQ(a.rgba, clip.frame(5).rgba);
    EXPECT_NE(a.rgba, clip.frame(6).rgba);
    for (std::size_t i = 3; i < a.rgba.size(); i += 4) ASSERT_EQ(a.rgba[i], 1.0f);
}

TEST_F(RenderHostTest, GPUWorldsAreClearedBuffersWithTheirGeometry) {
    // Context references are compared against this once the world is disposed.
    const cl_uint baseline = render.gpu.settledContextReferences();
    testhost::GPUWorldSpec spec;
    spec.width = 5;
    spec.height = 3;
    spec.rowPadding = 2;
    spec.originX = 4;
    spec.originY = -1;
    PF_EffectWorld* w = render.gpu.createWorld(spec);
    ASSERT_NE(w, nullptr);
    // Five pixels plus two of padding per row, at 16 bytes (four floats) each: 7 * 16 = 112.
    EXPECT_EQ(w->rowbytes, 7 * 16);
    EXPECT_EQ(w->origin_x, 4);
    EXPECT_EQ(w->origin_y, -1);
    for (float v : render.gpu.readRaw(w)) ASSERT_EQ(v, 0.0f);

    Image img(5, 3);
    img.pixel(1, 2)[0] = 0.25f;  // red
    img.pixel(1, 2)[3] = 1.0f;
    render.gpu.write(w, img, 9.0f);
    const std::vector<float> raw = render.gpu.readRaw(w);
    // Row 2, column 1 with a stride of 7 pixels; red sits in channel 2 because pixels are stored
    // B, G, R, A.
    EXPECT_EQ(raw[(2 * 7 + 1) * 4 + 2], 0.25f);  // stored B, G, R, A
    // Column 5 of row 0 is the first padding pixel, filled with the 9.0 passed to write.
    EXPECT_EQ(raw[(0 * 7 + 5) * 4], 9.0f);       // padding
    // Reading drops the padding and restores RGBA order.
    EXPECT_EQ(render.gpu.read(w).rgba, img.rgba);
    EXPECT_GT(render.gpu.contextReferences(), baseline);
    EXPECT_TRUE(render.gpu.disposeWorld(w));
    // A second dispose of the same world reports failure.
    EXPECT_FALSE(render.gpu.disposeWorld(w));
    EXPECT_EQ(render.gpu.settledContextReferences(baseline), baseline);
}

TEST_F(RenderHostTest, CheckoutsAtEarlierTimesGiveNoPixelsBeforeTheLayerStarts) {
    // With the layer starting at 10 and the render at 11, the third checkout lands at 9, before
    // the start.
    render.layer.startFrame = 10;
    render.layer.originX = 3;
    const cl_uint baseline = render.gpu.settledContextReferences();
    const testhost::RenderResult r = render.render(11);
    ASSERT_EQ(r.preRenderErr, PF_Err_NONE);
    ASSERT_EQ(r.renderErr, PF_Err_NONE);
    ASSERT_EQ(r.checkouts.size(), 3u);
    EXPECT_EQ(r.checkouts[2].time, 9);
    EXPECT_EQ(r.preRender.result_rect.right, 64);
    ASSERT_EQ(seen.frames.size(), 3u);
    EXPECT_NE(seen.frames[0], nullptr);
    EXPECT_NE(seen.frames[1], nullptr);
    EXPECT_EQ(seen.frames[2], nullptr);  // time 9 is before the layer's start
    EXPECT_EQ(seen.geometry[0].origin_x, 3);
    EXPECT_EQ(seen.formats[0], PF_PixelFormat_GPU_BGRA128);
    ASSERT_EQ(seen.madeErr, PF_Err_NONE);
    EXPECT_NE(seen.madeData, nullptr);
    // Only two of the three checkouts produced pixels.
    EXPECT_EQ(r.layerCheckouts, 2);
    EXPECT_EQ(r.leftCheckedOut, 0);
    EXPECT_EQ(r.output.width, 64);
    // The effect's own world is still alive: the stand-in never disposes it.
    EXPECT_EQ(render.liveWorlds(), 1);
    render.gpu.disposeWorld(seen.made);
    EXPECT_EQ(render.gpu.settledContextReferences(baseline), baseline);
}

TEST_F(RenderHostTest, CPURendersHandOutCPUWorldsAndInjectedFaultsReachTheEffect) {
    render.layer.cpuFormat = PF_PixelFormat_ARGB64;
    testhost::RenderOptions cpu;
    cpu.gpu = false;
    testhost::RenderResult r = render.render(4, cpu);
    ASSERT_EQ(r.renderErr, PF_Err_NONE);
    EXPECT_EQ(seen.formats[0], PF_PixelFormat_ARGB64);
    // ARGB64 pixels take 8 bytes, so a 64-pixel row is 512 bytes.
    EXPECT_EQ(seen.geometry[0].rowbytes, 64 * 8);
    EXPECT_EQ(render.liveWorlds(), 0);

    // The second pixel checkout fails, after frame 0 has already been handed out.
    host.faults.fail("checkout_layer_pixels", PF_Err_OUT_OF_MEMORY, 2);
    r = render.render(4, cpu);
    EXPECT_EQ(r.renderErr, PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(r.leftCheckedOut, 1);  // the stand-in gave up before checking frame 0 in
    // The host still disposes its own worlds after the effect gives up.
    EXPECT_EQ(render.liveWorlds(), 0);
}

}  // namespace
