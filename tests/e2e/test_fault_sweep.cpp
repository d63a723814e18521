// Every host call of a whole session failed in turn, in both simulated hosts. A clean session
// counts the host calls of each step; then, for every call of every step, a fresh session fails
// that one call and runs on to its end as a host would. Whatever failed, the effect must not crash,
// must give back every handle, world, suite, Drawbot object, frame and OpenCL object it took
// (only the one thing whose own release was the failed call stays), must leak nothing under
// LeakSanitizer, and the next clean render must still be right.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "e2e/RenderReference.h"
#include "hostapi/AE_EffectUI.h"
#include "hostapi/PrGPU.h"
#include "testhost/Drawbot.h"
#include "testhost/EffectSession.h"
#include "testhost/Library.h"
#include "testhost/PremiereHost.h"

namespace {

using testhost::Image;

constexpr int kWidth = 32;
constexpr int kHeight = 18;

// True when LeakSanitizer finds memory nothing points at any more (sanitizer builds only). A
// leak stays found at every later check, so only the first finding counts.
bool leaksFound() {
#if defined(__SANITIZE_ADDRESS__)
    static bool found = false;
    if (found) return false;
    found = __lsan_do_recoverable_leak_check() != 0;
    return found;
#else
    return false;
#endif
}

struct StepSpec {
    const char* name;
    bool swept;  // its calls are failed in turn
    // After a failure in this step, every render from the step with this index on must be made
    // and right in the same session; -1: the session may rightly render no more (its set-up
    // failed), so a fresh session's renders are checked instead.
    int rightFrom;
};

// What one session gave: the host calls of each step, the call that was failed, and each GPU
// render by the step that made it (empty when the render reported a failure).
struct Outcome {
    std::vector<int> calls;
    std::string failed;
    std::vector<std::pair<int, std::optional<Image>>> renders;
};

// Runs a whole session; with `faultStep` set, the `nth` host call of that step fails.
// With `trace`, the names of all host calls of the session go there.
template <typename Session>
Outcome runSession(const typename Session::Setting& setting, int faultStep = -1, int nth = 0,
                   std::vector<std::string>* trace = nullptr) {
    Session session(setting);
    Outcome outcome;
    if (trace != nullptr) session.faults().trace(true);
    const std::vector<StepSpec>& steps = Session::steps();
    for (int i = 0; i < static_cast<int>(steps.size()); ++i) {
        if (i == faultStep) session.faults().failAny(Session::kFailure, nth);
        const int before = session.faults().total();
        session.run(i);
        outcome.calls.push_back(session.faults().total() - before);
        if (i == faultStep) {
            outcome.failed = session.faults().failedAny();
            session.faults().reset();
        }
    }
    outcome.renders = session.renders;
    if (trace != nullptr) *trace = session.faults().traced();
    SCOPED_TRACE(outcome.failed.empty() ? std::string("clean session") : "failed call: " + outcome.failed);
    session.expectNothingLeft(faultStep, outcome.failed);
    return outcome;
}

bool same(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height && rendertest::compare(a, b, 0.0).over == 0;
}

const std::optional<Image>* renderOf(const Outcome& outcome, int step) {
    for (const auto& [s, image] : outcome.renders) {
        if (s == step) return &image;
    }
    return nullptr;
}

// Fails every host call of one step in turn, each in a session of its own run to its end;
// returns how many calls were failed.
template <typename Session>
int sweepStep(const typename Session::Setting& setting, int step) {
    const std::vector<StepSpec>& steps = Session::steps();
    // The first session of a process does one-time work (the CPU fallback's message); the clean
    // session that counts comes after it, as every faulted one does.
    runSession<Session>(setting);
    const Outcome clean = runSession<Session>(setting);
    for (const auto& [s, image] : clean.renders) {
        EXPECT_TRUE(image.has_value()) << "the clean session's render in " << steps[s].name << " failed";
    }
    if (::testing::Test::HasFailure()) return 0;
    EXPECT_GT(clean.calls[step], 0);

    // The renders of a session, from step `from` on, are made and equal to the clean ones.
    auto expectRight = [&](const Outcome& o, int from) {
        for (const auto& [s, image] : clean.renders) {
            if (s < from) continue;
            const std::optional<Image>* made = renderOf(o, s);
            EXPECT_TRUE(made != nullptr && made->has_value() && same(**made, *image))
                << "the render in " << steps[s].name << " is missing, failed or wrong";
        }
    };

    int bad = 0;  // sessions with findings; the sweep stops after a few
    for (int nth = 1; nth <= clean.calls[step] && bad < 5; ++nth) {
        SCOPED_TRACE(std::string(steps[step].name) + ", host call " + std::to_string(nth));
        const bool before = ::testing::Test::HasFailure();
        const Outcome o = runSession<Session>(setting, step, nth);
        if (o.failed.empty()) {
            ADD_FAILURE() << "fewer host calls than in the clean session";
            ++bad;
            continue;
        }
        SCOPED_TRACE("failed call: " + o.failed);
        EXPECT_FALSE(leaksFound()) << "LeakSanitizer found leaks (reported above)";
        // A render that reports success is right, also the one whose call failed.
        const std::optional<Image>* own = renderOf(o, step);
        if (own != nullptr && own->has_value()) {
            EXPECT_TRUE(same(**own, **renderOf(clean, step))) << "a render reported success with a wrong output";
        }
        if (steps[step].rightFrom >= 0) {
            expectRight(o, steps[step].rightFrom);
        } else {
            expectRight(runSession<Session>(setting), 0);
        }
        if (!before && ::testing::Test::HasFailure()) ++bad;
    }
    return clean.calls[step];
}

// The swept steps' indices, and their names as test names.
template <typename Session>
std::vector<int> sweptSteps() {
    std::vector<int> out;
    for (std::size_t i = 0; i < Session::steps().size(); ++i) {
        if (Session::steps()[i].swept) out.push_back(static_cast<int>(i));
    }
    return out;
}

template <typename Session>
std::string stepTestName(const ::testing::TestParamInfo<int>& info) {
    std::string name;
    bool upper = true;
    for (const char c : std::string(Session::steps()[static_cast<std::size_t>(info.param)].name)) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            upper = true;
            continue;
        }
        name.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
        upper = false;
    }
    return name;
}

void report(const char* host, const char* step, int failed) {
    ::testing::Test::RecordProperty("failedCalls", failed);
    std::printf("[ sweep    ] %s, %s: %d host calls failed in turn\n", host, step, failed);
}

// ---- After Effects -------------------------------------------------------------------------------

class AESession {
public:
    struct Setting {
        const testhost::Library& library;
        std::shared_ptr<const testhost::FrameSource> clip;
    };
    static constexpr int32_t kFailure = PF_Err_OUT_OF_MEMORY;
    enum Step {
        GlobalSetup,
        ParamSetup,
        CPURenders,
        DeviceSetup,
        GPURender1,
        GPURender2,
        UIDraws,
        Probe,
        DeviceSetdown,
        GlobalSetdown
    };
    static const std::vector<StepSpec>& steps() {
        static const std::vector<StepSpec> list = {
            {"global setup", true, -1},     {"parameter setup", true, -1},      {"CPU renders", true, GPURender1},
            {"GPU device setup", true, -1}, {"GPU render 1", true, GPURender2}, {"GPU render 2", true, Probe},
            {"UI draws", true, Probe},      {"probe render", false, -1},        {"GPU device setdown", true, -1},
            {"global setdown", true, -1},
        };
        return list;
    }

    explicit AESession(const Setting& setting) : session_(setting.library.effectMain), drawbot_(host()) {
        render().layer.source = setting.clip;
        render().layer.originX = 2;  // every pass places its frame on the canvas
        drawbot_.addDrawing(&effectWindow_, 300, 120);
        drawbot_.addDrawing(&compWindow_, 2 * kWidth, 2 * kHeight);
        references_ = render().gpu.contextReferences();  // nothing has run on it yet
    }

    testhost::Faults& faults() { return host().faults; }
    std::vector<std::pair<int, std::optional<Image>>> renders;

    // One step as a host sends it after what went before: nothing at all after a failed global
    // setup, only global setdown after a failed parameter setup, no GPU work without a device.
    void run(int step) {
        switch (step) {
            case GlobalSetup:
                host().resetOutData();
                if (host().send(PF_Cmd_GLOBAL_SETUP) == PF_Err_NONE) {
                    host().in.global_data = host().out.global_data;
                    alive_ = true;
                }
                break;
            case ParamSetup:
                if (!alive_) break;
                host().resetOutData();
                params_ = host().send(PF_Cmd_PARAMS_SETUP) == PF_Err_NONE;
                host().storeAddedParams();
                if (params_) {
                    EXPECT_EQ(session_.setParam("Trail Frames", "2"), "");
                    EXPECT_EQ(session_.setParam("Buffer Size", "32"), "");
                }
                break;
            case CPURenders:
                if (!params_) break;
                {
                    testhost::RenderOptions cpu;
                    cpu.gpu = false;
                    render().render(3, cpu);  // smart render, float pixels
                    render().layer.cpuFormat = PF_PixelFormat_ARGB64;
                    render().renderCommand(3);  // the render command, 16-bit pixels
                    render().layer.cpuFormat = PF_PixelFormat_ARGB128;
                }
                break;
            case DeviceSetup:
                if (!params_) break;
                host().resetOutData();
                device_ = render().setupDevice(PF_GPU_Framework_OPENCL) == PF_Err_NONE;
                break;
            case GPURender1:
            case GPURender2:
            case Probe:
                if (!device_) break;
                {
                    const int frame = step == GPURender1 ? 5 : step == GPURender2 ? 6 : 9;
                    const testhost::RenderResult r = render().render(frame);
                    renders.emplace_back(step, r.preRenderErr == PF_Err_NONE && r.renderErr == PF_Err_NONE
                                                   ? std::optional<Image>(r.output)
                                                   : std::nullopt);
                }
                break;
            case UIDraws:
                if (!params_) break;
                {
                    PF_EventExtra about{};
                    about.contextH = &effectWindow_;
                    about.e_type = PF_Event_DRAW;
                    about.effect_win.area = PF_EA_CONTROL;
                    about.effect_win.current_frame = {0, 0, 300, 120};
                    host().resetOutData();
                    host().send(PF_Cmd_EVENT, &about);
                    PF_EventExtra comp{};
                    comp.contextH = &compWindow_;
                    comp.e_type = PF_Event_DRAW;
                    host().resetOutData();
                    host().send(PF_Cmd_EVENT, &comp);
                }
                break;
            case DeviceSetdown:
                if (device_) render().setdownDevice();
                device_ = false;
                break;
            case GlobalSetdown:
                if (!alive_) break;
                host().resetOutData();
                host().send(PF_Cmd_GLOBAL_SETDOWN);
                host().in.global_data = nullptr;
                host().out.global_data = nullptr;
                alive_ = false;
                break;
            default: break;
        }
    }

    void expectNothingLeft(int faultStep, const std::string& failed) {
        // Left with the host: the one thing whose release failed; and when the handle suite
        // cannot be had at a set-down, the handles only that suite disposes of (the device block;
        // the global data and the logo's pixels).
        int handles = 0, worlds = 0, suites = 0, objects = 0;
        cl_uint references = references_;
        if (failed.rfind("ReleaseSuite:", 0) == 0) suites = 1;
        if (failed == "DisposeGPUWorld") {
            worlds = 1;
            references += 1;
        }
        if (failed == "ReleaseObject") objects = 1;
        if (failed == "AcquireSuite:PF Handle Suite" && faultStep == DeviceSetdown) handles = 1;
        if (failed == "AcquireSuite:PF Handle Suite" && faultStep == GlobalSetdown) handles = 2;
        EXPECT_EQ(host().liveHandles(), handles);
        EXPECT_EQ(render().liveWorlds(), worlds);
        EXPECT_EQ(host().suitesHeld(), suites);
        EXPECT_EQ(drawbot_.liveObjects(), objects);
        EXPECT_EQ(drawbot_.badReleases(), 0);
        EXPECT_EQ(host().checkedOutParams(), 0);
        EXPECT_EQ(render().gpu.settledContextReferences(references), references);
    }

private:
    testhost::AEHost& host() { return session_.host; }
    testhost::RenderHost& render() { return session_.render; }

    testhost::EffectSession session_;
    testhost::Drawbot drawbot_;
    PF_Context effectWindow_{PF_Window_EFFECT};
    PF_Context compWindow_{PF_Window_COMP};
    cl_uint references_ = 0;
    bool alive_ = false;
    bool params_ = false;
    bool device_ = false;
};

// ---- Premiere Pro --------------------------------------------------------------------------------

class PremiereSession {
public:
    struct Setting {
        const testhost::Library& library;
        std::shared_ptr<const testhost::FrameSource> clip;
    };
    static constexpr int32_t kFailure = kPrSuiteErrorFail;
    enum Step { GlobalSetup, ParamSetup, InstanceCreate, FrameDependencies, Render, Probe, Dispose, GlobalSetdown };
    static const std::vector<StepSpec>& steps() {
        static const std::vector<StepSpec> list = {
            {"global setup", true, -1},    {"parameter setup", false, -1},
            {"instance create", true, -1}, {"frame dependencies", true, Probe},
            {"render", true, Probe},       {"probe render", false, -1},
            {"dispose", true, -1},         {"global setdown", true, -1},
        };
        return list;
    }

    explicit PremiereSession(const Setting& setting) : host_(setting.library), clip_(setting.clip) {
        EXPECT_EQ(host_.startup(), kPrSuiteErrorNone);
        record_ = host_.newInstanceRecord();
    }

    testhost::Faults& faults() { return host_.faults; }
    std::vector<std::pair<int, std::optional<Image>>> renders;

    void run(int step) {
        testhost::AEHost& ae = host_.ae;
        switch (step) {
            case GlobalSetup:
                ae.resetOutData();
                if (ae.send(PF_Cmd_GLOBAL_SETUP) == PF_Err_NONE) {
                    ae.in.global_data = ae.out.global_data;
                    alive_ = true;
                }
                break;
            case ParamSetup:
                if (!alive_) break;
                ae.resetOutData();
                params_ = ae.send(PF_Cmd_PARAMS_SETUP) == PF_Err_NONE;
                ae.storeAddedParams();
                if (params_) {
                    host_.loadParamValues();
                    host_.setInt(host_.aeIndexOfDiskId(2), 2);   // Trail Frames
                    host_.setInt(host_.aeIndexOfDiskId(8), 32);  // Buffer Size
                }
                break;
            case InstanceCreate:
                if (!params_) break;
                instance_ = host_.createInstance(record_) == kPrSuiteErrorNone && record_.privateData != nullptr;
                break;
            case FrameDependencies:
                if (!instance_) break;
                dependencies_ = host_.frameDependencies(record_, host_.renderParams(5, kWidth, kHeight));
                break;
            case Render:
                if (instance_) renders.emplace_back(step, renderFrame(5, dependencies_));
                break;
            case Probe:
                if (instance_) {
                    const auto dependencies = host_.frameDependencies(record_, host_.renderParams(9, kWidth, kHeight));
                    renders.emplace_back(step, renderFrame(9, dependencies));
                }
                break;
            case Dispose:
                if (instance_) host_.disposeInstance(record_);
                instance_ = false;
                break;
            case GlobalSetdown:
                if (alive_) {
                    ae.resetOutData();
                    ae.send(PF_Cmd_GLOBAL_SETDOWN);
                    ae.in.global_data = nullptr;
                    ae.out.global_data = nullptr;
                }
                alive_ = false;
                break;
            default: break;
        }
    }

    void expectNothingLeft(int faultStep, const std::string& failed) {
        int handles = 0, suites = 0, frames = 0;
        cl_uint references = host_.baseContextReferences();
        if (failed.rfind("ReleaseSuite:", 0) == 0) suites = 1;
        if (failed == "Dispose") {
            frames = 1;
            references += 1;
        }
        if (failed == "AcquireSuite:PF Handle Suite" && faultStep == GlobalSetdown) handles = 2;
        EXPECT_EQ(host_.liveFrames(), frames);
        EXPECT_EQ(host_.ae.liveHandles(), handles);
        EXPECT_EQ(host_.ae.suitesHeld(), suites);
        // The runtime may let go of a finished command's references a moment after it completes.
        cl_uint now = host_.contextReferences();
        for (int i = 0; i < 200 && now != references; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            now = host_.contextReferences();
        }
        EXPECT_EQ(now, references);
    }

private:
    // One frame as the host renders it, with the frames of `dependencies` after the current one.
    std::optional<Image> renderFrame(int64_t frame, const std::vector<PrGPUFilterFrameDependency>& dependencies) {
        const PrGPUFilterRenderParams params = host_.renderParams(frame, kWidth, kHeight);
        const PrPixelFormat format = kPrPixelFormatGPU_BGRA_32f;
        std::vector<PPixHand> frames{host_.makeFrame(clip_->frame(static_cast<int>(frame)), format)};
        for (const PrGPUFilterFrameDependency& d : dependencies) {
            const auto at = static_cast<int>(d.sequenceTime / params.ticksPerFrame - host_.sequenceStart);
            frames.push_back(host_.makeFrame(clip_->frame(at), format));
        }
        const PPixHand slot = host_.makeBlankFrame(kWidth, kHeight, format);
        PPixHand out = slot;
        const PrSuiteError code = host_.filter.Render(&record_, &params, frames.data(), frames.size(), &out);
        std::optional<Image> result;
        if (out != slot && host_.isFrame(out)) {
            if (code == kPrSuiteErrorNone) result = host_.readFrame(out);
            host_.disposeFrame(out);
        }
        host_.disposeFrame(slot);
        for (PPixHand f : frames) host_.disposeFrame(f);
        return result;
    }

    testhost::PremiereHost host_;
    std::shared_ptr<const testhost::FrameSource> clip_;
    PrGPUFilterInstance record_{};
    std::vector<PrGPUFilterFrameDependency> dependencies_;
    bool alive_ = false;
    bool params_ = false;
    bool instance_ = false;
};

// One test per swept step, so the steps sweep side by side.
template <typename Session>
class FaultSweep : public ::testing::TestWithParam<int> {
protected:
    void sweep(const char* host) {
        const int step = GetParam();
        report(host, Session::steps()[static_cast<std::size_t>(step)].name,
               sweepStep<Session>(typename Session::Setting{library, clip}, step));
    }

    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    testhost::Library library;
    std::shared_ptr<const testhost::FrameSource> clip =
        std::make_shared<rendertest::QuantizedSource>(std::make_shared<testhost::GeneratedClip>(kWidth, kHeight));
};

using AfterEffectsFaultSweep = FaultSweep<AESession>;
using PremiereFaultSweep = FaultSweep<PremiereSession>;

}  // namespace

TEST_P(AfterEffectsFaultSweep, EveryHostCallOfTheStepFailedInTurn) { sweep("After Effects"); }
INSTANTIATE_TEST_SUITE_P(Steps, AfterEffectsFaultSweep, ::testing::ValuesIn(sweptSteps<AESession>()),
                         stepTestName<AESession>);

TEST_P(PremiereFaultSweep, EveryHostCallOfTheStepFailedInTurn) { sweep("Premiere Pro"); }
INSTANTIATE_TEST_SUITE_P(Steps, PremiereFaultSweep, ::testing::ValuesIn(sweptSteps<PremiereSession>()),
                         stepTestName<PremiereSession>);

// The sweep fails what matters most on failure paths: the calls that give things back, and the
// acquisition and release of every suite the effect uses. A clean session reaches all of them,
// and every suite it acquires it releases.
TEST(FaultSweepReach, TheSessionsMakeTheCallsThatGiveThingsBack) {
    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    testhost::Library library;
    const std::shared_ptr<const testhost::FrameSource> clip =
        std::make_shared<testhost::GeneratedClip>(kWidth, kHeight);
    std::vector<std::string> ae, premiere;
    const Outcome aeSession = runSession<AESession>(AESession::Setting{library, clip}, -1, 0, &ae);
    const Outcome premiereSession =
        runSession<PremiereSession>(PremiereSession::Setting{library, clip}, -1, 0, &premiere);
    // The number of calls the sweep fails, per host.
    auto swept = [](const std::vector<StepSpec>& steps, const Outcome& o) {
        int n = 0;
        for (std::size_t i = 0; i < steps.size(); ++i) n += steps[i].swept ? o.calls[i] : 0;
        return n;
    };
    const int aeSwept = swept(AESession::steps(), aeSession);
    const int premiereSwept = swept(PremiereSession::steps(), premiereSession);
    ::testing::Test::RecordProperty("afterEffectsCallsSwept", aeSwept);
    ::testing::Test::RecordProperty("premiereCallsSwept", premiereSwept);
    std::printf("[ sweep    ] host calls failed in turn: After Effects %d, Premiere Pro %d\n", aeSwept, premiereSwept);
    const struct {
        const char* host;
        const std::vector<std::string>& calls;
        std::vector<std::string> expected;
    } cases[] = {
        {"After Effects",
         ae,
         {"host_new_handle", "host_lock_handle", "CreateGPUWorld", "GetGPUWorldData", "DisposeGPUWorld",
          "GetDeviceInfo", "checkin_layer_pixels", "checkin_param", "iterate16", "iterateFloat", "ReleaseObject",
          "AcquireSuite:PF Handle Suite", "AcquireSuite:PF GPU Device Suite", "AcquireSuite:PF World Suite",
          "AcquireSuite:PF Effect Custom UI Suite", "AcquireSuite:DRAWBOT Draw Suite",
          "AcquireSuite:AEGP Utility Suite", "AcquireSuite:AEGP Layer Suite"}},
        {"Premiere Pro",
         premiere,
         {"CreateGPUPPix", "GetGPUPPixData", "Dispose", "GetDeviceInfo", "GetParam",
          "AcquireSuite:MediaCore GPU Device Suite", "AcquireSuite:Premiere PPix Suite",
          "AcquireSuite:Premiere Time Suite", "AcquireSuite:PF Pixel Format Suite"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        std::map<std::string, int> count;
        for (const std::string& call : c.calls) ++count[call];
        for (const std::string& call : c.expected) EXPECT_GT(count[call], 0) << call;
        for (const auto& [call, n] : count) {
            if (call.rfind("AcquireSuite:", 0) != 0) continue;
            EXPECT_EQ(count["ReleaseSuite:" + call.substr(13)], n) << call;
        }
    }
}
