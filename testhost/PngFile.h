// A PNG file's bytes, read whole and checked before any decoder sees them: the signature, each
// chunk's length and checksum, and the end chunk.
#pragma once

#include <string>

namespace testhost {

// Throws std::runtime_error "cannot read PATH: REASON" with the system's reason when the file
// cannot be read, or what is wrong with it (not a PNG, cut short in a chunk, a chunk whose checksum
// fails, no end chunk).
std::string readCheckedPNG(const std::string& path);

}  // namespace testhost
