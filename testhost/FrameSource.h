// Where the simulated host's layer takes its frames from: a generated clip, or a sequence of
// images read from files.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testhost {

// Straight (not premultiplied) RGBA, four floats per pixel, rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;

    Image() = default;
    Image(int w, int h) : width(w), height(h), rgba(static_cast<std::size_t>(w) * h * 4, 0.0f) {}
    float* pixel(int x, int y) { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
    const float* pixel(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Number of frames, or -1 when every index has a frame.
    virtual int frameCount() const = 0;
    // Frame `index` (0 is the layer's first frame); callers stay within frameCount().
    virtual Image frame(int index) const = 0;
};

// Moving shapes (a disc, a square and a bar, each with its own colour and path) over a diagonal
// gradient. Any frame index gives a frame; the same index always gives the same pixels.
class GeneratedClip final : public FrameSource {
public:
    GeneratedClip(int width, int height) : width_(width), height_(height) {}
    int width() const override { return width_; }
    int height() const override { return height_; }
    int frameCount() const override { return -1; }
    Image frame(int index) const override;

private:
    int width_;
    int height_;
};

// Frames held in memory, all of one size.
class ImageSequence final : public FrameSource {
public:
    explicit ImageSequence(std::vector<Image> frames);
    int width() const override { return frames_.empty() ? 0 : frames_[0].width; }
    int height() const override { return frames_.empty() ? 0 : frames_[0].height; }
    int frameCount() const override { return static_cast<int>(frames_.size()); }
    Image frame(int index) const override { return frames_.at(static_cast<std::size_t>(index)); }

private:
    std::vector<Image> frames_;
};

// 8-bit and 16-bit PNG files (grey, grey + alpha, RGB or RGBA) into images; throws std::runtime_error with
// the file name and the reason when a file cannot be read.
Image loadPNG(const std::string& path);
// Writes an image as an 8-bit RGBA PNG, values clamped to 0..1 and rounded; throws
// std::runtime_error with the file name and the system's reason.
void savePNG(const std::string& path, const Image& image);
// The bytes of that PNG file.
std::string encodePNG(const Image& image);

}  // namespace testhost
