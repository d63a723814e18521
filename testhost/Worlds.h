// The simulated host's CPU worlds: 8-bit, 16-bit and 32-bit float pixels, alpha first, in host
// memory. Thread-safe.
#pragma once

#include <vector>

#include "hostapi/AE_SmartRender.h"
#include "testhost/FrameSource.h"
#include "testhost/WorldRegistry.h"

namespace testhost {

struct CPUWorldSpec {
    int width = 0;
    int height = 0;
    int rowPadding = 0;  // pixels past the width in every row
    int originX = 0;
    int originY = 0;
    PF_PixelFormat format = PF_PixelFormat_ARGB32;
};

class CPUWorlds {
public:
    // 4, 8 or 16 bytes for the three CPU formats; 0 for any other.
    static int bytesPerPixel(PF_PixelFormat format);
    // The largest channel value: 255, 32768 (the host's 16-bit white) or 1.
    static float channelMax(PF_PixelFormat format);

    // Cleared pixels; null for a format that is not a CPU format.
    PF_EffectWorld* create(const CPUWorldSpec& spec);
    bool dispose(PF_EffectWorld* world);
    bool owns(const PF_EffectWorld* world) const;
    PF_PixelFormat format(const PF_EffectWorld* world) const;
    int live() const;

    // Image values (RGBA, 0..1) scaled to the world's channel range (rounded for the integer
    // formats, clamped to it) and stored alpha, red, green, blue.
    void write(PF_EffectWorld* world, const Image& image);
    // The world's pixels as 0..1 values (floats as they are).
    Image read(const PF_EffectWorld* world) const;

private:
    struct Record {
        PF_EffectWorld world{};
        std::vector<unsigned char> bytes;
        PF_PixelFormat format = 0;
    };
    WorldRegistry<Record> worlds_;
};

}  // namespace testhost
