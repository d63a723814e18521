// The ten presets: their names, their rows and how a row is written into the parameters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "hostapi/AE_Effect.h"

namespace preset {

struct PresetRow {
    float trailFrames;
    float trailFade;
    float noiseIntensity;
    float noiseInjectionLength;
    float preTrailNoise;
    float motionOnlyNoise;
    float bufferSize;
    float blockSizeX;
    float blockSizeY;
    float blockSizeUniform;
    float blockDriftX;
    float blockDriftY;
    float chromaticOffset;
    float blendWithSource;
    float motionThreshold;
    float motionFeather;
};

inline constexpr std::size_t kCount = 10;

extern const std::array<const char*, kCount> names;
extern const std::array<PresetRow, kCount> presets;

// The order in which apply writes a row: disk id and the row's field.
struct Column {
    int32_t diskId;
    float PresetRow::*field;
};
extern const std::array<Column, 16> columns;

// "Choose Preset...|(-|Default|...": the Preset popup's item text.
std::string makePopupString();

// Writes preset k into the host's definitions, then puts the Preset popup back on item 1 and
// Mask Preview off. k above 9 throws std::out_of_range before anything is written.
int32_t apply(PF_ParamDef* params[], uint32_t k);

}  // namespace preset
