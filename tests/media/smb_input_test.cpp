// The read-ahead ring against a real Samba server: bytes delivered in file order through
// every wrap, seek and end-of-file case, anonymous opening and its error messages.
#include "media/smb_input.h"
#include "smb_server.h"
#include "smb_test_support.h"
#include "util/smb_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <libsmbclient.h>

#include <memory>
#include <random>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace lumetra::test {
namespace {

constexpr size_t kChunk = SmbReadAhead::kChunk;
// Not a multiple of the chunk or of FFmpeg's 64 KiB reads, so every split is exercised.
constexpr size_t kDataSize = 3 * 1024 * 1024 + 12345;
// Two chunks: the second network write ends exactly at the ring's end.
constexpr size_t kTwoChunkRing = 2 * kChunk;
// A ring whose size no chunk divides: writes stop short at its end and go on at 0.
constexpr size_t kOddRing = kChunk + 4097;

// One server for the whole program, holding one pattern file.
class SmbEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Nothing here fails the run: the reason is kept, and each fixture's SetUp turns it into a
        // skip.
        skipReason_ = smbUnavailableReason();
        if (!skipReason_.empty()) return;
        // The constructor creates the share folder, so the pattern file can be written before
        // start() and is there from the server's first answer.
        server_ = std::make_unique<SmbServer>();
        data_ = writePatternFile(server_->sharePath() + "/data.bin", kDataSize, 1);
        if (!server_->start()) skipReason_ = "smbd did not start (see tests/fixtures/smbd.sh)";
    }
    // Destroying the server here stops smbd and removes its folder while the program is still
    // running normally, not during static destruction.
    void TearDown() override { server_.reset(); }

    // These are static because googletest owns the environment object and the fixtures hold no
    // pointer to it.
    static std::string skipReason_;
    static std::unique_ptr<SmbServer> server_;
    static std::vector<uint8_t> data_;
};
std::string SmbEnvironment::skipReason_;
std::unique_ptr<SmbServer> SmbEnvironment::server_;
std::vector<uint8_t> SmbEnvironment::data_;
::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new SmbEnvironment);

class SmbInputTest : public ::testing::Test {
protected:
    // The parameterised fixtures below inherit this, so a skip reason keeps their bodies from
    // running too. Without it dataUrl() could dereference a null server_.
    void SetUp() override {
        if (!SmbEnvironment::skipReason_.empty()) GTEST_SKIP() << SmbEnvironment::skipReason_;
    }
    static const std::vector<uint8_t>& data() { return SmbEnvironment::data_; }
    static std::string dataUrl() { return SmbEnvironment::server_->url("data.bin"); }

    // Waits until the producer has filled the whole ring.
    static void waitFull(SmbReadAhead& reader, size_t capacity) {
        // This can only succeed while at least `capacity` bytes of the file remain after the read
        // position; nearer the end it would poll until the deadline of eventually(). The ASSERT
        // leaves this helper only, not the calling test.
        ASSERT_TRUE(eventually([&] { return reader.status().fill == capacity; }));
    }
    // Makes a single read() call and does not loop, so a short read counts as a failure. Callers
    // ask for amounts that should already be buffered or arrive together.
    static std::vector<uint8_t> readExactly(SmbReadAhead& reader, int size) {
        std::vector<uint8_t> buf(size);
        int n = reader.read(buf.data(), size);
        EXPECT_EQ(n, size);
        // An error code is negative and would become a huge size in resize(); clamping it to 0
        // returns an empty vector instead.
        buf.resize(std::max(n, 0));
        return buf;
    }
};

struct SequentialCase {
    // Becomes the suffix of the test's name, so it must be unique in the suite and consist of
    // letters, digits or underscores.
    const char* name;
    size_t capacity;
    int readSize;
};

// WithParamInterface only adds GetParam(); the test base and the skipping SetUp come from
// SmbInputTest.
class SmbSequentialTest : public SmbInputTest,
                          public ::testing::WithParamInterface<SequentialCase> {};

TEST_P(SmbSequentialTest, DeliversTheWholeFileInOrder) {
    SmbReadAhead reader(GetParam().capacity);
    ASSERT_TRUE(reader.open(dataUrl()));
    EXPECT_EQ(reader.fileSize(), static_cast<int64_t>(kDataSize));
    std::vector<uint8_t> got;
    EXPECT_EQ(readToEnd(reader, GetParam().readSize, got), AVERROR_EOF);
    EXPECT_TRUE(got == data()) << "delivered " << got.size() << " bytes";
    // The end stays the end.
    uint8_t byte;
    EXPECT_EQ(reader.read(&byte, 1), AVERROR_EOF);
}

// The read size sets how the file's end is met: 3158073 bytes are 48 reads of 65536 and a rest of
// 12345, or 3167 reads of 997 and a rest of 574. Reads may also come back shorter, which
// readToEnd() accepts.
INSTANTIATE_TEST_SUITE_P(
    Rings, SmbSequentialTest,
    ::testing::Values(SequentialCase{"TwoChunkRingFfmpegReads", kTwoChunkRing, 65536},
                      SequentialCase{"OddRingFfmpegReads", kOddRing, 65536},
                      SequentialCase{"OddRingReadsLargerThanRing", kOddRing, 1000003},
                      SequentialCase{"OddRingTinyReads", kOddRing, 997},
                      SequentialCase{"FullSizeRing", SmbReadAhead::kCapacity, 65536}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmbInputTest, ReadLargerThanBufferedReturnsOnlyTheBufferedBytes) {
    SmbReadAhead reader(kTwoChunkRing);
    ASSERT_TRUE(reader.open(dataUrl()));
    waitFull(reader, kTwoChunkRing);
    // Asks for 5000 bytes more than the ring can hold. The read has to hand over the full ring at
    // once instead of waiting for the producer to supply the rest.
    std::vector<uint8_t> buf(kTwoChunkRing + 5000);
    ASSERT_EQ(reader.read(buf.data(), static_cast<int>(buf.size())), static_cast<int>(kTwoChunkRing));
    buf.resize(kTwoChunkRing);
    EXPECT_TRUE(buf == slice(data(), 0, kTwoChunkRing));
}

TEST_F(SmbInputTest, WriteEndingAtTheRingEndContinuesAtOffsetZero) {
    SmbReadAhead reader(kTwoChunkRing);
    ASSERT_TRUE(reader.open(dataUrl()));
    waitFull(reader, kTwoChunkRing);  // two chunk writes: the second ends at the ring's end
    // `head` is the ring offset of the next byte to consume, so it is still 0 although the
    // producer has gone once round.
    EXPECT_EQ(reader.status().head, 0u);
    EXPECT_TRUE(readExactly(reader, kChunk) == slice(data(), 0, kChunk));
    // The next write goes to offset 0; the ring is full again with `head` mid-ring.
    waitFull(reader, kTwoChunkRing);
    SmbReadAhead::Status status = reader.status();
    EXPECT_EQ(status.head, kChunk);
    EXPECT_EQ(status.consumePos, static_cast<int64_t>(kChunk));
    // The producer is one full ring ahead of the consumer: one chunk consumed plus two buffered
    // puts it at file offset 3 * kChunk. The file must therefore be at least three chunks long.
    EXPECT_EQ(status.prefetchPos, static_cast<int64_t>(kChunk + kTwoChunkRing));
    // One read spanning the ring's end returns the bytes in file order.
    EXPECT_TRUE(readExactly(reader, kTwoChunkRing) == slice(data(), kChunk, kTwoChunkRing));
}

TEST_F(SmbInputTest, AfterTheLastByteEofThenSeekToZeroRestarts) {
    SmbReadAhead reader(kOddRing);
    ASSERT_TRUE(reader.open(dataUrl()));
    std::vector<uint8_t> first;
    ASSERT_EQ(readToEnd(reader, 65536, first), AVERROR_EOF);
    EXPECT_TRUE(reader.status().eof);
    // The seek has to clear the end-of-file state as well as the position, or the second pass
    // would return AVERROR_EOF at once with no data.
    ASSERT_EQ(reader.seek(0, SEEK_SET), 0);
    std::vector<uint8_t> again;
    EXPECT_EQ(readToEnd(reader, 65536, again), AVERROR_EOF);
    EXPECT_TRUE(again == data());
}

TEST_F(SmbInputTest, SeekCurZeroReturnsTheConsumedCountAndEmptiesTheRing) {
    SmbReadAhead reader(kOddRing);
    ASSERT_TRUE(reader.open(dataUrl()));
    waitFull(reader, kOddRing);
    size_t consumed = 0;
    // The reads add up to 10000 + 65536 + 3 = 75539, the position that the zero-offset SEEK_CUR
    // must report. It counts consumed bytes, not the producer's position, which is further ahead.
    for (int size : {10000, 65536, 3}) consumed += readExactly(reader, size).size();
    ASSERT_EQ(reader.seek(0, SEEK_CUR), static_cast<int64_t>(consumed));
    SmbReadAhead::Status status = reader.status();
    EXPECT_EQ(status.consumePos, static_cast<int64_t>(consumed));
    // The ring was emptied: whatever it holds now was read again from the new position.
    EXPECT_EQ(status.prefetchPos - status.consumePos, static_cast<int64_t>(status.fill));
    EXPECT_TRUE(readExactly(reader, 4096) == slice(data(), consumed, 4096));
}

struct SeekCase {
    const char* name;
    int64_t offset;
    int whence;
    int64_t expected;  // -1: refused
    int64_t next;      // file offset the following read starts from
};

class SmbSeekTest : public SmbInputTest, public ::testing::WithParamInterface<SeekCase> {};

// After a successful seek the next bytes are those at the target (or end of file).
TEST_P(SmbSeekTest, ReturnsTheTargetAndReadsFromThere) {
    const SeekCase& c = GetParam();
    SmbReadAhead reader(kOddRing);
    ASSERT_TRUE(reader.open(dataUrl()));
    std::vector<uint8_t> skipped(1000);
    // Puts the position at 1000 before each case. Relative seeks count from there: 500 gives 1500,
    // -1000 gives 0, and -1001 would give -1 and is refused.
    ASSERT_EQ(reader.read(skipped.data(), 1000), 1000);
    ASSERT_EQ(reader.seek(c.offset, c.whence), c.expected);
    std::vector<uint8_t> got;
    readToEnd(reader, 65536, got);
    // slice() clips the count, so kDataSize here means "up to the end". For SetPastEnd it yields
    // an empty vector: the seek succeeds, but nothing follows.
    EXPECT_TRUE(got == slice(data(), c.next, kDataSize)) << "read " << got.size() << " bytes";
}

// Signed, so that -kSize - 1 below is a real negative offset; with the unsigned kDataSize it would
// wrap round.
const int64_t kSize = static_cast<int64_t>(kDataSize);
// Refused seeks and size queries have `next` 1000: they must leave the position where the first
// read put it. EndBeforeStart works out as kSize + (-kSize - 1) = -1, one byte before the file.
INSTANTIATE_TEST_SUITE_P(
    Whence, SmbSeekTest,
    ::testing::Values(SeekCase{"SetInside", 777777, SEEK_SET, 777777, 777777},
                      SeekCase{"SetForced", 5, SEEK_SET | AVSEEK_FORCE, 5, 5},
                      SeekCase{"SetPastEnd", kSize + 10, SEEK_SET, kSize + 10, kSize},
                      SeekCase{"SetNegative", -1, SEEK_SET, -1, 1000},
                      SeekCase{"CurForward", 500, SEEK_CUR, 1500, 1500},
                      SeekCase{"CurBack", -1000, SEEK_CUR, 0, 0},
                      SeekCase{"CurBeforeStart", -1001, SEEK_CUR, -1, 1000},
                      SeekCase{"EndLastTenBytes", -10, SEEK_END, kSize - 10, kSize - 10},
                      SeekCase{"EndBeforeStart", -kSize - 1, SEEK_END, -1, 1000},
                      SeekCase{"SizeQuery", 0, AVSEEK_SIZE, kSize, 1000},
                      SeekCase{"SizeQueryForced", 0, AVSEEK_SIZE | AVSEEK_FORCE, kSize, 1000},
                      SeekCase{"UnknownWhence", 0, 7, -1, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmbInputTest, RandomSeeksAndReadsMatchTheFile) {
    SmbReadAhead reader(kOddRing);
    ASSERT_TRUE(reader.open(dataUrl()));
    // The fixed seed repeats the same sequence of operations in each run, so the operation number
    // in a failure message can be reproduced.
    std::mt19937 random(8);
    // Targets reach up to 1000 bytes past the end, so the end-of-file branch below is within range
    // as well.
    std::uniform_int_distribution<int64_t> offset(0, kSize + 1000);
    std::uniform_int_distribution<int> size(1, 300000);
    int64_t pos = 0;
    for (int i = 0; i < 300; i++) {
        if (random() % 3 == 0) {
            int64_t target = offset(random);
            bool relative = random() % 2;
            // Both forms must land on the same byte. From position 1000 to target 400 the relative
            // form passes -600 and still expects 400 back.
            ASSERT_EQ(relative ? reader.seek(target - pos, SEEK_CUR) : reader.seek(target, SEEK_SET),
                      target);
            pos = target;
        }
        std::vector<uint8_t> buf(size(random));
        int n = reader.read(buf.data(), static_cast<int>(buf.size()));
        // At or past the end `pos` stays put, so later rounds expect AVERROR_EOF again until a
        // seek moves back into the file.
        if (pos >= kSize) {
            ASSERT_EQ(n, AVERROR_EOF) << "at " << pos;
            continue;
        }
        // A read may return fewer bytes than asked, so only the `n` delivered are compared and
        // `pos` advances by `n`, not by the buffer's size.
        ASSERT_GT(n, 0) << "at " << pos;
        buf.resize(n);
        ASSERT_TRUE(buf == slice(data(), pos, n)) << "operation " << i << " at " << pos;
        pos += n;
    }
}

// Opens the file on a context whose fstat is missing, so its size cannot be known.
TEST_F(SmbInputTest, UnknownSizeStillPlaysButRefusesSizeQueries) {
    SMBCCTX* ctx;
    SMBCFILE* file;
    {
        // The lock covers the direct libsmbclient calls and is released before start(), because
        // the reader's own thread takes the same lock for its network calls.
        std::lock_guard smbLock(smbGlobalLock());
        ctx = smbc_new_context();
        ASSERT_TRUE(ctx && smbc_init_context(ctx));
        file = smbc_getFunctionOpen(ctx)(ctx, dataUrl().c_str(), O_RDONLY, 0);
        ASSERT_NE(file, nullptr);
        // Removed only after the open, so the file handle is valid and just the size lookup is
        // unavailable.
        smbc_setFunctionFstat(ctx, nullptr);
    }
    SmbReadAhead reader(kOddRing);
    ASSERT_TRUE(reader.start(ctx, file));
    EXPECT_EQ(reader.fileSize(), -1);
    EXPECT_EQ(reader.seek(0, AVSEEK_SIZE), -1);
    // SEEK_END needs the size to compute its target, so it is refused too. Neither refusal may
    // move the position, as the whole file is expected afterwards.
    EXPECT_EQ(reader.seek(-10, SEEK_END), -1);
    std::vector<uint8_t> got;
    EXPECT_EQ(readToEnd(reader, 65536, got), AVERROR_EOF);
    EXPECT_TRUE(got == data());
}

// The way FFmpeg uses it: through the AVIO context, with its own buffer in between.
TEST_F(SmbInputTest, AvioContextReadsSeeksAndSizesLikeTheFile) {
    SmbReadAhead reader;
    ASSERT_TRUE(reader.open(dataUrl()));
    AVIOContext* avio = reader.createAvio();
    ASSERT_NE(avio, nullptr);
    EXPECT_EQ(avio_size(avio), kSize);
    std::vector<uint8_t> got(kDataSize);
    // avio_read() keeps calling the reader until the count is met or the stream ends, so one call
    // can fetch the whole file although single reads are shorter.
    EXPECT_EQ(avio_read(avio, got.data(), static_cast<int>(got.size())), static_cast<int>(kDataSize));
    EXPECT_TRUE(got == data());
    uint8_t byte;
    EXPECT_EQ(avio_read(avio, &byte, 1), AVERROR_EOF);
    EXPECT_EQ(avio_seek(avio, 123456, SEEK_SET), 123456);
    std::vector<uint8_t> some(70000);
    EXPECT_EQ(avio_read(avio, some.data(), 70000), 70000);
    EXPECT_TRUE(some == slice(data(), 123456, 70000));
    // avio_context_free() does not free the buffer, so that goes first. It is reached through the
    // context because FFmpeg may have replaced the one it was created with.
    av_freep(&avio->buffer);
    avio_context_free(&avio);
}

TEST_F(SmbInputTest, TheSameReaderServesTheNextSourceAfterShutdown) {
    SmbReadAhead reader(kOddRing);
    ASSERT_TRUE(reader.open(dataUrl()));
    EXPECT_TRUE(readExactly(reader, 5000) == slice(data(), 0, 5000));
    reader.shutdown();
    uint8_t byte;
    // After a shutdown a read must return at once; with no producer left, waiting for data would
    // never end.
    EXPECT_EQ(reader.read(&byte, 1), AVERROR_EXIT);
    EXPECT_EQ(reader.status().fill, 0u);
    ASSERT_TRUE(reader.open(dataUrl()));
    std::vector<uint8_t> got;
    EXPECT_EQ(readToEnd(reader, 65536, got), AVERROR_EOF);
    EXPECT_TRUE(got == data());
}

TEST_F(SmbInputTest, OpeningAgainWhileStreamingRestartsAtTheBeginning) {
    SmbReadAhead reader(kOddRing);
    ASSERT_TRUE(reader.open(dataUrl()));
    readExactly(reader, 5000);
    // No shutdown() comes between, so open() itself has to end the running stream. Leftover data
    // would show here as bytes 5000 to 9999 instead of 0 to 4999.
    ASSERT_TRUE(reader.open(dataUrl()));
    EXPECT_TRUE(readExactly(reader, 5000) == slice(data(), 0, 5000));
}

struct MissingCase {
    const char* name;
    // A literal, because googletest generates the parameters before SmbEnvironment::SetUp has
    // created the server, so dataUrl() cannot be used.
    const char* url;
};

class SmbMissingTest : public SmbInputTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(SmbMissingTest, OpenFailsWithTheStreamMessage) {
    SmbReadAhead reader;
    ::testing::internal::CaptureStderr();
    bool opened = reader.open(GetParam().url);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(opened);
    EXPECT_TRUE(hasLogLine(log, "ERROR", std::string("MediaEngine: cannot open SMB stream ") + GetParam().url))
        << log;
    uint8_t byte;
    // A reader whose open failed must refuse reads at once rather than wait for a producer that
    // was not started.
    EXPECT_EQ(reader.read(&byte, 1), AVERROR_EXIT);
}

// The URLs repeat SmbServer::kShare by hand. If that name changes, change them too: the File case
// would otherwise stop at a missing share and still pass.
INSTANTIATE_TEST_SUITE_P(
    Urls, SmbMissingTest,
    ::testing::Values(MissingCase{"Server", "smb://127.0.0.2/lumetra/data.bin"},
                      MissingCase{"Share", "smb://127.0.0.1/noshare/data.bin"},
                      MissingCase{"File", "smb://127.0.0.1/lumetra/missing.mp4"},
                      MissingCase{"NoFileName", "smb://127.0.0.1/lumetra"}),
    [](const auto& info) { return std::string(info.param.name); });

// A consumer on its own thread (like the decode thread) and abort / shutdown from this one.
TEST_F(SmbInputTest, AbortWhileAnotherThreadReadsEndsItsReads) {
    SmbReadAhead reader(kOddRing);
    ASSERT_TRUE(reader.open(dataUrl()));
    std::atomic<int64_t> delivered{0};
    std::atomic<int> last{0};
    std::thread consumer([&] {
        std::vector<uint8_t> buf(65536);
        for (;;) {
            int n = reader.read(buf.data(), static_cast<int>(buf.size()));
            if (n == AVERROR_EOF) {
                // The abort can fall between the end-of-file result and this seek. The loop ends
                // only if the aborted state survives the seek.
                reader.seek(0, SEEK_SET);  // loop the file until aborted
                continue;
            }
            last = n;
            if (n <= 0) return;
            delivered += n;
        }
    });
    // More than 3158073 bytes means the consumer has passed the end and restarted at least once
    // before the abort.
    ASSERT_TRUE(eventually([&] { return delivered > kSize; }));
    reader.abort();
    consumer.join();
    EXPECT_EQ(last, AVERROR_EXIT);
    // Called after the join, so no other thread is still inside the reader while it is taken down.
    reader.shutdown();
}

}  // namespace
}  // namespace lumetra::test

