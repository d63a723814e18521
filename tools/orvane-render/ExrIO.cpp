/*
 * Reads and writes OpenEXR frames with the OpenEXR library. readEXRHeader reads the magic, version
 * and header from a stream itself, checks the channels through chooseColour and the windows
 * through span. For a single-part file it also checks, before any pixels are read, that the file
 * is long enough for the blocks it claims and that each block lies whole in it. loadEXR lets the
 * library read the chosen channels straight into a float RGBA image, then sets it on the display
 * window with placeOnFrame. saveEXR writes four float channels through FileStream, so a failing
 * file is reported in its own words.
 */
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

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane-render/CheckedSize.h"
#include "orvane-render/ExrChannels.h"
#include "orvane-render/InputFrames.h"

namespace orvane_render {

namespace {

// Widths and heights are taken in 64 bits, since max - min + 1 of two ints can pass an int's
// range.
ExrColour colourOf(const Imf::Header& header) {
    std::vector<ExrChannel> channels;
    for (auto it = header.channels().begin(); it != header.channels().end(); ++it)
        channels.push_back({it.name(), it.channel().xSampling, it.channel().ySampling});
    const Imath::Box2i data = header.dataWindow();
    return chooseColour(channels, data.min.x, data.min.y, std::int64_t{data.max.x} - data.min.x + 1,
                        std::int64_t{data.max.y} - data.min.y + 1);
}

// Scan lines per stored block, by compression.
int linesPerBlock(Imf::Compression c) {
    // Any compression not listed, none among them, stores one scan line per block.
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

// Every block whole within the file's `size` bytes: where the offset table says, or, when the
// table is damaged, one after another from its end, as the library then finds them. A block's
// header ends with the byte count that follows it. `in` stands at the table.
void checkBlocks(Imf::StdIFStream& in, std::uint64_t blocks, std::uint64_t blockHeader, std::uint64_t size) {
    // The table holds one 8-byte offset per block from where `in` stands. The caller has checked
    // that the file holds at least the table and one block header per block, so size - blockHeader
    // does not wrap.
    const std::uint64_t tableEnd = static_cast<std::uint64_t>(in.tellg()) + blocks * 8;
    std::vector<std::uint64_t> offsets(static_cast<std::size_t>(blocks));
    in.read(reinterpret_cast<char*>(offsets.data()), static_cast<int>(blocks * 8));
    // The table is followed only when every entry leaves room for a whole block header between the
    // table's end and the file's end.
    const bool table = std::all_of(offsets.begin(), offsets.end(),
                                   [&](std::uint64_t o) { return o >= tableEnd && o <= size - blockHeader; });
    std::uint64_t at = tableEnd;
    for (std::uint64_t i = 0; i < blocks; ++i) {
        // Fallback example: with the table ending at 1000, an 8-byte header and a first count of
        // 500, the second block is sought at 1508.
        const std::uint64_t start = table ? offsets[static_cast<std::size_t>(i)] : at;
        // A start past the last place a block header fits leaves count at -1, which is refused
        // below as a cut-short file.
        std::int32_t count = -1;
        if (start <= size - blockHeader) {
            in.seekg(start + blockHeader - 4);
            in.read(reinterpret_cast<char*>(&count), 4);
        }
        at = start + blockHeader + static_cast<std::uint64_t>(std::max(count, 0));
        if (count < 0 || at > size) {
            throw std::runtime_error("the file is cut short in its pixel data (block " + std::to_string(i + 1) +
                                     " of " + std::to_string(blocks) + "; the file has " + std::to_string(size) +
                                     " bytes)");
        }
    }
}

// A window's width or height; 0 when it is empty or wider than an int holds.
int span(int min, int max) {
    // Example: min -2147483648 and max 2147483647 give 4294967296, more than an int holds, so 0,
    // which the caller refuses.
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
        // The version is the four bytes after the magic, least significant first; byte 7 is
        // shifted in first so it ends up highest.
        for (int i = 7; i >= 4; --i) version = (version << 8) | static_cast<unsigned char>(start[i]);
        Imf::Header header;
        header.readFrom(in, version);
        if (Imf::isNonImage(version)) throw std::runtime_error("deep data files are not read");
        // Called only for its checks: it throws when no colour can be taken or samples do not fit
        // the data window.
        colourOf(header);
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
                if (tiles.xSize < 1 || tiles.ySize < 1) {
                    throw std::runtime_error("empty tiles (" + std::to_string(tiles.xSize) + " x " +
                                             std::to_string(tiles.ySize) + " pixels)");
                }
                // Only the full-resolution level's tiles are counted, each way rounded up: a 100 x
                // 50 window in 64 x 64 tiles gives 2 x 1 = 2 blocks. A tile's header is 20 bytes,
                // ending with its byte count.
                blocks = sizeProduct((static_cast<std::uint64_t>(h.dataWidth) + tiles.xSize - 1) / tiles.xSize,
                                     (static_cast<std::uint64_t>(h.dataHeight) + tiles.ySize - 1) / tiles.ySize);
                blockHeader = 20;
            } else {
                const int lines = linesPerBlock(header.compression());
                // Example: a height of 100 with ZIP's 16 lines per block gives 7 blocks.
                blocks = (static_cast<std::uint64_t>(h.dataHeight) + lines - 1) / lines;
            }
            // Compressed, each block is counted as at least one byte.
            std::uint64_t pixelBytes = blocks;
            if (header.compression() == Imf::NO_COMPRESSION) {
                pixelBytes = 0;
                for (auto it = header.channels().begin(); it != header.channels().end(); ++it) {
                    const Imf::Channel& c = it.channel();
                    // HALF values take 2 bytes, the other types 4.
                    const std::uint64_t size = c.type == Imf::HALF ? 2 : 4;
                    pixelBytes =
                        sizeSum(pixelBytes,
                                sizeProduct(size, static_cast<std::uint64_t>(h.dataWidth) / std::max(c.xSampling, 1),
                                            static_cast<std::uint64_t>(h.dataHeight) / std::max(c.ySampling, 1)));
                }
            }
            // The least size: the header's end, each block's 8-byte table entry and its header,
            // and the pixel bytes; saturating, so a claim past 64 bits still exceeds any file
            // size.
            const std::uint64_t least =
                sizeSum(static_cast<std::uint64_t>(in.tellg()), sizeProduct(blocks, 8 + blockHeader), pixelBytes);
            const std::uint64_t size = std::filesystem::file_size(path);
            if (size < least) {
                throw std::runtime_error("it claims " + std::to_string(h.dataWidth) + " x " +
                                         std::to_string(h.dataHeight) + " pixels, more than its " +
                                         std::to_string(size) + " bytes can hold");
            }
            checkBlocks(in, blocks, blockHeader, size);
        }
        return h;
    } catch (const std::exception& e) {
        // Library and local failures alike get the path in front, so callers see one form.
        throw std::runtime_error("cannot read " + path + ": " + e.what());
    }
}

testhost::Image loadEXR(const std::string& path) {
    try {
        Imf::InputFile file(path.c_str());
        const ExrColour colour = colourOf(file.header());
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
        // Each slice fills one float of every 16-byte pixel at full resolution; `fill` is what a
        // channel the file lacks reads as.
        auto slice = [&](int c, double fill) {
            return Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xStride, yStride, 1, 1, fill);
        };
        const std::vector<std::string> names = colour.names();
        // With luminance, Y goes into R alone and is copied to G and B below.
        for (int c = 0; c < (colour.luminance ? 1 : 3); ++c) fb.insert(names[c], slice(c, 0.0));
        fb.insert(names[3], slice(3, 1.0));  // a missing alpha reads 1
        file.setFrameBuffer(fb);
        file.readPixels(window.min.y, window.max.y);
        if (colour.luminance) {
            for (std::size_t i = 0; i < image.rgba.size(); i += 4)
                image.rgba[i + 1] = image.rgba[i + 2] = image.rgba[i];
        }
        // The data window's offset from the display window's corner places it on the frame.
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
            // The reason is kept and the exception rethrown, so the library stops writing.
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
        // The file's own reason, when write caught one, wins over the library's wording.
        throw std::runtime_error(stream.failure.empty() ? std::string(e.what()) : stream.failure);
    }
}

}  // namespace orvane_render
