// Kernel dialect, pixel memory: ReadFloat4 and WriteFloat4 over a pixel buffer of float4 or, with
// is16Bit, of four halves per pixel, and the channel-order functions bgra and bgra_if. Kernel code
// always sees (r, g, b, a) in (x, y, z, w); with isBGRA the memory holds B, G, R, A.
#ifndef ORVANE_KERNEL_MEMORY_H
#define ORVANE_KERNEL_MEMORY_H

#include "GPUUtils/KernelCore.h"
#include "GPUUtils/KernelHalf.h"

#if defined(GF_DEVICE_TARGET_CPP)
GF_DEVICE_FUNCTION float4 LoadFloat4(const float4* buf, int index) {
    float4 v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(buf) + 16 * (long long)index, sizeof v);
    return v;
}
GF_DEVICE_FUNCTION void StoreFloat4(float4 v, float4* buf, int index) {
    std::memcpy(reinterpret_cast<unsigned char*>(buf) + 16 * (long long)index, &v, sizeof v);
}
#define GF_LOAD_FLOAT4(buf, index) LoadFloat4((buf), (index))
#define GF_STORE_FLOAT4(v, buf, index) StoreFloat4((v), (buf), (index))
#else
#define GF_LOAD_FLOAT4(buf, index) ((buf)[(index)])
#define GF_STORE_FLOAT4(v, buf, index) ((buf)[(index)] = (v))
#endif

GF_DEVICE_FUNCTION float4 bgra(float4 p) { return make_float4(p.z, p.y, p.x, p.w); }

GF_DEVICE_FUNCTION float4 bgra_if(float4 p, int isBGRA) { return isBGRA ? bgra(p) : p; }

// Pixel `index` (y * pitch + x) of buf.
GF_DEVICE_FUNCTION float4 ReadFloat4(GF_GLOBAL const float4* buf, int index, int isBGRA, int is16Bit) {
    float4 p;
    GF_IF_HALF_SUPPORTED
    if (is16Bit) {
        p = GF_LOAD_HALF4(buf, index);
    } else
        GF_END_IF_HALF_SUPPORTED { p = GF_LOAD_FLOAT4(buf, index); }
    return bgra_if(p, isBGRA);
}

GF_DEVICE_FUNCTION void WriteFloat4(float4 pixel, GF_GLOBAL float4* buf, int index, int isBGRA, int is16Bit) {
    const float4 p = bgra_if(pixel, isBGRA);
    GF_IF_HALF_SUPPORTED
    if (is16Bit) {
        GF_STORE_HALF4_RTZ(p, buf, index);
    } else
        GF_END_IF_HALF_SUPPORTED { GF_STORE_FLOAT4(p, buf, index); }
}

#endif  // ORVANE_KERNEL_MEMORY_H
