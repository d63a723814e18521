// The parameter lists of ResizeKernel, PixelKernel and MainKernel, as Boost.Preprocessor sequences
// of (kind, type, name) (see GPUUtils/KernelWrapper.h). The one source of each kernel's arguments:
// the kernel signatures in every form, the host's scalar records and their binding, the render
// pass's handles and the tests' launches are all made from these.
#ifndef ORVANE_KERNEL_SIGNATURES_H
#define ORVANE_KERNEL_SIGNATURES_H

// Parameter lists, in the order the host binds them: images, pixel buffers, the parameter block,
// then the scalars.
// clang-format off
#define ResizeKernel_PARAMS           \
    ((BUFFER_IN, float4, inSrc))      \
    ((BUFFER_OUT, float4, outDst))    \
    ((VALUE, int, inSrcPitch))        \
    ((VALUE, int, inDstPitch))        \
    ((VALUE, int, in16f))             \
    ((VALUE, uint, inWidth))          \
    ((VALUE, uint, inHeight))         \
    ((VALUE, uint, outWidth))         \
    ((VALUE, uint, outHeight))        \
    ((VALUE, int, inOffsetX))         \
    ((VALUE, int, inOffsetY))

#define PixelKernel_PARAMS                \
    ((IMAGE, float4, Noise))              \
    ((BUFFER_IN, float4, inSrc))          \
    ((BUFFER_IN, float4, inPre))          \
    ((BUFFER_IN, float4, inPreBuf))       \
    ((BUFFER_OUT, float4, outDst))        \
    ((BUFFER_OUT, float4, outDstBuf))     \
    ((BUFFER_IN, KernelParams, params))   \
    ((VALUE, int, inPitch))               \
    ((VALUE, int, outPitch))              \
    ((VALUE, int, in16f))                 \
    ((VALUE, int, inBGRA))                \
    ((VALUE, uint, inWidth))              \
    ((VALUE, uint, inHeight))             \
    ((VALUE, uint, outWidth))             \
    ((VALUE, uint, outHeight))

#define MainKernel_PARAMS                 \
    ((IMAGE, float4, PixBuffer))          \
    ((IMAGE, float4, PixBufferSecond))    \
    ((BUFFER_IN, float4, inSrc))          \
    ((BUFFER_OUT, float4, outDst))        \
    ((BUFFER_IN, KernelParams, params))   \
    ((VALUE, int, inPitch))               \
    ((VALUE, int, in16f))                 \
    ((VALUE, int, inBGRA))                \
    ((VALUE, uint, inWidth))              \
    ((VALUE, uint, inHeight))
// clang-format on

#endif  // ORVANE_KERNEL_SIGNATURES_H
