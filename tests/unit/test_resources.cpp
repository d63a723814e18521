/*
 * Reads the PIPL resource with id 16000 through platform::findResource and walks its bytes: a
 * little-endian 16-bit value that must be 1, a 32-bit zero, a 32-bit count of 12, then twelve
 * records. Each record is a reversed vendor code, a reversed key code, a 32-bit id, a 32-bit
 * length, and data padded to four bytes. Every record is checked against a table of keys, declared
 * lengths and padded bytes, and the walk must end exactly at the resource's size. A second test
 * expects nothing for an unknown id or an unknown type.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace {

// One property of the list as laid out in the resource.
struct Property {
    std::string vendor, key;
    uint32_t id, length;
    // Size is length rounded up to a multiple of four, so any pad bytes are compared too.
    std::vector<unsigned char> data;  // padded
};

// Little-endian read. The top byte is widened to uint32_t before the shift, so a byte of 128 or
// more does not shift into the sign bit of an int.
uint32_t u32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
// Bytes are taken last to first because codes are stored reversed: the bytes M, I, B, 8 give
// "8BIM".
std::string fourcc(const unsigned char* p) { return {char(p[3]), char(p[2]), char(p[1]), char(p[0])}; }

}  // namespace

TEST(PropertyList, BytesFollowTheLayout) {
    const auto res = platform::findResource("PIPL", 16000);
    ASSERT_TRUE(res.has_value());
    const auto* b = static_cast<const unsigned char*>(res->data);
    ASSERT_GE(res->size, 10u);
    EXPECT_EQ(b[0] | b[1] << 8, 1);
    EXPECT_EQ(u32(b + 2), 0u);
    // An assertion, not an expectation, because the loop below relies on exactly twelve records.
    ASSERT_EQ(u32(b + 6), 12u);

    std::vector<Property> props;
    std::size_t off = 10;
    for (int i = 0; i < 12; ++i) {
        ASSERT_LE(off + 16, res->size);
        Property p{fourcc(b + off), fourcc(b + off + 4), u32(b + off + 8), u32(b + off + 12), {}};
        // Rounds up to four: a declared length of 2 gives (2 + 3) / 4 * 4 = 4, and a length of 12
        // stays 12.
        const std::size_t padded = (p.length + 3) / 4 * 4;
        ASSERT_LE(off + 16 + padded, res->size);
        p.data.assign(b + off + 16, b + off + 16 + padded);
        props.push_back(p);
        off += 16 + padded;
    }
    // No trailing bytes are allowed: the last padded record must end at the resource's end.
    EXPECT_EQ(off, res->size);

    auto bytes = [](std::initializer_list<int> v) { return std::vector<unsigned char>(v.begin(), v.end()); };
    // A length byte, then the characters, zero-filled to padTo: text(6, "Orvane", 8) gives 7 bytes
    // plus one zero.
    auto text = [](uint8_t len, const char* s, std::size_t padTo) {
        std::vector<unsigned char> v{len};
        v.insert(v.end(), s, s + std::strlen(s));
        v.resize(padTo, 0);
        return v;
    };
    // The entry name carries no length byte: ten characters, zero-filled to twelve.
    std::vector<unsigned char> entry(reinterpret_cast<const unsigned char*>("EffectMain"),
                                     reinterpret_cast<const unsigned char*>("EffectMain") + 10);
    entry.resize(12, 0);
    const std::vector<std::pair<std::string, std::vector<unsigned char>>> expected = {
        {"kind", bytes({'T', 'K', 'F', 'e'})},
        {"name", text(6, "Orvane", 8)},
        {"catg", text(9, "Quillmere", 12)},
        {"8664", entry},
        {"ePVR", bytes({2, 0, 0, 0})},
        {"eSVR", bytes({13, 0, 28, 0})},
        {"eVER", bytes({0x01, 0x00, 0x08, 0x00})},
        {"eINF", bytes({0, 0, 0, 0})},
        {"eGLO", bytes({0x04, 0x84, 0x00, 0x06})},
        {"eGL2", bytes({0x08, 0x14, 0x00, 0x0B})},
        {"eMNA", text(7, "QLMORVN", 8)},
        {"aeFL", bytes({8, 0, 0, 0})},
    };
    // Declared lengths before padding. eINF declares 2, yet it holds four padded bytes.
    const uint32_t lengths[] = {4, 8, 12, 12, 4, 4, 4, 2, 4, 4, 8, 4};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(props[i].vendor, "8BIM") << i;
        EXPECT_EQ(props[i].key, expected[i].first) << i;
        EXPECT_EQ(props[i].id, 0u) << i;
        EXPECT_EQ(props[i].length, lengths[i]) << expected[i].first;
        EXPECT_EQ(props[i].data, expected[i].second) << expected[i].first;
    }
    // Four-character codes are stored reversed: vendor 8BIM reads M, I, B, 8 in the file.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 10), 4), "MIB8");
}

TEST(PropertyList, UnknownResourceIsNotFound) {
    // Neither a wrong id under the right type nor the right id under another type finds anything.
    EXPECT_FALSE(platform::findResource("PIPL", 16001).has_value());
    EXPECT_FALSE(platform::findResource("#255", 16000).has_value());
}
