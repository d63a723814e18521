// The library's exported entries when an allocation fails: the allocation at each place where the
// effect allocates inside an entry is made to throw std::bad_alloc. No exception may reach the
// host; it gets the entry's failure code, and the next call works as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "GPUUtils/KernelEngine.h"
#include "Headers/LogsController.h"
#include "Orvane.h"
#include "Orvane_DiskIds.h"
#include "Orvane_KernelData.h"
#include "Orvane_PrEntry.h"
#include "Orvane_PrGPU.h"
#include "Orvane_SharedState.h"
#include "hostapi/AE_SuiteHandling.h"
#include "testhost/FrameSource.h"
#include "testhost/PremiereHost.h"
#include "unit/params_support.h"
#include "walls/AllocationFaults.h"

namespace {

using testhost::PremiereHost;

// Whether an exception left `call`, with the n-th allocation (of `size` bytes, or of any size: 0)
// failing in it, and whether that allocation was reached.
struct Trial {
    bool failed = false;
    bool escaped = false;
};

template <typename Call>
Trial runWithNthFailing(int nth, std::size_t size, Call&& call) {
    Trial t;
    t.failed = allocfaults::withNthFailing(nth, size, [&] {
        try {
            call();
        } catch (...) {
            t.escaped = true;
        }
    });
    return t;
}

// The filter's callbacks as the host calls them, with the first allocation of `failingSize`
// bytes failing inside the call (the host's own work around the call is left alone).
PrGPUFilterCallbacks realFilter{};
std::size_t failingSize = 0;
Trial lastTrial;

PrSuiteError failingCreate(PrGPUFilterInstance* instance) {
    PrSuiteError r = 0;
    lastTrial =
        runWithNthFailing(failingSize == 0 ? 0 : 1, failingSize, [&] { r = realFilter.CreateInstance(instance); });
    return r;
}
PrSuiteError failingRender(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* params, const PPixHand* frames,
                           std::size_t count, PPixHand* out) {
    PrSuiteError r = 0;
    lastTrial = runWithNthFailing(failingSize == 0 ? 0 : 1, failingSize,
                                  [&] { r = realFilter.Render(instance, params, frames, count, out); });
    return r;
}

// The instance record is packed: its pointer is read by value, never bound to a reference.
void* instanceData(const PrGPUFilterInstance& record) { return record.privateData; }

bool sameImage(const testhost::Image& a, const testhost::Image& b) {
    return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

// A basic suite that hands out one suite and counts what is held, allocating nothing itself.
int heldSuites = 0;
const PF_ANSICallbacksSuite1 ansiSuite{};
SPErr acquireCounted(const char*, int32_t, const void** suite) {
    *suite = &ansiSuite;
    ++heldSuites;
    return 0;
}
SPErr releaseCounted(const char*, int32_t) {
    --heldSuites;
    return 0;
}

}  // namespace

TEST(EntryWalls, EffectMainReturnsTheDispatchersCodeWhenItsFirstAllocationFails) {
    paramtest::LogCapture log;
    paramtest::EffectHost effect;
    testhost::AEHost& host = effect.host;
    std::vector<PF_ParamDef*> array = host.paramPointers();  // the host's own allocation, made before
    PF_Err err = PF_Err_NONE;
    const Trial t = runWithNthFailing(1, 0, [&] { err = host.send(PF_Cmd_ABOUT, array.data(), nullptr, nullptr); });
    ASSERT_TRUE(t.failed);
    ASSERT_FALSE(t.escaped) << "an exception left EffectMain";
    EXPECT_EQ(err, PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(log.errors(), std::vector<std::string>{
                                "EffectMain: Try Catch Exception at event PF_Cmd_ABOUT. Error is std::bad_alloc"});
    EXPECT_EQ(host.suitesHeld(), 0);

    log.clear();
    EXPECT_EQ(host.send(PF_Cmd_ABOUT), PF_Err_NONE);
    EXPECT_EQ(std::string(host.out.return_msg), "Orvane, v1.0.0\rOrvane");
    EXPECT_TRUE(log.errors().empty());
}

TEST(EntryWalls, ASuiteIsNotHeldWhenItsEntryCannotBeRecorded) {
    // Every allocation of the suite handler's first get fails in turn: the suite it acquired is
    // always released, also when recording it failed.
    SPBasicSuite basic{};
    basic.AcquireSuite = &acquireCounted;
    basic.ReleaseSuite = &releaseCounted;
    for (int nth = 1;; ++nth) {
        heldSuites = 0;
        const Trial t = runWithNthFailing(nth, 0, [&] {
            AEGP_SuiteHandler suites(&basic);
            suites.get<PF_ANSICallbacksSuite1>();
        });
        if (!t.failed) break;
        EXPECT_TRUE(t.escaped);
        EXPECT_EQ(heldSuites, 0) << "allocation " << nth;
    }
}

TEST(EntryWalls, FilterCreationGivesTheGenericFailureWhenAnAllocationFails) {
    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    SharedState::instance().setGpuInitialized(false);
    PremiereHost host{&EffectMain, &xGPUFilterEntry};
    ASSERT_EQ(host.setupEffect(), PF_Err_NONE);
    ASSERT_EQ(host.startup(), 0);
    realFilter = host.filter;
    host.filter.CreateInstance = &failingCreate;
    const testhost::GeneratedClip source(32, 18);
    const PremiereHost::Clip clip = [&](int64_t n) { return source.frame(static_cast<int>(n)); };

    // The filter itself, its engine and its parameter record.
    for (const std::size_t size : {sizeof(GPUOrvane), sizeof(KernelEngine), sizeof(KernelData)}) {
        SCOPED_TRACE("allocation of " + std::to_string(size) + " bytes");
        failingSize = size;
        PrGPUFilterInstance record = host.newInstanceRecord();
        EXPECT_EQ(host.createInstance(record), kPrSuiteErrorFail);
        ASSERT_TRUE(lastTrial.failed);
        ASSERT_FALSE(lastTrial.escaped) << "an exception left the creation";
        EXPECT_EQ(instanceData(record), nullptr);
        EXPECT_FALSE(SharedState::instance().isGpuInitialized());
        EXPECT_EQ(host.ae.suitesHeld(), 0);
        EXPECT_NE(debugger.text().find(":GPUFilterCreateInstance] :: Error. Code: PF_Err?UNKNOWN (-2147483648)"),
                  std::string::npos);

        // The next creation works and renders.
        failingSize = 0;
        ASSERT_EQ(host.createInstance(record), 0);
        EXPECT_TRUE(SharedState::instance().isGpuInitialized());
        EXPECT_EQ(host.renderFrame(record, 2, 32, 18, kPrPixelFormatGPU_BGRA_32f, clip).code, 0);
        EXPECT_EQ(host.disposeInstance(record), 0);
        EXPECT_EQ(host.contextReferences(), host.baseContextReferences());
    }
    host.filter = realFilter;
    host.setdownEffect();
}

TEST(EntryWalls, FilterRenderGivesTheGenericFailureWhenAnAllocationFails) {
    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    PremiereHost host{&EffectMain, &xGPUFilterEntry};
    ASSERT_EQ(host.setupEffect(), PF_Err_NONE);
    ASSERT_EQ(host.startup(), 0);
    PrGPUFilterInstance record = host.newInstanceRecord();
    ASSERT_EQ(host.createInstance(record), 0);
    const testhost::GeneratedClip source(32, 18);
    const PremiereHost::Clip clip = [&](int64_t n) { return source.frame(static_cast<int>(n)); };
    // A trail of 13 frames: the list of them the render makes is 104 bytes, a size nothing else
    // in the call allocates.
    constexpr int32_t kTrail = 13;
    host.setInt(host.aeIndexOfDiskId(diskid::TrailFrames), kTrail);
    const auto render = [&] { return host.renderFrame(record, 20, 32, 18, kPrPixelFormatGPU_BGRA_32f, clip); };
    const PremiereHost::RenderResult clean = render();
    ASSERT_EQ(clean.code, 0);
    ASSERT_EQ(clean.framesGiven, static_cast<std::size_t>(kTrail));
    realFilter = host.filter;
    host.filter.Render = &failingRender;

    // The frame's list of trail frames.
    failingSize = kTrail * sizeof(void*);
    EXPECT_EQ(render().code, kPrSuiteErrorFail);
    ASSERT_TRUE(lastTrial.failed);
    ASSERT_FALSE(lastTrial.escaped) << "an exception left the render";
    EXPECT_NE(debugger.text().find(":GPUFilterRender] :: Error. Code: PF_Err?UNKNOWN (-2147483648)"),
              std::string::npos);

    // The next frame works and is right.
    failingSize = 0;
    const PremiereHost::RenderResult next = render();
    EXPECT_EQ(next.code, 0);
    EXPECT_TRUE(sameImage(next.output, clean.output));

    host.filter = realFilter;
    EXPECT_EQ(host.disposeInstance(record), 0);
    EXPECT_EQ(host.contextReferences(), host.baseContextReferences());
    EXPECT_EQ(host.liveFrames(), 0);
    host.setdownEffect();
}

TEST(EntryWalls, RegistrationGivesACodeWhenTheHostsCallbackThrows) {
    const PF_PluginDataCB throwing = [](void*, const char*, const char*, const char*, const char*, A_long, A_long,
                                        A_long, A_long) -> PF_Err { throw std::bad_alloc(); };
    PF_Err err = PF_Err_NONE;
    EXPECT_NO_THROW(err = PluginDataEntryFunction(nullptr, throwing, nullptr, "host", "1"));
    EXPECT_EQ(err, PF_Err_INTERNAL_STRUCT_DAMAGED);

    const PF_PluginDataCB accepting = [](void*, const char*, const char*, const char*, const char*, A_long, A_long,
                                         A_long, A_long) -> PF_Err { return PF_Err_NONE; };
    EXPECT_EQ(PluginDataEntryFunction(nullptr, accepting, nullptr, "host", "1"), PF_Err_NONE);
}
