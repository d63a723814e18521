// The logo shown in the effect controls, decoded once at global setup from the PNG resource
// linked into the library.
#pragma once

#include "hostapi/AE_Effect.h"

// The decoded logo. Owned through GlobalData::aboutImage; its pixel handle is unlocked whenever
// no one is reading it.
struct AboutImage {
    PF_Handle pixels = nullptr;  // width x height x channels bytes: top row first, each pixel B, G, R, A
    A_long channels = 0;
    A_long width = 0;
    A_long height = 0;
    A_long pixelLayout = 0;  // the Drawbot layout the draw handler creates its image with
};

inline constexpr int kAboutResourceId = 254;
inline constexpr const char* kAboutResourceType = "#255";
inline constexpr A_long kAboutPixelLayout = 3;  // Drawbot's 32-bit BGR layout; the fourth byte is ignored

// The module handle of this library (not of the host executable).
const void* GetOwnModuleHandle();

// Fills `image` (zero-filled by the caller) from the logo resource. 0, or 516 on every reported
// failure; a missing handle suite throws 516 from the suite handler.
PF_Err LoadAboutImage(PF_InData* in_data, AboutImage& image);
