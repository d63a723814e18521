// Renders of different frames on eight threads at once, all on one device and so one engine,
// give what one thread gives. Runs under ThreadSanitizer in CI (label tsan).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "testhost/EffectSession.h"
#include "testhost/Library.h"

namespace {

TEST(RenderThreads, EightThreadsOnOneEngineRenderAsOneDoes) {
    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    testhost::Library library;
    testhost::EffectSession session(library.effectMain);
    ASSERT_EQ(session.start(), PF_Err_NONE);
    ASSERT_EQ(session.setParam("Trail Frames", "4"), "");
    ASSERT_EQ(session.setParam("Buffer Size", "48"), "");
    // Every render reads the same generated 48 x 27 clip.
    session.render.layer.source = std::make_shared<testhost::GeneratedClip>(48, 27);
    session.render.layer.originX = 1;  // through the canvas
    // The device is set up once, before any render, and all threads then go through this one
    // session.render.
    ASSERT_EQ(session.render.setupDevice(PF_GPU_Framework_OPENCL), PF_Err_NONE);

    constexpr int kThreads = 8;
    constexpr int kFramesEach = 3;
    // The reference pass renders 24 frames on this thread, each stored at its frame number.
    std::vector<std::vector<float>> alone(kThreads * kFramesEach);
    for (int f = 0; f < kThreads * kFramesEach; ++f) {
        const testhost::RenderResult r = session.render.render(f);
        ASSERT_EQ(r.renderErr, PF_Err_NONE);
        alone[f] = r.output.rgba;
    }

    std::vector<std::vector<float>> together(kThreads * kFramesEach);
    // -1 marks a frame no thread reported.
    std::vector<PF_Err> results(kThreads * kFramesEach, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFramesEach; ++i) {
                // Thread t renders frames 3t to 3t + 2 (thread 5 renders 15, 16 and 17), so no two
                // threads write the same slot.
                const int f = t * kFramesEach + i;
                const testhost::RenderResult r = session.render.render(f);
                results[f] = r.renderErr;
                together[f] = r.output.rgba;
            }
        });
    }
    // The threads are joined first, because the checks read what they wrote.
    for (std::thread& t : threads) t.join();
    for (int f = 0; f < kThreads * kFramesEach; ++f) {
        EXPECT_EQ(results[f], PF_Err_NONE) << "frame " << f;
        // Each frame must equal its lone render exactly, bit for bit.
        EXPECT_EQ(together[f], alone[f]) << "frame " << f;
    }
    // After stop, no host handle and no world may remain live.
    EXPECT_EQ(session.stop(), PF_Err_NONE);
    EXPECT_EQ(session.host.liveHandles(), 0);
    EXPECT_EQ(session.render.liveWorlds(), 0);
}

}  // namespace
