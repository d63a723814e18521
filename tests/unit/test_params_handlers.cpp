// Reading parameters through the After Effects handler, and the writes made during parameter
// commands.
#include <cmath>
#include <cstring>

#include "unit/params_support.h"
#include "Orvane_Params.h"
#include "Orvane_DiskIds.h"

using paramtest::LogCapture;

namespace {

// A host whose parameter 1 is whatever the test puts there.
class AEReader : public ::testing::Test {
protected:
    // Two slots so that index 1, the one every test reads, exists. The time fields set the current
    // time to 48, and ReadsAtTheCurrentTime checks that exactly 48, not a value scaled by the step
    // or the scale, reaches the host's checkout.
    AEReader() {
        host.params.resize(2);
        host.in.current_time = 48;
        host.in.time_step = 2;
        host.in.time_scale = 24;
    }
    // Returns the slot for index 1. The tests put raw host values here and expect the getters to
    // read them back converted.
    PF_ParamDef& stored() { return host.params[1]; }

    LogCapture log;
    // Declared before the handler because members are built in declaration order, and the handler
    // is given pointers into host.in and host.out.
    testhost::AEHost host{&EffectMain};
    param::AEParamHandler handler{&host.in, &host.out};
};

}  // namespace

TEST_F(AEReader, ConvertsEachKind) {
    stored().u.fs_d.value = 30.0;
    float f = 0;
    // getFloat divides the stored double by the given divisor, so 30.0 / 100 gives 0.3.
    EXPECT_EQ(handler.getFloat(1, &f, 100.0f), PF_Err_NONE);
    EXPECT_EQ(f, 0.3f);

    int32_t i = 0;
    stored().u.fs_d.value = -2.7;
    // The value is truncated toward zero, so -2.7 becomes -2 rather than -3.
    EXPECT_EQ(handler.getFloatAsInt(1, &i), PF_Err_NONE);
    EXPECT_EQ(i, -2);

    stored().u.sd.value = -13;
    EXPECT_EQ(handler.getInt(1, &i), PF_Err_NONE);
    EXPECT_EQ(i, -13);

    const struct {
        A_long item;
        int32_t offset;
        int32_t expected;
    } popups[] = {{1, 1, 0}, {12, 3, 9}, {1, 3, -2}};
    for (const auto& c : popups) {
        stored().u.pd.value = c.item;
        EXPECT_EQ(handler.getPopup(1, &i, c.offset), PF_Err_NONE);
        EXPECT_EQ(i, c.expected) << c.item << " " << c.offset;
    }

    bool b = false;
    // Any nonzero checkbox value reads as true, not only 1.
    stored().u.bd.value = 7;
    EXPECT_EQ(handler.getBool(1, &b), PF_Err_NONE);
    EXPECT_TRUE(b);
    stored().u.bd.value = 0;
    EXPECT_EQ(handler.getBool(1, &b), PF_Err_NONE);
    EXPECT_FALSE(b);

    stored().u.ad.value = 5898240;  // 90 degrees
    // Angles are 16.16 fixed point, so 5898240 / 65536 is 90. With the radians flag off the
    // degrees come back unchanged. With it on, 90 times pi over 180 gives 1.5707964.
    EXPECT_EQ(handler.getAngle(1, &f, false), PF_Err_NONE);
    EXPECT_EQ(f, 90.0f);
    EXPECT_EQ(handler.getAngle(1, &f, true), PF_Err_NONE);
    EXPECT_EQ(f, 1.5707964f);

    // PF_Pixel lists alpha, red, green, blue, so this is alpha 255, red 128, green 64, blue 0.
    // Each channel is divided by 255: red 128/255 = 0.5019608, green 64/255 = 0.2509804, and alpha
    // 255 gives 1.0.
    stored().u.cd.value = PF_Pixel{255, 128, 64, 0};
    param::Float4 c;
    EXPECT_EQ(handler.getColor(1, &c), PF_Err_NONE);
    EXPECT_EQ(c.r, 0.5019608f);
    EXPECT_EQ(c.g, 0.2509804f);
    EXPECT_EQ(c.b, 0.0f);
    EXPECT_EQ(c.a, 1.0f);

    // The ratios are 1/2 horizontally and 1/4 vertically. The point getters divide by them to
    // return full-resolution coordinates.
    param::Downsample half;
    half.x = {1, 2};
    half.y = {1, 4};
    stored().u.td.x_value = 655360;   // 10.0
    stored().u.td.y_value = -196608;  // -3.0
    param::Float2 p;
    // 10.0 divided by 1/2 gives 20, and -3.0 divided by 1/4 gives -12.
    EXPECT_EQ(handler.getPoint(1, &p, &half), PF_Err_NONE);
    EXPECT_EQ(p.x, 20.0f);
    EXPECT_EQ(p.y, -12.0f);

    stored().u.point3d_d.x_value = 1.5;
    stored().u.point3d_d.y_value = 2.0;
    stored().u.point3d_d.z_value = -3.0;
    param::Float3 p3;
    // The 3D values are plain doubles, not fixed point: 1.5 times 2 is 3 and 2.0 times 4 is 8.
    EXPECT_EQ(handler.getPoint3D(1, &p3, &half), PF_Err_NONE);
    EXPECT_EQ(p3.x, 3.0f);
    EXPECT_EQ(p3.y, 8.0f);
    EXPECT_EQ(p3.z, -12.0f);  // z follows the y ratio

    // Each checkout made by the conversions above was matched by a check-in.
    EXPECT_EQ(host.checkedOutParams(), 0);
}

// paramAtTime records the index and time it is asked for and answers with half the time. 48 coming
// back as 24, from a single request, shows the read happened at in.current_time.
TEST_F(AEReader, ReadsAtTheCurrentTime) {
    std::vector<std::pair<A_long, A_long>> seen;
    host.paramAtTime = [&](A_long index, A_long time, PF_ParamDef& def) {
        seen.emplace_back(index, time);
        def.u.sd.value = time / 2;
    };
    int32_t v = 0;
    EXPECT_EQ(handler.getInt(1, &v), PF_Err_NONE);
    EXPECT_EQ(v, 24);
    EXPECT_EQ(seen, (std::vector<std::pair<A_long, A_long>>{{1, 48}}));
}

// Even a failed checkout is followed by exactly one check-in, and the output is still written from
// whatever the definition holds.
TEST_F(AEReader, FailedCheckoutStillChecksIn) {
    stored().u.pd.value = 5;
    host.faults.fail("checkout_param", PF_Err_OUT_OF_MEMORY);
    int32_t v = 99;
    EXPECT_EQ(handler.getPopup(1, &v, 1), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(v, -1);  // the zero-filled definition, converted
    EXPECT_EQ(host.faults.calls("checkin_param"), 1);
    EXPECT_EQ(host.checkedOutParams(), 0);

    // The check-in's code when only it fails; the checkout's when both do.
    host.faults.fail("checkin_param", PF_Err_INVALID_CALLBACK);
    // The checkout succeeds here, so item 5 minus offset 1 gives 4. The check-in's failure alone
    // decides the return code.
    EXPECT_EQ(handler.getPopup(1, &v, 1), PF_Err_INVALID_CALLBACK);
    EXPECT_EQ(v, 4);
    host.faults.fail("checkout_param", PF_Err_OUT_OF_MEMORY);
    host.faults.fail("checkin_param", PF_Err_INVALID_CALLBACK);
    // With both failing, the checkout's code is returned rather than the check-in's.
    EXPECT_EQ(handler.getPopup(1, &v, 1), PF_Err_OUT_OF_MEMORY);
    EXPECT_TRUE(log.errors().empty());  // the caller logs
}

TEST(IndexByDiskId, FindsTheFirstEntryOrGivesMinusOne) {
    std::vector<param::Param> list = CreateParamList(false);
    // Position 2 holds disk id 22, position 0 holds id 0 and position 16 holds id 30. Id 9 is not
    // in the list.
    EXPECT_EQ(param::indexByDiskId(22, list, false), 2);
    EXPECT_EQ(param::indexByDiskId(0, list, false), 0);
    EXPECT_EQ(param::indexByDiskId(30, list, true), 16);
    EXPECT_EQ(param::indexByDiskId(9, list, false), -1);
    // A second entry with id 22 further along does not change the answer, since the search returns
    // the first match.
    list[20].id = 22;
    EXPECT_EQ(param::indexByDiskId(22, list, false), 2);
    EXPECT_EQ(param::indexByDiskId(22, {}, false), -1);

    int32_t index = 0;
    // With the last argument true, a missing id trips a debug assertion with this message. Release
    // builds carry on and return -1, as checked below.
    EXPECT_DEBUG_DEATH(index = param::indexByDiskId(9, list, true), "Parameter with given Disk ID not found");
    if (!paramtest::kDebugBuild) {
        EXPECT_EQ(index, -1);
    }
}

TEST(SetParamVal, StoresByTypeAndMarksChanged) {
    struct Case {
        PF_ParamType type;
        float value;
        A_long stored;  // the 32-bit field, where the type has one
    };
    // Integer types truncate toward zero, 2.9 to 2 and -2.9 to -2. Angles are scaled by 65536 and
    // rounded half away from zero: 0.5/65536 scales to 0.5 and rounds to 1, 0.25/65536 scales to
    // 0.25 and rounds to 0, and 90 becomes 5898240.
    const Case cases[] = {
        {PF_Param_SLIDER, 2.9f, 2},
        {PF_Param_SLIDER, -2.9f, -2},
        {PF_Param_SLIDER, 0.0f, 0},  // below a slider's minimum is still stored
        {PF_Param_CHECKBOX, 1.0f, 1},
        {PF_Param_POPUP, 12.7f, 12},
        {PF_Param_ANGLE, 0.5f / 65536.0f, 1},  // halves away from zero
        {PF_Param_ANGLE, -0.5f / 65536.0f, -1},
        {PF_Param_ANGLE, 90.0f, 5898240},
        {PF_Param_ANGLE, 0.25f / 65536.0f, 0},
    };
    for (const Case& c : cases) {
        PF_ParamDef def{};
        def.param_type = c.type;
        // A minimum of 2 is set so that the slider case storing 0 shows no clamping is applied.
        def.u.sd.valid_min = 2;
        EXPECT_EQ(param::setParamVal(def, c.value), PF_Err_NONE);
        // Angles have their own union member. The checkbox and popup cases are read through the
        // slider member.
        const A_long stored = c.type == PF_Param_ANGLE ? def.u.ad.value : def.u.sd.value;
        EXPECT_EQ(stored, c.stored) << c.type << " " << c.value;
        // Exactly this flag, since the definition started zeroed.
        EXPECT_EQ(def.change_flags, PF_ChangeFlag_CHANGED_VALUE);
    }

    PF_ParamDef fs{};
    fs.param_type = PF_Param_FLOAT_SLIDER;
    EXPECT_EQ(param::setParamVal(fs, 0.1f), PF_Err_NONE);
    // A float slider keeps the float widened to double, so the stored value equals
    // static_cast<double>(0.1f), not the double 0.1.
    EXPECT_EQ(fs.u.fs_d.value, static_cast<double>(0.1f));
    EXPECT_EQ(fs.change_flags, PF_ChangeFlag_CHANGED_VALUE);
}

TEST(SetParamVal, OtherTypesAreRefusedUnchanged) {
    if (paramtest::kDebugBuild) GTEST_SKIP() << "debug builds stop at the assertion";
    LogCapture log;
    PF_ParamDef def{};
    def.param_type = PF_Param_POINT;
    def.u.td.x_value = 7;
    const PF_ParamDef before = def;
    // An unsupported type returns PF_Err_UNRECOGNIZED_PARAM_TYPE, leaves every byte of the
    // definition as it was (change_flags included), and logs one error naming the numeric type.
    EXPECT_EQ(param::setParamVal(def, 3.0f), PF_Err_UNRECOGNIZED_PARAM_TYPE);
    EXPECT_EQ(std::memcmp(&def, &before, sizeof def), 0);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"param::setParamVal: Please implement this param type: 6"});
}

namespace {

// Both references bind to members of effect, which is declared before them and so is already built
// when they are initialised.
class ParamWrites : public ::testing::Test {
protected:
    LogCapture log;
    paramtest::EffectHost effect;
    testhost::AEHost& host = effect.host;
    testhost::ParamSuites& suites = effect.suites;
};

}  // namespace

TEST_F(ParamWrites, DisablingHandsTheHostAChangedCopy) {
    const int32_t index = effect.index(diskid::MotionFeather);
    PF_ParamDef& def = effect.def(diskid::MotionFeather);
    def.ui_flags = PF_PUI_INVISIBLE;
    const PF_ParamDef before = def;
    auto ptrs = effect.pointers();

    // setParamDisabled does not edit the caller's definition. It copies it, adjusts the copy's
    // ui_flags and passes the copy to the host's UI update.
    EXPECT_EQ(param::setParamDisabled(&host.in, ptrs.data(), index, true), PF_Err_NONE);
    EXPECT_EQ(std::memcmp(&def, &before, sizeof def), 0);
    EXPECT_EQ(param::setParamDisabled(&host.in, ptrs.data(), index, false), PF_Err_NONE);
    // The second call shows that an enable is sent even when the bit is already clear. Here the
    // bit is set on the stored definition, so the third call shows the copy has it cleared.
    def.ui_flags |= PF_PUI_DISABLED;
    EXPECT_EQ(param::setParamDisabled(&host.in, ptrs.data(), index, false), PF_Err_NONE);

    const auto calls = suites.updateUICalls();
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& c : calls) {
        EXPECT_EQ(c.index, index);
        // Every copy also gains PF_ParamFlag_COLLAPSE_TWIRLY in flags and keeps the stored value.
        EXPECT_EQ(c.def.flags, before.flags | PF_ParamFlag_COLLAPSE_TWIRLY);
        EXPECT_EQ(c.def.u.fs_d.value, before.u.fs_d.value);
    }
    // Disabling adds the bit to the existing INVISIBLE flag, and INVISIBLE survives in all three
    // copies.
    EXPECT_EQ(calls[0].def.ui_flags, PF_PUI_INVISIBLE | PF_PUI_DISABLED);
    EXPECT_EQ(calls[1].def.ui_flags, PF_PUI_INVISIBLE);
    EXPECT_EQ(calls[2].def.ui_flags, PF_PUI_INVISIBLE);
    // The utility suite is released after every call.
    EXPECT_EQ(host.suitesHeld(), 0);
}

TEST_F(ParamWrites, DisablingPassesOnTheHostsCodeOrThrows516) {
    auto ptrs = effect.pointers();
    host.faults.fail("PF_UpdateParamUI", PF_Err_OUT_OF_MEMORY);
    // A failing update returns the host's code and logs nothing.
    EXPECT_EQ(param::setParamDisabled(&host.in, ptrs.data(), 9, true), PF_Err_OUT_OF_MEMORY);
    EXPECT_TRUE(log.errors().empty());

    host.refuseSuite("PF Param Utils Suite");
    try {
        // When the suite cannot be acquired, the call throws PF_Err_BAD_CALLBACK_PARAM instead of
        // returning, and no suite stays held.
        param::setParamDisabled(&host.in, ptrs.data(), 9, true);
        ADD_FAILURE() << "no throw";
    } catch (PF_Err e) {
        EXPECT_EQ(e, PF_Err_BAD_CALLBACK_PARAM);
    }
    EXPECT_EQ(host.suitesHeld(), 0);
}

TEST_F(ParamWrites, StreamValueInAfterEffects) {
    const int32_t index = effect.index(diskid::NoiseInjectionLength);
    auto ptrs = effect.pointers();
    // In After Effects the value goes through the AEGP suites. An effect reference is made from
    // the plugin id, then the stream at the parameter's index is fetched, the value is set, and
    // three disposals follow in the order value, effect, stream.
    EXPECT_EQ(param::setStreamValue(77, &host.in, ptrs.data(), index, 11.0), PF_Err_NONE);

    const std::vector<std::string> expected = {
        "AEGP_GetNewEffectForEffect", "AEGP_GetNewEffectStreamByIndex",
        "AEGP_SetStreamValue",        "AEGP_DisposeStreamValue",
        "AEGP_DisposeEffect",         "AEGP_DisposeStream",
    };
    EXPECT_EQ(suites.callNames(), expected);
    const auto calls = suites.calls();
    // The plugin id is passed to both the effect lookup and the set call. The stream index is the
    // parameter's host index.
    EXPECT_EQ(calls[0].pluginId, 77);
    EXPECT_EQ(calls[1].index, index);
    EXPECT_EQ(calls[2].pluginId, 77);
    EXPECT_EQ(calls[2].value, 11.0);
    // The test host applies the set value to its own definition, so 11.0 is stored as 11.
    EXPECT_EQ(host.params[static_cast<std::size_t>(index)].u.sd.value, 11);  // the host keeps it
    // Every effect and stream handle created was disposed.
    EXPECT_EQ(suites.liveEffects(), 0);
    EXPECT_EQ(suites.liveStreams(), 0);
    EXPECT_EQ(host.suitesHeld(), 0);
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(ParamWrites, StreamValueFailures) {
    const int32_t index = effect.index(diskid::NoiseInjectionLength);
    struct Case {
        const char* failing;
        std::vector<std::string> calls;
    };
    const std::string E = "AEGP_GetNewEffectForEffect", S = "AEGP_GetNewEffectStreamByIndex", V = "AEGP_SetStreamValue",
                      DV = "AEGP_DisposeStreamValue", DE = "AEGP_DisposeEffect", DS = "AEGP_DisposeStream";
    // Each case fails one step with code 600 and lists the calls that still happen. The stream
    // value disposal runs even when nothing was created. The effect is disposed only once it
    // exists, and likewise the stream. A failure while setting or disposing does not skip the
    // remaining disposals.
    const Case cases[] = {
        {"AEGP_GetNewEffectForEffect", {E, DV}},        {"AEGP_GetNewEffectStreamByIndex", {E, S, DV, DE}},
        {"AEGP_SetStreamValue", {E, S, V, DV, DE, DS}}, {"AEGP_DisposeStreamValue", {E, S, V, DV, DE, DS}},
        {"AEGP_DisposeEffect", {E, S, V, DV, DE, DS}},  {"AEGP_DisposeStream", {E, S, V, DV, DE, DS}},
    };
    for (const Case& c : cases) {
        suites.clear();
        host.faults.reset();
        host.faults.fail(c.failing, 600);
        auto ptrs = effect.pointers();
        // The failing step's code is returned unchanged.
        EXPECT_EQ(param::setStreamValue(1, &host.in, ptrs.data(), index, 3.0), 600) << c.failing;
        EXPECT_EQ(suites.callNames(), c.calls) << c.failing;
        EXPECT_EQ(host.suitesHeld(), 0);
    }
    // The first failing step's code wins over later ones.
    suites.clear();
    host.faults.reset();
    host.faults.fail("AEGP_DisposeStreamValue", 601);
    host.faults.fail("AEGP_DisposeStream", 602);
    auto ptrs = effect.pointers();
    EXPECT_EQ(param::setStreamValue(1, &host.in, ptrs.data(), index, 3.0), 601);
    // Neither failure is logged.
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(ParamWrites, StreamValueWithAMissingSuiteLeavesNothingBehind) {
    const char* const suitesNeeded[][2] = {
        {"AEGP PF Interface Suite", "1"},
        {"AEGP Stream Suite", "10"},
        {"AEGP Stream Suite", "7"},
        {"AEGP Effect Suite", "4"},
    };
    // Each suite, by name and version, is refused in turn. Every suite is acquired before the
    // first AEGP call, so a refusal throws with no call made and leaves none of the already
    // acquired suites held.
    for (const auto& s : suitesNeeded) {
        suites.clear();
        host.refuseSuite(s[0], std::stoi(s[1]));
        auto ptrs = effect.pointers();
        try {
            // 16 is Noise Injection Length's position in the list, the parameter the other stream
            // tests use.
            param::setStreamValue(1, &host.in, ptrs.data(), 16, 3.0);
            ADD_FAILURE() << "no throw for " << s[0];
        } catch (PF_Err e) {
            EXPECT_EQ(e, PF_Err_BAD_CALLBACK_PARAM);
        }
        EXPECT_TRUE(suites.callNames().empty()) << s[0] << " " << s[1];
        EXPECT_EQ(host.suitesHeld(), 0);
        // Allowing the suite again lets the next pass refuse only its own.
        host.allowSuite(s[0]);
    }
}

TEST(StreamValuePremiere, WritesTheDefinition) {
    LogCapture log;
    paramtest::EffectHost effect(testhost::HostApp::Premiere);
    const int32_t index = effect.index(diskid::NoiseInjectionLength);
    auto ptrs = effect.pointers();
    // Premiere has no stream suites, so the definition in the pointer array is written directly
    // through setParamVal. 5.7 truncates to 5 and the change flag is set, with no suite call.
    EXPECT_EQ(param::setStreamValue(0, &effect.host.in, ptrs.data(), index, 5.7), PF_Err_NONE);
    EXPECT_EQ(ptrs[index]->u.sd.value, 5);
    EXPECT_EQ(ptrs[index]->change_flags, PF_ChangeFlag_CHANGED_VALUE);
    EXPECT_TRUE(effect.suites.callNames().empty());

    if (paramtest::kDebugBuild) return;  // the refusal below stops at setParamVal's assertion
    ptrs[index]->param_type = PF_Param_POINT;
    // When setParamVal refuses the type, this path still returns PF_Err_NONE. Only setParamVal's
    // own error is logged.
    EXPECT_EQ(param::setStreamValue(0, &effect.host.in, ptrs.data(), index, 5.0), PF_Err_NONE);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"param::setParamVal: Please implement this param type: 6"});
}
