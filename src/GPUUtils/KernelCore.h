// Kernel dialect, core: the one kernel source is compiled three ways, and this header gives each
// form the same small vocabulary (qualifiers, vector types, the work-item position, saturate and
// a few integer and bit primitives).
//
// The file that builds a form defines exactly one of
//   GF_DEVICE_TARGET_OPENCL  OpenCL C text, produced by the C preprocessor at build time
//   GF_DEVICE_TARGET_CUDA    the CUDA module, compiled by nvcc
//   GF_DEVICE_TARGET_CPP     plain C++ for the CPU reference (included inside a namespace, so this
//                            branch must not include any header itself)
//
// Kernel code written against this header uses only what the three forms share: make_float4 and
// friends, member access .x .y .z .w, the arithmetic operators on float4, and the functions of
// KernelFunctions. No swizzles, no vector literals, no overloading of OpenCL built-in names.
#ifndef ORVANE_KERNEL_CORE_H
#define ORVANE_KERNEL_CORE_H

#if (defined(GF_DEVICE_TARGET_OPENCL) + defined(GF_DEVICE_TARGET_CUDA) + defined(GF_DEVICE_TARGET_CPP)) != 1
#error "Define exactly one of GF_DEVICE_TARGET_OPENCL, GF_DEVICE_TARGET_CUDA, GF_DEVICE_TARGET_CPP"
#endif

#if defined(GF_DEVICE_TARGET_OPENCL)

#define GF_DEVICE_FUNCTION static inline
#define GF_GLOBAL __global
#define make_float4(x, y, z, w) ((float4)((x), (y), (z), (w)))
#define make_int2(x, y) ((int2)((x), (y)))
#define make_uint2(x, y) ((uint2)((x), (y)))
#define GF_GLOBAL_ID_X ((uint)get_global_id(0))
#define GF_GLOBAL_ID_Y ((uint)get_global_id(1))
#define GF_U64 ulong
#define GF_CLZ(x) ((int)clz((uint)(x)))
#define GF_AS_FLOAT(bits) as_float((uint)(bits))

GF_DEVICE_FUNCTION float saturate(float v) { return clamp(v, 0.0f, 1.0f); }
GF_DEVICE_FUNCTION float4 saturate4(float4 v) { return clamp(v, 0.0f, 1.0f); }

// The half paths are decided when the text is compiled at device set-up, where the program prefix
// defines GF_OPENCL_SUPPORTS_16F. These markers leave the conditional in the generated text.
#define GF_IF_HALF_SUPPORTED _Pragma("GF_PRESERVE if GF_OPENCL_SUPPORTS_16F")
#define GF_END_IF_HALF_SUPPORTED _Pragma("GF_PRESERVE endif")

#elif defined(GF_DEVICE_TARGET_CUDA)

#define GF_DEVICE_FUNCTION static __device__ __forceinline__
#define GF_GLOBAL
typedef unsigned int uint;
#define GF_GLOBAL_ID_X (blockIdx.x * blockDim.x + threadIdx.x)
#define GF_GLOBAL_ID_Y (blockIdx.y * blockDim.y + threadIdx.y)
#define GF_U64 unsigned long long
#define GF_CLZ(x) __clz((int)(x))
#define GF_AS_FLOAT(bits) __uint_as_float((uint)(bits))

GF_DEVICE_FUNCTION float saturate(float v) { return fminf(fmaxf(v, 0.0f), 1.0f); }
GF_DEVICE_FUNCTION float4 saturate4(float4 v) {
    return make_float4(saturate(v.x), saturate(v.y), saturate(v.z), saturate(v.w));
}

// The CUDA and C++ forms always have their half paths.
#define GF_IF_HALF_SUPPORTED
#define GF_END_IF_HALF_SUPPORTED

#else  // GF_DEVICE_TARGET_CPP

#define GF_DEVICE_FUNCTION inline
#define GF_GLOBAL
typedef unsigned int uint;
struct float4 {
    float x, y, z, w;
};
struct int2 {
    int x, y;
};
struct uint2 {
    uint x, y;
};
GF_DEVICE_FUNCTION float4 make_float4(float x, float y, float z, float w) { return float4{x, y, z, w}; }
GF_DEVICE_FUNCTION int2 make_int2(int x, int y) { return int2{x, y}; }
GF_DEVICE_FUNCTION uint2 make_uint2(uint x, uint y) { return uint2{x, y}; }
#define GF_U64 unsigned long long
#define GF_CLZ(x) std::countl_zero((uint)(x))
GF_DEVICE_FUNCTION float AsFloat(uint bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
#define GF_AS_FLOAT(bits) AsFloat((uint)(bits))

GF_DEVICE_FUNCTION float saturate(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
GF_DEVICE_FUNCTION float4 saturate4(float4 v) {
    return make_float4(saturate(v.x), saturate(v.y), saturate(v.z), saturate(v.w));
}

#define GF_IF_HALF_SUPPORTED
#define GF_END_IF_HALF_SUPPORTED

#endif

#endif  // ORVANE_KERNEL_CORE_H
