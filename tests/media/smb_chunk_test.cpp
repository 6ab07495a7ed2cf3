// How the read-ahead thread sizes its network reads.
#include "media/smb_input.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

// Checks how the next read size follows from the last size and the time that read took: below
// kQuick it doubles up to kMax, above twice kQuick it halves down to kMin, and in between it
// stays. The rule is a static function of those two values, so no share or thread is needed.
constexpr size_t kMin = SmbReadAhead::kChunk;
constexpr size_t kMax = SmbReadAhead::kMaxChunk;
constexpr int64_t kQuick = SmbReadAhead::kQuickReadNs;

struct ChunkCase {
    const char* name;
    size_t chunk;
    int64_t elapsedNs;
    size_t next;
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

class SmbChunkTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(SmbChunkTest, NextReadSize) {
    EXPECT_EQ(SmbReadAhead::nextChunk(GetParam().chunk, GetParam().elapsedNs), GetParam().next);
}

// Both ends of the keep band belong to it: kQuick and 2 * kQuick keep 4 * kMin, one nanosecond
// more halves it. Doubling kMax / 2 + kMin would pass kMax, so the result is capped.
INSTANTIATE_TEST_SUITE_P(
    Rules, SmbChunkTest,
    ::testing::Values(ChunkCase{"QuickDoubles", kMin, kQuick - 1, 2 * kMin},
                      ChunkCase{"QuickStopsAtTheLargest", kMax, 0, kMax},
                      ChunkCase{"QuickNeverPassesTheLargest", kMax / 2 + kMin, 0, kMax},
                      ChunkCase{"AtTheQuickLimitKeeps", 4 * kMin, kQuick, 4 * kMin},
                      ChunkCase{"AtTwiceTheLimitKeeps", 4 * kMin, 2 * kQuick, 4 * kMin},
                      ChunkCase{"SlowHalves", 4 * kMin, 2 * kQuick + 1, 2 * kMin},
                      ChunkCase{"SlowStopsAtTheSmallest", kMin, 10 * kQuick, kMin}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumetra
