// Reading parameters through the Premiere Pro handler, and the filter's frame dependencies.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Orvane.h"
#include "Orvane_Params.h"
#include "Orvane_PrGPU.h"
#include "Orvane_PrEntry.h"
#include "Orvane_PrParams.h"
#include "testhost/PremiereHost.h"
#include "Orvane_SharedState.h"
#include "Orvane_DiskIds.h"

namespace {

using testhost::PremiereHost;

// Sets only the type and the raw 64-bit member; value-initialization zeroes the rest, so a getter
// reading another member of the union sees these bits.
PrParam rawParam(int32_t type, int64_t bits) {
    PrParam p{};
    p.type = type;
    p.asInt64 = bits;
    return p;
}
PrParam pointParam(double x, double y) {
    PrParam p{};
    p.type = kPrParamTypePoint;
    p.asPoint = {x, y};
    return p;
}

// The handler keeps a pointer to renderParams, which is declared before it and so destroyed after
// it. Its index n reaches the host as n - 1, read at the clip time.
class PremiereReader : public ::testing::Test {
protected:
    PremiereReader() {
        // Four host slots; handler indices 1 to 4 map to slots 0 to 3.
        host.paramValues.assign(4, PremiereHost::intParam(0));
        const void* suite = nullptr;
        host.ae.in.pica_basicP->AcquireSuite(PrSDKVideoSegmentSuite::kName, PrSDKVideoSegmentSuite::kVersion, &suite);
        // Clip frame 5 at 24 fps; the host reads every value at this time.
        renderParams.clipTime = 5 * PremiereHost::kTicksPerFrame24;
        handler = std::make_unique<param::PremiereParamHandler>(static_cast<const PrSDKVideoSegmentSuite*>(suite),
                                                                nullptr, 7, &renderParams);
    }
    // The value the host holds for the handler's index 2.
    void hold(const PrParam& value) { host.paramValues[1] = value; }

    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    PremiereHost host{&EffectMain, &xGPUFilterEntry};
    PrGPUFilterRenderParams renderParams{};
    std::unique_ptr<param::PremiereParamHandler> handler;
};

}  // namespace

TEST_F(PremiereReader, ConvertsEachKind) {
    float f = 0;
    int32_t i = 0;
    bool b = false;

    hold(PremiereHost::floatParam(50.0));
    // The stored value divided by the third argument: 50 / 100 = 0.5.
    EXPECT_EQ(handler->getFloat(2, &f, 100.0f), 0);
    EXPECT_EQ(f, 0.5f);

    // Divided in double precision: in float 0.03 / 100 would give 0.000299999985.
    hold(PremiereHost::floatParam(0.03));
    EXPECT_EQ(handler->getFloat(2, &f, 100.0f), 0);
    EXPECT_EQ(f, 0.000300000014f);

    hold(PremiereHost::floatParam(-2.7));
    // Truncated toward zero: -2.7 gives -2, not -3.
    EXPECT_EQ(handler->getFloatAsInt(2, &i), 0);
    EXPECT_EQ(i, -2);

    hold(PremiereHost::intParam(-13));
    EXPECT_EQ(handler->getInt(2, &i), 0);
    EXPECT_EQ(i, -13);

    // Only the first value byte, signed: 200 reads as -56.
    const struct {
        int32_t value;
        int32_t offset;
        int32_t expected;
    } popups[] = {{0, 1, 0}, {0, 3, -2}, {11, 3, 9}, {200, 1, -56}, {0x101, 1, 1}};
    for (const auto& c : popups) {
        hold(PremiereHost::intParam(c.value));
        EXPECT_EQ(handler->getPopup(2, &i, c.offset), 0);
        EXPECT_EQ(i, c.expected) << c.value << " " << c.offset;
    }

    // Only the low byte counts: 0x100 reads false, while any nonzero low byte such as 2 reads
    // true.
    const struct {
        PrParam value;
        bool expected;
    } bools[] = {{PremiereHost::boolParam(true), true},
                 {PremiereHost::boolParam(false), false},
                 {PremiereHost::intParam(0x100), false},
                 {PremiereHost::intParam(2), true}};
    for (const auto& c : bools) {
        hold(c.value);
        // Preset to the opposite, so a getter that wrote nothing would fail the check.
        b = !c.expected;
        EXPECT_EQ(handler->getBool(2, &b), 0);
        EXPECT_EQ(b, c.expected);
    }

    PrParam angle{};
    angle.type = kPrParamTypeFloat32;
    angle.asFloat32 = 90.0f;
    hold(angle);
    // false returns the stored degrees; true converts them, so 90 becomes 1.5707964.
    EXPECT_EQ(handler->getAngle(2, &f, false), 0);
    EXPECT_EQ(f, 90.0f);
    EXPECT_EQ(handler->getAngle(2, &f, true), 0);
    EXPECT_EQ(f, 1.5707964f);
    // The factor is 3.14159265359 / 180 (the exact one gives 30.0490017), the product a double
    // (in float 0.15 degrees would give 0.00261799386).
    const struct { float degrees, radians; } angles[] = {{1721.68103f, 30.0490036f}, {0.15f, 0.00261799409f}};
    for (const auto& c : angles) {
        angle.asFloat32 = c.degrees;
        hold(angle);
        EXPECT_EQ(handler->getAngle(2, &f, true), 0);
        EXPECT_EQ(f, c.radians) << c.degrees;
    }

    // The 64-bit value holds alpha, red, green and blue as 16-bit words from the top down, each
    // channel taken from its word's high byte over 255: 0x80 gives 0.5019608, 0x40 gives 0.2509804
    // and 0xFF gives 1.
    hold(rawParam(kPrParamTypeInt64, static_cast<int64_t>(0xFFFF800040000000ull)));
    param::Float4 colour;
    EXPECT_EQ(handler->getColor(2, &colour), 0);
    EXPECT_EQ(colour.r, 0.5019608f);
    EXPECT_EQ(colour.g, 0.2509804f);
    EXPECT_EQ(colour.b, 0.0f);
    EXPECT_EQ(colour.a, 1.0f);
    // Each channel from its own high byte, never the low one.
    hold(rawParam(kPrParamTypeInt64, static_cast<int64_t>(0x123456789ABCDEF0ull)));
    EXPECT_EQ(handler->getColor(2, &colour), 0);
    EXPECT_EQ(colour.r, 0x56 / 255.0f);
    EXPECT_EQ(colour.g, 0x9A / 255.0f);
    EXPECT_EQ(colour.b, 0xDE / 255.0f);
    EXPECT_EQ(colour.a, 0x12 / 255.0f);

    // No downsample scaling in Premiere.
    hold(pointParam(10.5, -3.25));
    // Half scale on both axes, and the point still comes back as stored.
    const param::Downsample half{{1, 2}, {1, 2}};
    param::Float2 point;
    EXPECT_EQ(handler->getPoint(2, &point, &half), 0);
    EXPECT_EQ(point.x, 10.5f);
    EXPECT_EQ(point.y, -3.25f);
    // Successful reads log nothing.
    EXPECT_EQ(debugger.text(), "");
}

// Handler indices 2 and 4 must reach the host as 1 and 3, both at the clip time rather than the
// sequence time.
TEST_F(PremiereReader, AsksForIndexMinusOneAtTheClipTime) {
    std::vector<std::pair<int32_t, PrTime>> asked;
    host.paramAtTime = [&](int32_t index, PrTime time, PrParam&) { asked.emplace_back(index, time); };
    int32_t i = 0;
    handler->getInt(2, &i);
    handler->getInt(4, &i);
    EXPECT_EQ(asked, (std::vector<std::pair<int32_t, PrTime>>{{1, PrTime{renderParams.clipTime}},
                                                              {3, PrTime{renderParams.clipTime}}}));
}

// With GetParam refused, every getter must return the host's code unchanged and leave its output
// at its preset value.
TEST_F(PremiereReader, RefusedReadsPassTheCodeOnAndWriteNothing) {
    hold(PremiereHost::floatParam(50.0));
    const PrSuiteError code = kPrSuiteErrorInvalidParms;
    host.faults.fail("GetParam", code, 1, 0);
    float f = -1;
    int32_t i = -1;
    bool b = true;
    param::Float4 colour{9, 9, 9, 9};
    param::Float2 point{9, 9};
    const param::Downsample full;
    EXPECT_EQ(handler->getFloat(2, &f, 1.0f), code);
    EXPECT_EQ(handler->getInt(2, &i), code);
    EXPECT_EQ(handler->getFloatAsInt(2, &i), code);
    EXPECT_EQ(handler->getPopup(2, &i, 1), code);
    EXPECT_EQ(handler->getBool(2, &b), code);
    EXPECT_EQ(handler->getAngle(2, &f, true), code);
    EXPECT_EQ(handler->getColor(2, &colour), code);
    EXPECT_EQ(handler->getPoint(2, &point, &full), code);
    EXPECT_EQ(f, -1);
    EXPECT_EQ(i, -1);
    EXPECT_TRUE(b);
    EXPECT_EQ(colour.r, 9);
    EXPECT_EQ(point.x, 9);
    // Eight getters, eight host calls: each read asks the host exactly once, with no retry.
    EXPECT_EQ(host.faults.calls("GetParam"), 8);

    // The input layer's index 0 becomes -1, which the host does not know.
    host.faults.reset();
    // No fault is injected here; the refusal comes from the host not knowing index -1.
    EXPECT_EQ(handler->getInt(0, &i), kPrSuiteErrorInvalidParms);
    EXPECT_EQ(i, -1);
    EXPECT_EQ(debugger.text(), "");
}

#ifdef NDEBUG
// Only built when NDEBUG is defined. getPoint3D must return PF_Err_UNRECOGNIZED_PARAM_TYPE without
// any host call and leave the point unchanged.
TEST_F(PremiereReader, Point3DIsRefusedWithoutAHostCall) {
    param::Float3 point{1, 2, 3};
    const param::Downsample full;
    host.clearCalls();
    EXPECT_EQ(handler->getPoint3D(2, &point, &full), PF_Err_UNRECOGNIZED_PARAM_TYPE);
    EXPECT_TRUE(host.calls().empty());
    EXPECT_EQ(point.x, 1);
}
#endif

namespace {

// A filter instance on the simulated host, with the effect's parameter list in place.
class FrameDependencies : public ::testing::Test {
protected:
    // The effect's parameter list goes into the shared state, and the host gets one slot per
    // parameter except the input layer, which matches the handler's index-minus-one mapping. The
    // debugger is cleared after creation so only the test's own logging is checked.
    FrameDependencies() {
        SharedState::instance().params = CreateParamList(true);
        for (const param::Param& p : SharedState::instance().params) {
            if (p.id == diskid::InputLayer) continue;
            host.paramValues.push_back(PremiereHost::intParam(0));
        }
        // Index in the list's own numbering; the host sees it as trailFramesIndex - 1.
        trailFramesIndex = param::indexByDiskId(diskid::TrailFrames, SharedState::instance().params, true);
        host.startup();
        record = host.newInstanceRecord();
        EXPECT_EQ(host.createInstance(record), 0);
        debugger.clear();
    }
    // The parameter list lives in the singleton, so it is cleared here or it would leak into the
    // next test.
    ~FrameDependencies() override {
        host.disposeInstance(record);
        SharedState::instance().params.clear();
    }

    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    PremiereHost host{&EffectMain, &xGPUFilterEntry};
    PrGPUFilterInstance record{};
    int32_t trailFramesIndex = -1;
};

}  // namespace

// With 2 trail frames the filter asks for one frame, one frame back in sequence time. On the
// query-0 call it fills the dependency and sets the count to 1; with the count at 1 or -1 it
// writes nothing and the count stays.
TEST_F(FrameDependencies, TwoTrailFramesAskForThePreviousFrame) {
    host.setInt(trailFramesIndex, 2);
    const PrGPUFilterRenderParams params = host.renderParams(10, 64, 36);

    PrGPUFilterFrameDependency dependency{};
    int32_t query = 0;
    EXPECT_EQ(host.filter.GetFrameDependencies(&record, &params, &query, &dependency), 0);
    EXPECT_EQ(query, 1);
    EXPECT_EQ(dependency.dependencyType, kPrGPUDependencyInputFrame);
    EXPECT_EQ(PrTime{dependency.sequenceTime}, params.sequenceTime - params.ticksPerFrame);

    PrGPUFilterFrameDependency untouched;
    // A fill pattern; memcmp fails if the call writes any byte of the dependency.
    std::memset(&untouched, 0x5A, sizeof untouched);
    dependency = untouched;
    EXPECT_EQ(host.filter.GetFrameDependencies(&record, &params, &query, &dependency), 0);
    EXPECT_EQ(query, 1);
    EXPECT_EQ(std::memcmp(&dependency, &untouched, sizeof dependency), 0);

    query = -1;
    EXPECT_EQ(host.filter.GetFrameDependencies(&record, &params, &query, &dependency), 0);
    EXPECT_EQ(query, -1);
    EXPECT_EQ(debugger.text(), "");
}

// The count is trail frames minus one: 400 gives 399, and entry k sits k + 1 frames before the
// render time.
TEST_F(FrameDependencies, FourHundredTrailFramesAskFor399FramesNewestFirst) {
    host.setInt(trailFramesIndex, 400);
    const PrGPUFilterRenderParams params = host.renderParams(1000, 64, 36);
    const auto dependencies = host.frameDependencies(record, params);
    ASSERT_EQ(dependencies.size(), 399u);
    for (std::size_t k = 0; k < dependencies.size(); ++k) {
        EXPECT_EQ(PrTime{dependencies[k].sequenceTime},
                  params.sequenceTime - static_cast<PrTime>(k + 1) * params.ticksPerFrame);
    }
    EXPECT_EQ(debugger.text(), "");
}

// The host answers 3 at the clip time and 6 at any other time, so two dependencies prove the count
// was read at the clip time. Clip frame 10 is sequence frame 110, so the frames asked are 109 and
// 108.
TEST_F(FrameDependencies, TheCountIsReadAtTheClipTimeAndTheFramesAskedInSequenceTime) {
    host.sequenceStart = 100;
    const PrGPUFilterRenderParams params = host.renderParams(10, 64, 36);
    host.paramAtTime = [&](int32_t index, PrTime time, PrParam& value) {
        // The host's numbering is one below the list's.
        if (index == trailFramesIndex - 1) value = PremiereHost::intParam(time == params.clipTime ? 3 : 6);
    };
    const auto dependencies = host.frameDependencies(record, params);
    ASSERT_EQ(dependencies.size(), 2u);
    EXPECT_EQ(PrTime{dependencies[0].sequenceTime}, 109 * PremiereHost::kTicksPerFrame24);
    EXPECT_EQ(PrTime{dependencies[1].sequenceTime}, 108 * PremiereHost::kTicksPerFrame24);
}

TEST_F(FrameDependencies, FrameNumbersThatDisagreeAreLoggedAndTheFrameStillAsked) {
    host.setInt(trailFramesIndex, 2);
    // In double precision 2^54 - 1 ticks are frame 2 of 2^53 ticks, one frame before them only 0.99...
    PrGPUFilterRenderParams params = host.renderParams(0, 64, 36);
    // The frame asked is sequenceTime - ticksPerFrame, 2^53 - 1, and exactly one log line reports
    // the frame numbers that disagree.
    params.ticksPerFrame = PrTime{1} << 53;
    params.sequenceTime = (PrTime{1} << 54) - 1;
    const auto dependencies = host.frameDependencies(record, params);
    ASSERT_EQ(dependencies.size(), 1u);
    EXPECT_EQ(int32_t{dependencies[0].dependencyType}, kPrGPUDependencyInputFrame);
    EXPECT_EQ(PrTime{dependencies[0].sequenceTime}, (PrTime{1} << 53) - 1);
    const auto lines = debugger.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(":GPUOrvane::GetFrameDependencies] :: Frame numbers are wrong!")) << lines[0];
}

TEST_F(FrameDependencies, TheCountComesFromTheIntegerSliderMember) {
    // The same bytes read as the 64-bit float member would be a tiny fraction: no dependency.
    PrParam value = PremiereHost::intParam(3);
    // An integer value of 3 gives two dependencies, so the count came from the integer member.
    host.setParam(trailFramesIndex, value);
    EXPECT_EQ(host.frameDependencies(record, host.renderParams(10, 64, 36)).size(), 2u);
}

// A refused read produces no dependency and exactly one log line carrying the host's code.
TEST_F(FrameDependencies, ARefusedReadLogsAndAsksForNothing) {
    host.setInt(trailFramesIndex, 5);
    host.faults.fail("GetParam", kPrSuiteErrorInvalidParms);
    EXPECT_TRUE(host.frameDependencies(record, host.renderParams(10, 64, 36)).empty());
    const auto lines = debugger.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(":PrGPUFilterBase::GetParam] :: -2147483647")) << lines[0];
}

// The filter finds its index in the shared parameter list at query time, so clearing the list
// makes its own lookup give -1 while the fixture's index is unchanged.
TEST_F(FrameDependencies, WithoutTheParameterListNothingIsAsked) {
    SharedState::instance().params.clear();
    host.setInt(trailFramesIndex, 5);
    EXPECT_TRUE(host.frameDependencies(record, host.renderParams(10, 64, 36)).empty());
    // Index -1 reaches the host as -2, which it refuses.
    EXPECT_TRUE(debugger.text().ends_with("] :: -2147483647\n")) << debugger.text();
}
