// The After Effects GPU path end to end: Orvane.aex in the simulated host on PoCL, from global
// setup through GPU device set-up, pre-render and GPU smart render to set-down, against the C++
// form of the kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "e2e/RenderReference.h"
#include "testhost/EffectSession.h"
#include "testhost/Library.h"
#include "Orvane_GPUInfo.h"
#include "Orvane_KernelData.h"
#include "platform/Platform.h"

namespace {

using rendertest::PlacedFrame;
using rendertest::QuantizedSource;
using testhost::RenderOptions;
using testhost::RenderResult;

// The largest difference allowed per channel between a GPU frame and the reference.
constexpr double kTolerance = 1e-4;

// `rfind(prefix, 0) == 0` is a starts-with test, so the prefix is stripped only at the start of a
// line.
std::vector<std::string> messages(const testhost::DebuggerCapture& debugger) {
    std::vector<std::string> out;
    for (const std::string& l : debugger.lines()) {
        const std::string prefix = "com.qlm.orvane :: ";
        out.push_back(l.rfind(prefix, 0) == 0 ? l.substr(prefix.size()) : l);
    }
    return out;
}

// Error messages as "function: message".
std::vector<std::string> errors(const testhost::DebuggerCapture& debugger) {
    std::vector<std::string> out;
    for (const std::string& m : messages(debugger)) {
        if (m.rfind("ERROR [", 0) != 0) continue;
        const auto close = m.find("] :: ");
        const std::string where = m.substr(7, close - 7);
        const auto afterFile = where.find(':');
        out.push_back(where.substr(where.find(':', afterFile + 1) + 1) + ": " + m.substr(close + 5));
    }
    return out;
}

// Counts lines equal to the whole of `text`, not lines that merely contain it.
long count(const std::vector<std::string>& lines, const std::string& text) {
    return std::count(lines.begin(), lines.end(), text);
}

// Each test starts an effect session on a 64×36 quantized clip and records the handle count after
// start. The destructor stops the session and requires no handles and no worlds left.
class RenderE2E : public ::testing::Test {
protected:
    RenderE2E() : session(library.effectMain) {
        EXPECT_EQ(session.start(), PF_Err_NONE);
        render().layer.source = std::make_shared<QuantizedSource>(std::make_shared<testhost::GeneratedClip>(64, 36));
        handlesAfterStart = host().liveHandles();
    }
    ~RenderE2E() override {
        session.stop();
        EXPECT_EQ(host().liveHandles(), 0);
        EXPECT_EQ(render().liveWorlds(), 0);
    }

    testhost::AEHost& host() { return session.host; }
    testhost::RenderHost& render() { return session.render; }

    // out data is reset before set-up so that flags from earlier commands are not read. The counts
    // taken here are the baselines for expectNothingLeft.
    void setupOpenCL() {
        host().resetOutData();
        ASSERT_EQ(render().setupDevice(PF_GPU_Framework_OPENCL), PF_Err_NONE);
        refsAfterSetup = render().gpu.settledContextReferences();
        handlesAfterSetup = host().liveHandles();
    }
    // Nothing of a render is left: handles, worlds, OpenCL objects.
    void expectNothingLeft() {
        EXPECT_EQ(host().liveHandles(), handlesAfterSetup);
        EXPECT_EQ(render().liveWorlds(), 0);
        EXPECT_EQ(render().gpu.settledContextReferences(refsAfterSetup), refsAfterSetup);
        EXPECT_EQ(host().suitesHeld(), 0);
    }

    // The trail frames the host hands over for `frame`: missing older frames repeat newer ones.
    std::vector<PlacedFrame> trail(int frame, int n) {
        std::vector<PlacedFrame> frames;
        for (int k = 0; k < n; ++k) {
            std::optional<testhost::Image> image = render().layerFrame(frame - k);
            if (image) {
                frames.push_back({*image, render().layer.originX, render().layer.originY});
            } else {
                frames.push_back(frames.back());
            }
        }
        return frames;
    }

    // Renders `frame` on the GPU and compares it with the C++ form over the same frames.
    void expectMatchesReference(int frame, const std::string& what) {
        SCOPED_TRACE(what);
        KernelData used{};
        RenderOptions options;
        // The pre-render record is copied bytewise into `used`, so KernelData must be plain data
        // of exactly that size.
        options.inspectPreRenderData = [&](const void* data) { std::memcpy(&used, data, sizeof used); };
        const RenderResult r = render().render(frame, options);
        ASSERT_EQ(r.preRenderErr, PF_Err_NONE);
        ASSERT_EQ(r.renderErr, PF_Err_NONE);
        // The last pass's values stay in the record.
        EXPECT_EQ(used.params.iter_frame, used.trailFrames - 1);
        EXPECT_EQ(used.params.blending, 0.0f);
        // The output's own size is used, not the layer's, since frames may sit at an origin on a
        // larger canvas.
        const testhost::Image expected = rendertest::referenceRender(trail(frame, used.trailFrames), r.output.width,
                                                                     r.output.height, used.params, used.bufferSize);
        const rendertest::Difference d = rendertest::compare(r.output, expected, kTolerance);
        EXPECT_EQ(d.over, 0) << "largest difference " << d.max;
    }

    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    testhost::Library library;
    testhost::EffectSession session;
    int handlesAfterStart = 0;
    int handlesAfterSetup = 0;
    cl_uint refsAfterSetup = 0;
};

TEST_F(RenderE2E, OpenCLDeviceSetUpBuildsTheProgramAndSetDownReleasesIt) {
    const cl_uint before = render().gpu.settledContextReferences();
    host().resetOutData();
    // out_flags2 gets a non-zero value first, so the check below shows that set-up assigns the
    // field rather than OR-ing into it.
    host().out.out_flags2 = 0x40;  // replaced, not added to
    ASSERT_EQ(render().setupDevice(PF_GPU_Framework_OPENCL), PF_Err_NONE);
    EXPECT_EQ(host().out.out_flags2, 0x2000000);
    EXPECT_EQ(host().out.out_flags & 0x20000, 0x20000);
    ASSERT_NE(render().gpuData, nullptr);
    // Set-up makes exactly one handle, the engine's block.
    EXPECT_EQ(host().liveHandles(), handlesAfterStart + 1);
    // Building the program's kernels adds references to the context.
    EXPECT_GT(render().gpu.contextReferences(), before);  // the program's kernels
    EXPECT_EQ(count(messages(debugger), "Initializing new device: OpenCL..."), 1);
    EXPECT_EQ(host().suitesHeld(), 0);

    EXPECT_EQ(render().setdownDevice(), PF_Err_NONE);
    EXPECT_EQ(host().liveHandles(), handlesAfterStart);
    EXPECT_EQ(render().gpu.settledContextReferences(before), before);
    EXPECT_EQ(host().suitesHeld(), 0);
}

TEST_F(RenderE2E, OtherFrameworksAtDeviceSetUp) {
    struct Case {
        PF_GPU_Framework what;
        PF_Err result;
    };
    // CUDA is accepted, Metal fails with -11, and NONE or an unknown value 4 fails with -12. In
    // every case the out_flags bit below is set.
    for (const Case c : {Case{PF_GPU_Framework_CUDA, PF_Err_NONE}, Case{PF_GPU_Framework_METAL, -11},
                         Case{PF_GPU_Framework_NONE, -12}, Case{4, -12}}) {
        SCOPED_TRACE(c.what);
        host().resetOutData();
        host().out.out_flags2 = 0x40;
        EXPECT_EQ(render().setupDevice(c.what), c.result);
        EXPECT_EQ(host().out.out_flags & 0x20000, 0x20000);
        if (c.result == PF_Err_NONE) {
            EXPECT_EQ(host().out.out_flags2, 0x2000000);
            EXPECT_EQ(host().liveHandles(), handlesAfterStart + 1);
            EXPECT_EQ(render().setdownDevice(), PF_Err_NONE);
        } else {
            // The engine that failed is destroyed and its block given back; the host hears nothing of it.
            EXPECT_EQ(render().gpuData, nullptr);
            EXPECT_EQ(host().out.out_flags2, 0x40);
        }
        EXPECT_EQ(host().liveHandles(), handlesAfterStart);
    }
    // Set-down without device data does nothing.
    render().gpuData = nullptr;
    EXPECT_EQ(render().setdownDevice(), PF_Err_NONE);
}

TEST_F(RenderE2E, DeviceSetUpFailuresOfTheHost) {
    // No block for the engine: refused before anything is built in it.
    host().faults.fail("host_new_handle", PF_Err_OUT_OF_MEMORY);
    host().resetOutData();
    EXPECT_EQ(render().setupDevice(PF_GPU_Framework_OPENCL), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(render().gpuData, nullptr);
    EXPECT_EQ(count(messages(debugger), "Initializing new device: OpenCL..."), 0);
    host().faults.reset();
    // Refused suites: 13 with the suite message, nothing left acquired.
    for (const char* suite : {"PF Handle Suite", "PF GPU Device Suite"}) {
        SCOPED_TRACE(suite);
        host().refuseSuite(suite);
        host().resetOutData();
        EXPECT_EQ(render().setupDevice(PF_GPU_Framework_OPENCL), 13);
        EXPECT_STREQ(host().out.return_msg, "Not able to acquire AEFX Suite.");
        EXPECT_EQ(host().out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, PF_OutFlag_DISPLAY_ERROR_MESSAGE);
        host().allowSuite(suite);
        EXPECT_EQ(host().suitesHeld(), 0);
    }
    EXPECT_EQ(host().liveHandles(), handlesAfterStart);
}

TEST_F(RenderE2E, DeviceSetdownWithoutTheHandleSuiteStillDestroysTheEngine) {
    const cl_uint before = render().gpu.settledContextReferences();
    setupOpenCL();
    // The block is kept here because, with the handle suite refused, set-down cannot dispose of it
    // and the test must.
    const auto block = static_cast<PF_Handle>(render().gpuData);
    host().refuseSuite("PF Handle Suite");
    EXPECT_EQ(render().setdownDevice(), 13);
    host().allowSuite("PF Handle Suite");
    EXPECT_STREQ(host().out.return_msg, "Not able to acquire AEFX Suite.");
    // The program and kernels are gone; the block stays, as only that suite disposes of it.
    EXPECT_EQ(render().gpu.settledContextReferences(before), before);
    EXPECT_EQ(host().liveHandles(), handlesAfterStart + 1);
    EXPECT_EQ(host().suitesHeld(), 0);
    host().disposeHandle(block);
}

// Each render requests four worlds. The first matches the output size, and the other three are 512
// wide. Their heights fit height × 512 / width, rounded down: 1080·512/1920 = 288, and
// 333·512/1000 = 170.496 → 170. Every request carries the output's pixel aspect and field order.
TEST_F(RenderE2E, WorkFramesFollowTheOutput) {
    setupOpenCL();
    host().in.field = PF_Field_UPPER;
    render().output.pixelAspect = {3, 2};
    struct Case {
        int width, height, historyHeight;
    };
    for (const Case c : {Case{1920, 1080, 288}, Case{1000, 333, 170}}) {
        SCOPED_TRACE(c.width);
        render().layer.source = std::make_shared<testhost::GeneratedClip>(c.width, c.height);
        render().clearWorldRequests();
        ASSERT_EQ(render().render(4).renderErr, PF_Err_NONE);
        const std::vector<testhost::GPUWorldRequest> made = render().worldRequests();
        ASSERT_EQ(made.size(), 4u);
        for (std::size_t i = 0; i < made.size(); ++i) {
            EXPECT_EQ(made[i].width, i == 0 ? c.width : 512);
            EXPECT_EQ(made[i].height, i == 0 ? c.height : c.historyHeight);
            EXPECT_EQ(made[i].pixelAspect.num, 3);
            EXPECT_EQ(made[i].pixelAspect.den, 2u);
            EXPECT_EQ(made[i].field, PF_Field_UPPER);
            EXPECT_EQ(made[i].format, PF_PixelFormat_GPU_BGRA128);
            EXPECT_EQ(made[i].clear, 1);
            EXPECT_EQ(made[i].deviceIndex, 0u);
        }
    }
    expectNothingLeft();
}

TEST_F(RenderE2E, PreRenderHandsOverItsRecordEvenWhenTheParametersCannotBeRead) {
    // The failing parameter read makes pre-render fail, yet its record must still reach the host.
    host().faults.fail("checkout_param", PF_Err_OUT_OF_MEMORY);
    RenderOptions options;
    bool seen = false;
    options.inspectPreRenderData = [&](const void*) { seen = true; };
    const RenderResult r = render().render(3, options);
    EXPECT_EQ(r.preRenderErr, PF_Err_OUT_OF_MEMORY);
    EXPECT_TRUE(seen);  // and the host deleted it through the effect's deleter
    EXPECT_TRUE(r.checkouts.empty());
    const std::vector<std::string> e = errors(debugger);
    ASSERT_GE(e.size(), 2u);
    // The PreRender line is second to last because the caller logs one more line after it.
    EXPECT_EQ(e[e.size() - 2], "PreRender: Error. Code: PF_Err_OUT_OF_MEMORY (4)");
}

TEST_F(RenderE2E, PreRenderChecksOutTheTrailAtItsTimes) {
    ASSERT_EQ(session.setParam("Trail Frames", "3"), "");
    // With a time step of 2 and a scale of 48, frame 10 is at time 20. The trail is checked out at
    // 20, 18 and 16, and params.time is 20/48.
    host().in.time_step = 2;
    host().in.time_scale = 48;
    RenderOptions options;
    options.skipSmartRender = true;
    KernelData used{};
    options.inspectPreRenderData = [&](const void* data) { std::memcpy(&used, data, sizeof used); };
    const RenderResult r = render().render(10, options);  // current time 20
    ASSERT_EQ(r.preRenderErr, PF_Err_NONE);
    ASSERT_EQ(r.checkouts.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(r.checkouts[k].index, 0);
        EXPECT_EQ(r.checkouts[k].checkoutId, k);
        EXPECT_EQ(r.checkouts[k].time, 20 - 2 * k);
        EXPECT_EQ(r.checkouts[k].timeStep, 2);
        EXPECT_EQ(r.checkouts[k].timeScale, 48u);
        EXPECT_EQ(r.checkouts[k].request.preserve_rgb_of_zero_alpha, 1);
    }
    EXPECT_EQ(r.preRender.flags, PF_RenderOutputFlag_GPU_RENDER_POSSIBLE | PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS);
    EXPECT_EQ(used.trailFrames, 3);
    EXPECT_EQ(used.params.time, 20.0f / 48.0f);
    EXPECT_EQ(used.params.frame, 10.0f);
    EXPECT_EQ(used.bufferSize, 512);
}

// A 1920×1080 layer at 1/2 gives a 960×540 result, and at 1/3 gives 640×360. The small requested
// rectangle is widened to the whole downsampled layer.
TEST_F(RenderE2E, ResultRectanglesCoverTheDownsampledLayer) {
    render().layer.source = std::make_shared<testhost::GeneratedClip>(1920, 1080);
    struct Case {
        PF_RationalScale ds;
        PF_LRect expected;
    };
    for (const Case c : {Case{{1, 2}, {0, 0, 960, 540}}, Case{{1, 3}, {0, 0, 640, 360}}}) {
        RenderOptions options;
        options.skipSmartRender = true;
        options.downsampleX = options.downsampleY = c.ds;
        options.requestRect = PF_LRect{10, 10, 30, 20};
        const RenderResult r = render().render(0, options);
        ASSERT_EQ(r.preRenderErr, PF_Err_NONE);
        for (const PF_LRect& rect : {r.preRender.result_rect, r.preRender.max_result_rect}) {
            EXPECT_EQ(rect.left, c.expected.left);
            EXPECT_EQ(rect.top, c.expected.top);
            EXPECT_EQ(rect.right, c.expected.right);
            EXPECT_EQ(rect.bottom, c.expected.bottom);
        }
    }
    // An empty maximum: frame 0's own rectangles.
    render().layer.maxResultRect = PF_LRect{0, 0, 0, 0};
    RenderOptions options;
    options.skipSmartRender = true;
    options.requestRect = PF_LRect{10, 10, 30, 20};
    const RenderResult r = render().render(0, options);
    EXPECT_EQ(r.preRender.result_rect.left, 10);
    EXPECT_EQ(r.preRender.result_rect.bottom, 20);
    EXPECT_EQ(r.preRender.max_result_rect.right, 0);
}

TEST_F(RenderE2E, OutputMatchesTheKernelsCppFormForTheDefaultsAndEveryPreset) {
    // Frames smaller than the output, placed with an origin and rows longer than their width.
    render().layer.originX = 5;
    render().layer.originY = 3;
    render().layer.rowPadding = 3;
    // Padding pixels hold 1000, so reading one would push the difference far past the tolerance.
    render().layer.padding = 1000.0f;  // never to be read
    render().output.width = 72;
    render().output.height = 44;
    setupOpenCL();
    expectMatchesReference(12, "defaults");
    // Every preset is applied in turn and checked on frame 50. Each render uses the record that
    // pre-render filled for that preset.
    for (const std::string& name : session.presetNames()) {
        ASSERT_EQ(session.applyPreset(name), "");
        expectMatchesReference(50, name);
    }
    expectNothingLeft();
    // Each GPU render describes the GPU while no model is known: only the first when the system
    // names an adapter (Wine with a display), every one when it names none.
    const std::optional<platform::AdapterIdentifier> adapter = platform::primaryAdapter();
    const std::string model = adapter ? ExtractGPUModel(adapter->description) : "";
    const platform::OSVersionNumber os = platform::osVersionNumber().value_or(platform::OSVersionNumber{});
    const std::string line = "GPU: " + model + ", OS: " + std::to_string(os.major) + "." + std::to_string(os.minor);
    // With no model known, the defaults render and each preset render all describe the GPU, so the
    // count is 1 plus the number of presets. Once a model is named, only the first render
    // describes it.
    const long describing = model.empty() ? 1 + static_cast<long>(session.presetNames().size()) : 1;
    const std::vector<std::string> lines = messages(debugger);
    EXPECT_EQ(count(lines, line), describing) << line;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("GPU: "); }),
              describing);
    // The description line appears only when an adapter is named, and then as often as the GPU
    // line.
    EXPECT_EQ(count(lines, "GPU Description: " + (adapter ? adapter->description : "")), adapter ? describing : 0);
}

TEST_F(RenderE2E, FramesOnTheOutputAreUsedInPlace) {
    setupOpenCL();
    ASSERT_EQ(session.setParam("Trail Frames", "4"), "");
    // A history width of 100 exceeds the 64-pixel output.
    ASSERT_EQ(session.setParam("Buffer Size", "100"), "");  // wider than the output
    expectMatchesReference(7, "in place");
    expectNothingLeft();
}

TEST_F(RenderE2E, PaddedOutputRowsWithTheFrameOnTheCanvas) {
    render().layer.originX = 5;
    render().layer.originY = 3;
    render().output.width = 72;
    render().output.height = 44;
    setupOpenCL();
    // A small and a large row padding are both checked. The canvas world is 72 plus the padding
    // wide, so 74 and then 112.
    for (const int padding : {2, 40}) {
        render().output.rowPadding = padding;
        render().clearWorldRequests();
        expectMatchesReference(9, "output row padding " + std::to_string(padding));
        // The canvas spans the output's whole rows.
        ASSERT_FALSE(render().worldRequests().empty());
        EXPECT_EQ(render().worldRequests()[0].width, 72 + padding);
    }
    expectNothingLeft();
}

TEST_F(RenderE2E, MissingOlderFramesRepeatTheNearestNewerOne) {
    setupOpenCL();
    ASSERT_EQ(session.setParam("Trail Frames", "4"), "");
    // The layer starts at frame 10. A trail of 4 at frame 11 lacks frames 9 and 8, and the single
    // error line is logged once, not for each missing frame.
    render().layer.startFrame = 10;
    debugger.clear();
    expectMatchesReference(11, "frames 11, 10, 10, 10");
    EXPECT_EQ(count(errors(debugger), "SmartRender: Reached a last NULL frame"), 1);
    expectNothingLeft();
}

TEST_F(RenderE2E, NoCurrentFrame) {
    setupOpenCL();
    // Frame 5 comes before the layer's first frame, so there is no current frame, and the render
    // fails with out-of-memory.
    render().layer.startFrame = 10;
    const RenderResult r = render().render(5);
    EXPECT_EQ(r.renderErr, PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(count(errors(debugger), "SmartRender: Cannot initialize frame"), 1);
    EXPECT_EQ(host().faults.calls("checkin_layer_pixels"), 1);  // frame 0 is still checked in
    expectNothingLeft();
}

TEST_F(RenderE2E, RefusedRenders) {
    setupOpenCL();
    // An 8-bit frame reaching the GPU command: nothing is rendered.
    render().layer.gpuFormat = PF_PixelFormat_ARGB32;
    RenderResult r = render().render(3);
    EXPECT_EQ(r.renderErr, PF_Err_UNRECOGNIZED_PARAM_TYPE);
    // The 8-bit frame is refused before anything is written, so the output stays all zeros. ASSERT
    // stops at the first non-zero value.
    for (float v : r.outputRaw) ASSERT_EQ(v, 0.0f);
    render().layer.gpuFormat = PF_PixelFormat_GPU_BGRA128;

    // No pre-render data.
    RenderOptions noRecord;
    noRecord.passPreRenderData = false;
    // The render refuses to run without the pre-render record.
    EXPECT_EQ(render().render(3, noRecord).renderErr, PF_Err_INTERNAL_STRUCT_DAMAGED);

    // No device data: refused, never dereferenced.
    RenderOptions noDevice;
    noDevice.passGPUData = false;
    debugger.clear();
    EXPECT_EQ(render().render(3, noDevice).renderErr, PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(count(errors(debugger), "SmartRenderGPU: GPU device data is unavailable"), 1);

    // A framework the effect does not know.
    RenderOptions unknown;
    unknown.whatGPU = PF_GPU_Framework_NONE;
    debugger.clear();
    EXPECT_EQ(render().render(3, unknown).renderErr, PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(count(errors(debugger), "SmartRenderGPU: Something wrong with GPU"), 1);
    expectNothingLeft();
}

TEST_F(RenderE2E, HistoriesTheDeviceCannotHoldAreRefusedAndTheNextFrameRenders) {
    setupOpenCL();
    ASSERT_EQ(session.setParam("Buffer Size", "512"), "");
    // With a history of 512, 3×4096 needs 4096·512/3 = 699050 rows, which is over the device's
    // 16384. 4097×3 needs 3·512/4097, which rounds down to 0 rows.
    const struct {
        int width, height;
        std::string why;
    } cases[] = {
        {3, 4096,
         "RenderUnified: Frame refused: an output of 3 x 4096 needs a history of 512 x 699050, larger than "
         "the device's images (at most 16384 x 16384)"},
        {4097, 3,
         "RenderUnified: Frame refused: an output of 4097 x 3 needs a history of 512 x 0, which has no pixels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        render().layer.source = std::make_shared<testhost::GeneratedClip>(c.width, c.height);
        render().clearWorldRequests();
        debugger.clear();
        // Both frames fail with -16 and request no world, so the refusal comes before any buffer
        // is made.
        EXPECT_EQ(render().render(4).renderErr, -16);
        // The one line that says why, then the callers' usual lines with the code.
        const std::vector<std::string> lines = errors(debugger);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.why);
        EXPECT_EQ(count(lines, "SmartRenderGPU: Error. Code: PF_Err?UNKNOWN (-16)"), 1);
        EXPECT_TRUE(render().worldRequests().empty());
        expectNothingLeft();
    }
    // The quantized 64×36 clip is restored, so the next frame must render as normal after the
    // refusals.
    render().layer.source = std::make_shared<QuantizedSource>(std::make_shared<testhost::GeneratedClip>(64, 36));
    expectMatchesReference(4, "the next frame");
    expectNothingLeft();
}

// What a failing host call on the render path makes of the render: its code and first error
// line. That nothing is left behind by any failing call is the fault sweep's part.
TEST_F(RenderE2E, FailingHostCallsOnTheRenderPathReportTheirCodes) {
    setupOpenCL();
    ASSERT_EQ(session.setParam("Trail Frames", "3"), "");
    render().layer.originX = 2;  // every pass resizes
    struct Case {
        const char* call;
        int nth;
        PF_Err expected;
        const char* firstError;  // the first error line, as "function: message"
    };
    const char* const preRender = "PreRender: Error. Code: PF_Err_OUT_OF_MEMORY (4)";
    const char* const smartRender = "SmartRender: Error. Code: PF_Err_OUT_OF_MEMORY (4)";
    const char* const making = "RenderUnified: Error while creating buffers";
    const char* const query = "RenderUnified: Error. Code: PF_Err_OUT_OF_MEMORY (4)";
    const char* const layer = "SmartRenderGPU: Error. Code: PF_Err_OUT_OF_MEMORY (4)";
    const char* const frames = "SmartRender: Cannot initialize layer frames";
    // `nth` picks which call of that name fails. In GetGPUWorldData, the second call is the first
    // colour history, the fifth is the current frame, and the seventh is the oldest frame of the
    // first pass.
    const Case cases[] = {
        {"checkout_layer", 1, PF_Err_OUT_OF_MEMORY, preRender},
        {"checkout_layer", 3, PF_Err_OUT_OF_MEMORY, preRender},
        {"checkout_layer_pixels", 1, PF_Err_OUT_OF_MEMORY, smartRender},
        {"checkout_layer_pixels", 3, PF_Err_OUT_OF_MEMORY, smartRender},
        {"checkout_output", 1, PF_Err_OUT_OF_MEMORY, smartRender},
        {"PF_GetPixelFormat", 1, PF_Err_BAD_CALLBACK_PARAM,
         "SmartRender: Error. Code: PF_Err_BAD_CALLBACK_PARAM (516)"},
        {"CreateGPUWorld", 1, PF_Err_OUT_OF_MEMORY, making},
        {"CreateGPUWorld", 3, PF_Err_OUT_OF_MEMORY, making},
        {"CreateGPUWorld", 4, PF_Err_OUT_OF_MEMORY, making},
        {"GetGPUWorldData", 2, PF_Err_OUT_OF_MEMORY, making},  // the first colour history
        {"GetGPUWorldData", 5, PF_Err_OUT_OF_MEMORY, query},   // the current frame
        {"GetGPUWorldData", 7, PF_Err_OUT_OF_MEMORY, query},   // the oldest frame, in the first pass
        {"GetGPUWorldData", 9, PF_Err_OUT_OF_MEMORY, query},
        {"AEGP_GetEffectLayer", 1, PF_Err_OUT_OF_MEMORY, layer},
        {"AEGP_GetLayerName", 1, PF_Err_OUT_OF_MEMORY, layer},
        {"checkin_layer_pixels", 2, PF_Err_OUT_OF_MEMORY,
         "EffectMain: PF_Cmd_SMART_RENDER_GPU. Code: PF_Err_OUT_OF_MEMORY (4)"},
        {"host_new_handle", 1, PF_Err_OUT_OF_MEMORY, frames},
        {"host_lock_handle", 1, PF_Err_OUT_OF_MEMORY, frames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth));
        host().faults.reset();
        // Only the nth call of this name fails in each case. Resetting first clears the call
        // counts and the fault from the previous case.
        host().faults.fail(c.call, c.expected, c.nth);
        debugger.clear();
        const RenderResult r = render().render(20);
        // A failing pre-render ends the frame before smart render, so its code is the one
        // reported.
        EXPECT_EQ(r.preRenderErr != PF_Err_NONE ? r.preRenderErr : r.renderErr, c.expected);
        const std::vector<std::string> e = errors(debugger);
        ASSERT_FALSE(e.empty());
        EXPECT_EQ(e.front(), c.firstError);
        // A failed check-in leaves exactly one layer checked out. Every other failure must still
        // check in what it checked out.
        EXPECT_EQ(r.leftCheckedOut, std::string(c.call) == "checkin_layer_pixels" ? 1 : 0);
    }
    host().faults.reset();

    // Suites the host refuses: the world suite and the device suite in the scoped form (13),
    // the AEGP and handle suites through the suite handler (516).
    struct Refusal {
        const char* suite;
        PF_Err expected;
    };
    // A refusal through the scoped suite form gives 13, and one through the suite handler gives
    // 516. Each suite is allowed again before the next case.
    for (const Refusal& s :
         {Refusal{"PF World Suite", 13}, Refusal{"PF GPU Device Suite", 13}, Refusal{"AEGP PF Interface Suite", 516},
          Refusal{"AEGP Layer Suite", 516}, Refusal{"PF Handle Suite", 516}}) {
        SCOPED_TRACE(s.suite);
        host().refuseSuite(s.suite);
        const RenderResult r = render().render(20);
        host().allowSuite(s.suite);
        EXPECT_EQ(r.renderErr, s.expected);
        EXPECT_EQ(r.leftCheckedOut, 0);
    }
}

}  // namespace
