// Image rows (R, G, B, A floats) to and from the rows of a host's GPU frame (B, G, R, A as 32-bit
// or 16-bit floats), and the half-float conversions they use.
#pragma once

#include <cstdint>

namespace testhost {

// IEEE half-float conversions (round to nearest even) as the host stores half frames.
uint16_t floatToHalf(float value);
float halfToFloat(uint16_t half);

// `width` pixels of `rgba` into `row`: 16 bytes a pixel as floats, or 8 as halves.
void rowToBGRA32f(const float* rgba, int width, unsigned char* row);
void rowToBGRA16f(const float* rgba, int width, unsigned char* row);
// `width` pixels of `row` back into `rgba`.
void rowFromBGRA32f(const unsigned char* row, int width, float* rgba);
void rowFromBGRA16f(const unsigned char* row, int width, float* rgba);

}  // namespace testhost
