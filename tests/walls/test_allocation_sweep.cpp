// Every allocation the library makes in a whole session failed in turn, in both simulated hosts:
// Orvane.aex is loaded as a host loads it, and only its own allocations are counted. A clean
// session counts the allocations of each step; then, for each of them, a fresh session fails that
// one and runs on to its end as a host would. No exception may leave the library, it must give
// back every handle, world, suite, frame and OpenCL object it took, and every frame a session
// renders without an error must equal the clean one.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "hostapi/PrGPU.h"
#include "testhost/EffectSession.h"
#include "testhost/FrameSource.h"
#include "testhost/Library.h"
#include "testhost/PremiereHost.h"
#include "walls/AllocationFaults.h"

namespace {

using testhost::Image;

constexpr int kWidth = 32;
constexpr int kHeight = 18;

struct Step {
    const char* name;
    std::function<void()> run;
};

// What one session gave: the allocations of each step, whether the chosen one failed, whether an
// exception left the library, and its frame (none when the render reported a failure or never ran).
struct Outcome {
    std::vector<int> allocations;
    bool failed = false;
    bool escaped = false;
    std::optional<Image> frame;
};

// Runs the steps in order; with `faultStep` set, the `nth` allocation of that step fails.
void runSteps(const std::vector<Step>& steps, int faultStep, int nth, Outcome& outcome) {
    for (int i = 0; i < static_cast<int>(steps.size()); ++i) {
        allocfaults::failNth(i == faultStep ? nth : INT_MAX);
        try {
            steps[static_cast<std::size_t>(i)].run();
        } catch (...) {
            outcome.escaped = true;
        }
        outcome.allocations.push_back(allocfaults::counted());
        if (i == faultStep) outcome.failed = allocfaults::failedSize() != 0;
        allocfaults::failNth(0);
    }
}

// The command-entry steps both hosts begin and end with. Parameter setup sets the session's
// parameters through `set` once the effect has defined them.
Step globalSetup(testhost::AEHost& ae, bool& alive) {
    return {"global setup", [&ae, &alive] {
                ae.resetOutData();
                alive = ae.send(PF_Cmd_GLOBAL_SETUP) == PF_Err_NONE;
                ae.in.global_data = ae.out.global_data;
            }};
}

Step paramsSetup(testhost::AEHost& ae, const bool& alive, bool& params, std::function<void()> set) {
    return {"parameter setup", [&ae, &alive, &params, set = std::move(set)] {
                if (!alive) return;
                ae.resetOutData();
                params = ae.send(PF_Cmd_PARAMS_SETUP) == PF_Err_NONE;
                ae.storeAddedParams();
                if (params) set();
            }};
}

Step globalSetdown(testhost::AEHost& ae, const bool& alive) {
    return {"global setdown", [&ae, &alive] {
                if (ae.in.global_data == nullptr && !alive) return;
                ae.resetOutData();
                ae.send(PF_Cmd_GLOBAL_SETDOWN);
                ae.in.global_data = nullptr;
                ae.out.global_data = nullptr;
            }};
}

struct Setting {
    const testhost::Library& library;
    std::shared_ptr<const testhost::FrameSource> clip;
};

// After Effects: global and parameter setup, GPU device set-up, one GPU render (pre-render and
// smart render), device set-down, global setdown; each step only when what it needs was made.
Outcome afterEffects(const Setting& setting, int faultStep = -1, int nth = 0) {
    testhost::EffectSession session(setting.library.effectMain);
    testhost::AEHost& host = session.host;
    testhost::RenderHost& render = session.render;
    render.layer.source = setting.clip;
    const cl_uint references = render.gpu.contextReferences();
    bool alive = false, params = false, device = false;
    Outcome outcome;
    const std::vector<Step> steps = {
        globalSetup(host, alive),
        paramsSetup(host, alive, params,
                    [&] {
                        EXPECT_EQ(session.setParam("Trail Frames", "2"), "");
                        EXPECT_EQ(session.setParam("Buffer Size", "32"), "");
                    }),
        {"GPU device setup",
         [&] {
             if (!params) return;
             host.resetOutData();
             device = render.setupDevice(PF_GPU_Framework_OPENCL) == PF_Err_NONE;
         }},
        {"GPU render",
         [&] {
             if (!device) return;
             const testhost::RenderResult r = render.render(5);
             if (r.preRenderErr == PF_Err_NONE && r.renderErr == PF_Err_NONE) outcome.frame = r.output;
         }},
        {"GPU device setdown",
         [&] {
             if (device) render.setdownDevice();
             device = false;
         }},
        globalSetdown(host, alive),
    };
    runSteps(steps, faultStep, nth, outcome);
    EXPECT_EQ(host.liveHandles(), 0);
    EXPECT_EQ(render.liveWorlds(), 0);
    EXPECT_EQ(host.suitesHeld(), 0);
    EXPECT_EQ(host.checkedOutParams(), 0);
    EXPECT_EQ(render.gpu.settledContextReferences(references), references) << "OpenCL objects left";
    return outcome;
}

// Premiere Pro: global and parameter setup, the filter's creation, one render (with its frame
// dependencies), the filter's disposal, global setdown.
Outcome premiere(const Setting& setting, int faultStep = -1, int nth = 0) {
    testhost::PremiereHost host(setting.library);
    testhost::AEHost& ae = host.ae;
    EXPECT_EQ(host.startup(), kPrSuiteErrorNone);
    PrGPUFilterInstance record = host.newInstanceRecord();
    const testhost::PremiereHost::Clip clip = [&](int64_t n) { return setting.clip->frame(static_cast<int>(n)); };
    bool alive = false, params = false, instance = false;
    Outcome outcome;
    const std::vector<Step> steps = {
        globalSetup(ae, alive),
        paramsSetup(ae, alive, params,
                    [&] {
                        host.loadParamValues();
                        host.setInt(host.aeIndexOfDiskId(2), 2);   // Trail Frames
                        host.setInt(host.aeIndexOfDiskId(8), 32);  // Buffer Size
                    }),
        {"instance create",
         [&] {
             if (params) instance = host.createInstance(record) == kPrSuiteErrorNone && record.privateData != nullptr;
         }},
        {"render",
         [&] {
             if (!instance) return;
             const auto r = host.renderFrame(record, 5, kWidth, kHeight, kPrPixelFormatGPU_BGRA_32f, clip);
             if (r.code == kPrSuiteErrorNone) outcome.frame = r.output;
         }},
        {"dispose",
         [&] {
             if (instance) host.disposeInstance(record);
             instance = false;
         }},
        globalSetdown(ae, alive),
    };
    runSteps(steps, faultStep, nth, outcome);
    EXPECT_EQ(host.liveFrames(), 0);
    EXPECT_EQ(ae.liveHandles(), 0);
    EXPECT_EQ(ae.suitesHeld(), 0);
    // The runtime may let go of a finished command's references a moment after it completes.
    cl_uint now = host.contextReferences();
    for (int i = 0; i < 200 && now != host.baseContextReferences(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        now = host.contextReferences();
    }
    EXPECT_EQ(now, host.baseContextReferences()) << "OpenCL objects left";
    return outcome;
}

bool same(const std::optional<Image>& a, const std::optional<Image>& b) {
    return a && b && a->width == b->width && a->height == b->height && a->rgba == b->rgba;
}

using Session = Outcome (*)(const Setting&, int, int);

struct Host {
    const char* name;
    Session session;
};

void PrintTo(const Host& host, std::ostream* out) { *out << host.name; }

class AllocationSweep : public ::testing::TestWithParam<Host> {
protected:
    void SetUp() override { allocfaults::countLibrary(reinterpret_cast<const void*>(library.effectMain)); }
    void TearDown() override { allocfaults::countLibrary(nullptr); }

    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    testhost::Library library;
    std::shared_ptr<const testhost::FrameSource> clip = std::make_shared<testhost::GeneratedClip>(kWidth, kHeight);
};

}  // namespace

TEST_P(AllocationSweep, EveryAllocationOfTheSessionFailedInTurn) {
    const Setting setting{library, clip};
    const Session session = GetParam().session;
    // The first session of a process makes what the library keeps for the process.
    session(setting, -1, 0);
    const Outcome clean = session(setting, -1, 0);
    ASSERT_TRUE(clean.frame.has_value()) << "the clean session's render failed";
    ASSERT_FALSE(clean.escaped);

    int swept = 0;
    for (int step = 0; step < static_cast<int>(clean.allocations.size()); ++step) {
        for (int nth = 1; nth <= clean.allocations[static_cast<std::size_t>(step)]; ++nth) {
            SCOPED_TRACE("step " + std::to_string(step) + ", allocation " + std::to_string(nth));
            const Outcome o = session(setting, step, nth);
            EXPECT_TRUE(o.failed) << "fewer allocations than in the clean session";
            EXPECT_FALSE(o.escaped) << "an exception left the library";
            if (o.frame) {
                EXPECT_TRUE(same(o.frame, clean.frame)) << "a render reported success with a wrong output";
            }
            ++swept;
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_GT(swept, 0) << "no allocation of the library was counted";
    // The next session after all of them renders as the clean one did.
    EXPECT_TRUE(same(session(setting, -1, 0).frame, clean.frame));
    std::printf("[ sweep    ] %s: %d allocations failed in turn\n", GetParam().name, swept);
}

INSTANTIATE_TEST_SUITE_P(Hosts, AllocationSweep,
                         ::testing::Values(Host{"AfterEffects", &afterEffects}, Host{"Premiere", &premiere}),
                         [](const ::testing::TestParamInfo<Host>& info) { return std::string(info.param.name); });
