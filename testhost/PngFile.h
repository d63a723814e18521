// A PNG file's bytes, read whole and checked before any decoder sees them: the signature, each
// chunk's length and checksum, the chunks every image needs, and the end chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testhost {

// The checksum of a PNG chunk (CRC-32 over its type and data).
std::uint32_t pngChunkCrc(const unsigned char* data, std::size_t size);

// Checks `bytes`, the content of the PNG file `path`, as readCheckedPNG does, and returns them
// for the decoder.
std::string checkPNGChunks(const std::string& path, const std::string& bytes);

// The file's bytes for the decoder: an ancillary chunk (tEXt, iCCP, ...) whose checksum fails is
// left out, as PNG readers skip it. Throws std::runtime_error "cannot read PATH: REASON" with the
// system's reason when the file cannot be read, or what is wrong with it (not a PNG, cut short in
// a chunk, a critical chunk whose checksum fails, a pixel format or method PNG does not have, no
// palette for a palette image, no image data, an unknown critical chunk, no end chunk).
std::string readCheckedPNG(const std::string& path);

// The file's bytes; throws std::runtime_error "cannot read PATH: REASON" with the system's reason.
std::string readFileBytes(const std::string& path);

}  // namespace testhost
