// The CPU fallback: the effect renders only on the GPU. A CPU render tells the user once that GPU
// acceleration must be switched on and passes the frame through at half brightness.
#pragma once

#include "hostapi/AE_SmartRender.h"

PF_Err RenderCPU(PF_InData* in_data, PF_OutData* out_data, PF_EffectWorld* input, PF_EffectWorld* output);

// Per-pixel callbacks of the iterate suites: alpha kept, colour halved.
PF_Err HalveColor8(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out);
PF_Err HalveColor16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out);
PF_Err HalveColorFloat(void* refcon, A_long x, A_long y, PF_PixelFloat* in, PF_PixelFloat* out);
