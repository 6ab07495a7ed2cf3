// Faults of a real server while the engine streams from it: killed, frozen, share gone.
// Each must leave nothing hung and nothing crashed. Every test gets its own smbd.
#include "media/media_engine.h"
#include "media/smb_input.h"
#include "smb_server.h"
#include "smb_test_support.h"
#include "util/smb_lock.h"

#include <gtest/gtest.h>
#include <libsmbclient.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

extern "C" {
#include <libavutil/error.h>
}

namespace lumetra::test {
namespace {

using Clock = std::chrono::steady_clock;

// Larger than the engine's ring, so that the server still has data to send mid-playback:
// 120 raw 720p pictures of 1.4 MB. (Raw video also keeps FFmpeg's decoder threads, whose
// hand-offs ThreadSanitizer cannot see, out of these tests.)
constexpr const char* kBigStream = "big.nut";
constexpr int kBigFrames = 120;
constexpr size_t kPatternSize = 4 * 1024 * 1024;
constexpr size_t kSmallRing = 2 * SmbReadAhead::kChunk;
constexpr auto kTimeout = std::chrono::milliseconds(SmbReadAhead::kClientTimeoutMs);
// Closing never waits out the client time-out; an open may, once.
constexpr auto kCloseBound = kTimeout;
constexpr auto kOpenBound = kTimeout + std::chrono::milliseconds(1500);

// True while another thread (the read-ahead thread in a network call) holds the SMB lock.
bool smbLockHeldElsewhere() {
    if (!smbGlobalLock().try_lock()) return true;
    smbGlobalLock().unlock();
    return false;
}

bool makeBigStream(const std::string& path) {
    std::string partial = path + ".partial";
    bool made = runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                            "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=4", "-c:v", "rawvideo",
                            "-pix_fmt", "yuv420p", "-f", "nut", partial});
    return made && std::rename(partial.c_str(), path.c_str()) == 0;
}

// The files every test's server shares, made once per program.
class FaultMediaEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        skipReason_ = smbUnavailableReason();
        if (!skipReason_.empty()) return;
        folder_ = makeTempDir();
        pattern_ = writePatternFile(folder_ + "/data.bin", kPatternSize, 3);
        if (!makeBigStream(folder_ + "/" + kBigStream)) skipReason_ = "ffmpeg could not make the stream";
    }
    void TearDown() override {
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    static std::string skipReason_;
    static std::string folder_;
    static std::vector<uint8_t> pattern_;
};
std::string FaultMediaEnvironment::skipReason_;
std::string FaultMediaEnvironment::folder_;
std::vector<uint8_t> FaultMediaEnvironment::pattern_;
::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new FaultMediaEnvironment);

class SmbFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FaultMediaEnvironment::skipReason_.empty()) GTEST_SKIP() << FaultMediaEnvironment::skipReason_;
        server_ = std::make_unique<SmbServer>(FaultMediaEnvironment::folder_);
        ASSERT_TRUE(server_->start());
    }
    void TearDown() override {
        if (server_) server_->signal("CONT");
    }

    // Opens the big stream and waits for its first picture, as the main loop would.
    void startPlaying(MediaEngine& engine) {
        ASSERT_TRUE(engine.open(server_->url(kBigStream)));
        ASSERT_TRUE(eventually([&] { return engine.latestFrame(frame_); }));
    }
    // Keeps taking pictures until `done` holds.
    bool playUntil(MediaEngine& engine, const std::function<bool()>& done) {
        return eventually([&] {
            engine.latestFrame(frame_);
            return done();
        });
    }
    static std::chrono::milliseconds timeClose(MediaEngine& engine) {
        auto start = Clock::now();
        engine.close();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }

    std::unique_ptr<SmbServer> server_;
    VideoFrame frame_;
};

TEST_F(SmbFaultTest, ServerKilledMidPlaybackPlaysTheBufferedDataThenEnds) {
    MediaEngine engine;
    startPlaying(engine);
    // Half a second in, the ring holds the next 64 MiB (about 45 pictures).
    ASSERT_TRUE(playUntil(engine, [&] { return frame_.pts >= 0.5; }));
    ASSERT_TRUE(server_->signal("KILL"));
    uint64_t atKill = engine.decodedFrames();
    ASSERT_TRUE(playUntil(engine, [&] { return engine.eof(); }));
    // What was buffered kept playing; what was still on the server never came.
    EXPECT_GT(engine.decodedFrames(), atKill);
    EXPECT_LT(engine.decodedFrames(), static_cast<uint64_t>(kBigFrames));
    auto took = timeClose(engine);
    std::printf("close after the server was killed: %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_LT(took, kCloseBound);
}

TEST_F(SmbFaultTest, ServerFrozenMidPlaybackCloseReturnsWithinTheClientTimeout) {
    MediaEngine engine;
    startPlaying(engine);
    ASSERT_TRUE(server_->signal("STOP"));
    // The seek empties the ring: the decode thread waits for data, the read-ahead thread
    // for the frozen server. A network call still running this long after the freeze is
    // stuck in it.
    engine.seek(2.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(playUntil(engine, smbLockHeldElsewhere));
    // Meanwhile the browser wants the SMB lock for a listing.
    std::chrono::milliseconds browserWait{0};
    std::thread browser([&] {
        auto start = Clock::now();
        std::lock_guard smbLock(smbGlobalLock());
        browserWait = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    });
    auto took = timeClose(engine);
    browser.join();
    std::printf("close with a frozen server: %lld ms, SMB lock waited %lld ms\n",
                static_cast<long long>(took.count()), static_cast<long long>(browserWait.count()));
    EXPECT_LT(took, kCloseBound);
    EXPECT_LT(browserWait, kCloseBound);
    // The engine is usable again once the server is back.
    ASSERT_TRUE(server_->signal("CONT"));
    ASSERT_TRUE(engine.open(server_->url(kBigStream)));
}

// Nothing is in flight when the server freezes: the first call of the shut-down is the
// one that finds out, and the rest must not wait again.
TEST_F(SmbFaultTest, ServerFrozenWhileTheRingIsFullShutdownReturnsWithinTheClientTimeout) {
    SmbReadAhead reader(kSmallRing);
    ASSERT_TRUE(reader.open(server_->url("data.bin")));
    ASSERT_TRUE(eventually([&] { return reader.status().fill == kSmallRing; }));
    ASSERT_TRUE(server_->signal("STOP"));
    auto start = Clock::now();
    reader.shutdown();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::printf("shutdown with a frozen server and a full ring: %lld ms\n",
                static_cast<long long>(took.count()));
    EXPECT_LT(took, kCloseBound);
}

TEST_F(SmbFaultTest, OpenOnAFrozenServerFailsAfterOneTimeout) {
    ASSERT_TRUE(server_->signal("STOP"));
    MediaEngine engine;
    std::string url = server_->url(kBigStream);
    ::testing::internal::CaptureStderr();
    auto start = Clock::now();
    bool opened = engine.open(url);
    auto took = Clock::now() - start;
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(opened);
    EXPECT_TRUE(hasLogLine(log, "ERROR", "MediaEngine: cannot open SMB stream " + url)) << log;
    EXPECT_LT(took, kOpenBound);
}

TEST_F(SmbFaultTest, ShareGoneBetweenListingAndOpeningFailsTheOpen) {
    std::string shareUrl = server_->url("");
    bool listed = false;
    {
        std::lock_guard smbLock(smbGlobalLock());
        SMBCCTX* ctx = smbc_new_context();
        ASSERT_TRUE(ctx && smbc_init_context(ctx));
        SMBCFILE* dir = smbc_getFunctionOpendir(ctx)(ctx, shareUrl.c_str());
        ASSERT_NE(dir, nullptr);
        while (smbc_dirent* entry = smbc_getFunctionReaddir(ctx)(ctx, dir)) {
            listed = listed || std::string(entry->name) == kBigStream;
        }
        smbc_getFunctionClosedir(ctx)(ctx, dir);
        smbc_free_context(ctx, 1);
    }
    ASSERT_TRUE(listed);
    ASSERT_TRUE(server_->removeShare());

    MediaEngine engine;
    std::string url = server_->url(kBigStream);
    ::testing::internal::CaptureStderr();
    bool opened = engine.open(url);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(opened);
    EXPECT_TRUE(hasLogLine(log, "ERROR", "MediaEngine: cannot open SMB stream " + url)) << log;
    EXPECT_EQ(engine.width(), 0);
}

TEST_F(SmbFaultTest, ServerKilledWhileBufferingDeliversTheBufferedBytesThenEof) {
    SmbReadAhead reader(kSmallRing);
    ASSERT_TRUE(reader.open(server_->url("data.bin")));
    ASSERT_TRUE(eventually([&] { return reader.status().fill == kSmallRing; }));
    ASSERT_TRUE(server_->signal("KILL"));
    std::vector<uint8_t> got;
    EXPECT_EQ(readToEnd(reader, 65536, got), AVERROR_EOF);
    // At least the full ring, in order; the read that failed ended the stream.
    ASSERT_GE(got.size(), kSmallRing);
    EXPECT_LT(got.size(), kPatternSize);
    EXPECT_TRUE(got == slice(FaultMediaEnvironment::pattern_, 0, got.size()));
    // A seek retries from the new position and fails the same way.
    EXPECT_EQ(reader.seek(1000, SEEK_SET), 1000);
    uint8_t byte;
    EXPECT_EQ(reader.read(&byte, 1), AVERROR_EOF);
}

TEST_F(SmbFaultTest, AbortDuringABlockedReadReturnsExitWithoutWaitingForTheNetwork) {
    SmbReadAhead reader(kSmallRing);
    ASSERT_TRUE(reader.open(server_->url("data.bin")));
    ASSERT_TRUE(eventually([&] { return reader.status().fill == kSmallRing; }));
    ASSERT_TRUE(server_->signal("STOP"));
    // The seek empties the ring; the read-ahead thread's next read waits on the frozen server.
    ASSERT_EQ(reader.seek(0, SEEK_SET), 0);
    std::atomic<int> result{0};
    std::thread decoder([&] {
        uint8_t byte;
        result = reader.read(&byte, 1);
    });
    ASSERT_TRUE(eventually(smbLockHeldElsewhere));
    reader.abort();
    decoder.join();
    EXPECT_EQ(result, AVERROR_EXIT);
    // The network read is still pending: the reader did not wait for it.
    EXPECT_TRUE(smbLockHeldElsewhere());
    reader.shutdown();
}

}  // namespace
}  // namespace lumetra::test
