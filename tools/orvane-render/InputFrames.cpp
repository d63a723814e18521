#include "orvane-render/InputFrames.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <system_error>

#include "orvane-render/CheckedSize.h"
#include "orvane-render/ExrIO.h"
#include "testhost/PngFile.h"
#include "testhost/System.h"

namespace fs = std::filesystem;

namespace orvane_render {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool isExr(const fs::path& p) { return lower(p.extension().string()) == ".exr"; }

bool isFrameFile(const fs::path& p) {
    const std::string ext = lower(p.extension().string());
    return ext == ".png" || ext == ".exr";
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A folder entry with a frame file's name must be a file: skipping it would shift every later
// frame by one.
void checkReadable(const fs::path& p) {
    std::error_code ec;
    const fs::file_status link = fs::symlink_status(p, ec);
    const fs::file_status target = fs::status(p, ec);
    if (fs::is_symlink(link) && !fs::exists(target)) {
        std::error_code ignored;
        throw std::runtime_error("cannot read " + p.string() + ": it is a link to nothing (" +
                                 fs::read_symlink(p, ignored).string() + ")");
    }
    if (!fs::is_regular_file(target)) throw std::runtime_error("cannot read " + p.string() + ": not a file");
    // One that cannot be opened is refused when its header is read.
}

// A name with its extension dropped and the leading zeros of its numbers: frame_0001.png,
// frame_0001.exr and frame_1.png are all frame_1.
std::string frameKey(const fs::path& p) {
    const std::string stem = p.stem().string();
    std::string key;
    for (std::size_t i = 0; i < stem.size();) {
        if (!isDigit(stem[i])) {
            key += stem[i++];
            continue;
        }
        std::size_t end = i;
        while (end < stem.size() && isDigit(stem[end])) ++end;
        while (i + 1 < end && stem[i] == '0') ++i;
        key.append(stem, i, end - i);
        i = end;
    }
    return key;
}

// Two files a folder's order cannot tell apart would render one frame twice.
void refuseTwoFilesOfOneFrame(const std::vector<fs::path>& files) {
    std::map<std::string, const fs::path*> seen;
    for (const fs::path& f : files) {
        const auto [at, added] = seen.emplace(frameKey(f), &f);
        if (!added) {
            throw std::runtime_error("two files of one frame: " + at->second->string() + " and " + f.string() +
                                     " (keep one)");
        }
    }
}

std::uint32_t bigEndian32(const unsigned char* b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// The file is read whole once: its chunks are checked here, before any frame renders, and the
// decoder reads it again when the effect asks for the frame.
FrameHeader readPNGHeader(const fs::path& path) {
    const std::string name = path.string();
    auto fail = [&](const std::string& why) -> FrameHeader {
        throw std::runtime_error("cannot read " + name + ": " + why);
    };
    const std::string bytes = testhost::readFileBytes(name);
    // Signature, then the IHDR chunk: length, type, width, height, bit depth, colour type, ...
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    constexpr std::size_t kHeaderBytes = 29;
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < kHeaderBytes || !std::equal(signature, signature + 8, b) || bigEndian32(b + 8) != 13 ||
        bytes.compare(12, 4, "IHDR") != 0) {
        testhost::checkPNGChunks(name, bytes);  // says what is wrong
        return fail("the PNG header is damaged");
    }
    const std::uint32_t width = bigEndian32(b + 16);
    const std::uint32_t height = bigEndian32(b + 20);
    const unsigned depth = b[24];
    const unsigned type = b[25];
    const unsigned channels = type == 0 ? 1 : type == 2 ? 3 : type == 3 ? 1 : type == 4 ? 2 : type == 6 ? 4 : 0;
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || channels == 0 ||
        (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)) {
        return fail("the PNG header is damaged");
    }
    // Deflate codes at best 258 bytes in two bits, so the pixel data needs at least 1/1032 of
    // its filtered rows; a file shorter than that cannot hold the frame it claims.
    const std::uint64_t rows = sizeProduct(height, 1 + (std::uint64_t{width} * channels * depth + 7) / 8);
    const std::uint64_t size = bytes.size();
    if (size < kHeaderBytes + rows / 1032) {
        return fail("it claims " + std::to_string(width) + " x " + std::to_string(height) + " pixels, more than its " +
                    std::to_string(size) + " bytes can hold");
    }
    testhost::checkPNGChunks(name, bytes);
    FrameHeader header;
    header.width = static_cast<int>(width);
    header.height = static_cast<int>(height);
    // The decoder's RGBA samples, 8 or 16 bits each, beside the float frame.
    header.decodeBytes = sizeProduct(width, height, 4 * (depth == 16 ? 2 : 1));
    return header;
}

}  // namespace

bool naturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Compare the numbers: without leading zeros, the longer is larger, else digit by digit.
            std::size_t ia = i, jb = j;
            while (ia < a.size() && a[ia] == '0') ++ia;
            while (jb < b.size() && b[jb] == '0') ++jb;
            std::size_t ea = ia, eb = jb;
            while (ea < a.size() && isDigit(a[ea])) ++ea;
            while (eb < b.size() && isDigit(b[eb])) ++eb;
            if (ea - ia != eb - jb) return ea - ia < eb - jb;
            if (const int c = a.compare(ia, ea - ia, b, jb, eb - jb); c != 0) return c < 0;
            i = ea;
            j = eb;
        } else {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    if (i < a.size() || j < b.size()) return j < b.size();
    return a < b;  // equal as numbers (img01, img1): a fixed order all the same
}

std::vector<fs::path> inputFiles(const std::vector<std::string>& inputs) {
    std::vector<fs::path> files;
    for (const std::string& in : inputs) {
        const fs::path p = testhost::pathFromUtf8(in);
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            std::vector<fs::path> found;
            fs::directory_iterator it(p, ec);
            if (ec) throw std::runtime_error("cannot read the folder " + in + ": " + ec.message());
            for (const fs::directory_entry& entry : it) {
                if (isFrameFile(entry.path())) found.push_back(entry.path());
            }
            if (found.empty()) throw std::runtime_error("no .png or .exr frames in " + in);
            std::sort(found.begin(), found.end(), [](const fs::path& x, const fs::path& y) {
                return naturalLess(x.filename().string(), y.filename().string());
            });
            refuseTwoFilesOfOneFrame(found);
            for (const fs::path& f : found) checkReadable(f);
            files.insert(files.end(), found.begin(), found.end());
        } else if (fs::exists(p, ec)) {
            if (!isFrameFile(p)) throw std::runtime_error("not a .png or .exr frame: " + in);
            checkReadable(p);
            files.push_back(p);
        } else if (fs::is_symlink(fs::symlink_status(p, ec))) {
            checkReadable(p);
        } else {
            throw std::runtime_error("input not found: " + in);
        }
    }
    return files;
}

FrameHeader readFrameHeader(const fs::path& path) {
    if (!isExr(path)) return readPNGHeader(path);
    const ExrHeader exr = readEXRHeader(path.string());
    FrameHeader header;
    header.width = exr.displayWidth;
    header.height = exr.displayHeight;
    // The data window's floats, and what the library holds while it reads them.
    header.decodeBytes =
        sizeProduct(static_cast<std::uint64_t>(exr.dataWidth), static_cast<std::uint64_t>(exr.dataHeight), 16);
    return header;
}

testhost::Image placeOnFrame(testhost::Image pixels, int x, int y, int width, int height) {
    if (x == 0 && y == 0 && pixels.width == width && pixels.height == height) return pixels;
    testhost::Image frame(width, height);
    const int left = std::max(x, 0), right = std::min<std::int64_t>(std::int64_t{x} + pixels.width, width);
    const int top = std::max(y, 0), bottom = std::min<std::int64_t>(std::int64_t{y} + pixels.height, height);
    for (int row = top; row < bottom && left < right; ++row) {
        const float* from = pixels.pixel(left - x, row - y);
        std::copy(from, from + static_cast<std::size_t>(right - left) * 4, frame.pixel(left, row));
    }
    return frame;
}

FileSequence::FileSequence(std::vector<fs::path> files) : files_(std::move(files)) {
    for (const fs::path& f : files_) {
        const FrameHeader h = readFrameHeader(f);
        if (&f == &files_.front()) {
            width_ = h.width;
            height_ = h.height;
        } else if (h.width != width_ || h.height != height_) {
            throw std::runtime_error("frames of different sizes: " + std::to_string(width_) + " x " +
                                     std::to_string(height_) + " and " + std::to_string(h.width) + " x " +
                                     std::to_string(h.height) + " (" + f.string() + ")");
        }
        decodeBytes_ = std::max(decodeBytes_, h.decodeBytes);
    }
}

testhost::Image FileSequence::frame(int index) const {
    const fs::path& path = files_.at(static_cast<std::size_t>(index));
    testhost::Image image = isExr(path) ? loadEXR(path.string()) : testhost::loadPNG(path.string());
    if (image.width != width_ || image.height != height_) {
        throw std::runtime_error("cannot read " + path.string() + ": it is " + std::to_string(image.width) + " x " +
                                 std::to_string(image.height) + " now, not " + std::to_string(width_) + " x " +
                                 std::to_string(height_) + " as when the run began");
    }
    return image;
}

}  // namespace orvane_render
