// Kernel dialect, vector maths: what OpenCL C has built in (float4 arithmetic, fabs and mix on
// vectors) given to the CUDA and C++ forms, and the few functions the kernels share.
#ifndef ORVANE_KERNEL_FUNCTIONS_H
#define ORVANE_KERNEL_FUNCTIONS_H

#include "GPUUtils/KernelCore.h"

#if !defined(GF_DEVICE_TARGET_OPENCL)

GF_DEVICE_FUNCTION float4 operator+(float4 a, float4 b) {
    return make_float4(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w);
}
GF_DEVICE_FUNCTION float4 operator-(float4 a, float4 b) {
    return make_float4(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w);
}
GF_DEVICE_FUNCTION float4 operator*(float4 a, float4 b) {
    return make_float4(a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w);
}
GF_DEVICE_FUNCTION float4 operator*(float4 a, float s) { return make_float4(a.x * s, a.y * s, a.z * s, a.w * s); }

GF_DEVICE_FUNCTION float4 fabs(float4 v) { return make_float4(fabsf(v.x), fabsf(v.y), fabsf(v.z), fabsf(v.w)); }
GF_DEVICE_FUNCTION float mix(float a, float b, float t) { return a + (b - a) * t; }
GF_DEVICE_FUNCTION float4 mix(float4 a, float4 b, float t) { return a + (b - a) * t; }

#endif

// Sum of the first three components.
GF_DEVICE_FUNCTION float RgbSum(float4 v) { return v.x + v.y + v.z; }

// The Hermite step t * t * (3 - 2t), t = saturate((v - e0) / (e1 - e0)). With equal edges the
// quotient has no value; the step is then a plain one: 0 below the edge, 1 at or above it.
GF_DEVICE_FUNCTION float SmoothStep(float e0, float e1, float v) {
    if (e1 == e0) return v >= e0 ? 1.0f : 0.0f;
    const float t = saturate((v - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

// n / d for n < d, correctly rounded to float, computed in integers: under relaxed maths a float
// division may land one step off, and a sampling coordinate that should sit exactly on a texel edge
// would then select the texel before it.
GF_DEVICE_FUNCTION float ExactRatio(uint n, uint d) {
    if (n == 0u) return 0.0f;
    int shift = 23 + GF_CLZ(n) - GF_CLZ(d);  // (n << shift) / d has 23 or 24 bits; make it 24
    GF_U64 num = (GF_U64)n << shift;
    if (num / d < ((GF_U64)1 << 23)) {
        ++shift;
        num <<= 1;
    }
    GF_U64 q = num / d;
    const GF_U64 r = num - q * d;
    if (2 * r > d || (2 * r == d && (q & 1))) ++q;  // to nearest, ties to even
    return (float)q * GF_AS_FLOAT((uint)(127 - shift) << 23);
}

#endif  // ORVANE_KERNEL_FUNCTIONS_H
