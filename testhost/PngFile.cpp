/*
 * Reads a file whole and checks its PNG chunk structure before any decoder runs: the signature,
 * IHDR coming first, each chunk's length and checksum, the IHDR pixel format and methods, the PLTE
 * size, a PLTE before image data for palette images, and IDAT before IEND. readCheckedPNG chains
 * readFileBytes into checkPNGChunks. An ancillary chunk whose checksum fails is dropped from the
 * returned copy, while any other failure throws std::runtime_error worded "cannot read PATH:
 * REASON".
 */
#include "testhost/PngFile.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "testhost/System.h"

namespace testhost {

// Table-driven, one byte at a time, with the low bit first; the table is built once on the first
// call. The register starts all ones and is inverted at the end, so an empty input gives 0.
std::uint32_t pngChunkCrc(const unsigned char* data, std::size_t size) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            // Each entry is the register after byte n has been shifted through all 8 bits, with
            // the constant XORed in whenever a set bit drops out at the bottom.
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

namespace {

// PNG stores lengths and checksums most significant byte first: bytes 00 00 00 0D give 13.
std::uint32_t big32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A chunk type for messages: its four letters when they are letters.
std::string typeName(const unsigned char* p) {
    std::string name(reinterpret_cast<const char*>(p), 4);
    for (char c : name) {
        // A type holding any byte that is not an ASCII letter is reported as "unnamed", so raw
        // control bytes never reach a message; such a type matches none of the names compared
        // below.
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return "unnamed";
    }
    return name;
}

}  // namespace

std::string readFileBytes(const std::string& path) {
    const auto fail = [&] {
        // errno is read when the error is built, before any string work can change it.
        const int error = errno;
        return std::runtime_error("cannot read " + path + ": " + std::strerror(error));
    };
    // The deleter closes the file on every return and throw.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(openFile(path, "rb"), &std::fclose);
    if (!file) throw fail();
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.append(buffer, n);
        // A short read means end of file or an error, and ferror tells which. A file that is an
        // exact multiple of the buffer needs one more read, which returns 0.
        if (n < sizeof buffer) {
            if (std::ferror(file.get())) throw fail();
            return bytes;
        }
    }
}

std::string readCheckedPNG(const std::string& path) { return checkPNGChunks(path, readFileBytes(path)); }

std::string checkPNGChunks(const std::string& path, const std::string& bytes) {
    const auto fail = [&](const std::string& why) { return std::runtime_error("cannot read " + path + ": " + why); };
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < 8 || std::memcmp(data, signature, 8) != 0) {
        throw fail("not a PNG file (it does not begin with the PNG signature)");
    }
    const std::string size = " (the file has " + std::to_string(bytes.size()) + " bytes)";
    // Stays empty while no chunk has been dropped; keptUpTo marks how far the input has already
    // been copied into it.
    std::string kept;  // the bytes without the ancillary chunks whose checksum fails, once there is one
    std::size_t keptUpTo = 0;
    std::size_t at = 8;
    bool first = true;
    unsigned colourType = 0;
    bool palette = false, imageData = false;
    for (;;) {
        // at never passes bytes.size(), so this subtraction cannot wrap. Running out exactly at a
        // chunk boundary means the file has no IEND.
        if (bytes.size() - at < 8) {
            throw fail(std::string("the file is cut short ") +
                       (at == bytes.size() ? "before its end chunk" : "in a chunk header") + size);
        }
        // 64 bits, so the sums length + 4 and at + 12 + length cannot overflow.
        const std::uint64_t length = big32(data + at);
        const std::string type = typeName(data + at + 4);
        const unsigned char* body = data + at + 8;
        if (first && type != "IHDR") throw fail("not a PNG file (its first chunk is not IHDR)");
        first = false;
        // PNG limits a chunk length to 2^31 - 1.
        if (length > 0x7FFFFFFFu) throw fail("the " + type + " chunk claims " + std::to_string(length) + " bytes");
        // A chunk needs its data plus a 4-byte checksum after the 8 header bytes. For at = 8 and
        // length 13 that is 17 more bytes, and next becomes 33.
        if (bytes.size() - at - 8 < length + 4) throw fail("the file is cut short in its " + type + " chunk" + size);
        const std::size_t next = at + 12 + static_cast<std::size_t>(length);
        // A chunk whose type begins with a lower-case letter is ancillary: a reader may skip it.
        const bool critical = (data[at + 4] & 0x20) == 0;
        // The checksum covers the type and the data but not the length, and it sits right after
        // the data.
        if (pngChunkCrc(data + at + 4, static_cast<std::size_t>(length) + 4) != big32(body + length)) {
            if (critical) throw fail("the " + type + " chunk's checksum fails: the file is damaged");
            // Copies the untouched span before this chunk, then skips the chunk itself.
            kept.append(bytes, keptUpTo, at - keptUpTo);
            keptUpTo = next;
            at = next;
            continue;
        }
        if (type == "IHDR") {
            if (length != 13) throw fail("the IHDR chunk has " + std::to_string(length) + " bytes, not 13");
            // The IHDR data holds width and height (4 bytes each), then depth, colour type, and
            // the compression, filter and interlace methods at offsets 8 to 12.
            const unsigned depth = body[8];
            colourType = body[9];
            // The bit depths each colour type allows.
            const bool allowed = colourType == 0   ? depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16
                                 : colourType == 3 ? depth == 1 || depth == 2 || depth == 4 || depth == 8
                                 : colourType == 2 || colourType == 4 || colourType == 6 ? depth == 8 || depth == 16
                                                                                          : false;
            if (!allowed) {
                throw fail("bit depth " + std::to_string(depth) + " with colour type " + std::to_string(colourType) +
                           " is not a PNG pixel format");
            }
            if (body[10] != 0) throw fail("compression method " + std::to_string(body[10]) + " is not PNG's");
            if (body[11] != 0) throw fail("filter method " + std::to_string(body[11]) + " is not PNG's");
            if (body[12] > 1) throw fail("interlace method " + std::to_string(body[12]) + " is not PNG's");
        } else if (type == "PLTE") {
            // At most 256 entries of 3 bytes each, so at most 768 bytes.
            if (length == 0 || length % 3 != 0 || length > 256 * 3) {
                throw fail("the PLTE chunk has " + std::to_string(length) + " bytes, not 1 to 256 colours of 3");
            }
            palette = true;
        } else if (type == "IDAT") {
            // colourType was set by IHDR, which the check above forces to come first.
            if (colourType == 3 && !palette) throw fail("a palette image without a PLTE chunk before its image data");
            imageData = true;
        } else if (type == "IEND") {
            if (!imageData) throw fail("it has no image data (no IDAT chunk)");
            // A drop always sets keptUpTo to the next chunk start, which is past the signature, so
            // 0 means nothing was dropped and the input is returned unchanged.
            if (keptUpTo == 0) return bytes;
            // Copies through the end of IEND, including its checksum.
            kept.append(bytes, keptUpTo, next - keptUpTo);
            return kept;
        } else if (critical && type != "CgBI") {
            throw fail("the " + type + " chunk is critical and not one a PNG reader knows");
        }
        at = next;
    }
}

}  // namespace testhost
