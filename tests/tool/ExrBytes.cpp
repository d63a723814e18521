/*
 * Builds OpenEXR files as raw byte strings. exrValue gives a value's bytes, exrAttribute wraps a
 * value as a named, typed attribute, and exrHeader joins the magic number, the version and the
 * usual attributes, then ends the header with its null byte. exrScanLineFile appends an offset
 * table and uncompressed lines of float samples to such a header, and records where the table
 * starts so a test can damage it. exrScanLineFileOf2To64Bytes gives only a header, whose channel
 * sampling makes the size counts wrap.
 */
#include "tool/ExrBytes.h"

namespace tooltest {

namespace {

// The pixel type written for every channel; ExrChannelBytes describes its channels as 32-bit
// float.
constexpr std::int32_t kFloat = 2;

// A box2i value: the array's four int32 values in order (min x, min y, max x, max y), 16 bytes in
// all.
std::string box(const std::array<std::int32_t, 4>& window) {
    std::string bytes;
    for (std::int32_t v : window) bytes += exrValue(v);
    return bytes;
}

}  // namespace

// Name and type each end with a null byte, and the value's size goes before its bytes as a 32-bit
// count: a 1-byte value gives the size bytes 01 00 00 00, then the byte itself.
std::string exrAttribute(const std::string& name, const std::string& type, const std::string& value) {
    return name + '\0' + type + '\0' + exrValue(static_cast<std::int32_t>(value.size())) + value;
}

std::string exrHeader(const ExrHeaderBytes& header, std::uint32_t flags) {
    std::string channels;
    for (const ExrChannelBytes& c : header.channels) {
        // Per channel: the name, a null byte, the pixel type, four zero bytes (the linear flag and
        // three reserved bytes), then the x and y sampling.
        channels +=
            c.name + '\0' + exrValue(kFloat) + std::string(4, '\0') + exrValue(c.xSampling) + exrValue(c.ySampling);
    }
    // An empty name ends the channel list.
    channels += '\0';
    // Version 2 with `flags` ORed in. The attributes follow in the order written here, then
    // `more`, then the null byte that ends the header.
    return exrValue(std::uint32_t{20000630}) + exrValue(std::uint32_t{2} | flags) +
           exrAttribute("channels", "chlist", channels) + header.compression +
           exrAttribute("dataWindow", "box2i", box(header.dataWindow)) +
           exrAttribute("displayWindow", "box2i", box(header.displayWindow)) +
           exrAttribute("lineOrder", "lineOrder", std::string(1, '\0')) +
           exrAttribute("pixelAspectRatio", "float", exrValue(1.0f)) +
           exrAttribute("screenWindowCenter", "v2f", exrValue(0.0f) + exrValue(0.0f)) +
           exrAttribute("screenWindowWidth", "float", exrValue(1.0f)) + header.more + '\0';
}

ExrFile exrScanLineFile(int width, int height, const std::string& compression) {
    ExrHeaderBytes header{.channels = {{"A"}, {"B"}, {"G"}, {"R"}},
                          .dataWindow = {0, 0, width - 1, height - 1},
                          .displayWindow = {0, 0, width - 1, height - 1}};
    // A non-empty `compression` replaces the default attribute; the lines below are written the
    // same way whichever attribute the header names.
    if (!compression.empty()) header.compression = compression;
    ExrFile file{exrHeader(header)};
    // The offset table starts right after the header.
    file.tableAt = file.bytes.size();
    // Each line holds its y and its data size as two int32 values, then `width` samples for each
    // of four channels at 4 bytes each. Width 2 gives 8 + 32 = 40 bytes.
    const std::size_t lineBytes = 8 + static_cast<std::size_t>(width) * 4 * 4;
    for (int y = 0; y < height; ++y) {
        // Offsets point past the table's `height` 8-byte entries. With height 3 and 40-byte lines
        // they are tableAt + 24, tableAt + 64 and tableAt + 104.
        file.bytes += exrValue(static_cast<std::uint64_t>(file.tableAt + height * 8 + y * lineBytes));
    }
    for (int y = 0; y < height; ++y) {
        file.bytes += exrValue(y) + exrValue(width * 4 * 4);
        // Samples go channel by channel in header order (A, B, G, R), each channel a run of
        // `width` values.
        for (int c = 0; c < 4; ++c) {
            for (int x = 0; x < width; ++x) {
                // Values cycle through 64 steps from 0 to 1.
                file.bytes += exrValue(static_cast<float>((x * 7 + y * 13 + c * 29) % 64) / 63);
            }
        }
    }
    return file;
}

std::string exrScanLineFileOf2To64Bytes() {
    // R, G and B take 3 x 2^62 bytes and the table and line headers 2^34. Channels of one value to
    // every 2^s pixels (s from 1 to 28) add 2^(62 - s) each: 2^62 - 2^34 in all.
    constexpr std::int32_t kSide = 1 << 30;
    ExrHeaderBytes header{.channels = {{"B"}, {"G"}, {"R"}},
                          .dataWindow = {0, 0, kSide - 1, kSide - 1},
                          .displayWindow = {0, 0, 15, 15}};
    // Channel s has one value every 2^s pixels, split as 2^x across and 2^(s - x) down, with x at
    // most 14: s = 20 gives 16384 across by 64 down.
    for (int s = 1; s <= 28; ++s) {
        const int x = s < 15 ? s : 14;
        // The names s01 to s28 carry a leading zero, so the channels stay in name order after R.
        header.channels.push_back({"s" + std::string(s < 10 ? "0" : "") + std::to_string(s), 1 << x, 1 << (s - x)});
    }
    return exrHeader(header);
}

}  // namespace tooltest
