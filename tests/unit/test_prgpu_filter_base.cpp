/*
 * Checks that PrGPUFilterBase, seen through a probe subclass, takes over the host's instance
 * record on Initialize, acquires its suites and gives all of them back when destroyed, and
 * forwards GetParam to the host. Each test builds a simulated Premiere host wired to both of the
 * effect's entry points, next to a temp directory and a capture of debugger output. Tests check
 * both the returned values and that the debugger stays silent, or shows exactly one error line
 * when a call is made to fail.
 */
#include <gtest/gtest.h>

#include "GPUUtils/PrGPUFilterModule.h"
#include "Orvane.h"
#include "Orvane_PrEntry.h"
#include "testhost/PremiereHost.h"

namespace {

// Satisfies the two pure virtual render calls with stubs that return 0, and republishes the
// protected state with using declarations so the tests can read it directly.
class ProbeFilter : public PrGPUFilterBase {
public:
    PrSuiteError GetFrameDependencies(const PrGPUFilterRenderParams*, int32_t*, PrGPUFilterFrameDependency*) override {
        return 0;
    }
    PrSuiteError Render(const PrGPUFilterRenderParams*, const PPixHand*, std::size_t, PPixHand*) override { return 0; }

    using PrGPUFilterBase::deviceIndex;
    using PrGPUFilterBase::deviceInfo;
    using PrGPUFilterBase::gpuDeviceSuite;
    using PrGPUFilterBase::nodeId;
    using PrGPUFilterBase::piSuites;
    using PrGPUFilterBase::ppixSuite;
    using PrGPUFilterBase::timelineId;
    using PrGPUFilterBase::videoSegmentSuite;
};

// Suites Initialize must acquire exactly once each; the held count of 7 checked below is the
// length of this list.
const char* const kBaseSuites[] = {
    PrSDKGPUDeviceSuite::kName,     PrSDKGPUImageProcessingSuite::kName,
    PrSDKMemoryManagerSuite::kName, PrSDKPPixSuite::kName,
    PrSDKPPix2Suite::kName,         PrSDKTransitionSuite::kName,
    PrSDKVideoSegmentSuite::kName,
};

class FilterBase : public ::testing::Test {
protected:
    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    // Declared after tmp and debugger, so the host is built after them and destroyed before them.
    testhost::PremiereHost host{&EffectMain, &xGPUFilterEntry};
};

TEST_F(FilterBase, InitializeTakesTheInstanceAndHoldsItsSuitesForItsLife) {
    PrGPUFilterInstance record = host.newInstanceRecord(42);
    {
        // Scoped so the filter's destructor runs before the held-suite count is checked again
        // below.
        ProbeFilter filter;
        EXPECT_EQ(filter.Initialize(&record), kPrSuiteErrorNone);
        EXPECT_EQ(filter.piSuites, &host.suiteTable);
        EXPECT_EQ(filter.nodeId, 42);
        EXPECT_EQ(filter.timelineId, record.timelineId);
        EXPECT_EQ(filter.deviceIndex, 0u);
        EXPECT_EQ(filter.deviceInfo.framework, kPrGPUFrameworkOpenCL);
        EXPECT_EQ(static_cast<void*>(filter.deviceInfo.commandQueueHandle), host.queue());
        for (const char* name : kBaseSuites) EXPECT_EQ(host.ae.acquireCount(name), 1) << name;
        EXPECT_EQ(host.ae.suitesHeld(), 7);
        // The probe does not override Precompute, so this reaches the base version.
        EXPECT_EQ(filter.Precompute(nullptr, 0, nullptr), kPrSuiteErrorNotImplemented);
    }
    // Zero here means destruction released every one of the seven acquired suites.
    EXPECT_EQ(host.ae.suitesHeld(), 0);
    EXPECT_EQ(debugger.text(), "");
}

// A refused suite does not fail Initialize: its pointer stays null, no device record is filled,
// and only 7 - 2 = 5 suites are held.
TEST_F(FilterBase, RefusedSuitesStayNullAndTheDeviceRecordEmpty) {
    host.ae.refuseSuite(PrSDKGPUDeviceSuite::kName);
    host.ae.refuseSuite(PrSDKPPixSuite::kName);
    PrGPUFilterInstance record = host.newInstanceRecord();
    ProbeFilter filter;
    EXPECT_EQ(filter.Initialize(&record), kPrSuiteErrorNone);
    EXPECT_EQ(filter.gpuDeviceSuite, nullptr);
    EXPECT_EQ(filter.ppixSuite, nullptr);
    EXPECT_NE(filter.videoSegmentSuite, nullptr);
    EXPECT_EQ(static_cast<void*>(filter.deviceInfo.commandQueueHandle), nullptr);
    EXPECT_EQ(host.ae.suitesHeld(), 5);
}

TEST_F(FilterBase, GetParamAsksForIndexMinusOneAtTheGivenTime) {
    host.paramValues.assign(8, testhost::PremiereHost::intParam(0));
    host.setInt(5, 17);
    int32_t askedIndex = -100;
    PrTime askedTime = -1;
    host.paramAtTime = [&](int32_t index, PrTime time, PrParam&) {
        askedIndex = index;
        askedTime = time;
    };
    PrGPUFilterInstance record = host.newInstanceRecord();
    ProbeFilter filter;
    filter.Initialize(&record);
    // Effect index 5 reaches the host as index 4; the requested time is passed through unchanged.
    const PrParam value = filter.GetParam(5, 123456789012LL);
    EXPECT_EQ(askedIndex, 4);
    EXPECT_EQ(askedTime, 123456789012LL);
    EXPECT_EQ(value.type, kPrParamTypeInt32);
    EXPECT_EQ(value.asInt32, 17);
    EXPECT_EQ(debugger.text(), "");
}

TEST_F(FilterBase, RefusedGetParamLogsTheSignedCodeAndGivesAZeroRecord) {
    host.paramValues.assign(8, testhost::PremiereHost::intParam(9));
    PrGPUFilterInstance record = host.newInstanceRecord();
    ProbeFilter filter;
    filter.Initialize(&record);
    // The failure code is logged as a signed decimal, the number the test matches on the log line.
    host.faults.fail("GetParam", kPrSuiteErrorInvalidParms);
    const PrParam value = filter.GetParam(3, 0);
    EXPECT_EQ(value.type, 0);
    EXPECT_EQ(int64_t{value.asInt64}, 0);
    const auto lines = debugger.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ERROR [PrGPUFilterModule.cpp:"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(":PrGPUFilterBase::GetParam] :: -2147483647")) << lines[0];

    // The input layer's index 0 becomes -1, which the host does not know.
    debugger.clear();
    // Index 0 turns into -1, the host refuses it, and the same signed code is logged.
    filter.GetParam(0, 0);
    EXPECT_TRUE(debugger.text().ends_with("] :: -2147483647\n")) << debugger.text();
}

}  // namespace
