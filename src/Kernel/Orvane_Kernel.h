// The kernel program: ResizeKernel, PixelKernel and MainKernel, written once over the dialect of
// GPUUtils/Kernel*.h and built as OpenCL C text, as the CUDA module and as C++ for the tests.
//
// Pixel buffers are arrays of float4, or of four halves per pixel when in16f is set; pitches count
// pixels. Work items outside a kernel's target do nothing.
#include "GPUUtils/KernelCore.h"
#include "GPUUtils/KernelFunctions.h"
#include "GPUUtils/KernelHelpers.h"
#include "GPUUtils/KernelMemory.h"
#include "Kernel/KernelParams.h"
#include "GPUUtils/KernelWrapper.h"
#include "Kernel/KernelSignatures.h"

#ifndef ORVANE_KERNEL_SIGNATURES_ONLY

// kSampler_<image> for each image parameter.
GF_IMAGE_SAMPLERS(PixelKernel_PARAMS)
GF_IMAGE_SAMPLERS(MainKernel_PARAMS)

// Source pixel index of history position q: (q * src) / res per axis, rounded down.
GF_DEVICE_FUNCTION int SourceIndex(int2 q, uint resW, uint resH, uint srcW, uint srcH, int pitch) {
    const uint sx = ((uint)q.x * srcW) / resW;
    const uint sy = ((uint)q.y * srcH) / resH;
    return (int)sy * pitch + (int)sx;
}

// History position that colour channel k reads for pixel p.
GF_DEVICE_FUNCTION int2 ChannelPosition(GF_GLOBAL const KernelParams* params, int2 p, int2 res, int2 bits, int k) {
    const int2 off =
        GetOffset(params->iter_frame, params->frame, params->off_x, params->off_y, params->chrome_offset, k);
    return make_int2(MakeSomeBits(p.x, res.x, off.x, bits.x), MakeSomeBits(p.y, res.y, off.y, bits.y));
}

// Places a trail frame on the output-size canvas; transparent black outside it. The copy is blind
// to channel order, and a half pixel is copied exactly.
GF_KERNEL_FUNCTION(ResizeKernel, ResizeKernel_PARAMS, inXY) {
    if (inXY.x >= outWidth || inXY.y >= outHeight) return;
    const int x = (int)inXY.x;
    const int y = (int)inXY.y;
    float4 pixel = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    if (x >= inOffsetX && x - inOffsetX < (int)inWidth && y >= inOffsetY && y - inOffsetY < (int)inHeight) {
        pixel = ReadFloat4(inSrc, (y - inOffsetY) * inSrcPitch + (x - inOffsetX), 0, in16f);
    }
    WriteFloat4(pixel, outDst, y * inDstPitch + x, 0, in16f);
}

// Folds one trail frame into the colour history and the mask history, one work item per history
// pixel.
GF_KERNEL_FUNCTION(PixelKernel, PixelKernel_PARAMS, inXY) {
    if (inXY.x >= outWidth || inXY.y >= outHeight) return;
    const int2 p = make_int2((int)inXY.x, (int)inXY.y);
    const int2 res = make_int2((int)outWidth, (int)outHeight);
    const int2 bits = make_int2(params->bits_x, params->is_bits_uniform ? params->bits_x : params->bits_y);
    const int index = p.y * outPitch + p.x;
    const int firstPass = params->blending == 1.0f;

    float4 c1 = ReadFloat4(inPre, index, inBGRA, in16f);
    const float4 v1 = ReadFloat4(inSrc, SourceIndex(p, outWidth, outHeight, inWidth, inHeight, inPitch), inBGRA, in16f);

    const int2 fR = ChannelPosition(params, p, res, bits, 1);
    const int2 fG = ChannelPosition(params, p, res, bits, 2);
    const int2 fB = ChannelPosition(params, p, res, bits, 3);
    const float4 cR = ReadFloat4(inPre, fR.y * outPitch + fR.x, inBGRA, in16f);
    const float4 vR =
        ReadFloat4(inSrc, SourceIndex(fR, outWidth, outHeight, inWidth, inHeight, inPitch), inBGRA, in16f);
    const float4 cG = ReadFloat4(inPre, fG.y * outPitch + fG.x, inBGRA, in16f);
    const float4 vG =
        ReadFloat4(inSrc, SourceIndex(fG, outWidth, outHeight, inWidth, inHeight, inPitch), inBGRA, in16f);
    const float4 cB = ReadFloat4(inPre, fB.y * outPitch + fB.x, inBGRA, in16f);
    const float4 vB =
        ReadFloat4(inSrc, SourceIndex(fB, outWidth, outHeight, inWidth, inHeight, inPitch), inBGRA, in16f);
    const float4 c2 = make_float4(cR.x, cG.y, cB.z, cR.w);
    const float4 v2 = make_float4(vR.x, vG.y, vB.z, vR.w);

    // Exchange test: take the gathered pixel where both then agree better with the source.
    const float actWin = RgbSum(fabs(v1 - c1) * fabs(v2 - c2));
    const float newWin = RgbSum(fabs(v1 - c2) * fabs(v2 - c1));
    const int exchanged = newWin < actWin;
    if (exchanged) c1 = c2;

    float4 fragColor = v1;
    float4 maskBuffer = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    if (!firstPass) maskBuffer = ReadFloat4(inPreBuf, index, inBGRA, in16f);

    const float motionScore = (actWin - newWin) / (actWin + 1e-6f);
    const float halfFeather = 0.5f * params->mask_softness;
    const float motion_mask =
        SmoothStep(params->mask_threshold - halfFeather, params->mask_threshold + halfFeather, motionScore);
    maskBuffer.x += motion_mask;
    maskBuffer.y += motion_mask * params->fadeAmount;

    const float f = firstPass ? 1.0f : params->fadeAmount;
    if (params->is_noise_before) fragColor = mix(c1, fragColor, f);

    const float4 rand1 =
        GF_SAMPLE(Noise, kSampler_Noise, (float)(inXY.x % 256u) / 256.0f, (float)(inXY.y % 256u) / 256.0f);
    const float4 rand2 = GF_SAMPLE(Noise, kSampler_Noise, (float)((3u * inXY.x) % 256u) / 256.0f,
                                   (float)((7u * inXY.y) % 256u) / 256.0f);

    if (params->iter_frame <= params->noise_edge || (exchanged && params->is_noise_windows)) {
        const float4 noised = mix(rand1, rand2, 0.8f);
        float4 mixed = mix(v2, noised, params->noise_fade);
        mixed.w = v1.w;
        maskBuffer.x += motion_mask * params->noise_fade;
        if (params->is_noise_before) {
            fragColor = mixed;
        } else {
            c1 = mixed;
        }
    }
    if (!params->is_noise_before) fragColor = mix(c1, fragColor, f);

    maskBuffer = saturate4(maskBuffer);

    // Debug views show the last pass only.
    if (params->blending == 0.0f) {
        if (params->debug == 1) {
            fragColor = mix(rand1, rand2, params->fadeAmount);
            fragColor.w = 1.0f;
        } else if (params->debug == 2) {
            fragColor = mix(c1, c2, params->fadeAmount);
            fragColor.w = 1.0f;
        } else if (params->debug == 3) {
            fragColor = mix(v1, v2, params->fadeAmount);
            fragColor.w = 1.0f;
        } else if (params->debug == 4) {
            fragColor = make_float4(newWin, actWin, exchanged ? 1.0f : 0.0f, 1.0f);
        }
    }

    WriteFloat4(fragColor, outDst, index, inBGRA, in16f);
    WriteFloat4(maskBuffer, outDstBuf, index, inBGRA, in16f);
}

// Composites the history into the output frame, through the motion mask when blending is on.
GF_KERNEL_FUNCTION(MainKernel, MainKernel_PARAMS, inXY) {
    if (inXY.x >= inWidth || inXY.y >= inHeight) return;
    // The pixel's corner, not its centre: x / inWidth and y / inHeight, exactly rounded.
    const float u = ExactRatio(inXY.x, inWidth);
    const float v = ExactRatio(inXY.y, inHeight);
    const int index = (int)inXY.y * inPitch + (int)inXY.x;

    const float4 source = ReadFloat4(inSrc, index, inBGRA, in16f);
    float4 fragColor = bgra_if(GF_SAMPLE(PixBuffer, kSampler_PixBuffer, u, v), inBGRA);
    const float4 secBuffer = bgra_if(GF_SAMPLE(PixBufferSecond, kSampler_PixBufferSecond, u, v), inBGRA);
    const float mask_result = secBuffer.x + secBuffer.y;

    if (params->debug == 5 || (params->mask_preview && params->use_buffer_mask)) {
        fragColor = make_float4(mask_result, mask_result, mask_result, 1.0f);
    } else if (params->use_buffer_mask) {
        fragColor = mix(source, fragColor, saturate(mask_result));
    }
    WriteFloat4(fragColor, outDst, index, inBGRA, in16f);
}

#endif  // ORVANE_KERNEL_SIGNATURES_ONLY
