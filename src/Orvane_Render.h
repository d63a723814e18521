// The shared render pass and what it hands to the kernels.
#pragma once

#include "GPUUtils/KernelEngineTables.h"

// The process-wide starting values of the render pass's three textures. They hold no texture:
// each render makes, binds and releases its textures in its own copies of them.
extern const Texture noiseTexture;            // PixelKernel's Noise, from host memory
extern const Texture pixBufferTexture;        // MainKernel's PixBuffer, over the colour history
extern const Texture pixBufferSecondTexture;  // MainKernel's PixBufferSecond, over the mask history
