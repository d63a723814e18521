// The parameters' disk ids.
#pragma once

#include <cstdint>

// Disk ids: projects store parameter values under them, so they never change.
namespace diskid {
// Each parameter is found by its disk id through param::indexByDiskId, not by its position, so the
// numbers need not follow the list order.
inline constexpr int32_t InputLayer = 0;
inline constexpr int32_t About = 1;
inline constexpr int32_t TrailFrames = 2;
inline constexpr int32_t TrailFade = 3;
inline constexpr int32_t Debug = 4;
inline constexpr int32_t BlockSizeX = 5;
inline constexpr int32_t BlockDriftX = 6;
inline constexpr int32_t BlockDriftY = 7;
inline constexpr int32_t BufferSize = 8;
// Ids 9, 17, 18 and 24 have no name here; giving a new parameter one of them would read values
// already stored under it.
inline constexpr int32_t ChromaticOffset = 10;
inline constexpr int32_t NoiseIntensity = 11;
inline constexpr int32_t PreTrailNoise = 12;
inline constexpr int32_t BlockSizeY = 13;
inline constexpr int32_t BlockMixingStart = 14;
inline constexpr int32_t BlockMixingEnd = 15;
inline constexpr int32_t BlockSizeUniform = 16;
inline constexpr int32_t MotionOnlyNoise = 19;
inline constexpr int32_t NoiseInjectionStart = 20;
inline constexpr int32_t NoiseInjectionEnd = 21;
inline constexpr int32_t Preset = 22;
inline constexpr int32_t BlendWithSource = 23;
inline constexpr int32_t MaskPreview = 25;
inline constexpr int32_t MotionThreshold = 26;
inline constexpr int32_t MotionFeather = 27;
inline constexpr int32_t MotionMaskStart = 28;
inline constexpr int32_t MotionMaskEnd = 29;
// UpdateParamsUI keeps this parameter's range at 0 to Trail Frames minus 1.
inline constexpr int32_t NoiseInjectionLength = 30;
}  // namespace diskid
