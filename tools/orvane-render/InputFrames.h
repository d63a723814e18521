// The input frames of orvane-render: the files named on the command line, in the order a user
// means, read as the effect asks for them. Every file's header is read and checked up front, so a
// bad file is refused before any pixels are decoded; a frame's pixels are decoded when the host's
// layer checkout asks for that frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testhost/FrameSource.h"

namespace orvane_render {

// True when `a` comes before `b` with runs of digits compared as numbers (img2 before img10).
bool naturalLess(const std::string& a, const std::string& b);

// The frame files: each input is a .png or .exr file, or a folder whose frame files are taken in
// natural name order. Throws std::runtime_error naming the input or the file that cannot be read
// (a link to nothing, a file that cannot be opened).
std::vector<std::filesystem::path> inputFiles(const std::vector<std::string>& inputs);

// A frame file's size as read from its header, before any pixels are decoded.
struct FrameHeader {
    int width = 0;  // the frame (for OpenEXR, the display window)
    int height = 0;
    std::uint64_t decodeBytes = 0;  // what decoding the file holds at once, beside the frame itself
};

// Reads and checks a PNG or OpenEXR header; refuses a header whose pixels the file is too short
// to hold. Throws std::runtime_error with the file name and the reason.
FrameHeader readFrameHeader(const std::filesystem::path& path);

// A frame of `width` x `height` pixels, transparent black, with `pixels` placed with its top left
// at (x, y) (as an OpenEXR data window within its display window); what falls outside is cut.
testhost::Image placeOnFrame(testhost::Image pixels, int x, int y, int width, int height);

// Frames read from files when asked for, all of one size.
class FileSequence final : public testhost::FrameSource {
public:
    // Reads every file's header; throws std::runtime_error when one is refused or the sizes differ.
    explicit FileSequence(std::vector<std::filesystem::path> files);
    int width() const override { return width_; }
    int height() const override { return height_; }
    int frameCount() const override { return static_cast<int>(files_.size()); }
    // Decodes the file; throws std::runtime_error naming it when it cannot.
    testhost::Image frame(int index) const override;
    // The most that decoding one of the files holds beside the frame, in bytes.
    std::uint64_t decodeBytes() const { return decodeBytes_; }

private:
    std::vector<std::filesystem::path> files_;
    int width_ = 0;
    int height_ = 0;
    std::uint64_t decodeBytes_ = 0;
};

}  // namespace orvane_render
