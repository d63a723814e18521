// OpenEXR files written byte by byte, for the files no OpenEXR writer makes: damaged offset tables
// and blocks, attributes of the wrong type, sizes whose byte counts pass 64 bits.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tooltest {

// A value's bytes as an OpenEXR file holds them (little-endian, as this machine stores them).
template <typename T>
std::string exrValue(T value) {
    std::string bytes(sizeof(T), '\0');
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// An attribute: its name, type name, value size and value.
std::string exrAttribute(const std::string& name, const std::string& type, const std::string& value);

// A 32-bit float channel.
struct ExrChannelBytes {
    std::string name;
    std::int32_t xSampling = 1;
    std::int32_t ySampling = 1;
};

struct ExrHeaderBytes {
    std::vector<ExrChannelBytes> channels;   // in name order, as files keep them
    std::array<std::int32_t, 4> dataWindow;  // min x, min y, max x, max y
    std::array<std::int32_t, 4> displayWindow;
    std::string compression = exrAttribute("compression", "compression", std::string(1, '\0'));
    std::string more{};  // attributes after the usual ones (a tiled file's tiles)
};

// The magic number, the version with `flags` (0x200: tiled) and the header's attributes, to its end.
std::string exrHeader(const ExrHeaderBytes& header, std::uint32_t flags = 0);

// An uncompressed scan-line file of float R, G, B and A, `width` x `height`, every pixel different.
struct ExrFile {
    std::string bytes;
    std::size_t tableAt = 0;  // where the offset table starts: one 8-byte offset per line
};
ExrFile exrScanLineFile(int width, int height, const std::string& compression = std::string());

// The header of a scan-line file of 2^30 x 2^30 pixels with 28 subsampled channels beside R, G
// and B, and nothing more: its lines' values and offset table come to 2^64 bytes, which a 64-bit
// count wraps to nothing.
std::string exrScanLineFileOf2To64Bytes();

}  // namespace tooltest
