#include "Orvane_Render.h"

// Constant-initialised, so they hold their values before any load-time code runs. The texture
// object values carry no meaning; every texture made in a copy replaces them.
constinit const Texture noiseTexture = {
    nullptr, 1, TextureCopyKind::FromHost, TextureDataType::Float4, TextureAddressMode::Wrap,
    TextureFilterMode::Point,
};
constinit const Texture pixBufferTexture = {
    nullptr, 2, TextureCopyKind::FromDeviceBuffer, TextureDataType::Float4, TextureAddressMode::Wrap,
    TextureFilterMode::Point,
};
constinit const Texture pixBufferSecondTexture = {
    nullptr, 2, TextureCopyKind::FromDeviceBuffer, TextureDataType::Float4, TextureAddressMode::Wrap,
    TextureFilterMode::Point,
};
