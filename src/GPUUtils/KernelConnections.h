// Kernel dialect, images: how a kernel is connected to its read-only 2-D images and how it samples
// them. All images of the program are sampled with normalised coordinates, repeat addressing and
// nearest filtering: a coordinate u on an image of width W selects texel floor(u * W), wrapped.
//   OpenCL: image2d_t with the program's constant samplers, one per image (GF_IMAGE_SAMPLER).
//   CUDA:   texture objects; the texture record carries the same settings (wrap, point, normalised).
//   C++:    GFImage, a view of host texels, sampled below with OpenCL's rules.
#ifndef ORVANE_KERNEL_CONNECTIONS_H
#define ORVANE_KERNEL_CONNECTIONS_H

#include "GPUUtils/KernelCore.h"
#include "GPUUtils/KernelHalf.h"

#if defined(GF_DEVICE_TARGET_OPENCL)

#define GF_IMAGE __read_only image2d_t

// The sampler of image `name`, kSampler_<name>, which GF_SAMPLE is given with the image.
#define GF_IMAGE_SAMPLER(name) \
    __constant sampler_t kSampler_##name = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_REPEAT | CLK_FILTER_NEAREST;

#define GF_SAMPLE(image, sampler, u, v) read_imagef((image), (sampler), (float2)((u), (v)))

#elif defined(GF_DEVICE_TARGET_CUDA)

#define GF_IMAGE cudaTextureObject_t
#define GF_IMAGE_SAMPLER(name)  // the texture object carries the settings
#define GF_SAMPLE(image, sampler, u, v) tex2D<float4>((image), (u), (v))

#else  // GF_DEVICE_TARGET_CPP

// Texels of four floats, or of four halves when `half` is set; pitch in texels.
struct GFImage {
    const void* data;
    int width;
    int height;
    int pitch;
    int half;
};
#define GF_IMAGE GFImage
#define GF_IMAGE_SAMPLER(name)  // sampled below with the one rule

// OpenCL's nearest filtering with repeat addressing on a normalised coordinate.
GF_DEVICE_FUNCTION int RepeatNearest(float s, int size) {
    const float u = (s - std::floor(s)) * (float)size;
    int i = (int)std::floor(u);
    if (i > size - 1) i -= size;
    return i;
}

GF_DEVICE_FUNCTION float4 SampleNearestRepeat(const GFImage& image, float s, float t) {
    const int i = RepeatNearest(s, image.width);
    const int j = RepeatNearest(t, image.height);
    const int index = j * image.pitch + i;
    const float4* texels = static_cast<const float4*>(image.data);
    if (image.half) return LoadHalf4(texels, index);
    float4 v;
    std::memcpy(&v, static_cast<const unsigned char*>(image.data) + 16 * (long long)index, sizeof v);
    return v;
}

#define GF_SAMPLE(image, sampler, u, v) SampleNearestRepeat((image), (u), (v))

#endif

#endif  // ORVANE_KERNEL_CONNECTIONS_H
