// The kernel parameter block: 144 bytes, laid out identically on the host and in every kernel
// form (OpenCL C, CUDA, the C++ reference). The host fills it and copies it to the GPU for every
// pass. The OpenCL text is made by the C preprocessor at build time, so its branch is chosen by the
// form's own macro as well as by the OpenCL compiler's.
#ifndef ORVANE_KERNEL_PARAMS_H
#define ORVANE_KERNEL_PARAMS_H

#if defined(GF_DEVICE_TARGET_OPENCL) || defined(__OPENCL_VERSION__)
typedef float2 KPFloat2;
typedef uchar KPBool;  // one byte, 0 or 1, as on the host
#define KP_ALIGN16 __attribute__((aligned(16)))
#else
#include <stdint.h>
typedef struct KPFloat2 {
    float x, y;
} KPFloat2;
typedef bool KPBool;
#define KP_ALIGN16 __attribute__((aligned(16)))
#endif

typedef struct KP_ALIGN16 KernelParams {
    KPFloat2 inverseResA KP_ALIGN16;
    KPFloat2 inverseResB KP_ALIGN16;
    KPFloat2 inverseResC KP_ALIGN16;
    KPFloat2 inverseResD KP_ALIGN16;
    float padding KP_ALIGN16;
    int bits_x;
    int bits_y;
    int off_x;
    int off_y;
    int debug;
    int reserved;
    float time;
    float frame;
    float fadeAmount;
    float blending;
    float noise_fade;
    int noise_edge;
    int iter_frame;
    int chrome_offset;
    KPBool is_noise_before;
    KPBool is_noise_windows;
    KPBool is_bits_uniform;
    KPBool use_buffer_mask;
    KPBool mask_preview;
    float mask_softness;
    float mask_threshold;
} KernelParams;

// Checked in every C++ compilation, the CUDA device pass included.
#if defined(__cplusplus)
#include <cstddef>
static_assert(sizeof(KernelParams) == 144, "KernelParams must be 144 bytes");
static_assert(alignof(KernelParams) == 16, "KernelParams is 16-byte aligned");
static_assert(offsetof(KernelParams, inverseResB) == 16);
static_assert(offsetof(KernelParams, inverseResC) == 32);
static_assert(offsetof(KernelParams, inverseResD) == 48);
static_assert(offsetof(KernelParams, padding) == 64);
static_assert(offsetof(KernelParams, bits_x) == 68);
static_assert(offsetof(KernelParams, bits_y) == 72);
static_assert(offsetof(KernelParams, off_x) == 76);
static_assert(offsetof(KernelParams, off_y) == 80);
static_assert(offsetof(KernelParams, debug) == 84);
static_assert(offsetof(KernelParams, reserved) == 88);
static_assert(offsetof(KernelParams, time) == 92);
static_assert(offsetof(KernelParams, frame) == 96);
static_assert(offsetof(KernelParams, fadeAmount) == 100);
static_assert(offsetof(KernelParams, blending) == 104);
static_assert(offsetof(KernelParams, noise_fade) == 108);
static_assert(offsetof(KernelParams, noise_edge) == 112);
static_assert(offsetof(KernelParams, iter_frame) == 116);
static_assert(offsetof(KernelParams, chrome_offset) == 120);
static_assert(offsetof(KernelParams, is_noise_before) == 124);
static_assert(offsetof(KernelParams, is_noise_windows) == 125);
static_assert(offsetof(KernelParams, is_bits_uniform) == 126);
static_assert(offsetof(KernelParams, use_buffer_mask) == 127);
static_assert(offsetof(KernelParams, mask_preview) == 128);
static_assert(offsetof(KernelParams, mask_softness) == 132);
static_assert(offsetof(KernelParams, mask_threshold) == 136);
#endif

#endif  // ORVANE_KERNEL_PARAMS_H
