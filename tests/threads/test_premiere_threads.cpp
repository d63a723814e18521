// Renders of different frames on several threads at once through one Premiere Pro filter
// instance give what one thread gives. Runs under ThreadSanitizer in CI (label tsan).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "testhost/FrameSource.h"
#include "testhost/Library.h"
#include "testhost/PremiereHost.h"

namespace {

TEST(PremiereThreads, RendersOfOneInstanceOnFourThreadsRenderAsOneDoes) {
    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    testhost::Library library;
    testhost::PremiereHost host(library);
    // Setup, parameters, startup and instance creation come in this order, and an assert stops the
    // test at the first step that fails.
    ASSERT_EQ(host.setupEffect(), PF_Err_NONE);
    host.setInt(host.aeIndexOfDiskId(2), 4);   // Trail Frames
    host.setInt(host.aeIndexOfDiskId(8), 48);  // Buffer Size
    ASSERT_EQ(host.startup(), 0);
    PrGPUFilterInstance record = host.newInstanceRecord();
    ASSERT_EQ(host.createInstance(record), 0);
    const testhost::GeneratedClip source(40, 24);  // centred in the output: through the canvas
    const testhost::PremiereHost::Clip clip = [&](int64_t n) { return source.frame(static_cast<int>(n)); };

    constexpr int kThreads = 4;
    constexpr int kFramesEach = 3;
    // One lambda serves both passes, so the lone renders and the threaded ones ask for the same 48
    // x 27 float frames of the same clip through the same instance record.
    auto render = [&](int f) { return host.renderFrame(record, f, 48, 27, kPrPixelFormatGPU_BGRA_32f, clip); };
    // The reference pass renders all twelve frames one after another on this thread, each stored
    // at its frame number.
    std::vector<std::vector<float>> alone(kThreads * kFramesEach);
    for (int f = 0; f < kThreads * kFramesEach; ++f) {
        const auto r = render(f);
        ASSERT_EQ(r.code, 0);
        alone[f] = r.output.rgba;
    }

    std::vector<std::vector<float>> together(kThreads * kFramesEach);
    // Codes start at -1, so a slot no thread filled fails the check below.
    std::vector<PrSuiteError> results(kThreads * kFramesEach, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFramesEach; ++i) {
                // Threads take disjoint runs of frames (thread 2 renders frames 6, 7 and 8), so
                // each slot of results and together is written by one thread only and needs no
                // lock.
                const int f = t * kFramesEach + i;
                const auto r = render(f);
                results[f] = r.code;
                together[f] = r.output.rgba;
            }
        });
    }
    // Joining before the checks makes every thread's writes visible to this one.
    for (std::thread& t : threads) t.join();
    for (int f = 0; f < kThreads * kFramesEach; ++f) {
        EXPECT_EQ(results[f], 0) << "frame " << f;
        // Equality is exact, component by component: the renders made at once must match the lone
        // ones bit for bit.
        EXPECT_EQ(together[f], alone[f]) << "frame " << f;
    }
    // The instance is disposed of before the counts are taken, so afterwards no frames may be live
    // and the context references must be back at their base count.
    EXPECT_EQ(host.disposeInstance(record), 0);
    EXPECT_EQ(host.liveFrames(), 0);
    EXPECT_EQ(host.contextReferences(), host.baseContextReferences());
    EXPECT_EQ(host.setdownEffect(), PF_Err_NONE);
}

}  // namespace
