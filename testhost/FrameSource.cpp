/*
 * Makes the frames that effects are tested on and moves them through PNG files. GeneratedClip
 * draws a synthetic frame from its index alone, so the same index always gives the same picture.
 * ImageSequence holds frames that must all share one size. loadPNG reads 8- or 16-bit PNGs into
 * float RGBA, and encodePNG and savePNG write 8-bit RGBA PNGs.
 */
#include "testhost/FrameSource.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "testhost/PngFile.h"
#include "testhost/System.h"

namespace testhost {
namespace {

// Linear blend: t 0 gives a, t 1 gives b, and t 0.5 gives their midpoint.
float mixf(float a, float b, float t) { return a + (b - a) * t; }

void paint(Image& img, int x, int y, const float rgb[3]) {
    float* p = img.pixel(x, y);
    p[0] = rgb[0];
    p[1] = rgb[1];
    p[2] = rgb[2];
    p[3] = 1.0f;
}

}  // namespace

Image GeneratedClip::frame(int index) const {
    Image img(width_, height_);
    const float w = static_cast<float>(width_);
    const float h = static_cast<float>(height_);
    const float scale = std::min(w, h);
    const float t = static_cast<float>(index);

    // Background: a diagonal gradient from deep blue to warm orange, with a slow drift.
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            // g runs from 0 at the top-left to near 1 at the bottom-right and is shifted by up to
            // 0.05 with the frame; at index 0, pixel (0, 0) has g 0 and the colour (0.05, 0.10,
            // 0.35).
            const float g = std::clamp((x / w + y / h) * 0.5f + 0.05f * std::sin(t * 0.1f), 0.0f, 1.0f);
            const float rgb[3] = {mixf(0.05f, 0.85f, g), mixf(0.10f, 0.45f, g), mixf(0.35f, 0.15f, g)};
            paint(img, x, y, rgb);
        }
    }

    // A disc travelling left to right and back, on a wave.
    const float period = 96.0f;
    const float phase = std::fmod(t, period) / period;
    // A triangle wave over 96 frames: index 24 gives phase 0.25 and travel 0.5, index 48 gives
    // travel 1 (centre at 0.85 w), and index 72 gives travel 0.5 again.
    const float travel = phase < 0.5f ? phase * 2.0f : 2.0f - phase * 2.0f;
    const float cx = mixf(0.15f, 0.85f, travel) * w;
    const float cy = (0.35f + 0.12f * std::sin(t * 0.2f)) * h;
    const float radius = 0.11f * scale;
    const float discRgb[3] = {0.95f, 0.95f, 0.2f};

    // A square moving down and to the right, wrapping around.
    const float side = 0.16f * scale;
    // The fmod spans w + side and then steps back by side, so the square leaves past the right
    // edge and re-enters from wholly beyond the left; at index 0 its left side sits at 0.6 w -
    // side.
    const float sx = std::fmod(t * 0.008f * w + 0.6f * w, w + side) - side;
    const float sy = std::fmod(t * 0.006f * h + 0.5f * h, h + side) - side;
    const float squareRgb[3] = {0.1f, 0.85f, 0.4f};

    // A vertical bar sweeping right to left.
    const float barW = 0.03f * w;
    // At index 0, bx is w, just beyond the right edge; the bar then moves left until it passes
    // -barW and wraps around.
    const float bx = w - std::fmod(t * 0.012f * w, w + barW);
    const float barRgb[3] = {0.9f, 0.15f, 0.6f};

    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            const float px = x + 0.5f;
            const float py = y + 0.5f;
            // Shapes are tested at pixel centres and painted in the order bar, square, disc, so
            // the disc covers the square and the square covers the bar.
            if (px >= bx && px < bx + barW && py > 0.1f * h && py < 0.9f * h) paint(img, x, y, barRgb);
            if (px >= sx && px < sx + side && py >= sy && py < sy + side) paint(img, x, y, squareRgb);
            const float dx = px - cx;
            const float dy = py - cy;
            if (dx * dx + dy * dy < radius * radius) paint(img, x, y, discRgb);
        }
    }
    return img;
}

ImageSequence::ImageSequence(std::vector<Image> frames) : frames_(std::move(frames)) {
    for (const Image& f : frames_) {
        if (f.width != width() || f.height != height()) {
            throw std::runtime_error("frames of different sizes: " + std::to_string(width()) + " x " +
                                     std::to_string(height()) + " and " + std::to_string(f.width) + " x " +
                                     std::to_string(f.height));
        }
    }
}

Image loadPNG(const std::string& path) {
    const std::string bytes = readCheckedPNG(path);
    const auto* file = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int size = static_cast<int>(bytes.size());
    int w = 0, h = 0, channels = 0;
    // 16-bit files keep their 16 bits: the frames are floats.
    const bool deep = stbi_is_16_bit_from_memory(file, size) != 0;
    // Both loads are asked for four channels, so grey or RGB files arrive as RGBA.
    void* data = deep ? static_cast<void*>(stbi_load_16_from_memory(file, size, &w, &h, &channels, 4))
                      : static_cast<void*>(stbi_load_from_memory(file, size, &w, &h, &channels, 4));
    if (data == nullptr) {
        const char* reason = stbi_failure_reason();
        throw std::runtime_error("cannot read " + path + ": " + (reason ? reason : "unknown error"));
    }
    Image img(w, h);
    if (deep) {
        const auto* values = static_cast<const unsigned short*>(data);
        // Each channel is divided by its maximum, so 65535 and 255 both become 1.0.
        for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = values[i] / 65535.0f;
    } else {
        const auto* values = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = values[i] / 255.0f;
    }
    stbi_image_free(data);
    return img;
}

std::string encodePNG(const Image& image) {
    std::vector<unsigned char> bytes(image.rgba.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Each value is clamped to 0..1 and rounded: 0.5 gives 127.5 and then 128, and 1.2 gives
        // 255.
        bytes[i] = static_cast<unsigned char>(std::lround(std::clamp(image.rgba[i], 0.0f, 1.0f) * 255.0f));
    }
    std::string png;
    const auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    };
    // The row stride is width * 4 bytes, one byte per channel, and the callback appends each chunk
    // stb writes to png.
    if (stbi_write_png_to_func(append, &png, image.width, image.height, 4, bytes.data(), image.width * 4) == 0) {
        throw std::runtime_error("the PNG could not be encoded");
    }
    return png;
}

void savePNG(const std::string& path, const Image& image) {
    std::string png;
    try {
        png = encodePNG(image);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("cannot write " + path + ": " + e.what());
    }
    // Written with checked calls: stbi_write_png reports success also when the disk takes only
    // part of the file.
    std::FILE* file = openFile(path, "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    const bool whole = std::fwrite(png.data(), 1, png.size(), file) == png.size() && std::fflush(file) == 0;
    // errno is saved before fclose can change it, so a failed write reports its own error, while a
    // failed close after good writes reports the close's error.
    const int error = errno;
    if (std::fclose(file) != 0 || !whole) {
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(whole ? errno : error));
    }
}

}  // namespace testhost
