// Our declaration of the host's pixel-format suite: how an effect declares the CPU pixel formats
// it renders (Premiere Pro), and the format of a world.
#pragma once

#include "hostapi/AE_Effect.h"

extern "C" {

// Premiere Pro's 8-bit BGRA format; its bytes in memory read a, r, g, b.
inline constexpr PF_PixelFormat PrPixelFormat_BGRA_4444_8u = 0x62677261;

struct PF_PixelFormatSuite1 {
    static constexpr const char* kName = "PF Pixel Format Suite";
    static constexpr int32_t kVersion = 1;

    PF_Err (*AddSupportedPixelFormat)(PF_ProgPtr effect_ref, PF_PixelFormat pixel_format);
    PF_Err (*ClearSupportedPixelFormats)(PF_ProgPtr effect_ref);
    PF_Err (*GetPixelFormat)(const PF_LayerDef* worldP, PF_PixelFormat* pixel_formatP);
};

}  // extern "C"
