// Parameter-UI updates: the enable rules and the Noise Injection Length range, through the
// simulated host's param utils and stream suites.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Orvane_Global.h"
#include "unit/params_support.h"
#include "Orvane_SharedState.h"
#include "Orvane_DiskIds.h"

namespace {

using testhost::HostApp;

// Every test runs once per host. SetUp runs global setup and passes its output global data back
// in, as a host would, then reads the plugin id that setup stored. It then clears faults, recorded
// calls and the log, so a test sees only the update's own calls.
class ParamsUI : public ::testing::TestWithParam<HostApp> {
protected:
    ParamsUI() : effect(GetParam()) {}
    void SetUp() override {
        ASSERT_EQ(host.send(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
        // Without this the update would get no global data; one test drops it on purpose to get
        // PF_Err_INTERNAL_STRUCT_DAMAGED.
        host.in.global_data = host.out.global_data;
        const auto* global = static_cast<const GlobalData*>(*host.in.global_data);
        pluginId = global->aegpPluginId;
        host.faults.reset();
        suites.clear();
        log.clear();
    }
    void TearDown() override {
        host.faults.reset();
        // Faults are reset before setdown so a leftover fault cannot break it; zero live handles
        // then shows setdown freed the global data.
        host.send(PF_Cmd_GLOBAL_SETDOWN);
        EXPECT_EQ(host.liveHandles(), 0);
    }

    int32_t index(int32_t diskId) const { return effect.index(diskId); }
    PF_SliderDef& length() { return effect.def(diskid::NoiseInjectionLength).u.sd; }
    // Sets Trail Frames and the length's value, and gives the length's valid and slider maximum
    // the same value, as the definitions stand before the update.
    void arrange(A_long trailFrames, A_long value, A_long max) {
        effect.def(diskid::TrailFrames).u.sd.value = trailFrames;
        length().value = value;
        length().valid_max = length().slider_max = max;
    }
    PF_Err update() { return host.send(PF_Cmd_UPDATE_PARAMS_UI); }
    // The parameters handed to PF_UpdateParamUI, in order, with their disabled state.
    std::vector<std::pair<int32_t, bool>> uiCalls() const {
        std::vector<std::pair<int32_t, bool>> out;
        // A parameter counts as disabled when PF_PUI_DISABLED is set in the definition passed to
        // the host.
        for (const auto& c : suites.updateUICalls()) out.push_back({c.index, (c.def.ui_flags & PF_PUI_DISABLED) != 0});
        return out;
    }
    // The length's value reaches the stream only through AEGP_SetStreamValue, so any such call
    // means it was written.
    bool wroteValue() const {
        for (const auto& c : suites.calls()) {
            if (c.name == "AEGP_SetStreamValue") return true;
        }
        return false;
    }

    paramtest::LogCapture log;
    paramtest::EffectHost effect;
    testhost::AEHost& host = effect.host;
    testhost::ParamSuites& suites = effect.suites;
    AEGP_PluginID pluginId = 0;
};

}  // namespace

// Block Size Y is disabled when sizes are uniform, and the three mask controls are disabled unless
// blending. With trail 10, the maximum of 9 already equals trail - 1. So there is no fifth UI call
// and no change flag, and the global data is never locked.
TEST_P(ParamsUI, EnableRulesWithoutRangeChange) {
    const int32_t y = index(diskid::BlockSizeY), feather = index(diskid::MotionFeather),
                  threshold = index(diskid::MotionThreshold), preview = index(diskid::MaskPreview);
    for (const bool uniform : {false, true}) {
        for (const bool blend : {false, true}) {
            SCOPED_TRACE(std::to_string(uniform) + " " + std::to_string(blend));
            suites.clear();
            host.faults.reset();
            effect.def(diskid::BlockSizeUniform).u.bd.value = uniform;
            effect.def(diskid::BlendWithSource).u.bd.value = blend;
            arrange(10, 4, 9);  // the range already fits
            EXPECT_EQ(update(), PF_Err_NONE);
            const std::vector<std::pair<int32_t, bool>> expected = {{y, uniform},
                                                                    {feather, !blend},
                                                                    {threshold, !blend},
                                                                    {preview, !blend}};
            EXPECT_EQ(uiCalls(), expected);
            EXPECT_EQ(length().value, 4);
            EXPECT_EQ(length().slider_max, 9);
            EXPECT_EQ(effect.def(diskid::NoiseInjectionLength).change_flags, 0);
            EXPECT_TRUE(suites.calls().empty());
            EXPECT_EQ(host.faults.calls("host_lock_handle"), 0);
        }
    }
    EXPECT_TRUE(log.errors().empty());
    EXPECT_EQ(host.suitesHeld(), 0);
}

// The new maximum is trailFrames - 1, and the value is rescaled to value / max * newMax, rounded
// to nearest with halves going up. For example, 5 / 9 * 19 = 10.56 gives 11 and 0.5 gives 1. A
// fresh effect's 0 stays 0.
TEST_P(ParamsUI, RangeFollowsTheTrailAndTheValueKeepsItsPlace) {
    const struct {
        const char* name;
        A_long trailFrames, value, max, newValue;
    } cases[] = {
        {"fresh effect", 2, 0, 400, 0},
        {"10 to 20", 20, 5, 9, 11},      // 5 / 9 * 19 = 10.56
        {"a half goes up", 2, 1, 2, 1},  // 1 / 2 * 1 = 0.5
        {"20 to 10 at the maximum", 10, 19, 19, 9},
    };
    const int32_t noise = index(diskid::NoiseInjectionLength);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        suites.clear();
        host.faults.reset();
        arrange(c.trailFrames, c.value, c.max);
        EXPECT_EQ(update(), PF_Err_NONE);

        const A_long newMax = c.trailFrames - 1;
        EXPECT_EQ(length().valid_max, newMax);
        EXPECT_EQ(length().slider_max, newMax);
        EXPECT_TRUE(effect.def(diskid::NoiseInjectionLength).flags & PF_ParamFlag_COLLAPSE_TWIRLY);
        EXPECT_EQ(effect.def(diskid::NoiseInjectionLength).change_flags, PF_ChangeFlag_CHANGED_VALUE);
        // Four enable-rule updates come first, then the length with its new slider maximum.
        const auto ui = suites.updateUICalls();
        ASSERT_EQ(ui.size(), 5u);
        EXPECT_EQ(ui[4].index, noise);
        EXPECT_EQ(ui[4].def.u.sd.slider_max, newMax);
        EXPECT_EQ(length().value, c.newValue);  // in the stream (After Effects) or the definition (Premiere)
        // In After Effects the value is the third of six recorded suite calls, carrying the plugin
        // id from global setup. In Premiere no suite call is made and the value lands in the
        // definition.
        if (GetParam() == HostApp::AfterEffects) {
            const auto calls = suites.calls();
            ASSERT_EQ(calls.size(), 6u);
            EXPECT_EQ(calls[2].name, "AEGP_SetStreamValue");
            EXPECT_NE(pluginId, 0);
            EXPECT_EQ(calls[2].pluginId, pluginId);
            EXPECT_EQ(calls[2].index, noise);
            EXPECT_EQ(calls[2].value, double(c.newValue));
        } else {
            EXPECT_TRUE(suites.calls().empty());
        }
        // The global data is locked exactly once, to read the plugin id, and is unlocked again
        // before the update returns.
        EXPECT_EQ(host.faults.calls("host_lock_handle"), 1);
        EXPECT_FALSE(host.isLocked(host.in.global_data));
    }
    EXPECT_TRUE(log.errors().empty());
    EXPECT_EQ(host.suitesHeld(), 0);
}

// Each case fails the nth call of one host function with 515. A failure on Block Size Y is
// ignored. A later UI failure stops the update: no more UI calls are made, the value stays 5, and
// the error is logged by UpdateParamsUI and again by the dispatcher. A failed call is not recorded
// among the UI calls.
TEST_P(ParamsUI, HostCallFailures) {
    const int32_t y = index(diskid::BlockSizeY), feather = index(diskid::MotionFeather),
                  threshold = index(diskid::MotionThreshold), preview = index(diskid::MaskPreview),
                  noise = index(diskid::NoiseInjectionLength);
    const std::string logged = "UpdateParamsUI: Error. Code: PF_Err_INVALID_CALLBACK (515)";
    const std::string dispatched = "EffectMain: PF_Cmd_UPDATE_PARAMS_UI. Code: PF_Err_INVALID_CALLBACK (515)";
    const struct {
        const char* name;
        const char* call;
        int nth;
        PF_Err code;
        std::vector<int32_t> uiCalls;
        bool valueWritten;
    } cases[] = {
        // Block Size Y: neither logged nor returned; everything else as usual.
        {"Block Size Y", "PF_UpdateParamUI", 1, PF_Err_NONE, {feather, threshold, preview, noise}, true},
        // Motion Feather: the other mask controls keep their state; no UI update or value write.
        {"Motion Feather", "PF_UpdateParamUI", 2, 515, {y}, false},
        {"Mask Preview", "PF_UpdateParamUI", 4, 515, {y, feather, threshold}, false},
        {"Noise Injection Length", "PF_UpdateParamUI", 5, 515, {y, feather, threshold, preview}, false},
        {"value write", "AEGP_SetStreamValue", 1, 515, {y, feather, threshold, preview, noise}, true},
    };
    for (const auto& c : cases) {
        // Premiere never writes stream values, so the value-write case does not apply to it.
        if (GetParam() == HostApp::Premiere && std::string(c.call) == "AEGP_SetStreamValue") continue;
        SCOPED_TRACE(c.name);
        suites.clear();
        log.clear();
        host.faults.reset();
        host.faults.fail(c.call, 515, c.nth);
        arrange(20, 5, 9);
        EXPECT_EQ(update(), c.code);

        std::vector<int32_t> indices;
        for (const auto& u : suites.updateUICalls()) indices.push_back(u.index);
        EXPECT_EQ(indices, c.uiCalls);
        EXPECT_EQ(wroteValue(), c.valueWritten && GetParam() == HostApp::AfterEffects);
        // 11 is 5 / 9 * 19 rounded; any failure leaves the arranged 5.
        EXPECT_EQ(length().value, c.code == PF_Err_NONE ? 11 : 5);
        // The range change in the definition happens whatever failed.
        EXPECT_EQ(length().slider_max, 19);
        EXPECT_EQ(length().valid_max, 19);
        EXPECT_EQ(effect.def(diskid::NoiseInjectionLength).change_flags, PF_ChangeFlag_CHANGED_VALUE);
        EXPECT_EQ(host.faults.calls("host_lock_handle"), 1);
        EXPECT_FALSE(host.isLocked(host.in.global_data));
        const std::vector<std::string> errors =
            c.code == PF_Err_NONE ? std::vector<std::string>{} : std::vector<std::string>{logged, dispatched};
        EXPECT_EQ(log.errors(), errors);
        EXPECT_EQ(host.suitesHeld(), 0);
    }
}

// Refusing either suite makes the update return the error, with no suite held and the global data
// unlocked. allowSuite restores the suite for the next iteration.
TEST_P(ParamsUI, MissingSuitesThrow516) {
    for (const char* suite : {"PF Param Utils Suite", "PF Handle Suite"}) {
        SCOPED_TRACE(suite);
        host.refuseSuite(suite);
        arrange(20, 5, 9);
        EXPECT_EQ(update(), PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_EQ(host.suitesHeld(), 0);
        EXPECT_FALSE(host.isLocked(host.in.global_data));
        host.allowSuite(suite);
    }
}

TEST_P(ParamsUI, WithoutParameterListOrGlobalDataNothingIsReadPastTheHost) {
    // No global data: the range still changes, but the value cannot be written.
    const PF_Handle global = host.in.global_data;
    host.in.global_data = nullptr;
    arrange(20, 5, 9);
    EXPECT_EQ(update(), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(length().slider_max, 19);
    EXPECT_EQ(length().value, 5);
    EXPECT_FALSE(wroteValue());
    host.in.global_data = global;

    // No parameter list (no global setup): refused before any host call.
    const std::vector<param::Param> list = SharedState::instance().params;
    // An empty parameter list stands for an effect without global setup; the copy is put back
    // after.
    SharedState::instance().params.clear();
    suites.clear();
    log.clear();
    EXPECT_EQ(update(), PF_Err_INVALID_INDEX);
    EXPECT_TRUE(suites.updateUICalls().empty());
    EXPECT_EQ(log.errors().front(), "UpdateParamsUI: Error. Code: PF_Err_INVALID_INDEX (513)");
    SharedState::instance().params = list;

    // Fewer definitions than the list names (Noise Injection Length and the mask controls past
    // the end): refused before any host call.
    const std::vector<PF_ParamDef> all = host.params;
    // Cutting the definitions at the length's index removes it and every definition after it.
    host.params.resize(static_cast<std::size_t>(index(diskid::NoiseInjectionLength)));
    suites.clear();
    log.clear();
    host.faults.reset();
    EXPECT_EQ(update(), PF_Err_INVALID_INDEX);
    host.params = all;
    EXPECT_TRUE(suites.updateUICalls().empty());
    EXPECT_TRUE(suites.calls().empty());
    EXPECT_EQ(host.faults.calls("host_lock_handle"), 0);
}

TEST_P(ParamsUI, AnIndexEqualToTheHostsCountIsRefused) {
    // The host counts one definition fewer than the list names: the last control the update reads
    // sits at index num_params. Its definition stays reachable in the array, so reading it would
    // show as host calls rather than as a crash.
    int32_t last = 0;
    // The largest index among the controls the update reads.
    for (const int32_t id :
         {diskid::BlockSizeY, diskid::BlockSizeUniform, diskid::BlendWithSource, diskid::MotionFeather,
          diskid::MotionThreshold, diskid::MaskPreview, diskid::TrailFrames, diskid::NoiseInjectionLength}) {
        last = std::max(last, index(id));
    }
    arrange(20, 5, 9);
    const std::vector<PF_ParamDef> all = host.params;
    // Trimming the host's list makes num_params equal `last`. Appending a copy of that definition
    // to the pointer array keeps index `last` readable, so only a check of index < num_params can
    // refuse it.
    host.params.resize(static_cast<std::size_t>(last));
    PF_ParamDef beyond = all.at(static_cast<std::size_t>(last));
    std::vector<PF_ParamDef*> array = host.paramPointers();
    array.push_back(&beyond);
    suites.clear();
    log.clear();
    host.faults.reset();

    EXPECT_EQ(host.send(PF_Cmd_UPDATE_PARAMS_UI, array.data(), nullptr, nullptr), PF_Err_INVALID_INDEX);
    EXPECT_EQ(host.in.num_params, last);
    host.params = all;
    // With no suite calls and no lock, the refusal came before anything at index `last` was read.
    EXPECT_TRUE(suites.calls().empty());
    EXPECT_EQ(host.faults.calls("host_lock_handle"), 0);
    EXPECT_EQ(length().slider_max, 9);
    EXPECT_EQ(log.errors().front(), "UpdateParamsUI: Error. Code: PF_Err_INVALID_INDEX (513)");
}

// An unlockable global data means no plugin id, so no stream write. The range change and all five
// UI calls still happen, and error 512 is logged twice.
TEST_P(ParamsUI, GlobalDataThatCannotBeLockedIsNoPluginId) {
    // The range changes and the host hears of it; the value is not written.
    host.faults.fail("host_lock_handle", 1);
    arrange(20, 5, 9);
    EXPECT_EQ(update(), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(length().slider_max, 19);
    EXPECT_EQ(length().valid_max, 19);
    EXPECT_EQ(effect.def(diskid::NoiseInjectionLength).change_flags, PF_ChangeFlag_CHANGED_VALUE);
    EXPECT_EQ(suites.updateUICalls().size(), 5u);
    EXPECT_EQ(length().value, 5);
    EXPECT_FALSE(wroteValue());
    EXPECT_FALSE(host.isLocked(host.in.global_data));
    EXPECT_EQ(log.errors(), (std::vector<std::string>{
                                "UpdateParamsUI: Error. Code: PF_Err_INTERNAL_STRUCT_DAMAGED (512)",
                                "EffectMain: PF_Cmd_UPDATE_PARAMS_UI. Code: PF_Err_INTERNAL_STRUCT_DAMAGED (512)"}));
    EXPECT_EQ(host.suitesHeld(), 0);
}

// Each instance is named after its host, so a failure shows which host it ran under.
INSTANTIATE_TEST_SUITE_P(Hosts, ParamsUI, ::testing::Values(HostApp::AfterEffects, HostApp::Premiere),
                         [](const auto& info) {
                             return info.param == HostApp::Premiere ? "Premiere" : "AfterEffects";
                         });
