// Kernel dialect, half floats: four IEEE 754 half-precision values per pixel, read exactly into
// floats and written with rounding toward zero, as OpenCL's vload_half4 and vstore_half4_rtz do.
#ifndef ORVANE_KERNEL_HALF_H
#define ORVANE_KERNEL_HALF_H

#include "GPUUtils/KernelCore.h"

#if defined(GF_DEVICE_TARGET_OPENCL)

// OpenCL has these built in; `index` counts pixels of four halves, so pixel i starts at half 4 *
// i.
#define GF_LOAD_HALF4(buf, index) vload_half4((size_t)(index), (GF_GLOBAL const half*)(buf))
#define GF_STORE_HALF4_RTZ(v, buf, index) vstore_half4_rtz((v), (size_t)(index), (GF_GLOBAL half*)(buf))

#elif defined(GF_DEVICE_TARGET_CUDA)

// Pixel `index` is four halves, 8 bytes, not a float4's 16; the float4 pointer only carries the
// buffer's address.
GF_DEVICE_FUNCTION float4 LoadHalf4(const float4* buf, int index) {
    const __half* h = reinterpret_cast<const __half*>(buf) + 4 * index;
    return make_float4(__half2float(h[0]), __half2float(h[1]), __half2float(h[2]), __half2float(h[3]));
}
GF_DEVICE_FUNCTION void StoreHalf4Rtz(float4 v, float4* buf, int index) {
    __half* h = reinterpret_cast<__half*>(buf) + 4 * index;
    // __float2half_rz rounds toward zero, so the stored bits match what vstore_half4_rtz writes on
    // OpenCL.
    h[0] = __float2half_rz(v.x);
    h[1] = __float2half_rz(v.y);
    h[2] = __float2half_rz(v.z);
    h[3] = __float2half_rz(v.w);
}
#define GF_LOAD_HALF4(buf, index) LoadHalf4((buf), (index))
#define GF_STORE_HALF4_RTZ(v, buf, index) StoreHalf4Rtz((v), (buf), (index))

#else  // GF_DEVICE_TARGET_CPP: the conversions in software, memory touched only through memcpy

// Widening is exact: the exponent is rebiased from 15 to 127 (+112); for example 0x3C00 has
// exponent 15, which becomes 127, giving 1.0f.
GF_DEVICE_FUNCTION float HalfToFloat(unsigned short h) {
    const unsigned int sign = (unsigned int)(h & 0x8000u) << 16;
    unsigned int exponent = (h >> 10) & 0x1Fu;
    unsigned int mantissa = h & 0x3FFu;
    unsigned int bits;
    // Exponent 31 is infinity or NaN; the shifted mantissa keeps a NaN's payload.
    if (exponent == 0x1Fu) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // A subnormal half is a normal float: shift the leading one into the implicit place.
        unsigned int shift = 0;
        // Example: mantissa 0x001 (2^-24) shifts 10 times to 0x400, and 113 - 10 = 103 gives
        // 2^(103 - 127) = 2^-24.
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            ++shift;
        }
        bits = sign | ((113u - shift) << 23) | ((mantissa & 0x3FFu) << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

GF_DEVICE_FUNCTION unsigned short FloatToHalfRtz(float f) {
    unsigned int bits;
    std::memcpy(&bits, &f, sizeof bits);
    const unsigned short sign = (unsigned short)((bits >> 16) & 0x8000u);
    const int exponent = (int)((bits >> 23) & 0xFFu);
    const unsigned int mantissa = bits & 0x7FFFFFu;
    // A NaN keeps the quiet bit 0x7E00, so a payload whose high bits are dropped still stays a
    // NaN.
    if (exponent == 0xFF) {
        if (mantissa == 0) return (unsigned short)(sign | 0x7C00u);
        return (unsigned short)(sign | 0x7E00u | (mantissa >> 13));
    }
    const int e = exponent - 112;                          // the half's biased exponent
    if (e >= 31) return (unsigned short)(sign | 0x7BFFu);  // toward zero: the largest finite half
    // e <= 0 makes a subnormal half; for example 2^-15 has e = 0, and 0x800000 >> 14 = 0x200,
    // which is 512 * 2^-24. Below e = -10 every bit is dropped, leaving a signed zero.
    if (e <= 0) {
        if (e < -10) return sign;
        return (unsigned short)(sign | ((mantissa | 0x800000u) >> (14 - e)));
    }
    // Dropping the low 13 mantissa bits is the rounding toward zero.
    return (unsigned short)(sign | ((unsigned int)e << 10) | (mantissa >> 13));
}

GF_DEVICE_FUNCTION float4 LoadHalf4(const float4* buf, int index) {
    unsigned short h[4];
    // The byte offset is taken in long long so that 8 * index cannot overflow int, and memcpy
    // reads without type-punning the buffer.
    std::memcpy(h, reinterpret_cast<const unsigned char*>(buf) + 8 * (long long)index, sizeof h);
    return make_float4(HalfToFloat(h[0]), HalfToFloat(h[1]), HalfToFloat(h[2]), HalfToFloat(h[3]));
}
GF_DEVICE_FUNCTION void StoreHalf4Rtz(float4 v, float4* buf, int index) {
    const unsigned short h[4] = {FloatToHalfRtz(v.x), FloatToHalfRtz(v.y), FloatToHalfRtz(v.z), FloatToHalfRtz(v.w)};
    std::memcpy(reinterpret_cast<unsigned char*>(buf) + 8 * (long long)index, h, sizeof h);
}
#define GF_LOAD_HALF4(buf, index) LoadHalf4((buf), (index))
#define GF_STORE_HALF4_RTZ(v, buf, index) StoreHalf4Rtz((v), (buf), (index))

#endif

#endif  // ORVANE_KERNEL_HALF_H
