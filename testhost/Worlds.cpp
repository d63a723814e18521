/*
 * Makes, tracks and converts the host's CPU worlds. create sizes a zeroed byte buffer from the
 * spec and hands the world to the registry, which owns the record until dispose removes it. owns
 * and format look a world up through the registry, so a copy of a world whose platform_ref points
 * at a record is found as well. write and read call format first and throw std::logic_error for a
 * world the registry does not know, before touching its pixels. Pixels move between the Image's
 * RGBA floats and the world's ARGB channels, each row starting rowbytes after the one before.
 */
#include "testhost/Worlds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace testhost {

int CPUWorlds::bytesPerPixel(PF_PixelFormat format) {
    switch (format) {
        case PF_PixelFormat_ARGB32: return 4;
        case PF_PixelFormat_ARGB64: return 8;
        case PF_PixelFormat_ARGB128: return 16;
        // The 0 is what create tests to refuse any format outside the three.
        default: return 0;
    }
}

float CPUWorlds::channelMax(PF_PixelFormat format) {
    switch (format) {
        case PF_PixelFormat_ARGB32: return 255.0f;
        // ARGB64 scales to 32768, not to the full 16-bit range, so a 1.0 channel is stored as
        // 32768.
        case PF_PixelFormat_ARGB64: return 32768.0f;
        default: return 1.0f;
    }
}

PF_EffectWorld* CPUWorlds::create(const CPUWorldSpec& spec) {
    const int bpp = bytesPerPixel(spec.format);
    if (bpp == 0) return nullptr;
    auto record = std::make_unique<Record>();
    // Padding is counted in pixels, so it grows with the format: width 3, rowPadding 1, ARGB64
    // gives (3 + 1) × 8 = 32 bytes per row and, for height 2, a 64-byte buffer.
    const std::size_t rowBytes = static_cast<std::size_t>(spec.width + spec.rowPadding) * bpp;
    record->bytes.assign(rowBytes * static_cast<std::size_t>(spec.height), 0);
    record->format = spec.format;
    PF_EffectWorld& w = record->world;
    // Only the 8-bit format leaves the deep flag clear; 16-bit and float worlds both carry it.
    w.world_flags = spec.format == PF_PixelFormat_ARGB32 ? 0 : PF_WorldFlag_DEEP;
    w.data = record->bytes.data();
    w.rowbytes = static_cast<A_long>(rowBytes);
    w.width = spec.width;
    w.height = spec.height;
    w.extent_hint = {0, 0, spec.width, spec.height};
    w.origin_x = spec.originX;
    w.origin_y = spec.originY;
    // platform_ref points at the record so that WorldRegistry can find the record from a copy of
    // this world, whose own address is not a key.
    w.platform_ref = record.get();
    w.pix_aspect_ratio = {1, 1};
    return worlds_.add(std::move(record));
}

// Removing the record destroys it and its bytes; false for a world that was never added or was
// already disposed.
bool CPUWorlds::dispose(PF_EffectWorld* world) { return worlds_.remove(world) != nullptr; }

bool CPUWorlds::owns(const PF_EffectWorld* world) const {
    return worlds_.with(world, [](const Record* r) { return r != nullptr; });
}

PF_PixelFormat CPUWorlds::format(const PF_EffectWorld* world) const {
    return worlds_.with(world, [](const Record* r) { return r == nullptr ? PF_PixelFormat_INVALID : r->format; });
}

int CPUWorlds::live() const { return worlds_.size(); }

void CPUWorlds::write(PF_EffectWorld* world, const Image& image) {
    const PF_PixelFormat fmt = format(world);
    // format answers INVALID for null or unknown worlds, so this check runs before world is
    // dereferenced.
    if (fmt == PF_PixelFormat_INVALID) throw std::logic_error("write to a world the host did not make");
    if (image.width != world->width || image.height != world->height)
        throw std::logic_error("image size differs from the world's");
    const float top = channelMax(fmt);
    for (int y = 0; y < image.height; ++y) {
        unsigned char* row = static_cast<unsigned char*>(world->data) + static_cast<std::size_t>(y) * world->rowbytes;
        for (int x = 0; x < image.width; ++x) {
            const float* s = image.pixel(x, y);
            // The Image is RGBA, so alpha is moved to the front to match the world's channel
            // order.
            const float argb[4] = {s[3], s[0], s[1], s[2]};
            for (int c = 0; c < 4; ++c) {
                if (fmt == PF_PixelFormat_ARGB128) {
                    std::memcpy(row + (static_cast<std::size_t>(x) * 4 + c) * 4, &argb[c], 4);
                } else {
                    // Example for 0.5: ARGB32 gives round(127.5) = 128; ARGB64 gives 16384. Values
                    // past 0..1 are clamped first, so the casts below cannot overflow. Float
                    // worlds take the value unclamped.
                    const float v = std::round(std::clamp(argb[c], 0.0f, 1.0f) * top);
                    if (fmt == PF_PixelFormat_ARGB32) {
                        row[static_cast<std::size_t>(x) * 4 + c] = static_cast<unsigned char>(v);
                    } else {
                        const uint16_t u = static_cast<uint16_t>(v);
                        std::memcpy(row + (static_cast<std::size_t>(x) * 4 + c) * 2, &u, 2);
                    }
                }
            }
        }
    }
}

Image CPUWorlds::read(const PF_EffectWorld* world) const {
    const PF_PixelFormat fmt = format(world);
    if (fmt == PF_PixelFormat_INVALID) throw std::logic_error("read of a world the host did not make");
    const float top = channelMax(fmt);
    Image image(world->width, world->height);
    for (int y = 0; y < image.height; ++y) {
        const unsigned char* row =
            static_cast<const unsigned char*>(world->data) + static_cast<std::size_t>(y) * world->rowbytes;
        for (int x = 0; x < image.width; ++x) {
            float argb[4];
            for (int c = 0; c < 4; ++c) {
                if (fmt == PF_PixelFormat_ARGB128) {
                    std::memcpy(&argb[c], row + (static_cast<std::size_t>(x) * 4 + c) * 4, 4);
                } else if (fmt == PF_PixelFormat_ARGB32) {
                    // Integer channels are divided by the same maximum that write used, so 128
                    // reads back as about 0.502, not exactly 0.5.
                    argb[c] = row[static_cast<std::size_t>(x) * 4 + c] / top;
                } else {
                    uint16_t u;
                    std::memcpy(&u, row + (static_cast<std::size_t>(x) * 4 + c) * 2, 2);
                    argb[c] = u / top;
                }
            }
            float* d = image.pixel(x, y);
            // Turns ARGB back into the Image's RGBA order, the reverse of the shuffle in write.
            d[0] = argb[1];
            d[1] = argb[2];
            d[2] = argb[3];
            d[3] = argb[0];
        }
    }
    return image;
}

}  // namespace testhost
