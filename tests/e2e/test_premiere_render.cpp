// The Premiere Pro GPU filter end to end: Orvane.aex in the simulated Premiere Pro host on PoCL,
// from global setup and instance creation through frame dependencies and renders in float and
// half frames to disposal, against the C++ form of the kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "e2e/RenderReference.h"
#include "hostapi/AE_Params.h"
#include "hostapi/PrGPU.h"
#include "testhost/FrameSource.h"
#include "testhost/Library.h"
#include "testhost/PremiereHost.h"
#include "testhost/Worlds.h"

namespace {

using rendertest::PlacedFrame;
using testhost::Image;
using testhost::PremiereHost;

// Disk ids of the parameters the render reads.
enum : int32_t {
    // The ids are disk ids, not positions: value() and setInt() map each one through
    // aeIndexOfDiskId, so gaps in the numbering are expected and the order here need not match the
    // host's parameter list.
    kTrailFrames = 2,
    kTrailFade = 3,
    kDebug = 4,
    kBlockSizeX = 5,
    kBlockDriftX = 6,
    kBlockDriftY = 7,
    kBufferSize = 8,
    kChromaticOffset = 10,
    kNoiseIntensity = 11,
    kPreTrailNoise = 12,
    kBlockSizeY = 13,
    kBlockSizeUniform = 16,
    kMotionOnlyNoise = 19,
    kPreset = 22,
    kBlendWithSource = 23,
    kMaskPreview = 25,
    kMotionThreshold = 26,
    kMotionFeather = 27,
    kNoiseInjectionLength = 30,
};

// Each test gets one effect with one live instance on the simulated host. The constructor builds
// it and the destructor takes it down. The destructor then checks that no frames, OpenCL context
// references, acquired suites or handles outlive the test.
class PremiereRender : public ::testing::Test {
protected:
    // The order is fixed: global setup, then startup, then the instance. baseReferences is taken
    // only after the instance exists, so a render is measured against what the instance already
    // holds. The debugger is cleared so that each test sees only its own lines.
    PremiereRender() {
        EXPECT_EQ(host.setupEffect(), PF_Err_NONE);
        EXPECT_EQ(host.startup(), 0);
        record = host.newInstanceRecord();
        EXPECT_EQ(host.createInstance(record), 0);
        baseReferences = host.contextReferences();
        debugger.clear();
    }
    // The instance is disposed before the leak checks, and the context count is compared with the
    // host's own base rather than baseReferences. That way whatever the instance itself held must
    // be gone too. Live handles are checked only after setdownEffect.
    ~PremiereRender() override {
        host.disposeInstance(record);
        EXPECT_EQ(host.liveFrames(), 0);
        EXPECT_EQ(host.contextReferences(), host.baseContextReferences());
        EXPECT_EQ(host.ae.suitesHeld(), 0);
        host.setdownEffect();
        EXPECT_EQ(host.ae.liveHandles(), 0);
    }

    // paramValues starts at the host's index 1, hence the minus one. at() throws rather than
    // reading past the end when given an unknown id.
    const PrParam& value(int32_t diskId) {
        return host.paramValues.at(static_cast<std::size_t>(host.aeIndexOfDiskId(diskId) - 1));
    }
    // Unlike value(), the host index is passed as it is, without the minus one.
    void setInt(int32_t diskId, int32_t v) { host.setInt(host.aeIndexOfDiskId(diskId), v); }

    // The block the effect's parameter processing makes from the host's values at `frame`.
    KernelParams expectedParams(int64_t frame) {
        // Any field not assigned below stays zero.
        KernelParams p{};
        // Percent parameters are scaled to fractions here and below, so a fade of 50 becomes 0.5f.
        p.fadeAmount = static_cast<float>(value(kTrailFade).asFloat64 / 100.0);
        p.debug = value(kDebug).asInt8;
        p.bits_x = value(kBlockSizeX).asInt32;
        p.bits_y = value(kBlockSizeY).asInt32;
        p.off_x = value(kBlockDriftX).asInt32;
        p.off_y = value(kBlockDriftY).asInt32;
        p.noise_edge = value(kNoiseInjectionLength).asInt32;
        p.noise_fade = static_cast<float>(value(kNoiseIntensity).asFloat64 / 100.0);
        p.chrome_offset = value(kChromaticOffset).asInt32;
        p.is_noise_before = value(kPreTrailNoise).asBool != 0;
        p.is_noise_windows = value(kMotionOnlyNoise).asBool != 0;
        p.is_bits_uniform = value(kBlockSizeUniform).asBool != 0;
        p.use_buffer_mask = value(kBlendWithSource).asBool != 0;
        p.mask_preview = value(kMaskPreview).asBool != 0;
        p.mask_threshold = static_cast<float>(value(kMotionThreshold).asFloat64 / 100.0);
        p.mask_softness = static_cast<float>(value(kMotionFeather).asFloat64 / 100.0);
        // Seconds and frames since the clip's start: a whole frame stays whole.
        p.time = static_cast<float>(static_cast<double>(frame) / 24.0);
        p.frame = static_cast<float>(frame);
        return p;
    }

    // The frames the host hands over for `frame` (the first `given` of the trail), each centred.
    std::vector<PlacedFrame> trail(int64_t frame, int n, int given, int outW, int outH) {
        std::vector<PlacedFrame> frames;
        for (int k = 0; k < n; ++k) {
            if (k < given) {
                Image image = clip(frame - k);
                frames.push_back({image, (outW - image.width) / 2, (outH - image.height) / 2});
            } else {
                frames.push_back(frames.back());
            }
        }
        return frames;
    }

    // Renders `frame` and compares it with the C++ form over the same frames and parameters.
    void expectMatchesReference(int64_t frame, int outW, int outH, PrPixelFormat format, double tolerance,
                                int frameLimit = -1) {
        // A frameLimit of -1 lets the host hand over the whole trail. Any other value caps how
        // many trail frames it gives.
        const PremiereHost::RenderResult r = host.renderFrame(record, frame, outW, outH, format, clip, 0, frameLimit);
        ASSERT_EQ(r.code, 0) << debugger.text();
        ASSERT_TRUE(r.newOutput);
        EXPECT_EQ(r.outputInfo.format, format);
        EXPECT_EQ(r.outputInfo.rowBytes, outW * PremiereHost::bytesPerPixel(format));
        const int n = value(kTrailFrames).asInt32;
        // A limit of -1 means all n frames are given.
        const int given = frameLimit < 0 ? n : frameLimit;
        const Image expected =
            rendertest::referenceRender(trail(frame, n, given, outW, outH), outW, outH, expectedParams(frame),
                                        value(kBufferSize).asInt32, format != kPrPixelFormatGPU_BGRA_32f);
        // Without this check, a render and a reference that were both black would match, and the
        // test would pass without showing anything.
        ASSERT_GT(*std::max_element(expected.rgba.begin(), expected.rgba.end()), 0.1f);  // not a blank frame
        const rendertest::Difference d = rendertest::compare(r.output, expected, tolerance);
        EXPECT_EQ(d.over, 0) << "largest difference " << d.max;
        // After each render, the OpenCL context references must be back at the count taken after
        // instance creation.
        EXPECT_EQ(host.contextReferences(baseReferences), baseReferences);
    }

    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    testhost::Library lib;
    PremiereHost host{lib};
    PrGPUFilterInstance record{};
    cl_uint baseReferences = 0;
    // Tests may swap this pointer before rendering. `clip` reads `source` on each call, so the
    // swap reaches both the host and the reference.
    std::shared_ptr<const testhost::FrameSource> source =
        std::make_shared<rendertest::QuantizedSource>(std::make_shared<testhost::GeneratedClip>(64, 36));
    PremiereHost::Clip clip = [this](int64_t n) { return source->frame(static_cast<int>(n)); };
};

}  // namespace

TEST_F(PremiereRender, FloatFramesMatchTheKernelsCppForm) {
    // The 0.5 fill makes any pixel the effect fails to write show up as a difference.
    host.newFrameFill = 0.5f;  // frames the host hands out hold old pixels: none may reach the output
    expectMatchesReference(0, 64, 36, kPrPixelFormatGPU_BGRA_32f, 1e-4);  // time and frame 0
    expectMatchesReference(10, 64, 36, kPrPixelFormatGPU_BGRA_32f, 1e-4);
    // The later frame also checks a longer trail and a different history size against the same
    // reference.
    setInt(kTrailFrames, 5);
    setInt(kBufferSize, 48);
    expectMatchesReference(11, 64, 36, kPrPixelFormatGPU_BGRA_32f, 1e-4);
}

TEST_F(PremiereRender, HalfFramesMatchTheKernelsCppFormWithinHalfPrecision) {
    setInt(kTrailFrames, 4);
    expectMatchesReference(7, 64, 36, kPrPixelFormatGPU_BGRA_16f, 2e-3);
}

TEST_F(PremiereRender, EveryPresetMatchesTheKernelsCppForm) {
    const int32_t presetIndex = host.aeIndexOfDiskId(kPreset);
    // Presets 3 through 12 of the menu, ten in all.
    for (int32_t item = 3; item <= 12; ++item) {
        SCOPED_TRACE(item);
        // The value is set directly, then announced as a user change so the effect can apply the
        // preset.
        host.ae.params[static_cast<std::size_t>(presetIndex)].u.pd.value = item;
        PF_UserChangedParamExtra changed{presetIndex};
        host.ae.resetOutData();
        ASSERT_EQ(host.ae.send(PF_Cmd_USER_CHANGED_PARAM, &changed), PF_Err_NONE);
        // This reloads paramValues from the changed parameters. Without it, value() and
        // expectedParams would still see the old values.
        host.loadParamValues();
        // Small histories keep the long trails quick.
        setInt(kBufferSize, 32);
        expectMatchesReference(20, 64, 36, kPrPixelFormatGPU_BGRA_32f, 1e-4);
    }
}

TEST_F(PremiereRender, AClipLaterInTheSequenceTakesItsTrailFromTheSequence) {
    // Clip time and sequence time differ: the trail frames are asked for in sequence time.
    host.sequenceStart = 100;
    setInt(kTrailFrames, 4);
    expectMatchesReference(7, 64, 36, kPrPixelFormatGPU_BGRA_32f, 1e-4);
}

TEST_F(PremiereRender, ASmallerFrameIsCentredOnTheOutput) {
    source = std::make_shared<rendertest::QuantizedSource>(std::make_shared<testhost::GeneratedClip>(1280, 720));
    // A 1280×720 frame on a 1920×1080 output sits at (320, 180).
    expectMatchesReference(3, 1920, 1080, kPrPixelFormatGPU_BGRA_32f, 1e-4);
}

TEST_F(PremiereRender, FewerFramesThanTheTrailRepeatTheOldestGiven) {
    setInt(kTrailFrames, 4);
    // With a trail of 4, a limit of 2 gives frames 9, 8, 8, 8, and a limit of 1 gives 9, 9, 9, 9.
    expectMatchesReference(9, 64, 36, kPrPixelFormatGPU_BGRA_32f, 1e-4, 2);
    expectMatchesReference(9, 64, 36, kPrPixelFormatGPU_BGRA_32f, 1e-4, 1);
}

TEST_F(PremiereRender, NoFrameAtAllIsRefused) {
    host.clearCalls();
    // A frame limit of 0 means the host gives no frame at all.
    const PremiereHost::RenderResult r = host.renderFrame(record, 9, 64, 36, kPrPixelFormatGPU_BGRA_32f, clip, 0, 0);
    EXPECT_EQ(r.code, kPrSuiteErrorInvalidParms);
    EXPECT_FALSE(r.newOutput);
    EXPECT_TRUE(debugger.text().ends_with(":GPUOrvane::Render] :: Error. Code: PF_Err?UNKNOWN (-2147483647)\n"))
        << debugger.text();
    // Only parameter reads happen, so the refusal comes after the frame dependencies and before
    // any frame is made.
    for (const std::string& call : host.calls()) EXPECT_EQ(call, "GetParam");  // the dependencies only
}

TEST_F(PremiereRender, ANullOutputSlotIsRefusedBeforeAnyHostCall) {
    const PrGPUFilterRenderParams params = host.renderParams(4, 64, 36);
    PPixHand frame = host.makeFrame(clip(4), kPrPixelFormatGPU_BGRA_32f);
    host.clearCalls();
    // The output slot is null, and the render must fail before calling the host at all.
    EXPECT_EQ(host.filter.Render(&record, &params, &frame, 1, nullptr), kPrSuiteErrorFail);
    EXPECT_TRUE(host.calls().empty());
    EXPECT_TRUE(debugger.text().ends_with(":GPUOrvane::Render] :: Destination buffer is not available.\n"))
        << debugger.text();
    host.disposeFrame(frame);
}

// The cases follow the order of the render's host calls. Calls up to CreateGPUPPix fail before an
// output frame exists. From GetRowBytes on, an output frame has already been made, and
// liveFrames() shows it is released anyway. The code 0x1234 is printed as 4660.
TEST_F(PremiereRender, AFailingHostCallEndsTheRenderWithItsCode) {
    struct Case {
        const char* call;
        bool newOutput;  // the output frame was made before the failure
    };
    const Case cases[] = {
        {"GetTicksPerSecond", false},   {"GetPixelFormat", false}, {"GetGPUPPixDeviceIndex", false},
        {"GetPixelAspectRatio", false}, {"GetFieldOrder", false},  {"CreateGPUPPix", false},
        {"GetRowBytes", true},          {"GetBounds", true},
    };
    const PrSuiteError code = 0x1234;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        debugger.clear();
        // Faults are reset each time so that only this case's call fails.
        host.faults.reset();
        host.faults.fail(c.call, code);
        const PremiereHost::RenderResult r = host.renderFrame(record, 5, 64, 36, kPrPixelFormatGPU_BGRA_32f, clip);
        EXPECT_EQ(r.code, code);
        EXPECT_EQ(r.newOutput, c.newOutput);
        EXPECT_NE(debugger.text().find(":GPUOrvane::Render] :: Error. Code: PF_Err?UNKNOWN (4660)"), std::string::npos)
            << debugger.text();
        EXPECT_EQ(host.liveFrames(), 0);
        EXPECT_EQ(host.contextReferences(baseReferences), baseReferences);
    }

    // A refused parameter read stops the frame with the host's code after ProcessParams' line.
    debugger.clear();
    host.faults.reset();
    // The third GetParam is the first one made by parameter processing.
    host.faults.fail("GetParam", code, 3);  // the two before are the frame dependencies' queries
    const PremiereHost::RenderResult r = host.renderFrame(record, 5, 64, 36, kPrPixelFormatGPU_BGRA_32f, clip);
    EXPECT_EQ(r.code, code);
    EXPECT_TRUE(r.newOutput);
    EXPECT_NE(debugger.text().find(":ProcessParams] :: Error. Code: PF_Err?UNKNOWN (4660)"), std::string::npos);
    EXPECT_NE(debugger.text().find(":GPUOrvane::Render] :: Error. Code: PF_Err?UNKNOWN (4660)"), std::string::npos);
}

namespace {

// A CPU render while a GPU instance lives leaves the output alone and says so.
void expectCPURenderLeavesTheOutputAlone(PremiereHost& host, testhost::DebuggerCapture& debugger) {
    // Input and output are both filled with 0.75, and the output is read back first, so any write
    // by the render that changes a pixel shows in the comparison.
    testhost::CPUWorlds worlds;
    testhost::CPUWorldSpec spec;
    spec.width = 4;
    spec.height = 3;
    PF_EffectWorld* input = worlds.create(spec);
    PF_EffectWorld* output = worlds.create(spec);
    testhost::Image picture(4, 3);
    for (float& v : picture.rgba) v = 0.75f;
    worlds.write(input, picture);
    worlds.write(output, picture);
    const std::vector<float> before = worlds.read(output).rgba;

    // Slot 0 holds the input layer.
    host.ae.params[0].u.ld = *input;
    host.ae.resetOutData();
    EXPECT_EQ(host.ae.send(PF_Cmd_RENDER, nullptr, output), PF_Err_NONE);
    EXPECT_EQ(worlds.read(output).rgba, before);
    // The render reports success and puts up no error message, even though it draws nothing.
    EXPECT_EQ(host.ae.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
    EXPECT_TRUE(debugger.text().ends_with(
        ":RenderCPU] :: GPU is initialized, but for some reason rendering still happens on CPU\n"))
        << debugger.text();
    worlds.dispose(input);
    worlds.dispose(output);
}

}  // namespace

TEST_F(PremiereRender, ACPURenderWhileAnInstanceLivesLeavesTheOutputAlone) {
    expectCPURenderLeavesTheOutputAlone(host, debugger);
}

TEST_F(PremiereRender, DisposingAnotherInstanceLeavesTheGPUPathOnForThisOne) {
    // A second instance with its own record. Creating and then disposing it must leave the first
    // instance's GPU path in place.
    PrGPUFilterInstance other = host.newInstanceRecord(2);
    ASSERT_EQ(host.createInstance(other), 0);
    host.disposeInstance(other);
    expectCPURenderLeavesTheOutputAlone(host, debugger);
}
