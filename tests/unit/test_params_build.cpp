// Turning parameter descriptors into After Effects parameter definitions.
#include <cstring>
#include <memory>
#include <stdexcept>
#include <variant>

#include "unit/params_support.h"
#include "Orvane_Params.h"
#include "Orvane_Presets.h"
#include "Orvane_SharedState.h"

using param::Param;
using paramtest::LogCapture;

namespace {

// Builds a descriptor with only id, kind and name set. Every other field keeps Param's own
// defaults, which several tests below rely on or reset on purpose.
Param make(int32_t id, int32_t type, std::string name) {
    Param p;
    p.id = id;
    p.type = type;
    p.name = std::move(name);
    return p;
}

class BuildParams : public ::testing::Test {
protected:
    // Runs buildParams against the fixture's host. The host records every definition it receives
    // in added and every UI registration in registeredUI.
    PF_Err build(const std::vector<Param>& list, bool verbose = false) {
        return param::buildParams(&host().in, &host().out, list, verbose);
    }
    // The one definition a single-entry list adds.
    PF_ParamDef only(const Param& p) {
        // Clears the recorded definitions first, so the single entry is the only one. If the build
        // fails, an empty definition is returned instead of reading past the end.
        host().added.clear();
        EXPECT_EQ(build({p}), PF_Err_NONE) << p.name;
        EXPECT_EQ(host().added.size(), 1u) << p.name;
        return host().added.empty() ? PF_ParamDef{} : host().added[0];
    }

    testhost::AEHost& host() { return *host_; }
    // The old host is destroyed before the new one is made, so two hosts never exist at once.
    void useHost(testhost::HostApp app) {
        host_.reset();
        host_ = std::make_unique<testhost::AEHost>(&EffectMain, app);
    }

    LogCapture log;
    // Starts as a host built with no application given; useHost swaps it for a chosen one.
    std::unique_ptr<testhost::AEHost> host_ = std::make_unique<testhost::AEHost>(&EffectMain);
};

}  // namespace

TEST_F(BuildParams, EmptyListSetsZeroAndCallsNothing) {
    // Preset to 99 so the test shows the count is overwritten with zero, not left alone.
    host().out.num_params = 99;
    EXPECT_EQ(build({}, true), PF_Err_NONE);
    EXPECT_EQ(host().out.num_params, 0);
    EXPECT_EQ(host().faults.calls("add_param"), 0);
    EXPECT_EQ(host().faults.calls("register_ui"), 0);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(BuildParams, TheEffectsListBecomesItsDefinitions) {
    // The effect's real list, whose 27 entries include the input layer at index 0.
    const std::vector<Param> list = CreateParamList(false);
    ASSERT_EQ(build(list), PF_Err_NONE);
    EXPECT_EQ(host().out.num_params, 27);
    ASSERT_EQ(host().added.size(), 26u);  // the input layer is the host's own
    ASSERT_EQ(host().registeredUI.size(), 1u);
    EXPECT_EQ(host().registeredUI[0].events, 7);
    EXPECT_EQ(host().registeredUI[0].comp_ui_width, 0);
    // added[i] is host index i+1, so it must carry the id of list entry i+1.
    for (std::size_t i = 0; i < host().added.size(); ++i) EXPECT_EQ(host().added[i].uu_id, list[i + 1].id) << i;

    // host index -> what the host received
    auto at = [&](int index) { return host().added.at(static_cast<std::size_t>(index - 1)); };
    // The About entry carries no data and reserves a height of 100. Its ui_flags 0x82 is
    // PF_PUI_CONTROL with PF_PUI_DONT_ERASE_CONTROL, as the flag-name test below shows.
    const PF_ParamDef about = at(1);
    EXPECT_EQ(about.param_type, PF_Param_NO_DATA);
    EXPECT_STREQ(about.name, "About");
    EXPECT_EQ(about.ui_flags, 0x82);
    EXPECT_EQ(about.flags, 0x200);
    EXPECT_EQ(about.ui_width, 0);
    EXPECT_EQ(about.ui_height, 100);

    const PF_ParamDef presetPopup = at(2);
    EXPECT_EQ(presetPopup.param_type, PF_Param_POPUP);
    // 0x242 is the entry's 0x42 plus the 0x200 that buildParams adds, as FlagsByKind shows for a
    // slider.
    EXPECT_EQ(presetPopup.flags, 0x242);
    EXPECT_EQ(presetPopup.ui_flags, 0);
    EXPECT_EQ(presetPopup.u.pd.num_choices, 12);
    EXPECT_EQ(presetPopup.u.pd.dephault, 1);
    EXPECT_EQ(presetPopup.u.pd.value, 1);
    // The preset popup's choices come from the preset module's own popup text, so the two cannot
    // drift apart.
    EXPECT_STREQ(presetPopup.u.pd.namesptr, preset::makePopupString().c_str());

    const PF_ParamDef debugPopup = at(3);
    EXPECT_EQ(debugPopup.ui_flags, PF_PUI_INVISIBLE);
    EXPECT_EQ(debugPopup.flags, 0x242);
    EXPECT_EQ(debugPopup.u.pd.num_choices, 6);
    EXPECT_STREQ(debugPopup.u.pd.namesptr, "Result|Noise|Buffer|Source|Window|Accumulated buffer");

    // Host index 4 is an integer slider from 2 to 400 that starts at its minimum.
    const PF_ParamDef trailFrames = at(4);
    EXPECT_EQ(trailFrames.param_type, PF_Param_SLIDER);
    EXPECT_EQ(trailFrames.u.sd.valid_min, 2);
    EXPECT_EQ(trailFrames.u.sd.slider_max, 400);
    EXPECT_EQ(trailFrames.u.sd.value, 2);

    const PF_ParamDef trailFade = at(5);
    EXPECT_EQ(trailFade.param_type, PF_Param_FLOAT_SLIDER);
    EXPECT_EQ(trailFade.flags, 0);
    EXPECT_EQ(trailFade.u.fs_d.value, 30.0);
    EXPECT_EQ(trailFade.u.fs_d.display_flags, PF_ValueDisplayFlag_PERCENT);
    EXPECT_EQ(trailFade.u.fs_d.precision, 1);
    EXPECT_FLOAT_EQ(trailFade.u.fs_d.curve_tolerance, 0.05f);

    // Spot checks on the rest of the list, by host index.
    EXPECT_EQ(at(7).u.sd.value, 512);
    EXPECT_EQ(at(10).u.bd.value, 1);  // Block Size Uniform on
    EXPECT_EQ(at(11).u.sd.valid_min, -15);
    EXPECT_STREQ(at(14).name, "");  // a group end has no name
    EXPECT_EQ(at(14).param_type, PF_Param_GROUP_END);
    EXPECT_STREQ(at(15).name, "Noise Injection");
    EXPECT_EQ(at(16).u.sd.slider_max, 400);
    EXPECT_EQ(at(23).u.fs_d.value, 100.0);  // Motion Threshold
    EXPECT_EQ(at(23).flags, 0);
    EXPECT_EQ(at(23).u.fs_d.display_flags, 0);
    EXPECT_EQ(at(24).u.fs_d.value, 1.0);  // Motion Feather
    EXPECT_EQ(at(25).u.bd.value, 0);
}

// Every float slider of the effect as the host receives it, against the parameter list's table:
// the valid and slider range, the current value and the default, precision and display.
TEST_F(BuildParams, EveryFloatSliderDefinition) {
    // One expected float slider: its host index, name, range, default and display flags.
    struct Row {
        int index;
        const char* name;
        float lo, hi, dflt;
        A_short displayFlags;
    };
    const Row rows[] = {
        {5, "Trail Fade", 0, 100, 30, PF_ValueDisplayFlag_PERCENT},
        {17, "Noise Intensity", 0, 100, 0, PF_ValueDisplayFlag_PERCENT},
        {23, "Motion Threshold", 0, 200, 100, 0},
        {24, "Motion Feather", 0, 200, 1, 0},
    };
    ASSERT_EQ(build(CreateParamList(false)), PF_Err_NONE);
    // Collects the host index of every float slider, so the table must list exactly these four.
    std::vector<int> floatSliders;
    for (std::size_t i = 0; i < host().added.size(); ++i) {
        if (host().added[i].param_type == PF_Param_FLOAT_SLIDER) floatSliders.push_back(static_cast<int>(i) + 1);
    }
    EXPECT_EQ(floatSliders, (std::vector<int>{5, 17, 23, 24}));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PF_ParamDef& def = host().added.at(static_cast<std::size_t>(row.index - 1));
        EXPECT_STREQ(def.name, row.name);
        EXPECT_EQ(def.param_type, PF_Param_FLOAT_SLIDER);
        // Valid and slider ranges are the same for every float slider. The default appears both as
        // the current value and as the default.
        EXPECT_EQ(def.u.fs_d.valid_min, row.lo);
        EXPECT_EQ(def.u.fs_d.slider_min, row.lo);
        EXPECT_EQ(def.u.fs_d.valid_max, row.hi);
        EXPECT_EQ(def.u.fs_d.slider_max, row.hi);
        EXPECT_EQ(def.u.fs_d.value, static_cast<double>(row.dflt));
        EXPECT_EQ(def.u.fs_d.dephault, row.dflt);
        EXPECT_EQ(def.u.fs_d.precision, 1);
        EXPECT_EQ(def.u.fs_d.display_flags, row.displayFlags);
        EXPECT_EQ(def.u.fs_d.fs_flags, 0);
        EXPECT_FLOAT_EQ(def.u.fs_d.curve_tolerance, 0.05f);
        EXPECT_EQ(def.flags, 0);
        EXPECT_EQ(def.ui_flags, 0);
    }
}

TEST_F(BuildParams, RegistrationResultIsReturned) {
    // UI registration is the last host call. Every definition is still added, and its error is
    // returned as is, with no log line.
    host().faults.fail("register_ui", PF_Err_INVALID_CALLBACK);
    EXPECT_EQ(build(CreateParamList(false)), PF_Err_INVALID_CALLBACK);
    EXPECT_EQ(host().added.size(), 26u);
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(BuildParams, EachKindFillsItsDefinition) {
    {
        // Integer slider: a fractional default and bounds are cut toward zero, so 2.9 becomes 2
        // and -2.9 becomes -2.
        Param p = make(3, param::Slider, "Slider");
        p.defaultValue = 2.9f;
        p.minValue = 2.0f;
        p.maxValue = 400.0f;
        PF_ParamDef d = only(p);
        EXPECT_EQ(d.param_type, PF_Param_SLIDER);
        EXPECT_EQ(d.u.sd.value, 2);
        EXPECT_EQ(d.u.sd.dephault, 2);
        EXPECT_EQ(d.u.sd.valid_min, 2);
        EXPECT_EQ(d.u.sd.slider_min, 2);
        EXPECT_EQ(d.u.sd.valid_max, 400);
        EXPECT_EQ(d.u.sd.slider_max, 400);
        p.defaultValue = -2.9f;
        EXPECT_EQ(only(p).u.sd.value, -2);
    }
    {
        // An angle goes to the host in 16.16 fixed point: 45.5 times 65536 is 2981888.
        Param p = make(4, param::Angle, "Angle");
        p.defaultValue = 45.5f;
        PF_ParamDef d = only(p);
        EXPECT_EQ(d.param_type, PF_Param_ANGLE);
        EXPECT_EQ(d.u.ad.value, 2981888);
        EXPECT_EQ(d.u.ad.dephault, 2981888);
    }
    {
        // Point: each coordinate is cut to a whole number before the shift. So 10.7 gives 10 times
        // 65536, which is 655360, and -3.2 gives -3 times 65536, which is -196608.
        Param p = make(5, param::Point, "Point");
        p.defaultValue = param::Float2{10.7f, -3.2f};
        PF_ParamDef d = only(p);
        EXPECT_EQ(d.param_type, PF_Param_POINT);
        EXPECT_EQ(d.u.td.x_value, 655360);
        EXPECT_EQ(d.u.td.y_value, -196608);
        EXPECT_EQ(d.u.td.x_dephault, 655360);
        EXPECT_EQ(d.u.td.restrict_bounds, 0);
        p.defaultValue = 1.5f;  // not a Float2: the origin
        EXPECT_EQ(only(p).u.td.x_value, 0);
    }
    {
        // Color: each channel is scaled by 255 and cut, so 0.5 becomes 127. Alpha is 255 whatever
        // the fourth value says.
        Param p = make(6, param::Color, "Color");
        p.defaultValue = param::Float4{1.0f, 0.5f, 0.0f, 0.3f};
        PF_ParamDef d = only(p);
        EXPECT_EQ(d.param_type, PF_Param_COLOR);
        EXPECT_EQ(d.u.cd.value.alpha, 255);
        EXPECT_EQ(d.u.cd.value.red, 255);
        EXPECT_EQ(d.u.cd.value.green, 127);
        EXPECT_EQ(d.u.cd.value.blue, 0);
        EXPECT_EQ(std::memcmp(&d.u.cd.value, &d.u.cd.dephault, sizeof(PF_Pixel)), 0);
        p.defaultValue = 0.0f;  // not a Float4: white
        d = only(p);
        EXPECT_EQ(d.u.cd.value.red + d.u.cd.value.green + d.u.cd.value.blue, 3 * 255);
    }
    {
        // A 3D point keeps its coordinates as doubles, with no fixed-point step.
        Param p = make(7, param::Point3D, "Point 3D");
        p.defaultValue = param::Float3{1.25f, -2.5f, 3.75f};
        PF_ParamDef d = only(p);
        EXPECT_EQ(d.param_type, PF_Param_POINT_3D);
        EXPECT_EQ(d.u.point3d_d.x_value, 1.25);
        EXPECT_EQ(d.u.point3d_d.y_dephault, -2.5);
        EXPECT_EQ(d.u.point3d_d.z_value, 3.75);
    }
    {
        // A button's flags come out as zero even when the entry sets some, and only the UI flags
        // pass through. The label comes from value and is empty when value is absent.
        Param p = make(8, param::Button, "Button");
        p.value = std::string("Press");
        p.paramFlags = 0x42;
        p.uiFlags = 0x10;
        PF_ParamDef d = only(p);
        EXPECT_EQ(d.param_type, PF_Param_BUTTON);
        EXPECT_EQ(d.flags, 0);  // cleared again: no 0x200
        EXPECT_EQ(d.ui_flags, 0x10);
        EXPECT_STREQ(d.u.button_d.namesptr, "Press");
        p.value.reset();
        EXPECT_STREQ(only(p).u.button_d.namesptr, "");
    }
    {
        Param p = make(9, param::Layer, "Layer");
        p.defaultValue = int32_t{-1};
        PF_ParamDef d = only(p);
        EXPECT_EQ(d.param_type, PF_Param_LAYER);
        EXPECT_EQ(d.u.layer_dephault, -1);
    }
    {
        // A checkbox takes a bool default for both value and default, and its label pointer is
        // empty text.
        Param p = make(10, param::Checkbox, "Check");
        p.defaultValue = true;
        PF_ParamDef d = only(p);
        EXPECT_EQ(d.param_type, PF_Param_CHECKBOX);
        EXPECT_EQ(d.u.bd.value, 1);
        EXPECT_EQ(d.u.bd.dephault, 1);
        EXPECT_STREQ(d.u.bd.nameptr, "");
    }
    {
        Param p = make(11, param::Popup, "Popup");
        // Six items separated by bars give num_choices 6.
        p.value = std::string("Result|Noise|Buffer|Source|Window|Accumulated buffer");
        p.defaultValue = int32_t{1};
        PF_ParamDef d = only(p);
        EXPECT_EQ(d.u.pd.num_choices, 6);
        EXPECT_EQ(d.u.pd.dephault, 1);
        EXPECT_EQ(d.u.pd.value, 1);
        p.defaultValue = int32_t{0x1FFFF};  // only the low 16 bits, sign-extended for the value
        d = only(p);
        EXPECT_EQ(d.u.pd.dephault, -1);
        EXPECT_EQ(d.u.pd.value, -1);
    }
}

TEST_F(BuildParams, FlagsByKind) {
    // A float slider is cleared again, so neither 0x200 nor its own flags reach the host().
    Param fs = make(1, param::FloatSlider, "Float");
    // These set flags that a float slider drops, so both flag fields end at zero.
    fs.paramFlags = 0x42;
    fs.uiFlags = 0x200;
    fs.precision = 0x10002;  // only the low 16 bits
    fs.displayFlags = 1;
    PF_ParamDef d = only(fs);
    EXPECT_EQ(d.flags, 0);
    EXPECT_EQ(d.ui_flags, 0);
    EXPECT_EQ(d.u.fs_d.precision, 2);
    EXPECT_EQ(d.u.fs_d.display_flags, 1);
    EXPECT_EQ(d.u.fs_d.fs_flags, 0);

    // An integer slider keeps its flags and gains 0x200, so 0x42 becomes 0x242. With no flags at
    // all, 0x200 is left alone.
    Param s = make(2, param::Slider, "Slider");
    s.paramFlags = 0x42;
    s.uiFlags = 0x200;
    d = only(s);
    EXPECT_EQ(d.flags, 0x242);
    EXPECT_EQ(d.ui_flags, 0x200);
    s.paramFlags.reset();
    s.uiFlags.reset();
    d = only(s);
    EXPECT_EQ(d.flags, 0x200);
    EXPECT_EQ(d.ui_flags, 0);

    // Custom UI area: the width comes from minValue, cut to 120, and the height from maxValue.
    // 0x82 is added to the given UI flags, so 0x1 becomes 0x83. A width larger than the height is
    // accepted.
    Param ui = make(3, param::CustomUI, "Area");
    ui.minValue = 120.9f;
    ui.maxValue = 100.0f;
    ui.uiFlags = 0x1;
    d = only(ui);
    EXPECT_EQ(d.ui_flags, 0x83);
    EXPECT_EQ(d.ui_width, 120);
    EXPECT_EQ(d.ui_height, 100);
    EXPECT_EQ(d.flags, 0x200);
}

TEST_F(BuildParams, NamesAreCutTo31Characters) {
    // Forty characters go in, and only the first 31 reach the host's name field.
    const std::string forty(40, 'n');
    PF_ParamDef d = only(make(1, param::GroupStart, forty));
    EXPECT_EQ(std::string(d.name), forty.substr(0, 31));
}

TEST_F(BuildParams, CustomUIIsRegisteredOnce) {
    // Two custom UI entries in one list still register the UI once. registeredUI keeps its entries
    // across builds, so a later list without a custom UI adds nothing.
    ASSERT_EQ(build({make(1, param::CustomUI, "A"), make(2, param::CustomUI, "B")}), PF_Err_NONE);
    EXPECT_EQ(host().registeredUI.size(), 1u);
    ASSERT_EQ(build({make(1, param::GroupStart, "G")}), PF_Err_NONE);
    EXPECT_EQ(host().registeredUI.size(), 1u);
}

TEST(PopupItems, CountsEveryItemButNoneAfterAFinalBar) {
    // An empty item between two bars counts, but a bar at the very end does not, and empty text
    // has no items.
    const std::pair<const char*, int> cases[] = {
        {"Choose Preset...|(-|Default", 3}, {"a||b", 3}, {"a|b|", 2}, {"a", 1}, {"|", 1}, {"", 0},
    };
    for (const auto& [text, n] : cases) EXPECT_EQ(param::countPopupItems(text), n) << text;
}

TEST_F(BuildParams, VerboseLines) {
    // Entry 3 of the real list is the hidden debug popup, which brings a flags line.
    Param debugPopup = CreateParamList(false)[3];
    Param plain = make(9, param::GroupStart, "Plain");
    Param noFlags = make(10, param::GroupStart, "No flags");
    noFlags.uiFlags.reset();
    ASSERT_EQ(build({debugPopup, plain, noFlags}, true), PF_Err_NONE);
    // Each entry logs its kind, name and id. Only the debug popup adds the Flags heading and a
    // flag name, and the two groups log one line each.
    const std::vector<std::string> expected = {
        "Parameter: 4, name: Debug, id: 4",     "Flags:", "PF_PUI_INVISIBLE", "Parameter: 0, name: Plain, id: 9",
        "Parameter: 0, name: No flags, id: 10",
    };
    EXPECT_EQ(log.messages(), expected);

    log.clear();
    host().added.clear();
    // Without verbose, the same entry is still added but nothing is logged.
    ASSERT_EQ(build({debugPopup}, false), PF_Err_NONE);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(host().added.size(), 1u);
}

TEST_F(BuildParams, UIFlagNamesInBitOrder) {
    // Zero logs nothing, not even the heading.
    param::logUIFlags(0);
    EXPECT_TRUE(log.messages().empty());
    param::logUIFlags(0x7FF);  // bit 10 has no name
    // clang-format off
    const std::vector<std::string> expected = {
        "Flags:",           "PF_PUI_TOPIC",          "PF_PUI_CONTROL",          "PF_PUI_STD_CONTROL_ONLY",
        "PF_PUI_NO_ECW_UI", "PF_PUI_ECW_SEPARATOR",  "PF_PUI_DISABLED",         "PF_PUI_DONT_ERASE_TOPIC",
        "PF_PUI_DONT_ERASE_CONTROL", "PF_PUI_RADIO_BUTTON", "PF_PUI_INVISIBLE",
    };
    // clang-format on
    EXPECT_EQ(log.messages(), expected);
    log.clear();
    // 0x82 names bits 1 and 7, the flags the About entry uses.
    param::logUIFlags(0x82);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Flags:", "PF_PUI_CONTROL", "PF_PUI_DONT_ERASE_CONTROL"}));
}

TEST_F(BuildParams, UnknownKindStopsWith513) {
    // Kind 14 has no case. Building stops there, the entry after it is never tried, and the custom
    // UI is never registered, since registration comes only after the whole list.
    Param input = make(0, param::InputLayer, "undefined");
    Param group = make(5, param::GroupStart, "Group");
    Param area = make(6, param::CustomUI, "Area");
    Param bad = make(7, 14, "Bad");
    Param after = make(8, param::GroupStart, "After");
    // Verbose is on, so every entry up to and including the bad one is logged.
    EXPECT_EQ(build({input, group, area, bad, after}, true), PF_Err_INVALID_INDEX);
    // The input layer is not added and the bad entry stops the loop, so only the group and the
    // area reached the host.
    ASSERT_EQ(host().added.size(), 2u);
    EXPECT_STREQ(host().added[0].name, "Group");
    EXPECT_TRUE(host().registeredUI.empty());
    // num_params counts the whole list, five, even though building stopped early.
    EXPECT_EQ(host().out.num_params, 5);
    const std::vector<std::string> expected = {
        "Parameter: 2, name: undefined, id: 0",
        "Parameter: 0, name: Group, id: 5",
        "Parameter: 5, name: Area, id: 6",
        "Parameter: 14, name: Bad, id: 7",
    };
    std::vector<std::string> info;
    for (const auto& m : log.messages()) {
        // Keeps only the verbose lines; the error lines are checked separately.
        if (m.rfind("ERROR", 0) != 0) info.push_back(m);
    }
    EXPECT_EQ(info, expected);
    // Two error lines: one for the unhandled kind, and one naming the failed add with the kind
    // after the #.
    const std::vector<std::string> errors = {
        "param::buildParams: Unimplemented parameter: 14, name: Bad, id: 7",
        "param::buildParams: Error during add parameter #14, name: Bad, id: 7",
    };
    EXPECT_EQ(log.errors(), errors);
}

TEST_F(BuildParams, Point3DFailures) {
    Param group = make(5, param::GroupStart, "Group");
    Param p3 = make(6, param::Point3D, "Where");
    // The number after # is the entry's kind, as 14 was for the unknown kind above.
    const std::string line = "param::buildParams: Error during add parameter #11, name: Where, id: 6";

    // Premiere Pro has no 3D point: refused before any host call.
    {
        // A Premiere host has the 3D point refused before any host call. add_param runs once, for
        // the first group, and the second group is never added.
        useHost(testhost::HostApp::Premiere);
        EXPECT_EQ(build({group, p3, group}), PF_Err_UNRECOGNIZED_PARAM_TYPE);
        EXPECT_EQ(host().added.size(), 1u);
        EXPECT_EQ(host().faults.calls("add_param"), 1);
        EXPECT_EQ(log.errors(), std::vector<std::string>{line});
    }
    // In After Effects the host's refusal is logged for a 3D point ...
    useHost(testhost::HostApp::AfterEffects);
    log.clear();
    // The second add_param call, for the 3D point, fails with out of memory. The code comes back
    // as is, and one error line is logged.
    host().faults.fail("add_param", PF_Err_OUT_OF_MEMORY, 2);
    EXPECT_EQ(build({group, p3, group}), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(host().added.size(), 1u);
    EXPECT_EQ(log.errors(), std::vector<std::string>{line});

    // ... and passed on silently for any other kind.
    log.clear();
    host().added.clear();
    // Counts and failures are reset so the second call is again the one that fails, this time for
    // the second group. The custom UI after it is never reached or registered.
    host().faults.reset();
    host().faults.fail("add_param", PF_Err_OUT_OF_MEMORY, 2);
    EXPECT_EQ(build({group, group, make(1, param::CustomUI, "Area")}), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(host().added.size(), 1u);
    EXPECT_TRUE(host().registeredUI.empty());
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(BuildParams, EntriesThatBreakTheirKindThrow) {
    Param group = make(5, param::GroupStart, "Group");
    // An integer slider without its minimum throws while it is being built. The first group is
    // already added, and the second never is.
    Param noMin = make(1, param::Slider, "Slider");
    noMin.minValue.reset();
    EXPECT_THROW(build({group, noMin, group}), std::bad_optional_access);
    EXPECT_EQ(host().added.size(), 1u);

    Param wrongDefault = make(2, param::Checkbox, "Check");  // default float 0, not bool
    EXPECT_THROW(build({wrongDefault}), std::bad_variant_access);
    Param floatLabel = make(3, param::Button, "Button");  // value float 0, not text
    EXPECT_THROW(build({floatLabel}), std::bad_variant_access);
    // An angle needs a float default, so an integer one throws.
    Param angle = make(4, param::Angle, "Angle");
    angle.defaultValue = int32_t{3};
    EXPECT_THROW(build({angle}), std::bad_variant_access);
    // A float slider without display flags throws.
    Param fs = make(5, param::FloatSlider, "Float");
    fs.displayFlags.reset();
    EXPECT_THROW(build({fs}), std::bad_optional_access);
    // A layer reads an int32_t default, so one left at Param's float throws.
    Param layer = make(6, param::Layer, "Layer");
    EXPECT_THROW(build({layer}), std::bad_variant_access);
}

TEST_F(BuildParams, BrokenPopupsAndAreasStopAtTheirAssertions) {
    // A popup with no item text, one with 256 characters, and a custom UI area without its height.
    Param noText = make(1, param::Popup, "Popup");
    noText.value.reset();
    noText.defaultValue = int32_t{1};
    Param tooLong = make(2, param::Popup, "Popup");
    tooLong.value = std::string(256, 'x');
    tooLong.defaultValue = int32_t{1};
    Param noHeight = make(3, param::CustomUI, "Area");
    noHeight.maxValue.reset();

    // Debug builds stop at the assertion; every build refuses the entry.
    EXPECT_DEBUG_DEATH(EXPECT_THROW(build({noText}), std::bad_optional_access), "Popup needs its item text");
    EXPECT_DEBUG_DEATH(EXPECT_THROW(build({tooLong}), std::length_error), "longer than 255");
    EXPECT_DEBUG_DEATH(EXPECT_THROW(build({noHeight}), std::bad_optional_access), "CustomUI needs its UI height");

    // 255 characters still fit the host's buffer.
    Param longest = tooLong;
    // 255 characters is the most the host's buffer takes, and the whole text must arrive.
    longest.value = std::string(255, 'x');
    EXPECT_EQ(std::strlen(only(longest).u.pd.namesptr), 255u);
}

TEST_F(BuildParams, ThroughTheCommandEntry) {
    // PARAMS_SETUP reads the list from the shared state, so the test puts the effect's list there.
    SharedState::instance().params = CreateParamList(false);
    // Through the command entry the same list gives the same 27 params and 26 definitions, with
    // verbose logging on.
    EXPECT_EQ(host().send(PF_Cmd_PARAMS_SETUP), PF_Err_NONE);
    EXPECT_EQ(host().out.num_params, 27);
    EXPECT_EQ(host().added.size(), 26u);
    ASSERT_FALSE(log.messages().empty());
    EXPECT_EQ(log.messages()[0], "Parameter: 2, name: undefined, id: 0");  // verbose

    // A list entry that breaks its kind reaches the command entry as 512.
    SharedState::instance().params.push_back(make(99, param::Checkbox, "Broken"));
    log.clear();
    // The command entry catches the exception, logs it once with the command's name, and returns
    // PF_Err_INTERNAL_STRUCT_DAMAGED.
    EXPECT_EQ(host().send(PF_Cmd_PARAMS_SETUP), PF_Err_INTERNAL_STRUCT_DAMAGED);
    const auto errors = log.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("EffectMain: Try Catch Exception at event PF_Cmd_PARAMS_SETUP. Error is ", 0), 0u);

    // A host failure is reported by the command entry with the code.
    SharedState::instance().params.pop_back();
    log.clear();
    // With the list restored, a failing UI registration comes back from the command entry with its
    // code, and one error line gives the code's name.
    host().faults.fail("register_ui", PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(host().send(PF_Cmd_PARAMS_SETUP), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(log.errors(),
              std::vector<std::string>{"EffectMain: PF_Cmd_PARAMS_SETUP. Code: PF_Err_OUT_OF_MEMORY (4)"});
}
