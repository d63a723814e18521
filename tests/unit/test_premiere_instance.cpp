// Filter instances on the simulated Premiere Pro host: creation per framework, the process-wide
// GPU flag, and what disposal gives back.
#include <gtest/gtest.h>

#include "Orvane.h"
#include "Orvane_Params.h"
#include "Orvane_PrGPU.h"
#include "testhost/PremiereHost.h"

namespace {

using testhost::PremiereHost;

class FilterInstance : public ::testing::Test {
protected:
    FilterInstance() {
        SharedState::instance().setGpuInitialized(false);
        host.startup();
    }
    bool flag() const { return SharedState::instance().isGpuInitialized(); }

    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    PremiereHost host{&EffectMain, &xGPUFilterEntry};
};

}  // namespace

TEST_F(FilterInstance, OpenCLDeviceBuildsTheProgramAndSetsTheFlagUntilDisposal) {
    PrGPUFilterInstance record = host.newInstanceRecord();
    ASSERT_EQ(host.createInstance(record), 0);
    EXPECT_NE(record.privateData, nullptr);
    EXPECT_TRUE(flag());
    // The program and its three kernels hold the context.
    EXPECT_GT(host.contextReferences(), host.baseContextReferences());
    EXPECT_EQ(host.ae.acquireCount(PrSDKTimeSuite::kName), 1);

    EXPECT_EQ(host.disposeInstance(record), 0);
    EXPECT_EQ(record.privateData, nullptr);
    EXPECT_FALSE(flag());
    EXPECT_EQ(host.contextReferences(), host.baseContextReferences());
    EXPECT_EQ(host.ae.suitesHeld(), 0);

    // Disposing an empty record does nothing.
    EXPECT_EQ(host.disposeInstance(record), 0);
}

TEST_F(FilterInstance, DevicesWithoutAnEngineAreRefused) {
    const struct { int32_t framework; PrSuiteError result; } cases[] = {{kPrGPUFrameworkMetal, -11}, {7, -12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.framework);
        host.framework = c.framework;
        PrGPUFilterInstance record = host.newInstanceRecord();
        EXPECT_EQ(host.createInstance(record), c.result);
        EXPECT_EQ(record.privateData, nullptr);
        EXPECT_FALSE(flag());
        EXPECT_EQ(host.ae.suitesHeld(), 0);
        EXPECT_EQ(host.contextReferences(), host.baseContextReferences());
    }
}

TEST_F(FilterInstance, AFailedCreationClearsTheFlagOtherInstancesSet) {
    PrGPUFilterInstance first = host.newInstanceRecord(1);
    ASSERT_EQ(host.createInstance(first), 0);
    host.framework = kPrGPUFrameworkMetal;
    PrGPUFilterInstance second = host.newInstanceRecord(2);
    EXPECT_EQ(host.createInstance(second), -11);
    EXPECT_FALSE(flag());
    host.disposeInstance(first);
}

TEST_F(FilterInstance, DisposingOneOfTwoInstancesClearsTheFlag) {
    PrGPUFilterInstance first = host.newInstanceRecord(1);
    PrGPUFilterInstance second = host.newInstanceRecord(2);
    ASSERT_EQ(host.createInstance(first), 0);
    ASSERT_EQ(host.createInstance(second), 0);
    EXPECT_TRUE(flag());
    host.disposeInstance(first);
    EXPECT_FALSE(flag());
    EXPECT_NE(second.privateData, nullptr);
    host.disposeInstance(second);
    EXPECT_EQ(host.contextReferences(), host.baseContextReferences());
}

TEST_F(FilterInstance, PrecomputeIsNotImplemented) {
    PrGPUFilterInstance record = host.newInstanceRecord();
    ASSERT_EQ(host.createInstance(record), 0);
    PrGPUFilterRenderParams params = host.renderParams(0, 16, 16);
    EXPECT_EQ(host.filter.Precompute(&record, &params, 0, nullptr), kPrSuiteErrorNotImplemented);
    host.disposeInstance(record);
}

TEST_F(FilterInstance, ARefusedSuiteThatRendersNeedRefusesTheInstance) {
    const char* const called[] = {PrSDKGPUDeviceSuite::kName, PrSDKPPixSuite::kName, PrSDKPPix2Suite::kName,
                                  PrSDKVideoSegmentSuite::kName, PrSDKTimeSuite::kName};
    for (const char* suite : called) {
        SCOPED_TRACE(suite);
        for (const char* other : called) host.ae.allowSuite(other);
        host.ae.refuseSuite(suite);
        debugger.clear();
        PrGPUFilterInstance record = host.newInstanceRecord();
        EXPECT_EQ(host.createInstance(record), kPrSuiteErrorFail);
        EXPECT_EQ(record.privateData, nullptr);
        EXPECT_FALSE(flag());
        EXPECT_EQ(host.ae.suitesHeld(), 0);
        EXPECT_NE(debugger.text().find(":GPUOrvane::Initialize] :: Error. Code: PF_Err?UNKNOWN (-2147483648)"),
                  std::string::npos)
            << debugger.text();
    }
}
