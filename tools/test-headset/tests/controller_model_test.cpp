// The controller model the build writes for scripts (make_controller_glb.py).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Reads the built binary glTF file whole and walks its header, JSON chunk and BIN chunk by byte
// offset, where the offsets past the JSON text depend on the length read from the file.
constexpr const char* kModel = HEADSET_BUILD_DIR "/tools/test-headset/controller.glb";

// Copies with memcpy because a vector of bytes promises no alignment for a 32-bit load; the result
// is in host byte order. The caller keeps `at + 4` within the vector.
uint32_t word(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, &bytes[at], 4);
    return v;
}

TEST(ControllerModel, IsBinaryGltf2WithTheDocumentedNodes) {
    std::ifstream in(kModel, std::ios::binary);
    if (!in) GTEST_SKIP() << kModel << " was not built (python3 missing at configure time)";
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GE(bytes.size(), 28u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "glTF");
    EXPECT_EQ(word(bytes, 4), 2u) << "glTF version";
    EXPECT_EQ(word(bytes, 8), bytes.size()) << "declared length";
    const uint32_t jsonLength = word(bytes, 12);
    EXPECT_EQ(std::string(bytes.begin() + 16, bytes.begin() + 20), "JSON");
    // The JSON text starts at byte 20 and the next chunk header takes 8 bytes, so both must fit
    // before the slices below are taken.
    ASSERT_LE(20 + jsonLength + 8, bytes.size());
    const std::string json(bytes.begin() + 20, bytes.begin() + 20 + jsonLength);
    for (const char* node : {"\"name\":\"controller\"", "\"name\":\"trigger\"", "\"name\":\"thumbstick\""})
        EXPECT_NE(json.find(node), std::string::npos) << node;
    // The explicit length 4 keeps the trailing NUL of the chunk type, which a plain literal would
    // drop.
    EXPECT_EQ(std::string(bytes.begin() + 24 + jsonLength, bytes.begin() + 28 + jsonLength), std::string("BIN\0", 4));
    EXPECT_EQ(20 + jsonLength + 8 + word(bytes, 20 + jsonLength), bytes.size()) << "the BIN chunk ends the file";
}

}  // namespace
