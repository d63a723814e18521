// Filter instances on the simulated Premiere Pro host: creation per framework, the process-wide
// GPU flag, and what disposal gives back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Orvane.h"
#include "Orvane_PrGPU.h"
#include "Orvane_PrBufferManager.h"
#include "Orvane_PrEntry.h"
#include "testhost/FrameSource.h"
#include "testhost/PremiereHost.h"
#include "Orvane_SharedState.h"

namespace {

using testhost::PremiereHost;

// The instance record is packed: its pointer is read by value, never bound to a reference.
void* instanceData(const PrGPUFilterInstance& record) { return record.privateData; }

// Each test starts from a cleared process-wide GPU flag, because the flag lives in a singleton
// that outlives every fixture and a value left by an earlier test could otherwise satisfy a check.
// Members are built in declaration order before the body runs, so the host already exists when
// startup is called.
class FilterInstance : public ::testing::Test {
protected:
    FilterInstance() {
        SharedState::instance().setGpuInitialized(false);
        host.startup();
    }
    // Reads the singleton directly, so it reflects every instance the host has created, not only
    // the one under test.
    bool flag() const { return SharedState::instance().isGpuInitialized(); }

    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    PremiereHost host{&EffectMain, &xGPUFilterEntry};
};

}  // namespace

// A full life cycle on the host's default framework: creation fills the record's private pointer,
// sets the flag, raises the context's reference count above its base and acquires the time suite
// once; disposal must undo each of these.
TEST_F(FilterInstance, OpenCLDeviceBuildsTheProgramAndSetsTheFlagUntilDisposal) {
    PrGPUFilterInstance record = host.newInstanceRecord();
    ASSERT_EQ(host.createInstance(record), 0);
    EXPECT_NE(instanceData(record), nullptr);
    EXPECT_TRUE(flag());
    // The program and its three kernels hold the context.
    EXPECT_GT(host.contextReferences(), host.baseContextReferences());
    // Exactly one acquisition per instance; a second would leave a suite held after disposal.
    EXPECT_EQ(host.ae.acquireCount(PrSDKTimeSuite::kName), 1);

    EXPECT_EQ(host.disposeInstance(record), 0);
    EXPECT_EQ(instanceData(record), nullptr);
    EXPECT_FALSE(flag());
    EXPECT_EQ(host.contextReferences(), host.baseContextReferences());
    // Zero held suites means every suite taken during creation was released again.
    EXPECT_EQ(host.ae.suitesHeld(), 0);

    // Disposing an empty record does nothing.
    EXPECT_EQ(host.disposeInstance(record), 0);
}

// Two frameworks that get no engine, each with its own creation code: Metal returns -11 and the
// framework value 7 returns -12. Each refusal must leave no private pointer, no flag, no held
// suite and no extra context reference.
TEST_F(FilterInstance, DevicesWithoutAnEngineAreRefused) {
    const struct {
        int32_t framework;
        PrSuiteError result;
    } cases[] = {{kPrGPUFrameworkMetal, -11}, {7, -12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.framework);
        // The framework stays set on the host between iterations; each case overwrites it before
        // creating.
        host.framework = c.framework;
        PrGPUFilterInstance record = host.newInstanceRecord();
        EXPECT_EQ(host.createInstance(record), c.result);
        EXPECT_EQ(instanceData(record), nullptr);
        EXPECT_FALSE(flag());
        EXPECT_EQ(host.ae.suitesHeld(), 0);
        EXPECT_EQ(host.contextReferences(), host.baseContextReferences());
    }
}

// The flag follows the instances that are alive, not the outcome of the last creation: a refused
// second instance leaves it set, and only disposing the first clears it.
TEST_F(FilterInstance, AFailedCreationLeavesTheFlagOfTheLiveInstances) {
    PrGPUFilterInstance first = host.newInstanceRecord(1);
    ASSERT_EQ(host.createInstance(first), 0);
    host.framework = kPrGPUFrameworkMetal;
    PrGPUFilterInstance second = host.newInstanceRecord(2);
    EXPECT_EQ(host.createInstance(second), -11);
    EXPECT_TRUE(flag());
    host.disposeInstance(first);
    EXPECT_FALSE(flag());
}

// The flag acts like a count of live instances: it stays set until the last one is disposed.
// Disposing a record that was already emptied must not lower that count.
TEST_F(FilterInstance, TheFlagHoldsWhileAnyInstanceLives) {
    PrGPUFilterInstance first = host.newInstanceRecord(1);
    PrGPUFilterInstance second = host.newInstanceRecord(2);
    ASSERT_EQ(host.createInstance(first), 0);
    ASSERT_EQ(host.createInstance(second), 0);
    EXPECT_TRUE(flag());
    host.disposeInstance(first);
    EXPECT_TRUE(flag());
    EXPECT_NE(instanceData(second), nullptr);
    host.disposeInstance(first);  // an empty record counts for nothing
    EXPECT_TRUE(flag());
    host.disposeInstance(second);
    EXPECT_FALSE(flag());
    EXPECT_EQ(host.contextReferences(), host.baseContextReferences());
}

// The buffer adds a reference to the host's context and another thread drops it 30 ms later. The
// equality can only hold if contextReferences keeps waiting for the count to settle, rather than
// reading it once.
TEST_F(FilterInstance, TheHostsReferenceCountWaitsForReferencesDroppedLate) {
    // As the OpenCL runtime may let go of what a finished command held a moment after clFinish.
    cl_int status = CL_SUCCESS;
    cl_mem late = clCreateBuffer(host.context(), CL_MEM_READ_WRITE, 16, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    std::thread releaser([late] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        clReleaseMemObject(late);
    });
    EXPECT_EQ(host.contextReferences(), host.baseContextReferences());
    // Joined before the fixture is torn down, so the release never runs against a destroyed host.
    releaser.join();
}

TEST_F(FilterInstance, PrecomputeIsNotImplemented) {
    PrGPUFilterInstance record = host.newInstanceRecord();
    ASSERT_EQ(host.createInstance(record), 0);
    // Frame 0 at 16 by 16; Precompute must refuse whatever it is given.
    PrGPUFilterRenderParams params = host.renderParams(0, 16, 16);
    EXPECT_EQ(host.filter.Precompute(&record, &params, 0, nullptr), kPrSuiteErrorNotImplemented);
    host.disposeInstance(record);
}

namespace {

// Makes the protected kernel data public, so a test can read the parameters the render passes to
// the kernel.
class ProbeOrvane : public GPUOrvane {
public:
    using GPUOrvane::kernelData;
};

}  // namespace

// Because sequenceStart is 100, a render at clip frame 0 sits 100 frames into the sequence.
// Reading sequence time would give frame 100; the block must carry frame 0 and time 0, and time
// must equal frame / 24 at the 24 fps the host uses.
TEST_F(FilterInstance, TheBlockTakesTimeAndFrameFromTheClipTime) {
    ASSERT_EQ(host.setupEffect(), PF_Err_NONE);
    host.sequenceStart = 100;  // the sequence times are not the clip's
    const testhost::GeneratedClip source(16, 9);
    const PremiereHost::Clip clip = [&](int64_t n) { return source.frame(static_cast<int>(n)); };
    PrGPUFilterInstance record = host.newInstanceRecord();
    {
        ProbeOrvane filter;
        ASSERT_EQ(filter.Initialize(&record), 0);
        // The filter is initialized directly rather than through createInstance, and its address
        // is put into the record so the host's renders reach it.
        record.privateData = &filter;
        ASSERT_EQ(host.renderFrame(record, 0, 16, 9, kPrPixelFormatGPU_BGRA_32f, clip).code, 0);
        EXPECT_EQ(filter.kernelData->params.time, 0.0f);
        EXPECT_EQ(filter.kernelData->params.frame, 0.0f);

        // Whole frames stay whole (in floats, 12 came out as 11.999999).
        for (const int frame : {10, 12, 31}) {
            SCOPED_TRACE(frame);
            ASSERT_EQ(host.renderFrame(record, frame, 16, 9, kPrPixelFormatGPU_BGRA_32f, clip).code, 0);
            EXPECT_EQ(filter.kernelData->params.frame, static_cast<float>(frame));
            EXPECT_EQ(filter.kernelData->params.time, static_cast<float>(frame / 24.0));
        }
        // Cleared before the filter leaves scope, so nothing can reach the destroyed object
        // through the record.
        record.privateData = nullptr;
    }
    // Every frame made during the renders was handed back.
    EXPECT_EQ(host.liveFrames(), 0);
    host.setdownEffect();
}

// A CUDA instance gets an engine and sets the flag but builds no OpenCL program, so the context
// count stays at its base. With no CUDA device, the render fails with the engine's code -21, still
// reports a new output, logs the code and leaves no frame alive.
TEST_F(FilterInstance, ACUDADeviceGetsAnEngineWithoutTheProgramAndItsRendersReturnTheEngineCode) {
    ASSERT_EQ(host.setupEffect(), PF_Err_NONE);
    host.framework = kPrGPUFrameworkCUDA;
    PrGPUFilterInstance record = host.newInstanceRecord();
    ASSERT_EQ(host.createInstance(record), 0);
    EXPECT_TRUE(flag());
    EXPECT_EQ(host.contextReferences(), host.baseContextReferences());  // no OpenCL program

    // No CUDA device here: the engine refuses the render's first GPU step, the noise texture.
    const testhost::GeneratedClip source(16, 9);
    const PremiereHost::Clip clip = [&](int64_t n) { return source.frame(static_cast<int>(n)); };
    // Cleared so the ends_with check below sees only what this render logged.
    debugger.clear();
    const PremiereHost::RenderResult r = host.renderFrame(record, 3, 16, 9, kPrPixelFormatGPU_BGRA_32f, clip);
    EXPECT_EQ(r.code, -21) << debugger.text();
    EXPECT_TRUE(r.newOutput);
    EXPECT_TRUE(debugger.text().ends_with(":GPUOrvane::Render] :: Error. Code: PF_Err?UNKNOWN (" +
                                          std::to_string(r.code) + ")\n"))
        << debugger.text();
    EXPECT_EQ(host.liveFrames(), 0);
    host.disposeInstance(record);
    host.setdownEffect();
}

// Each suite that renders need is refused in turn while the others are allowed. Creation must then
// fail with kPrSuiteErrorFail, hand back any suite it had already acquired, leave the flag clear
// and log Initialize's error line.
TEST_F(FilterInstance, ARefusedSuiteThatRendersNeedRefusesTheInstance) {
    const char* const called[] = {PrSDKGPUDeviceSuite::kName, PrSDKPPixSuite::kName, PrSDKPPix2Suite::kName,
                                  PrSDKVideoSegmentSuite::kName, PrSDKTimeSuite::kName};
    for (const char* suite : called) {
        SCOPED_TRACE(suite);
        // Refusals persist on the host, so the suite refused in the previous iteration is allowed
        // again first.
        for (const char* other : called) host.ae.allowSuite(other);
        host.ae.refuseSuite(suite);
        debugger.clear();
        PrGPUFilterInstance record = host.newInstanceRecord();
        EXPECT_EQ(host.createInstance(record), kPrSuiteErrorFail);
        EXPECT_EQ(instanceData(record), nullptr);
        EXPECT_FALSE(flag());
        EXPECT_EQ(host.ae.suitesHeld(), 0);
        EXPECT_NE(debugger.text().find(":GPUOrvane::Initialize] :: Error. Code: PF_Err?UNKNOWN (-2147483648)"),
                  std::string::npos)
            << debugger.text();
    }
}

namespace {

// Suites are taken straight from the host's basic suite. device and ppix are declared after host,
// so their initializers run once the host exists; moving them above it would call acquire on an
// unbuilt host.
class BufferManager : public ::testing::Test {
protected:
    template <typename Suite>
    const Suite* acquire() {
        const void* suite = nullptr;
        // The result is not checked: a refused suite comes back as null.
        host.ae.in.pica_basicP->AcquireSuite(Suite::kName, Suite::kVersion, &suite);
        return static_cast<const Suite*>(suite);
    }
    // A fresh manager on each call, built on the same two suites.
    PremiereGPUBufferManager manager() { return PremiereGPUBufferManager(device, ppix); }

    testhost::TempDir tmp;
    PremiereHost host{&EffectMain, &xGPUFilterEntry};
    const PrSDKGPUDeviceSuite* device = acquire<PrSDKGPUDeviceSuite>();
    const PrSDKPPixSuite* ppix = acquire<PrSDKPPixSuite>();
};

}  // namespace

// createWorld copies format, pixel aspect ratio (4/3) and field order from the RenderInfo into the
// new frame. Row bytes come out as 240: 30 pixels times 8 bytes, since BGRA 16f is four 2-byte
// channels.
TEST_F(BufferManager, MakesFramesAsTheRenderInfoSays) {
    PremiereGPUBufferManager m = manager();
    const RenderInfo info{static_cast<int32_t>(kPrPixelFormatGPU_BGRA_16f), 4, 3, kPrFieldsUpperFirst, 0, 8, 8};
    void* world = nullptr;
    ASSERT_EQ(m.createWorld(info, 30, 20, &world), 0);
    const PremiereHost::FrameInfo made = host.frameInfo(static_cast<PPixHand>(world));
    EXPECT_EQ(made.format, kPrPixelFormatGPU_BGRA_16f);
    EXPECT_EQ(made.parNum, 4);
    EXPECT_EQ(made.parDen, 3);
    EXPECT_EQ(made.fieldType, kPrFieldsUpperFirst);

    void* data = nullptr;
    int32_t rowBytes = 0, width = 0, height = 0;
    EXPECT_EQ(m.getWorldData(world, &data), 0);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(m.getRowBytes(world, &rowBytes), 0);
    EXPECT_EQ(rowBytes, 240);
    EXPECT_EQ(m.getSize(world, &width, &height), 0);
    EXPECT_EQ(width, 30);
    EXPECT_EQ(height, 20);
    EXPECT_EQ(m.disposeWorld(world), 0);
    EXPECT_EQ(host.liveFrames(), 0);

    // A refusal is passed on and leaves the slot empty.
    host.faults.fail("CreateGPUPPix", kPrSuiteErrorFail);
    // Reset to null so the check shows that a failed createWorld left the slot empty.
    world = nullptr;
    EXPECT_EQ(m.createWorld(info, 30, 20, &world), kPrSuiteErrorFail);
    EXPECT_EQ(world, nullptr);
}

// getOrigin centres the frame on a 1920 by 1080 canvas with halves rounded down: 1280 by 720 gives
// (640/2, 360/2) = (320, 180); 1 by 1 gives (1919/2, 1079/2) = (959, 539); a frame 1921 wide, one
// pixel wider than the canvas, gives 0.
TEST_F(BufferManager, FramesSitCentredOnTheCanvas) {
    const struct {
        int32_t width, height, x, y;
    } cases[] = {{1920, 1080, 0, 0}, {1280, 720, 320, 180}, {1921, 1080, 0, 0}, {1, 1, 959, 539}};
    PremiereGPUBufferManager m = manager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        PPixHand frame = host.makeBlankFrame(c.width, c.height, kPrPixelFormatGPU_BGRA_16f);
        // -7 is a value no case expects, so the checks prove both outputs were written.
        int32_t x = -7, y = -7;
        EXPECT_EQ(m.getOrigin(frame, 1920, 1080, &x, &y), 0);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        host.disposeFrame(frame);
    }
}

// With the bounds query refused, getSize and getOrigin both return the host's code and leave their
// outputs at -7.
TEST_F(BufferManager, ARefusedBoundsQueryLeavesTheOutputs) {
    PremiereGPUBufferManager m = manager();
    PPixHand frame = host.makeBlankFrame(8, 8, kPrPixelFormatGPU_BGRA_32f);
    host.faults.fail("GetBounds", kPrSuiteErrorInvalidParms, 1, 2);
    int32_t a = -7, b = -7;
    EXPECT_EQ(m.getSize(frame, &a, &b), kPrSuiteErrorInvalidParms);
    EXPECT_EQ(m.getOrigin(frame, 16, 16, &a, &b), kPrSuiteErrorInvalidParms);
    EXPECT_EQ(a, -7);
    EXPECT_EQ(b, -7);
    host.disposeFrame(frame);
}
