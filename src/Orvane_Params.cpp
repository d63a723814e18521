/*
 * Builds the effect's parameter descriptors for the host. Helpers in the anonymous namespace each
 * fill one kind of Param: a bare entry, a slider with default and range, a percent slider, a
 * checkbox or a popup. CreateParamList pushes them in host index order and takes most defaults
 * from the first preset row. The isPremiere flag is unused, so both hosts get the same list.
 */
#include "Orvane_Params.h"

#include <optional>
#include <utility>

#include "Orvane_Presets.h"
#include "Orvane_DiskIds.h"

namespace {

using param::Param;
using param::ParamType;

// Base of every descriptor: only id, type and name are set, and every other field stays as a
// default-constructed Param has it.
Param entry(int32_t id, ParamType type, std::string name) {
    Param p;
    p.id = id;
    p.type = type;
    p.name = std::move(name);
    return p;
}

// An integer or float slider: a default and a range, no value.
Param slider(int32_t id, ParamType type, std::string name, float dflt, float lo, float hi) {
    Param p = entry(id, type, std::move(name));
    p.value.reset();
    p.defaultValue = dflt;
    p.minValue = lo;
    p.maxValue = hi;
    return p;
}

// A percent slider with the host's own flags.
Param percentSlider(int32_t id, std::string name, float dflt) {
    // Percent sliders run from 0 to 100.
    Param p = slider(id, param::FloatSlider, std::move(name), dflt, 0.0f, 100.0f);
    p.uiFlags.reset();
    p.paramFlags.reset();
    p.displayFlags = PF_ValueDisplayFlag_PERCENT;
    return p;
}

// A NaN counts as on, as any value that is not 0.
Param checkbox(int32_t id, std::string name, float rowValue) {
    Param p = entry(id, param::Checkbox, std::move(name));
    p.value.reset();
    // A preset cell of 1 gives a checked box and 0 an unchecked one.
    p.defaultValue = rowValue != 0.0f;
    return p;
}

// Popups report each change (SUPERVISE) and hold one value for the whole layer.
Param popup(int32_t id, std::string name, std::string items) {
    Param p = entry(id, param::Popup, std::move(name));
    p.value = std::move(items);
    // Items count from 1, so the default is the first item. For the Preset popup that is "Choose
    // Preset...", the same value apply writes back after loading a row.
    p.defaultValue = int32_t{1};
    // A popup carries no numeric range or precision.
    p.minValue.reset();
    p.maxValue.reset();
    p.precision.reset();
    p.paramFlags = PF_ParamFlag_SUPERVISE | PF_ParamFlag_CANNOT_TIME_VARY;
    return p;
}

}  // namespace

std::vector<param::Param> CreateParamList(bool /*isPremiere*/) {
    using namespace param;
    // Row 0 is the "Default" preset, which supplies the defaults of most controls below.
    const preset::PresetRow& row0 = preset::presets[0];

    std::vector<Param> list;
    // There are 27 pushes below, matching the count the header promises, so the vector never
    // reallocates.
    list.reserve(27);
    list.push_back(entry(diskid::InputLayer, InputLayer, "undefined"));
    list.push_back(entry(diskid::About, CustomUI, "About"));

    // The items are "Choose Preset...", a separator "(-", then the ten preset names, so item 3 is
    // "Default" and item 12 is the last preset.
    Param presetPopup = popup(diskid::Preset, "Preset", preset::makePopupString());
    // The popup takes no UI flags, unlike the Debug popup below, which is hidden.
    presetPopup.uiFlags.reset();
    list.push_back(std::move(presetPopup));

    Param debugPopup = popup(diskid::Debug, "Debug", "Result|Noise|Buffer|Source|Window|Accumulated buffer");
    debugPopup.uiFlags = PF_PUI_INVISIBLE;
    list.push_back(std::move(debugPopup));

    // Ranges from 2 to 400 frames, with a default of 2 from row 0.
    Param trailFrames = slider(diskid::TrailFrames, Slider, "Trail Frames", row0.trailFrames, 2, 400);
    // A precision of 0 shows whole frames only.
    trailFrames.precision = 0;
    list.push_back(std::move(trailFrames));
    list.push_back(percentSlider(diskid::TrailFade, "Trail Fade", row0.trailFade));

    list.push_back(entry(diskid::BlockMixingStart, GroupStart, "Block Mixing"));
    // The default buffer size from row 0 is 512, within the 16 to 2048 range.
    list.push_back(slider(diskid::BufferSize, Slider, "Buffer Size", row0.bufferSize, 16, 2048));
    list.push_back(slider(diskid::BlockSizeX, Slider, "Block Size X", row0.blockSizeX, 2, 15));
    list.push_back(slider(diskid::BlockSizeY, Slider, "Block Size Y", row0.blockSizeY, 2, 15));
    list.push_back(checkbox(diskid::BlockSizeUniform, "Block Size Uniform", row0.blockSizeUniform));
    // Drift can run either way, from -15 to 15.
    list.push_back(slider(diskid::BlockDriftX, Slider, "Block Drift X", row0.blockDriftX, -15, 15));
    list.push_back(slider(diskid::BlockDriftY, Slider, "Block Drift Y", row0.blockDriftY, -15, 15));
    list.push_back(slider(diskid::ChromaticOffset, Slider, "Chromatic Offset", row0.chromaticOffset, 0, 10));
    list.push_back(entry(diskid::BlockMixingEnd, GroupEnd, "undefined"));

    list.push_back(entry(diskid::NoiseInjectionStart, GroupStart, "Noise Injection"));
    // Its maximum follows Trail Frames - 1 once the controls are updated.
    list.push_back(
        slider(diskid::NoiseInjectionLength, Slider, "Noise Injection Length", row0.noiseInjectionLength, 0, 400));
    list.push_back(percentSlider(diskid::NoiseIntensity, "Noise Intensity", row0.noiseIntensity));
    list.push_back(checkbox(diskid::PreTrailNoise, "Pre-Trail Noise", row0.preTrailNoise));
    list.push_back(checkbox(diskid::MotionOnlyNoise, "Motion-Only Noise", row0.motionOnlyNoise));
    list.push_back(entry(diskid::NoiseInjectionEnd, GroupEnd, "undefined"));

    list.push_back(entry(diskid::MotionMaskStart, GroupStart, "Motion Mask Blending"));
    list.push_back(checkbox(diskid::BlendWithSource, "Blend With Source", row0.blendWithSource));
    // A fresh effect starts from these constants, not from preset "Default" (5 and 25).
    list.push_back(slider(diskid::MotionThreshold, FloatSlider, "Motion Threshold", 100.0f, 0, 200));
    list.push_back(slider(diskid::MotionFeather, FloatSlider, "Motion Feather", 1.0f, 0, 200));
    // Mask Preview starts off and is not a preset column; apply clears it separately.
    list.push_back(checkbox(diskid::MaskPreview, "Mask Preview", 0.0f));
    list.push_back(entry(diskid::MotionMaskEnd, GroupEnd, "undefined"));
    return list;
}
