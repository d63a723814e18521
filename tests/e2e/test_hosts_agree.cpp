// The same clip through both simulated hosts: After Effects and Premiere Pro render the same
// frames with the same parameters into the same floats.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "e2e/RenderReference.h"
#include "hostapi/PrGPU.h"
#include "testhost/EffectSession.h"
#include "testhost/FrameSource.h"
#include "testhost/Library.h"
#include "testhost/PremiereHost.h"

namespace {

// A small 96 by 54 clip, three of its frames, and non-zero Block Drift values, set the same way in
// both hosts below.
constexpr int kWidth = 96;
constexpr int kHeight = 54;
constexpr int kFrames[] = {5, 12, 31};
constexpr int32_t kDriftX = 3;
constexpr int32_t kDriftY = 2;

// Each host gets its own source, built from the same generated clip and wrapped the same way, so
// both read identical input pixels.
std::shared_ptr<const testhost::FrameSource> clipSource() {
    return std::make_shared<rendertest::QuantizedSource>(std::make_shared<testhost::GeneratedClip>(kWidth, kHeight));
}

// Frame number -> output, rendered by the After Effects host at 24 frames per second.
std::map<int, testhost::Image> renderInAfterEffects(const testhost::Library& library) {
    std::map<int, testhost::Image> out;
    testhost::EffectSession session(library.effectMain);
    EXPECT_EQ(session.start(), PF_Err_NONE);
    // At 24 frames per second, frame n stands for the same time in both hosts.
    EXPECT_EQ(session.host.in.time_scale, 24u);
    EXPECT_EQ(session.setParam("Block Drift X", std::to_string(kDriftX)), "");
    EXPECT_EQ(session.setParam("Block Drift Y", std::to_string(kDriftY)), "");
    session.render.layer.source = clipSource();
    // Renders go through the OpenCL device set up here.
    EXPECT_EQ(session.render.setupDevice(PF_GPU_Framework_OPENCL), PF_Err_NONE);
    for (const int frame : kFrames) {
        const testhost::RenderResult r = session.render.render(frame);
        EXPECT_EQ(r.renderErr, PF_Err_NONE);
        out[frame] = r.output;
    }
    session.stop();
    return out;
}

// The same in the Premiere Pro host, at 24 frames per second in its ticks.
std::map<int, testhost::Image> renderInPremiere(const testhost::Library& library) {
    std::map<int, testhost::Image> out;
    testhost::PremiereHost host(library);
    EXPECT_EQ(host.setupEffect(), PF_Err_NONE);
    EXPECT_EQ(host.startup(), 0);
    host.setInt(host.aeIndexOfDiskId(6), kDriftX);  // Block Drift X
    host.setInt(host.aeIndexOfDiskId(7), kDriftY);  // Block Drift Y
    const std::shared_ptr<const testhost::FrameSource> source = clipSource();
    // Adapts the source to Premiere's frame callback and narrows the 64-bit frame index to int.
    const testhost::PremiereHost::Clip clip = [&](int64_t n) { return source->frame(static_cast<int>(n)); };
    PrGPUFilterInstance record = host.newInstanceRecord();
    EXPECT_EQ(host.createInstance(record), 0);
    for (const int frame : kFrames) {
        const testhost::PremiereHost::RenderResult r =
            host.renderFrame(record, frame, kWidth, kHeight, kPrPixelFormatGPU_BGRA_32f, clip);
        EXPECT_EQ(r.code, 0);
        out[frame] = r.output;
    }
    // The instance is disposed of before the effect is set down.
    host.disposeInstance(record);
    host.setdownEffect();
    return out;
}

}  // namespace

TEST(HostsAgree, WholeFramesWithBlockDriftRenderTheSameInBothHosts) {
    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    testhost::Library library;
    const std::map<int, testhost::Image> ae = renderInAfterEffects(library);
    const std::map<int, testhost::Image> premiere = renderInPremiere(library);
    for (const int frame : kFrames) {
        SCOPED_TRACE(frame);
        // 96 × 54 pixels × 4 channels gives 20736 floats per frame.
        ASSERT_EQ(ae.at(frame).rgba.size(), static_cast<std::size_t>(kWidth * kHeight * 4));
        ASSERT_EQ(premiere.at(frame).rgba.size(), ae.at(frame).rgba.size());
        int differ = 0;
        // Floats are compared exactly, with no tolerance, and every differing value is counted.
        for (std::size_t i = 0; i < ae.at(frame).rgba.size(); ++i)
            differ += ae.at(frame).rgba[i] != premiere.at(frame).rgba[i];
        EXPECT_EQ(differ, 0);
    }
}
