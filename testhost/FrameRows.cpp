/*
 * Converts rows of RGBA floats to and from a host frame's BGRA rows of 32-bit floats or 16-bit
 * halves. The half conversions go through the compiler's _Float16 type. On x86 builds the half
 * rows use F16C instructions when the CPU reports them, checked once, and otherwise convert one
 * value at a time. Every pixel is copied with memcpy, so the row pointers need no alignment.
 */
#include "testhost/FrameRows.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVANE_HAS_F16C_PATH 1
#endif

namespace testhost {
namespace {

// The half rows without the CPU's conversion instructions: a value at a time.
void toHalvesOneByOne(const float* rgba, int width, unsigned char* row) {
    for (int x = 0; x < width; ++x, rgba += 4) {
        const uint16_t h[4] = {floatToHalf(rgba[2]), floatToHalf(rgba[1]), floatToHalf(rgba[0]), floatToHalf(rgba[3])};
        // Written in the machine's own byte order as B, G, R, A, at 8 bytes a pixel.
        std::memcpy(row + x * 8, h, 8);
    }
}

void fromHalvesOneByOne(const unsigned char* row, int width, float* rgba) {
    for (int x = 0; x < width; ++x, rgba += 4) {
        uint16_t h[4];
        std::memcpy(h, row + x * 8, 8);
        rgba[0] = halfToFloat(h[2]);
        rgba[1] = halfToFloat(h[1]);
        rgba[2] = halfToFloat(h[0]);
        rgba[3] = halfToFloat(h[3]);
    }
}

#ifdef ORVANE_HAS_F16C_PATH
// A pixel at a time with F16C: its instructions round to nearest even and keep NaN payloads as
// the compiler's own conversions do, some ten times faster.
__attribute__((target("f16c"))) void toHalvesF16C(const float* rgba, int width, unsigned char* row) {
    for (int x = 0; x < width; ++x, rgba += 4) {
        const __m128 p = _mm_loadu_ps(rgba);
        // _MM_SHUFFLE(3, 0, 1, 2) takes lanes 2, 1, 0 and 3, turning R, G, B, A into B, G, R, A;
        // the same shuffle turns it back in fromHalvesF16C.
        const __m128 bgra = _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 0, 1, 2));
        // Only the low 64 bits, the four halves of one pixel, are stored.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + x * 8), _mm_cvtps_ph(bgra, _MM_FROUND_TO_NEAREST_INT));
    }
}

__attribute__((target("f16c"))) void fromHalvesF16C(const unsigned char* row, int width, float* rgba) {
    for (int x = 0; x < width; ++x, rgba += 4) {
        const __m128 bgra = _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x * 8)));
        _mm_storeu_ps(rgba, _mm_shuffle_ps(bgra, bgra, _MM_SHUFFLE(3, 0, 1, 2)));
    }
}

bool hasF16C() {
    // The function-local static asks the CPU once, on the first call.
    static const bool has = __builtin_cpu_supports("f16c");
    return has;
}
#endif

}  // namespace

uint16_t floatToHalf(float value) {
    const _Float16 half = static_cast<_Float16>(value);
    uint16_t bits;
    // memcpy copies the bits without breaking aliasing rules.
    std::memcpy(&bits, &half, sizeof bits);
    return bits;
}

float halfToFloat(uint16_t bits) {
    _Float16 half;
    std::memcpy(&half, &bits, sizeof half);
    return static_cast<float>(half);
}

void rowToBGRA32f(const float* rgba, int width, unsigned char* row) {
    for (int x = 0; x < width; ++x, rgba += 4) {
        const float bgra[4] = {rgba[2], rgba[1], rgba[0], rgba[3]};
        std::memcpy(row + x * 16, bgra, 16);
    }
}

void rowFromBGRA32f(const unsigned char* row, int width, float* rgba) {
    for (int x = 0; x < width; ++x, rgba += 4) {
        float bgra[4];
        std::memcpy(bgra, row + x * 16, 16);
        rgba[0] = bgra[2];
        rgba[1] = bgra[1];
        rgba[2] = bgra[0];
        rgba[3] = bgra[3];
    }
}

void rowToBGRA16f(const float* rgba, int width, unsigned char* row) {
#ifdef ORVANE_HAS_F16C_PATH
    // Without the x86 macro, only the value-by-value path is compiled.
    if (hasF16C()) return toHalvesF16C(rgba, width, row);
#endif
    toHalvesOneByOne(rgba, width, row);
}

void rowFromBGRA16f(const unsigned char* row, int width, float* rgba) {
#ifdef ORVANE_HAS_F16C_PATH
    if (hasF16C()) return fromHalvesF16C(row, width, rgba);
#endif
    fromHalvesOneByOne(row, width, rgba);
}

}  // namespace testhost
