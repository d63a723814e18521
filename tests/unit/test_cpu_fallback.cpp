// The CPU fallback through the command entry: the half-brightness copy, the one-time message and
// its hints, and its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "Orvane_CPU.h"
#include "unit/params_support.h"
#include "testhost/RenderHost.h"
#include "Orvane_SharedState.h"

namespace {

using testhost::HostApp;
using testhost::Image;

// The After Effects hint: the first CPU render appends it to kReturnMessage as the return message
// and also stores it as the error hint in SharedState.
constexpr const char* kAEHint = "Go in File > Project Settings and select 'Mercury GPU Acceleration'";
constexpr const char* kPremiereHint = "Go in File > Project Settings > General and select 'Mercury GPU Acceleration'";
// It ends with a space so the host's hint can follow it directly; the tests compare against this
// text joined with kAEHint or kPremiereHint.
constexpr const char* kReturnMessage =
    "Wrong Settings for GPU Acceleration\n\nSorry, the current version of the plugin only supports GPU acceleration. ";

// SharedState is one instance shared by every test, so the fixture calls this both on entry and on
// exit: system info goes back to a default SystemInfo and no GPU filter counts as initialized,
// leaving the effect's parameter list in place.
void resetSharedState() {
    SharedState::instance().withSystemInfo([](SystemInfo& info) { info = SystemInfo{}; });
    SharedState::instance().setGpuInitialized(false);
}

// Counts lines equal to `text` as a whole, so the tests can require a message to be logged exactly
// once.
long count(const std::vector<std::string>& lines, const std::string& text) {
    return std::count(lines.begin(), lines.end(), text);
}

// One frame of 2 x 1 pixels: the given pixel, then opaque white.
std::shared_ptr<testhost::ImageSequence> onePixelClip(float r, float g, float b, float a) {
    // The second pixel, opaque white, shows whether alpha comes through in a pixel the test does
    // not set itself.
    Image img(2, 1);
    float* p = img.pixel(0, 0);
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
    std::fill_n(img.pixel(1, 0), 4, 1.0f);
    return std::make_shared<testhost::ImageSequence>(std::vector<Image>{img});
}

class CPUFallbackTest : public ::testing::Test {
protected:
    // The members are built in declaration order (logs, effect, render), and render needs
    // effect.host, so effect has to come first. The default pixel is (255, 128, 1) at full alpha
    // in 8 bits, and clearing the logs last drops whatever parameter setup wrote.
    explicit CPUFallbackTest(HostApp app = HostApp::AfterEffects) : effect(app), render(effect.host) {
        resetSharedState();
        render.layer.source = onePixelClip(1.0f, 128 / 255.0f, 1 / 255.0f, 1.0f);
        render.layer.cpuFormat = PF_PixelFormat_ARGB32;
        logs.clear();
    }
    // Resets again so the one-time message state cannot leak into whichever test runs next.
    ~CPUFallbackTest() override { resetSharedState(); }

    paramtest::LogCapture logs;
    paramtest::EffectHost effect;
    testhost::RenderHost render;
};

struct HalvingCase {
    PF_PixelFormat format;
    float in[4];        // red, green, blue, alpha as the world stores them (0..1, or floats)
    float expected[4];  // the output read back the same way
};

// Each depth is chosen through the layer's CPU format, and each format should reach its own
// iterate suite.
TEST_F(CPUFallbackTest, HalvesColourKeepsAlphaInEveryDepth) {
    const HalvingCase cases[] = {
        // 8 bits: (255, 255, 128, 1) gives (255, 127, 64, 0), alpha first.
        {PF_PixelFormat_ARGB32, {1.0f, 128 / 255.0f, 1 / 255.0f, 1.0f}, {127 / 255.0f, 64 / 255.0f, 0.0f, 1.0f}},
        // 16 bits: (32768, 32768, 3, 1) gives (32768, 16384, 1, 0).
        {PF_PixelFormat_ARGB64, {1.0f, 3 / 32768.0f, 1 / 32768.0f, 1.0f}, {0.5f, 1 / 32768.0f, 0.0f, 1.0f}},
        // Floats: (1.0, 1.0, -0.5, 3.0) gives (1.0, 0.5, -0.25, 1.5).
        {PF_PixelFormat_ARGB128, {1.0f, -0.5f, 3.0f, 1.0f}, {0.5f, -0.25f, 1.5f, 1.0f}},
    };
    // The three renders run in one fixture, so the iterate counts after the loop show that each
    // depth's suite ran exactly once.
    for (const HalvingCase& c : cases) {
        SCOPED_TRACE(c.format);
        render.layer.cpuFormat = c.format;
        render.layer.source = onePixelClip(c.in[0], c.in[1], c.in[2], c.in[3]);
        const testhost::RenderResult r = render.renderCommand(0);
        ASSERT_EQ(r.renderErr, PF_Err_NONE);
        const float* px = r.output.pixel(0, 0);
        // The whole pixel is compared, including alpha, so halving alpha or dropping the
        // fractional truncation in the 8- and 16-bit cases fails here.
        EXPECT_EQ(std::vector<float>(px, px + 4), std::vector<float>(c.expected, c.expected + 4));
        EXPECT_EQ(r.output.pixel(1, 0)[3], 1.0f);
    }
    EXPECT_EQ(effect.host.faults.calls("iterate8"), 1);
    EXPECT_EQ(effect.host.faults.calls("iterate16"), 1);
    EXPECT_EQ(effect.host.faults.calls("iterateFloat"), 1);
    // No suite is still held after the three renders: each one acquired was released.
    EXPECT_EQ(effect.host.suitesHeld(), 0);
}

TEST_F(CPUFallbackTest, FirstRenderShowsTheMessageOnceAndClearsTheModel) {
    // A GPU name is set first so the test can see that the first CPU render clears it.
    SharedState::instance().setGpuName("RTX 3080");
    testhost::RenderResult r = render.renderCommand(0);
    ASSERT_EQ(r.renderErr, PF_Err_NONE);
    EXPECT_EQ(std::string(r.out.return_msg), std::string(kReturnMessage) + kAEHint);
    EXPECT_TRUE(r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    const SystemInfo info = SharedState::instance().systemInfoCopy();
    EXPECT_EQ(info.errorMessage, "Orvane cannot render using CPU only.");
    EXPECT_EQ(info.errorHint, kAEHint);
    EXPECT_EQ(info.gpuName, "");
    // The error is logged once, on this first render.
    EXPECT_EQ(count(logs.errors(), "RenderCPU: Cannot render on CPU"), 1);

    // Later renders still halve, silently.
    SharedState::instance().setGpuName("RTX 3080");
    r = render.renderCommand(0);
    ASSERT_EQ(r.renderErr, PF_Err_NONE);
    EXPECT_STREQ(r.out.return_msg, "");
    EXPECT_EQ(r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
    // The second render keeps the name it was given, so clearing the name belongs only to the
    // one-time step.
    EXPECT_EQ(SharedState::instance().gpuName(), "RTX 3080");
    EXPECT_EQ(count(logs.errors(), "RenderCPU: Cannot render on CPU"), 1);
    // The later render still halves: 8-bit red 255 becomes 127.
    EXPECT_EQ(r.output.pixel(0, 0)[0], 127 / 255.0f);
}

TEST_F(CPUFallbackTest, RefusesWithoutWorldsAndStandsAsideForALiveGPUFilter) {
    // No pixels for the input: 512, nothing stored.
    render.layer.startFrame = 5;
    // Moving the start frame to 5 leaves the one-frame clip with no pixels to give at time 0.
    testhost::RenderResult r = render.renderCommand(0);
    EXPECT_EQ(r.renderErr, PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(count(logs.errors(), "RenderCPU: Input or Output data is unavailable"), 1);
    EXPECT_EQ(SharedState::instance().errorMessage(), "");

    // A Premiere Pro GPU filter instance is alive: logged, output untouched, nothing stored.
    render.layer.startFrame = 0;
    // A live GPU filter makes the CPU path stand aside: it returns no error and writes nothing.
    SharedState::instance().setGpuInitialized(true);
    r = render.renderCommand(0);
    EXPECT_EQ(r.renderErr, PF_Err_NONE);
    // Red and alpha both stay 0, the output's untouched state, and iterate8 is never called.
    EXPECT_EQ(r.output.pixel(0, 0)[0], 0.0f);
    EXPECT_EQ(r.output.pixel(0, 0)[3], 0.0f);
    EXPECT_EQ(count(logs.errors(), "RenderCPU: GPU is initialized, but for some reason rendering still happens on CPU"),
              1);
    EXPECT_EQ(SharedState::instance().errorMessage(), "");
    EXPECT_EQ(effect.host.faults.calls("iterate8"), 0);
}

TEST_F(CPUFallbackTest, HostFailures) {
    // The pixel format cannot be told: logged, and the 8-bit path is taken.
    effect.host.faults.fail("PF_GetPixelFormat", PF_Err_BAD_CALLBACK_PARAM);
    // The pixel format failure is logged as code 516 but does not end the render, which falls back
    // to iterate8.
    testhost::RenderResult r = render.renderCommand(0);
    EXPECT_EQ(r.renderErr, PF_Err_NONE);
    EXPECT_EQ(count(logs.errors(), "RenderCPU: Error. Code: PF_Err_BAD_CALLBACK_PARAM (516)"), 1);
    EXPECT_EQ(effect.host.faults.calls("iterate8"), 1);

    // The iteration's own failure is the result.
    effect.host.faults.fail("iterate8", PF_Err_OUT_OF_MEMORY);
    // The iterate8 failure code, 4, comes back unchanged as the command's result.
    EXPECT_EQ(render.renderCommand(0).renderErr, PF_Err_OUT_OF_MEMORY);

    // A refused world suite ends the command with 13 and the suite message.
    effect.host.refuseSuite(PF_WorldSuite2::kName);
    r = render.renderCommand(0);
    EXPECT_EQ(r.renderErr, 13);
    EXPECT_STREQ(r.out.return_msg, "Not able to acquire AEFX Suite.");
    // The world suite is allowed again so that the next step fails only at the iterate suite.
    effect.host.allowSuite(PF_WorldSuite2::kName);

    // A missing iterate suite: 516 from the suite handler.
    effect.host.refuseSuite(PF_Iterate8Suite1::kName);
    EXPECT_EQ(render.renderCommand(0).renderErr, PF_Err_BAD_CALLBACK_PARAM);
    // Even after these failures no suite is held and no world is left alive.
    EXPECT_EQ(effect.host.suitesHeld(), 0);
    EXPECT_EQ(render.liveWorlds(), 0);
}

TEST_F(CPUFallbackTest, ConcurrentFirstRendersShowTheMessageOnce) {
    constexpr int kThreads = 8;
    // The results are sized beforehand so each thread writes only its own slot and the vector
    // never reallocates.
    std::vector<testhost::RenderResult> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] { results[t] = render.renderCommand(0); });
    }
    for (std::thread& t : threads) t.join();
    int shown = 0;
    for (const testhost::RenderResult& r : results) {
        EXPECT_EQ(r.renderErr, PF_Err_NONE);
        EXPECT_EQ(r.output.pixel(0, 0)[0], 127 / 255.0f);
        if (r.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) ++shown;
    }
    // All eight renders halve, but only one result carries the display flag and only one error
    // line is logged, so exactly one thread claims the one-time message.
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(count(logs.errors(), "RenderCPU: Cannot render on CPU"), 1);
}

class PremiereCPUFallbackTest : public CPUFallbackTest {
protected:
    // Reuses the whole fixture, with only the host app switched to Premiere Pro.
    PremiereCPUFallbackTest() : CPUFallbackTest(HostApp::Premiere) {}
};

TEST_F(PremiereCPUFallbackTest, HintNamesTheGeneralPageAndFormatComesFromThePixelFormatSuite) {
    const testhost::RenderResult r = render.renderCommand(0);
    ASSERT_EQ(r.renderErr, PF_Err_NONE);
    EXPECT_EQ(std::string(r.out.return_msg), std::string(kReturnMessage) + kPremiereHint);
    EXPECT_EQ(SharedState::instance().errorHint(), kPremiereHint);
    // In Premiere Pro the format is taken once from the pixel format suite's GetPixelFormat, and
    // green 128/255 halves to 64/255 on the 8-bit path.
    EXPECT_EQ(effect.host.faults.calls("GetPixelFormat"), 1);
    EXPECT_EQ(r.output.pixel(0, 0)[1], 64 / 255.0f);
}

}  // namespace
