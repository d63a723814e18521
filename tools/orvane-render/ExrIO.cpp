#include "orvane-render/ExrIO.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfStdIO.h>
#include <ImfTileDescription.h>
#include <ImfVersion.h>

#include <cstdint>
#include <filesystem>
#include <limits>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane-render/InputFrames.h"

namespace orvane_render {

namespace {

// Where a file's colour lies: the R, G and B channels of one layer ("" for the plain names), or
// luminance alone (Y) as grey.
struct Layout {
    std::string prefix;
    bool luminance = false;
};

std::string channelList(const Imf::ChannelList& channels) {
    std::string names;
    for (auto it = channels.begin(); it != channels.end(); ++it)
        names += (names.empty() ? "" : ", ") + std::string(it.name());
    return names.empty() ? "none" : names;
}

Layout layoutOf(const Imf::ChannelList& channels) {
    auto has = [&](const std::string& name) { return channels.findChannel(name) != nullptr; };
    auto hasRGB = [&](const std::string& prefix) {
        return has(prefix + "R") && has(prefix + "G") && has(prefix + "B");
    };
    if (hasRGB("")) return {};
    if (!has("R") && !has("G") && !has("B") && has("Y") && !has("RY") && !has("BY")) return {"", true};
    // Layered: the one layer with R, G and B.
    std::set<std::string> layers;
    channels.layers(layers);
    std::vector<std::string> rgb;
    for (const std::string& layer : layers) {
        if (hasRGB(layer + ".")) rgb.push_back(layer);
    }
    if (rgb.size() == 1) return {rgb.front() + "."};
    if (rgb.empty())
        throw std::runtime_error("no layer has R, G and B channels (channels: " + channelList(channels) + ")");
    std::string names;
    for (const std::string& layer : rgb) names += (names.empty() ? "" : ", ") + layer;
    throw std::runtime_error("more than one layer has R, G and B channels (" + names +
                             "); channels: " + channelList(channels));
}

// Scan lines per stored block, by compression.
int linesPerBlock(Imf::Compression c) {
    switch (c) {
        case Imf::ZIP_COMPRESSION:
        case Imf::PXR24_COMPRESSION: return 16;
        case Imf::PIZ_COMPRESSION:
        case Imf::B44_COMPRESSION:
        case Imf::B44A_COMPRESSION:
        case Imf::DWAA_COMPRESSION: return 32;
        case Imf::DWAB_COMPRESSION: return 256;
        default: return 1;
    }
}

// A window's width or height; 0 when it is empty or wider than an int holds.
int span(int min, int max) {
    const std::int64_t n = std::int64_t{max} - min + 1;
    return n < 1 || n > std::numeric_limits<int>::max() ? 0 : static_cast<int>(n);
}

}  // namespace

ExrHeader readEXRHeader(const std::string& path) {
    try {
        Imf::StdIFStream in(path.c_str());
        char start[8] = {};
        in.read(start, sizeof start);
        if (!Imf::isImfMagic(start)) throw std::runtime_error("not an OpenEXR file");
        int version = 0;
        for (int i = 7; i >= 4; --i) version = (version << 8) | static_cast<unsigned char>(start[i]);
        Imf::Header header;
        header.readFrom(in, version);
        if (Imf::isNonImage(version)) throw std::runtime_error("deep data files are not read");
        layoutOf(header.channels());
        const Imath::Box2i data = header.dataWindow();
        const Imath::Box2i display = header.displayWindow();
        ExrHeader h{span(display.min.x, display.max.x), span(display.min.y, display.max.y),
                    span(data.min.x, data.max.x), span(data.min.y, data.max.y)};
        if (h.displayWidth < 1 || h.displayHeight < 1 || h.dataWidth < 1 || h.dataHeight < 1) {
            throw std::runtime_error("empty or oversized data or display window");
        }
        if (!Imf::isMultiPart(version)) {
            // After the header, a table of one offset per block; each block has a header of its
            // own and some bytes, all of them uncompressed when nothing compresses it.
            std::uint64_t blocks = 0, blockHeader = 8;
            if (header.hasTileDescription()) {
                const Imf::TileDescription& tiles = header.tileDescription();
                blocks = ((static_cast<std::uint64_t>(h.dataWidth) + tiles.xSize - 1) / tiles.xSize) *
                         ((static_cast<std::uint64_t>(h.dataHeight) + tiles.ySize - 1) / tiles.ySize);
                blockHeader = 20;
            } else {
                const int lines = linesPerBlock(header.compression());
                blocks = (static_cast<std::uint64_t>(h.dataHeight) + lines - 1) / lines;
            }
            std::uint64_t pixelBytes = blocks;
            if (header.compression() == Imf::NO_COMPRESSION) {
                pixelBytes = 0;
                for (auto it = header.channels().begin(); it != header.channels().end(); ++it) {
                    const Imf::Channel& c = it.channel();
                    const std::uint64_t size = c.type == Imf::HALF ? 2 : 4;
                    pixelBytes += size * (static_cast<std::uint64_t>(h.dataWidth) / std::max(c.xSampling, 1)) *
                                  (static_cast<std::uint64_t>(h.dataHeight) / std::max(c.ySampling, 1));
                }
            }
            const std::uint64_t least =
                static_cast<std::uint64_t>(in.tellg()) + blocks * (8 + blockHeader) + pixelBytes;
            const std::uint64_t size = std::filesystem::file_size(path);
            if (size < least) {
                throw std::runtime_error("it claims " + std::to_string(h.dataWidth) + " x " +
                                         std::to_string(h.dataHeight) + " pixels, more than its " +
                                         std::to_string(size) + " bytes can hold");
            }
        }
        return h;
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot read " + path + ": " + e.what());
    }
}

testhost::Image loadEXR(const std::string& path) {
    try {
        Imf::InputFile file(path.c_str());
        const Layout layout = layoutOf(file.header().channels());
        const Imath::Box2i window = file.header().dataWindow();
        const Imath::Box2i display = file.header().displayWindow();
        const int width = window.max.x - window.min.x + 1;
        const int height = window.max.y - window.min.y + 1;
        testhost::Image image(width, height);
        const std::size_t xStride = 4 * sizeof(float);
        const std::size_t yStride = xStride * width;
        // The frame buffer is addressed from the data window's origin.
        char* base = reinterpret_cast<char*>(image.rgba.data()) - (static_cast<std::ptrdiff_t>(window.min.x) * xStride +
                                                                   static_cast<std::ptrdiff_t>(window.min.y) * yStride);
        Imf::FrameBuffer fb;
        auto slice = [&](int c, double fill) {
            return Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xStride, yStride, 1, 1, fill);
        };
        if (layout.luminance) {
            fb.insert("Y", slice(0, 0.0));
        } else {
            const char* names[3] = {"R", "G", "B"};
            for (int c = 0; c < 3; ++c) fb.insert(layout.prefix + names[c], slice(c, 0.0));
        }
        fb.insert(layout.prefix + "A", slice(3, 1.0));  // a missing alpha reads 1
        file.setFrameBuffer(fb);
        file.readPixels(window.min.y, window.max.y);
        if (layout.luminance) {
            for (std::size_t i = 0; i < image.rgba.size(); i += 4)
                image.rgba[i + 1] = image.rgba[i + 2] = image.rgba[i];
        }
        return placeOnFrame(std::move(image), window.min.x - display.min.x, window.min.y - display.min.y,
                            span(display.min.x, display.max.x), span(display.min.y, display.max.y));
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot read " + path + ": " + e.what());
    }
}

namespace {

// The library's output through a file made new; the file's own reason is kept, as the library
// words what it throws on.
class FileStream final : public Imf::OStream {
public:
    explicit FileStream(os::NewFile& file) : Imf::OStream(""), file_(file) {}
    void write(const char c[], int n) override {
        try {
            file_.write(c, static_cast<std::size_t>(n));
        } catch (const std::exception& e) {
            failure = e.what();
            throw;
        }
    }
    uint64_t tellp() override { return file_.position(); }
    void seekp(uint64_t pos) override { file_.seek(pos); }

    std::string failure;

private:
    os::NewFile& file_;
};

}  // namespace

void saveEXR(os::NewFile& out, const testhost::Image& image) {
    FileStream stream(out);
    try {
        Imf::Header header(image.width, image.height);
        const char* names[4] = {"R", "G", "B", "A"};
        for (const char* n : names) header.channels().insert(n, Imf::Channel(Imf::FLOAT));
        Imf::OutputFile file(stream, header);
        Imf::FrameBuffer fb;
        const std::size_t xStride = 4 * sizeof(float);
        const std::size_t yStride = xStride * image.width;
        char* base = reinterpret_cast<char*>(const_cast<float*>(image.rgba.data()));
        for (int c = 0; c < 4; ++c)
            fb.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xStride, yStride));
        file.setFrameBuffer(fb);
        file.writePixels(image.height);
    } catch (const std::exception& e) {
        throw std::runtime_error(stream.failure.empty() ? std::string(e.what()) : stream.failure);
    }
}

}  // namespace orvane_render
