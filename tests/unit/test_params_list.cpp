// The effect's parameter list, its presets, the shared state and the kernel block filled from
// the parameters.
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "unit/params_support.h"
#include "Orvane_KernelData.h"
#include "Orvane_Params.h"
#include "Orvane_Presets.h"
#include "Orvane_SharedState.h"
#include "Orvane_DiskIds.h"

using param::Param;
using paramtest::LogCapture;

// The position in the list is the host index that the other tests use, and every disk id appears
// once.
TEST(ParamList, TheTwentySevenParameters) {
    const std::vector<Param> list = CreateParamList(false);
    struct Row {
        int32_t id;
        int32_t type;
        const char* name;
    };
    using namespace param;
    const Row rows[27] = {
        {0, InputLayer, "undefined"},
        {1, CustomUI, "About"},
        {22, Popup, "Preset"},
        {4, Popup, "Debug"},
        {2, Slider, "Trail Frames"},
        {3, FloatSlider, "Trail Fade"},
        {14, GroupStart, "Block Mixing"},
        {8, Slider, "Buffer Size"},
        {5, Slider, "Block Size X"},
        {13, Slider, "Block Size Y"},
        {16, Checkbox, "Block Size Uniform"},
        {6, Slider, "Block Drift X"},
        {7, Slider, "Block Drift Y"},
        {10, Slider, "Chromatic Offset"},
        {15, GroupEnd, "undefined"},
        {20, GroupStart, "Noise Injection"},
        {30, Slider, "Noise Injection Length"},
        {11, FloatSlider, "Noise Intensity"},
        {12, Checkbox, "Pre-Trail Noise"},
        {19, Checkbox, "Motion-Only Noise"},
        {21, GroupEnd, "undefined"},
        {28, GroupStart, "Motion Mask Blending"},
        {23, Checkbox, "Blend With Source"},
        {26, FloatSlider, "Motion Threshold"},
        {27, FloatSlider, "Motion Feather"},
        {25, Checkbox, "Mask Preview"},
        {29, GroupEnd, "undefined"},
    };
    ASSERT_EQ(list.size(), 27u);
    std::set<int32_t> ids;
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].id, rows[i].id) << i;
        EXPECT_EQ(list[i].type, rows[i].type) << i;
        EXPECT_EQ(list[i].name, rows[i].name) << i;
        ids.insert(list[i].id);
        // Only sliders, float sliders and checkboxes leave value empty. Every other type carries
        // one, such as a popup's item string.
        const bool numeric = list[i].type == Slider || list[i].type == FloatSlider || list[i].type == Checkbox;
        EXPECT_EQ(list[i].value.has_value(), !numeric) << i;
    }
    EXPECT_EQ(ids.size(), 27u);

    // Sliders: default and range.
    struct Range {
        int index;
        float dflt, lo, hi;
    };
    // Each entry is list position, default, minimum and maximum. Position 4, Trail Frames,
    // defaults to 2 within 2 to 400. Position 7, Buffer Size, defaults to 512 within 16 to 2048.
    // Defaults and ranges are floats even for integer sliders. The five checkboxes sit at
    // positions 10, 18, 19, 22 and 25.
    const Range ranges[] = {
        {4, 2, 2, 400},   {5, 30, 0, 100}, {7, 512, 16, 2048}, {8, 3, 2, 15},   {9, 3, 2, 15},     {11, 7, -15, 15},
        {12, 3, -15, 15}, {13, 1, 0, 10},  {16, 0, 0, 400},    {17, 0, 0, 100}, {23, 100, 0, 200}, {24, 1, 0, 200},
    };
    for (const Range& r : ranges) {
        const Param& p = list[static_cast<std::size_t>(r.index)];
        EXPECT_EQ(std::get<float>(p.defaultValue), r.dflt) << p.name;
        EXPECT_EQ(p.minValue.value(), r.lo) << p.name;
        EXPECT_EQ(p.maxValue.value(), r.hi) << p.name;
    }
    // Checkboxes: Block Size Uniform on, the rest off.
    for (int i : {10, 18, 19, 22, 25})
        EXPECT_EQ(std::get<bool>(list[static_cast<std::size_t>(i)].defaultValue), i == 10) << i;

    // The Preset popup starts on item 1 and has no range, precision or ui flags.
    const Param& presetPopup = list[2];
    EXPECT_EQ(std::get<std::string>(*presetPopup.value), preset::makePopupString());
    EXPECT_EQ(std::get<int32_t>(presetPopup.defaultValue), 1);
    EXPECT_FALSE(presetPopup.minValue || presetPopup.maxValue || presetPopup.precision || presetPopup.uiFlags);
    EXPECT_EQ(presetPopup.paramFlags, 0x42);
    // The Debug popup is hidden through PF_PUI_INVISIBLE, yet ProcessParams still reads it.
    const Param& debugPopup = list[3];
    EXPECT_EQ(std::get<std::string>(*debugPopup.value), "Result|Noise|Buffer|Source|Window|Accumulated buffer");
    EXPECT_EQ(debugPopup.uiFlags, PF_PUI_INVISIBLE);
    EXPECT_EQ(debugPopup.paramFlags, 0x42);
    EXPECT_FALSE(debugPopup.minValue || debugPopup.maxValue || debugPopup.precision);

    // Trail Frames is the only row with precision 0. Positions 5 and 17 are Trail Fade and Noise
    // Intensity.
    EXPECT_EQ(list[4].precision, 0);  // Trail Frames
    for (int i : {5, 17}) {           // the percent sliders
        const Param& p = list[static_cast<std::size_t>(i)];
        EXPECT_FALSE(p.uiFlags || p.paramFlags) << p.name;
        EXPECT_EQ(p.displayFlags, 1) << p.name;
        EXPECT_EQ(p.precision, 1) << p.name;
    }
    // Motion Threshold, another float slider, keeps display and param flags at 0.
    EXPECT_EQ(list[23].displayFlags, 0);
    EXPECT_EQ(list[23].paramFlags, 0);
    EXPECT_EQ(list[1].minValue, 0.0f);  // About: width 0, height 100
    EXPECT_EQ(list[1].maxValue, 100.0f);

    // What a row does not name keeps the descriptor's default. Flags: precision, uiFlags,
    // paramFlags, displayFlags; -1 for a disengaged one.
    const std::map<int, std::array<int32_t, 4>> namedFlags = {
        {2, {-1, -1, 0x42, 0}}, {3, {-1, 0x200, 0x42, 0}}, {4, {0, 0, 0, 0}}, {5, {1, -1, -1, 1}}, {17, {1, -1, -1, 1}},
    };
    // Rows missing from the map take {1, 0, 0, 0}: precision 1 and the three flag sets 0. The
    // Preset row leaves precision and ui flags disengaged. The Debug row's 0x200 is the
    // PF_PUI_INVISIBLE checked above. The two percent rows leave ui and param flags disengaged.
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Param& p = list[i];
        const auto named = namedFlags.find(static_cast<int>(i));
        const std::array<int32_t, 4> flags =
            named != namedFlags.end() ? named->second : std::array<int32_t, 4>{1, 0, 0, 0};
        EXPECT_EQ(p.precision.value_or(-1), flags[0]) << i;
        EXPECT_EQ(p.uiFlags.value_or(-1), flags[1]) << i;
        EXPECT_EQ(p.paramFlags.value_or(-1), flags[2]) << i;
        EXPECT_EQ(p.displayFlags.value_or(-1), flags[3]) << i;
        const bool slider = p.type == Slider || p.type == FloatSlider;
        // Checkboxes, the About row, groups and the input layer all get the range 0 to 100.
        if (!slider && p.type != Popup) {
            EXPECT_EQ(p.minValue, 0.0f) << i;
            EXPECT_EQ(p.maxValue, 100.0f) << i;
        }
        // Groups, the About row and the input layer hold 0.0f as both value and default.
        if (!slider && p.type != Popup && p.type != Checkbox) {
            EXPECT_EQ(p.value, param::ParamValue{0.0f}) << i;
            EXPECT_EQ(p.defaultValue, param::ParamDefault{0.0f}) << i;
        }
    }
}

TEST(ParamList, BothHostsGetTheSameList) {
    const std::vector<Param> ae = CreateParamList(false);
    // The Premiere flag changes neither the order, the types nor the defaults.
    const std::vector<Param> pr = CreateParamList(true);
    ASSERT_EQ(ae.size(), pr.size());
    for (std::size_t i = 0; i < ae.size(); ++i) {
        EXPECT_EQ(ae[i].id, pr[i].id);
        EXPECT_EQ(ae[i].type, pr[i].type);
        EXPECT_EQ(ae[i].defaultValue, pr[i].defaultValue);
    }
}

TEST(Presets, PopupText) {
    const std::string text = preset::makePopupString();
    // The first item is a prompt and "(-" is a separator. The ten presets follow in preset::names
    // order, so any item n from 3 upward is preset n minus 3.
    EXPECT_EQ(text,
              "Choose Preset...|(-|Default|Fuzzy Nebula|Memory Blocks|Particle Drift|Ghost Static|Ashen Trails|"
              "Kinetic Stripes|Grainy Stripes|Spectral Mist|Diffraction Grid");
    EXPECT_EQ(text.size(), 157u);
    // The separator counts as an item, giving 12.
    EXPECT_EQ(param::countPopupItems(text), 12);
}

namespace {

// Each test gets its own host and parameter list through EffectHost.
class PresetApply : public ::testing::Test {
protected:
    // Every value of the parameters a preset writes, by disk id.
    std::map<int32_t, double> values() {
        std::map<int32_t, double> out;
        // The 18 disk ids a preset writes: the 16 preset columns in write order, then Preset (22)
        // and Mask Preview (25). Float sliders are read from fs_d and the rest through the slider
        // member.
        for (int32_t id : {2, 3, 11, 30, 12, 19, 8, 5, 13, 16, 6, 7, 10, 23, 27, 26, 22, 25}) {
            const PF_ParamDef& d = effect.def(id);
            out[id] = d.param_type == PF_Param_FLOAT_SLIDER ? d.u.fs_d.value : d.u.sd.value;
        }
        return out;
    }
    int changed() {
        int n = 0;
        // Counts definitions across the whole host array whose change_flags is exactly
        // CHANGED_VALUE.
        for (const PF_ParamDef& d : effect.host.params) n += d.change_flags == PF_ChangeFlag_CHANGED_VALUE;
        return n;
    }

    LogCapture log;
    paramtest::EffectHost effect;
};

}  // namespace

TEST_F(PresetApply, DefaultRow) {
    // Values set beforehand are overwritten. The Preset popup goes back to item 1, Mask Preview
    // goes off, and Motion Threshold takes the row's 5.
    effect.def(diskid::Preset).u.pd.value = 3;
    effect.def(diskid::MaskPreview).u.bd.value = 1;
    effect.def(diskid::MotionThreshold).u.fs_d.value = 150.0;
    auto ptrs = effect.pointers();
    EXPECT_EQ(preset::apply(ptrs.data(), 0), PF_Err_NONE);
    const std::map<int32_t, double> expected = {
        {2, 2},  {3, 30}, {11, 0}, {30, 0}, {12, 0}, {19, 0},  {8, 512}, {5, 3},  {13, 3},
        {16, 1}, {6, 7},  {7, 3},  {10, 1}, {23, 0}, {27, 25}, {26, 5},  {22, 1}, {25, 0},
    };
    EXPECT_EQ(values(), expected);
    // The 16 columns plus the two resets make 18 changes. Debug is never written.
    EXPECT_EQ(changed(), 18);
    EXPECT_EQ(effect.def(diskid::Debug).change_flags, 0);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(PresetApply, EveryRowReachesTheHost) {
    // Each preset as the host must receive it: disk ids in the row's field order.
    const int32_t ids[16] = {2, 3, 11, 30, 12, 19, 8, 5, 13, 16, 6, 7, 10, 23, 26, 27};
    // Motion Threshold (26) comes before Motion Feather (27) among the row's fields, though apply
    // writes Feather first.
    const std::pair<const char*, std::array<double, 16>> expected[preset::kCount] = {
        {"Default", {2, 30, 0, 0, 0, 0, 512, 3, 3, 1, 7, 3, 1, 0, 5, 25}},
        {"Fuzzy Nebula", {5, 0, 0, 0, 0, 0, 512, 3, 0, 1, -13, 13, 1, 0, 10, 100}},
        {"Memory Blocks", {25, 15, 0, 0, 1, 1, 800, 4, 0, 1, 0, 0, 1, 1, 80, 100}},
        {"Particle Drift", {10, 6, 0, 0, 0, 1, 512, 3, 0, 1, 2, 10, 1, 1, 25, 80}},
        {"Ghost Static", {20, 10, 100, 0, 1, 1, 512, 8, 4, 0, 4, 4, 2, 1, 20, 60}},
        {"Ashen Trails", {40, 0, 100, 2, 0, 0, 512, 6, 0, 1, 9, 10, 1, 0, 20, 100}},
        {"Kinetic Stripes", {5, 5, 20, 0, 0, 1, 512, 2, 15, 0, 15, 15, 2, 1, 25, 100}},
        {"Grainy Stripes", {15, 5, 25, 0, 0, 1, 1024, 2, 15, 0, 15, 15, 4, 1, 30, 80}},
        {"Spectral Mist", {10, 20, 50, 1, 1, 0, 256, 4, 0, 1, 7, 7, 4, 1, 30, 95}},
        {"Diffraction Grid", {10, 90, 3, 0, 1, 1, 384, 4, 0, 1, 15, 15, 5, 1, 30, 100}},
    };
    // Presets are applied one after another on the same host. Each writes all 16 columns, so
    // values left by the previous row cannot hide a wrong one.
    for (uint32_t k = 0; k < preset::kCount; ++k) {
        EXPECT_STREQ(preset::names[k], expected[k].first);
        auto ptrs = effect.pointers();
        ASSERT_EQ(preset::apply(ptrs.data(), k), PF_Err_NONE) << k;
        for (std::size_t j = 0; j < 16; ++j) {
            const PF_ParamDef& d = effect.def(ids[j]);
            const double v = d.param_type == PF_Param_FLOAT_SLIDER ? d.u.fs_d.value : d.u.sd.value;
            EXPECT_EQ(v, expected[k].second[j]) << expected[k].first << " id " << ids[j];
        }
    }
    // Fuzzy Nebula: Block Size Y 0 (below the slider's 2) and a negative drift.
    auto ptrs = effect.pointers();
    ASSERT_EQ(preset::apply(ptrs.data(), 1), PF_Err_NONE);
    EXPECT_EQ(effect.def(diskid::BlockSizeY).u.sd.value, 0);
    EXPECT_EQ(effect.def(diskid::BlockDriftX).u.sd.value, -13);
}

TEST_F(PresetApply, WritesInTheColumnOrder) {
    if (paramtest::kDebugBuild) GTEST_SKIP() << "debug builds stop at setParamVal's assertion";
    // A column that refuses shows which ones were written before it.
    const std::vector<int32_t> order = {2, 3, 11, 30, 12, 19, 8, 5, 13, 16, 6, 7, 10, 23, 27, 26, 22, 25};
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Flags are cleared first because the previous pass left its written columns flagged.
        for (auto& d : effect.host.params) d.change_flags = 0;
        PF_ParamDef& refusing = effect.def(order[i]);
        const PF_ParamType type = refusing.param_type;
        // Turning the column into a point makes setParamVal refuse it, so apply stops there.
        refusing.param_type = PF_Param_POINT;
        auto ptrs = effect.pointers();
        EXPECT_EQ(preset::apply(ptrs.data(), 0), PF_Err_UNRECOGNIZED_PARAM_TYPE) << order[i];
        // The type is restored so the next pass starts from a working list.
        refusing.param_type = type;
        std::set<int32_t> written;
        for (int32_t id : order) {
            if (effect.def(id).change_flags == PF_ChangeFlag_CHANGED_VALUE) written.insert(id);
        }
        // Exactly the columns before the refusing one were written, and none after it. For the
        // first column nothing is written at all.
        EXPECT_EQ(written, std::set<int32_t>(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(i)))
            << order[i];
    }
}

TEST_F(PresetApply, IndexOutOfRangeWritesNothing) {
    // 10 equals preset::kCount, and -2 and -1 wrap to the largest uint32_t values. Each throws
    // std::out_of_range from the bounds-checked array access.
    for (uint32_t k : {10u, static_cast<uint32_t>(-2), static_cast<uint32_t>(-1)}) {
        auto ptrs = effect.pointers();
        try {
            preset::apply(ptrs.data(), k);
            ADD_FAILURE() << "no throw for " << k;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid array<T, N> subscript");
        }
    }
    // Nothing was flagged, so the bounds check comes before the first column is written.
    EXPECT_EQ(changed(), 0);
}

TEST_F(PresetApply, AFailingColumnStopsTheRest) {
    if (paramtest::kDebugBuild) GTEST_SKIP() << "debug builds stop at setParamVal's assertion";
    // Setting the popup to 5 shows whether a failed run resets it. It does not, because the reset
    // comes after the columns.
    effect.def(diskid::Preset).u.pd.value = 5;
    effect.def(diskid::NoiseIntensity).param_type = PF_Param_POINT;  // the third column refuses
    auto ptrs = effect.pointers();
    EXPECT_EQ(preset::apply(ptrs.data(), 0), PF_Err_UNRECOGNIZED_PARAM_TYPE);
    // Trail Frames and Trail Fade, the first two columns, were written before Noise Intensity
    // refused. These are the two flags changed() counts.
    EXPECT_EQ(effect.def(diskid::TrailFrames).change_flags, 1);
    EXPECT_EQ(effect.def(diskid::TrailFade).change_flags, 1);
    EXPECT_EQ(changed(), 2);
    EXPECT_EQ(effect.def(diskid::Preset).u.pd.value, 5);  // stays on the chosen item
    // setParamVal logs the refusal and then apply logs its own code. Nothing else is logged.
    const std::vector<std::string> errors = {
        "param::setParamVal: Please implement this param type: 6",
        "preset::apply: Error. Code: PF_Err_UNRECOGNIZED_PARAM_TYPE (514)",
    };
    EXPECT_EQ(log.errors(), errors);

    // Motion Feather is written before Motion Threshold.
    effect.def(diskid::NoiseIntensity).param_type = PF_Param_FLOAT_SLIDER;
    effect.def(diskid::MotionThreshold).param_type = PF_Param_POINT;
    // Flags are cleared so changed() counts only this run.
    for (auto& d : effect.host.params) d.change_flags = 0;
    ptrs = effect.pointers();
    EXPECT_EQ(preset::apply(ptrs.data(), 0), PF_Err_UNRECOGNIZED_PARAM_TYPE);
    EXPECT_EQ(effect.def(diskid::MotionFeather).change_flags, 1);
    // These are the 15 columns written before Motion Threshold, with Motion Feather among them.
    EXPECT_EQ(changed(), 15);

    // A failing reset of Mask Preview is reported after the Preset popup went back to item 1.
    effect.def(diskid::MotionThreshold).param_type = PF_Param_FLOAT_SLIDER;
    effect.def(diskid::MaskPreview).param_type = PF_Param_POINT;
    ptrs = effect.pointers();
    EXPECT_EQ(preset::apply(ptrs.data(), 0), PF_Err_UNRECOGNIZED_PARAM_TYPE);
    EXPECT_EQ(effect.def(diskid::Preset).u.pd.value, 1);
}

TEST_F(PresetApply, WithoutTheListNothingIsWrittenOutsideTheHostsArray) {
    // apply finds each column through the shared list. With the list empty it returns
    // PF_Err_INVALID_INDEX before writing into the host array, and logs once.
    SharedState::instance().params.clear();
    auto ptrs = effect.pointers();
    EXPECT_EQ(preset::apply(ptrs.data(), 0), PF_Err_INVALID_INDEX);
    EXPECT_EQ(changed(), 0);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"preset::apply: Error. Code: PF_Err_INVALID_INDEX (513)"});
}

TEST_F(PresetApply, ThroughTheCommandEntry) {
    const A_long presetIndex = effect.index(diskid::Preset);
    // The extra names the Preset popup's host index. Only a change to that index applies a preset.
    PF_UserChangedParamExtra extra{presetIndex};

    // "Choose Preset..." and the separator change nothing, nor does a value outside the items.
    for (A_long item : {1, 2, 0, 13}) {
        // Items 0 and 13 lie outside the popup's 1 to 12.
        effect.def(diskid::Preset).u.pd.value = item;
        EXPECT_EQ(effect.host.send(PF_Cmd_USER_CHANGED_PARAM, &extra), PF_Err_NONE);
        EXPECT_EQ(changed(), 0) << item;
    }
    EXPECT_TRUE(log.messages().empty());
    // Another parameter changing does nothing, whatever the popup shows.
    effect.def(diskid::Preset).u.pd.value = 4;
    PF_UserChangedParamExtra other{effect.index(diskid::TrailFrames)};
    // The popup shows a valid preset item, yet nothing is applied because the change names Trail
    // Frames.
    EXPECT_EQ(effect.host.send(PF_Cmd_USER_CHANGED_PARAM, &other), PF_Err_NONE);
    EXPECT_EQ(changed(), 0);
    EXPECT_TRUE(log.messages().empty());

    // Item 4 is preset 1, "Fuzzy Nebula".
    EXPECT_EQ(effect.host.send(PF_Cmd_USER_CHANGED_PARAM, &extra), PF_Err_NONE);
    // Fuzzy Nebula's Block Drift X of -13 shows the preset was applied.
    EXPECT_EQ(effect.def(diskid::BlockDriftX).u.sd.value, -13);
    // The popup is set back to item 1 after applying, and all 18 definitions are flagged.
    EXPECT_EQ(effect.def(diskid::Preset).u.pd.value, 1);
    EXPECT_EQ(changed(), 18);
    EXPECT_TRUE(log.messages().empty());

    // Items 3 to 12 are the presets 0 to 9: Trail Frames and Trail Fade tell them apart.
    const std::pair<A_long, A_long> framesAndFade[preset::kCount] = {
        {2, 30}, {5, 0}, {25, 15}, {10, 6}, {20, 10}, {40, 0}, {5, 5}, {15, 5}, {10, 20}, {10, 90},
    };
    // Flags are not cleared between items, so only the values are checked.
    for (A_long item = 3; item <= 12; ++item) {
        effect.def(diskid::Preset).u.pd.value = item;
        EXPECT_EQ(effect.host.send(PF_Cmd_USER_CHANGED_PARAM, &extra), PF_Err_NONE);
        // Item 3 maps to the first pair and item 12 to the last.
        const auto [frames, fade] = framesAndFade[item - 3];
        EXPECT_EQ(effect.def(diskid::TrailFrames).u.sd.value, frames) << item;
        EXPECT_EQ(effect.def(diskid::TrailFade).u.fs_d.value, fade) << item;
        EXPECT_EQ(effect.def(diskid::Preset).u.pd.value, 1) << item;
    }
    EXPECT_TRUE(log.messages().empty());

    // Item 3 is "Default"; a preset that fails still answers 0, logged by the preset alone.
    effect.def(diskid::Preset).u.pd.value = 3;
    EXPECT_EQ(effect.host.send(PF_Cmd_USER_CHANGED_PARAM, &extra), PF_Err_NONE);
    // Default's Motion Threshold of 5 shows item 3 applied it.
    EXPECT_EQ(effect.def(diskid::MotionThreshold).u.fs_d.value, 5.0);
    if (!paramtest::kDebugBuild) {
        effect.def(diskid::Preset).u.pd.value = 3;
        effect.def(diskid::TrailFrames).param_type = PF_Param_POINT;
        // The command entry still returns PF_Err_NONE when the preset fails.
        EXPECT_EQ(effect.host.send(PF_Cmd_USER_CHANGED_PARAM, &extra), PF_Err_NONE);
        const auto errors = log.errors();
        // Two errors come from setParamVal and apply. The command entry adds none.
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[1], "preset::apply: Error. Code: PF_Err_UNRECOGNIZED_PARAM_TYPE (514)");
    }
}

TEST(SharedStateTest, OneObjectEvenUnderConcurrentFirstUse) {
    std::vector<SharedState*> seen(8, nullptr);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    // Eight threads spin on the flag, so their first calls to instance() overlap. Each must get
    // the same object as the main thread.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            seen[i] = &SharedState::instance();
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    for (SharedState* s : seen) EXPECT_EQ(s, &SharedState::instance());
}

TEST(SharedStateTest, FreshStateAndCopyingAccessors) {
    std::unique_ptr<SharedState> state = SharedState::create();
    // create() builds an object separate from the singleton. It has no parameters, GPU not
    // initialised, and all SystemInfo strings empty.
    EXPECT_NE(state.get(), &SharedState::instance());
    EXPECT_TRUE(state->params.empty());
    EXPECT_FALSE(state->isGpuInitialized());
    const SystemInfo fresh = state->systemInfoCopy();
    EXPECT_TRUE(fresh.gpuName.empty() && fresh.osVersion.empty() && fresh.errorMessage.empty() &&
                fresh.errorHint.empty());

    state->setGpuName("RTX 3080");
    state->setOsVersion("6.1");
    state->setErrorMessage("message");
    state->setErrorHint("hint");
    state->setGpuInitialized(true);
    EXPECT_EQ(state->gpuName(), "RTX 3080");
    EXPECT_EQ(state->osVersion(), "6.1");
    EXPECT_EQ(state->errorMessage(), "message");
    EXPECT_EQ(state->errorHint(), "hint");
    EXPECT_TRUE(state->isGpuInitialized());

    // A read-and-write that must not be split.
    const bool wrote = state->withSystemInfo([](SystemInfo& s) {
        if (!s.errorMessage.empty()) return false;
        s.errorMessage = "second";
        return true;
    });
    // withSystemInfo hands the callable the SystemInfo and returns its result. The message is
    // already set, so the callable declines and the message stays.
    EXPECT_FALSE(wrote);
    EXPECT_EQ(state->systemInfoCopy().errorMessage, "message");
}

TEST(SharedStateTest, ReadersAndWritersOnManyThreads) {
    std::unique_ptr<SharedState> state = SharedState::create();
    std::atomic<int> firstWriters{0};
    std::vector<std::thread> threads;
    // Eight threads each run 200 rounds that mix setters, getters and withSystemInfo on one state.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Names are 1 to 40 'g' characters, so a name read back that contains anything
                // else would be a torn string.
                state->setGpuName(std::string(static_cast<std::size_t>(1 + (i + t) % 40), 'g'));
                const std::string name = state->gpuName();
                EXPECT_EQ(name, std::string(name.size(), 'g'));
                state->setGpuInitialized(i % 2 == 0);
                (void)state->isGpuInitialized();
                // Across all 1600 calls, only the first callable to find the message empty writes
                // it. Exactly one returns true only if the check and the write happen as one step.
                if (state->withSystemInfo([](SystemInfo& s) {
                        if (!s.errorMessage.empty()) return false;
                        s.errorMessage = "once";
                        return true;
                    })) {
                    ++firstWriters;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(firstWriters.load(), 1);
}

// ---- the kernel block ---------------------------------------------------------------------------

namespace {

// A reader that records what it is asked and answers from a table of values by host index.
class RecordingHandler : public param::ParamHandler {
public:
    // Each read is logged as kind, host index and extra, and answered from the index itself, so
    // each KernelData field shows which index fed it.
    std::vector<std::string> asked;
    int32_t failAt = -1;  // host index whose read fails with 4

    int32_t getFloat(int32_t i, float* out, float divisor) override {
        // A float read answers index / divisor, so index 5 with divisor 100 gives 0.05.
        return answer("float", i, divisor, [&] { *out = static_cast<float>(i) / divisor; });
    }
    int32_t getInt(int32_t i, int32_t* out) override {
        return answer("int", i, 0, [&] { *out = i; });
    }
    int32_t getFloatAsInt(int32_t i, int32_t* out) override {
        return answer("floatAsInt", i, 0, [&] { *out = i; });
    }
    int32_t getPopup(int32_t i, int32_t* out, int32_t offset) override {
        // A popup read answers 1 - offset, as if the item were 1.
        return answer("popup", i, static_cast<float>(offset), [&] { *out = 1 - offset; });
    }
    int32_t getBool(int32_t i, bool* out) override {
        return answer("bool", i, 0, [&] { *out = true; });
    }
    int32_t getAngle(int32_t i, float*, bool) override {
        // Angles, colours and points are recorded but write nothing.
        return answer("angle", i, 0, [] {});
    }
    int32_t getColor(int32_t i, param::Float4*) override {
        return answer("color", i, 0, [] {});
    }
    int32_t getPoint(int32_t i, param::Float2*, const param::Downsample*) override {
        return answer("point", i, 0, [] {});
    }
    int32_t getPoint3D(int32_t i, param::Float3*, const param::Downsample*) override {
        return answer("point3D", i, 0, [] {});
    }

private:
    template <typename F>
    int32_t answer(const char* what, int32_t index, float extra, F write) {
        // extra is the divisor for floats and the offset for popups, truncated to int. Other kinds
        // pass 0.
        asked.push_back(std::string(what) + " " + std::to_string(index) + " " +
                        std::to_string(static_cast<int>(extra)));
        // The read is recorded before the failure check, so a failing read still appears in asked
        // while its output is left untouched.
        if (index == failAt) return PF_Err_OUT_OF_MEMORY;
        write();
        return PF_Err_NONE;
    }
};

}  // namespace

TEST(ProcessParamsTest, ReadsTheRowsInOrder) {
    // ProcessParams finds positions through the shared list, so the list is filled first.
    SharedState::instance().params = CreateParamList(false);
    RecordingHandler handler;
    KernelData kd;
    ASSERT_EQ(ProcessParams(&handler, &kd), PF_Err_NONE);
    const std::vector<std::string> expected = {
        "float 5 100", "int 4 0",   "popup 3 1", "popup 2 3",    "int 8 0",      "int 9 0",   "int 11 0",
        "int 12 0",    "int 7 0",   "int 16 0",  "float 17 100", "int 13 0",     "bool 18 0", "bool 19 0",
        "bool 10 0",   "bool 22 0", "bool 25 0", "float 23 100", "float 24 100",
    };
    // There are 19 reads in this order. The input layer, the About row and the group rows are
    // never read, and Debug (position 3) is read before Preset (position 2).
    EXPECT_EQ(handler.asked, expected);
    // Each read lands in its own field.
    EXPECT_EQ(kd.params.fadeAmount, 0.05f);
    EXPECT_EQ(kd.trailFrames, 4);
    EXPECT_EQ(kd.params.debug, 0);
    // The Preset popup's item 1 minus offset 3 gives -2, so item 3 is preset 0.
    EXPECT_EQ(kd.presetIndex, -2);
    EXPECT_EQ(kd.params.bits_x, 8);
    EXPECT_EQ(kd.params.bits_y, 9);
    EXPECT_EQ(kd.params.off_x, 11);
    EXPECT_EQ(kd.params.off_y, 12);
    EXPECT_EQ(kd.bufferSize, 7);
    EXPECT_EQ(kd.params.noise_edge, 16);
    // Noise Intensity at 17 gives 0.17. Motion Threshold and Motion Feather at 23 and 24 give 0.23
    // and 0.24 below.
    EXPECT_EQ(kd.params.noise_fade, 0.17f);
    EXPECT_EQ(kd.params.chrome_offset, 13);
    EXPECT_TRUE(kd.params.is_noise_before && kd.params.is_noise_windows && kd.params.is_bits_uniform &&
                kd.params.use_buffer_mask && kd.params.mask_preview);
    EXPECT_EQ(kd.params.mask_threshold, 0.23f);
    EXPECT_EQ(kd.params.mask_softness, 0.24f);
    // Nobody else's fields.
    EXPECT_EQ(kd.params.time, 0.0f);
    EXPECT_EQ(kd.params.iter_frame, 0);
    EXPECT_EQ(kd.params.reserved, 0);
}

TEST(ProcessParamsTest, AFreshEffectInAfterEffects) {
    LogCapture log;
    paramtest::EffectHost effect;
    param::AEParamHandler handler(&effect.host.in, &effect.host.out);
    KernelData kd;
    ASSERT_EQ(ProcessParams(&handler, &kd), PF_Err_NONE);
    // With the real handler on a fresh effect, the fields hold the list defaults. Trail Fade 30
    // becomes 0.3, Motion Threshold 100 becomes 1.0 and Motion Feather 1 becomes 0.01.
    EXPECT_EQ(kd.params.fadeAmount, 0.3f);
    EXPECT_EQ(kd.trailFrames, 2);
    EXPECT_EQ(kd.params.debug, 0);
    EXPECT_EQ(kd.presetIndex, -2);
    EXPECT_EQ(kd.params.bits_x, 3);
    EXPECT_EQ(kd.params.bits_y, 3);
    EXPECT_EQ(kd.params.off_x, 7);
    EXPECT_EQ(kd.params.off_y, 3);
    EXPECT_EQ(kd.bufferSize, 512);
    EXPECT_EQ(kd.params.noise_edge, 0);
    EXPECT_EQ(kd.params.noise_fade, 0.0f);
    EXPECT_EQ(kd.params.chrome_offset, 1);
    EXPECT_FALSE(kd.params.is_noise_before);
    EXPECT_FALSE(kd.params.is_noise_windows);
    EXPECT_TRUE(kd.params.is_bits_uniform);
    EXPECT_FALSE(kd.params.use_buffer_mask);
    EXPECT_FALSE(kd.params.mask_preview);
    EXPECT_EQ(kd.params.mask_threshold, 1.0f);
    EXPECT_EQ(kd.params.mask_softness, 0.01f);
    EXPECT_EQ(effect.host.checkedOutParams(), 0);
    EXPECT_TRUE(log.messages().empty());

    // After preset "Default": the first preset, and Block Size Y as the preset leaves it.
    effect.def(diskid::Preset).u.pd.value = 3;
    effect.def(diskid::BlockSizeY).u.sd.value = 0;
    ASSERT_EQ(ProcessParams(&handler, &kd), PF_Err_NONE);
    // Item 3 gives presetIndex 0, and a Block Size Y of 0 passes through with no clamping to the
    // slider's minimum of 2.
    EXPECT_EQ(kd.presetIndex, 0);
    EXPECT_EQ(kd.params.bits_y, 0);
}

TEST(ProcessParamsTest, TheFirstFailingReadEndsIt) {
    LogCapture log;
    paramtest::EffectHost effect;
    param::AEParamHandler handler(&effect.host.in, &effect.host.out);
    KernelData kd;
    // Sentinels in fields read after the failing one show those fields are left untouched.
    kd.params.bits_y = kd.params.off_x = kd.bufferSize = -77;
    kd.params.mask_softness = -7.0f;
    // Block Size X is the fifth read, after Trail Fade, Trail Frames, Debug and Preset.
    effect.host.faults.fail("checkout_param", PF_Err_OUT_OF_MEMORY, 5);  // Block Size X
    EXPECT_EQ(ProcessParams(&handler, &kd), PF_Err_OUT_OF_MEMORY);
    // No checkout is attempted after the failing one.
    EXPECT_EQ(effect.host.faults.calls("checkout_param"), 5);
    // The four reads before it still landed.
    EXPECT_EQ(kd.params.fadeAmount, 0.3f);
    EXPECT_EQ(kd.trailFrames, 2);
    EXPECT_EQ(kd.presetIndex, -2);
    EXPECT_EQ(kd.params.bits_y, -77);
    EXPECT_EQ(kd.params.off_x, -77);
    EXPECT_EQ(kd.bufferSize, -77);
    EXPECT_EQ(kd.params.mask_softness, -7.0f);
    EXPECT_EQ(effect.host.checkedOutParams(), 0);
    const auto errors = log.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "ProcessParams: Error. Code: PF_Err_OUT_OF_MEMORY (4)");
    // The log line starts with the level and the source file of the report.
    EXPECT_EQ(log.messages()[0].rfind("ERROR [Orvane.cpp:", 0), 0u);
}

TEST(ProcessParamsTest, WithoutTheListNothingIsAsked) {
    if (paramtest::kDebugBuild) GTEST_SKIP() << "debug builds stop at the lookup's assertion";
    LogCapture log;
    SharedState::instance().params.clear();
    RecordingHandler handler;
    KernelData kd;
    // All positions are looked up before the first read, so an empty list returns
    // PF_Err_INVALID_INDEX with no read made.
    EXPECT_EQ(ProcessParams(&handler, &kd), PF_Err_INVALID_INDEX);
    EXPECT_TRUE(handler.asked.empty());
    EXPECT_EQ(log.errors(), std::vector<std::string>{"ProcessParams: Error. Code: PF_Err_INVALID_INDEX (513)"});
}

TEST(KernelDataTest, ZeroFilledAndAligned) {
    KernelData kd;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&kd.params);
    // Every byte of params is zero on construction, padding included.
    for (std::size_t i = 0; i < sizeof kd.params; ++i) EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(kd.presetIndex + kd.trailFrames + kd.bufferSize, 0);
    // params sits on a 16-byte boundary both as a member offset and in a heap object, which
    // std::make_unique allocates with the type's alignment.
    EXPECT_EQ(offsetof(KernelData, params) % 16, 0u);
    auto heap = std::make_unique<KernelData>();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&heap->params) % 16, 0u);
}
