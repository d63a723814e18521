// Kernel helpers of the block scramble: bit reversal, the per-channel drift and chromatic offset,
// and the scrambled history position. Signed 32-bit arithmetic throughout, the same in every form.
#ifndef ORVANE_KERNEL_HELPERS_H
#define ORVANE_KERNEL_HELPERS_H

#include "GPUUtils/KernelCore.h"

// The n low-order bits of x (two's complement) in reverse order; n = 0 gives 0.
GF_DEVICE_FUNCTION int bitinvN(int x, int n) {
    const uint v = (uint)x;
    uint r = 0u;
    for (int i = 0; i < n; ++i) r = (r << 1) | ((v >> i) & 1u);
    return (int)r;
}

// Drift and chromatic offset of colour channel k (1, 2, 3), computed in float and truncated.
GF_DEVICE_FUNCTION int2 GetOffset(int iter_frame, float frame, int off_x, int off_y, int chrome_offset, int k) {
    const float t = (float)iter_frame + frame;
    const float dx = t * (float)off_x + (float)(chrome_offset * k);
    const float dy = t * (float)off_y + (float)(chrome_offset * k);
    return make_int2((int)dx, (int)dy);
}

// Block scramble of one axis: position p on an axis of `res` pixels, blocks of 2^b pixels whose
// grid is shifted by `off`; inside a block the in-block index is bit-reversed.
GF_DEVICE_FUNCTION int MakeSomeBits(int p, int res, int off, int b) {
    const int siz = 1 << b;
    const int r = (p + off) % siz;  // truncated: the sign of p + off
    int q = p - r;
    if (q < 0) q += res;
    q += bitinvN(r, b);
    q %= res;
    if (q < 0) q += res;
    return q;
}

#endif  // ORVANE_KERNEL_HELPERS_H
