// The engine plays a file from an SMB share exactly as it plays the same file from a local
// path: every case runs once per source.
#include "media/media_engine.h"
#include "media_test_util.h"
#include "smb_server.h"
#include "smb_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace lumetra::test {
namespace {

// 10 s, a white picture for one frame at the start of every second, keyframe every second.
constexpr const char* kFlashes = "avsync.mp4";
// H.264 and two AAC tracks: 440 Hz tagged ger, then 1 kHz tagged eng.
constexpr const char* kTwoAudio = "two_audio.mkv";

class SmbEngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        skipReason_ = smbUnavailableReason();
        if (!skipReason_.empty()) return;
        localFolder_ = makeTempDir();
        for (const char* name : {kFlashes, kTwoAudio}) {
            if (!linkMedia(name)) {
                skipReason_ = std::string("could not make ") + name;
                return;
            }
        }
        pulse_ = std::make_unique<PulseServer>();
        server_ = std::make_unique<SmbServer>(localFolder_);
        if (!server_->start()) skipReason_ = "smbd did not start";
    }
    void TearDown() override {
        server_.reset();
        pulse_.reset();
        if (!localFolder_.empty()) std::filesystem::remove_all(localFolder_);
    }

    static std::string skipReason_;
    static std::string localFolder_;
    static std::unique_ptr<SmbServer> server_;
    static std::unique_ptr<PulseServer> pulse_;

private:
    // The shared media cache lives in the build tree; the share gets links to it, so the
    // server never needs access to the build tree itself.
    static bool linkMedia(const char* name) {
        std::string cached = mediaPath(name);
        if (cached.empty()) return false;
        std::error_code error;
        std::string target = localFolder_ + "/" + name;
        std::filesystem::create_hard_link(cached, target, error);
        if (error) std::filesystem::copy_file(cached, target, error);
        return !error;
    }
};
std::string SmbEngineEnvironment::skipReason_;
std::string SmbEngineEnvironment::localFolder_;
std::unique_ptr<SmbServer> SmbEngineEnvironment::server_;
std::unique_ptr<PulseServer> SmbEngineEnvironment::pulse_;
::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new SmbEngineEnvironment);

enum class Source { Local, Smb };

class SmbEngineTest : public ::testing::TestWithParam<Source> {
protected:
    void SetUp() override {
        if (!SmbEngineEnvironment::skipReason_.empty()) GTEST_SKIP() << SmbEngineEnvironment::skipReason_;
    }
    static std::string source(const char* name) {
        return GetParam() == Source::Smb ? SmbEngineEnvironment::server_->url(name)
                                         : SmbEngineEnvironment::localFolder_ + "/" + name;
    }
    // Takes pictures like the main loop until one satisfies `wanted`.
    bool takeUntil(const std::function<bool(const VideoFrame&)>& wanted) {
        return eventually([&] { return engine_.latestFrame(frame_) && wanted(frame_); });
    }
    static int centreLuma(const VideoFrame& frame) {
        return frame.y[static_cast<size_t>(frame.height / 2) * frame.width + frame.width / 2];
    }

    MediaEngine engine_;
    VideoFrame frame_;
};

TEST_P(SmbEngineTest, OpensAndShowsTheFirstPicture) {
    ASSERT_TRUE(engine_.open(source(kFlashes)));
    EXPECT_EQ(engine_.width(), 320);
    EXPECT_EQ(engine_.height(), 180);
    EXPECT_NEAR(engine_.duration(), 10.0, 0.1);
    EXPECT_DOUBLE_EQ(engine_.frameRate(), 30.0);
    ASSERT_TRUE(takeUntil([](const VideoFrame&) { return true; }));
    EXPECT_EQ(frame_.width, 320);
    // The sound drives the clock, so on a busy machine the first due picture may already
    // be a frame or two past the start; its content must match its time either way.
    EXPECT_LT(frame_.pts, 0.25);
    if (frame_.pts == 0.0) {
        EXPECT_GT(centreLuma(frame_), 200);  // the flash of second 0
    } else {
        EXPECT_LT(centreLuma(frame_), 50);  // black after the one-frame flash
    }
}

TEST_P(SmbEngineTest, SeekShowsThePictureAtTheTarget) {
    ASSERT_TRUE(engine_.open(source(kFlashes)));
    ASSERT_TRUE(takeUntil([](const VideoFrame&) { return true; }));
    engine_.seek(5.0);
    ASSERT_TRUE(takeUntil([](const VideoFrame& f) { return f.pts >= 4.5; }));
    EXPECT_NEAR(frame_.pts, 5.0, 0.001);
    EXPECT_GT(centreLuma(frame_), 200);  // the flash of second 5
    ASSERT_TRUE(takeUntil([](const VideoFrame& f) { return f.pts > 5.01; }));
    EXPECT_LT(centreLuma(frame_), 50);  // black between flashes
}

TEST_P(SmbEngineTest, PauseHoldsThePositionAndResumeContinues) {
    ASSERT_TRUE(engine_.open(source(kFlashes)));
    ASSERT_TRUE(takeUntil([](const VideoFrame& f) { return f.pts >= 0.5; }));
    engine_.setPaused(true);
    // Let the decode thread finish the frame it was on, then nothing may move.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    double held = engine_.position();
    uint64_t decoded = engine_.decodedFrames();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_DOUBLE_EQ(engine_.position(), held);
    EXPECT_EQ(engine_.decodedFrames(), decoded);
    engine_.setPaused(false);
    ASSERT_TRUE(eventually([&] { return engine_.position() > held + 0.2; }));
}

TEST_P(SmbEngineTest, PlaysToTheEndOfTheFile) {
    ASSERT_TRUE(engine_.open(source(kFlashes)));
    ASSERT_TRUE(takeUntil([](const VideoFrame&) { return true; }));
    engine_.seek(9.5);
    ASSERT_TRUE(eventually([&] {
        engine_.latestFrame(frame_);
        return engine_.eof();
    }));
    EXPECT_GT(frame_.pts, 9.4);
    EXPECT_GT(engine_.position(), 9.4);
}

TEST_P(SmbEngineTest, ListsTheStreamsAndPlaysThePreferredAudioTrack) {
    if (!SmbEngineEnvironment::pulse_->ok()) GTEST_SKIP() << "no PulseAudio server";
    engine_.setPreferredAudioStream(2);
    ASSERT_TRUE(engine_.open(source(kTwoAudio)));
    std::vector<std::string> video, audio;
    for (const auto& s : engine_.videoStreams()) video.push_back(std::to_string(s.index) + " " + s.label);
    for (const auto& s : engine_.audioStreams()) audio.push_back(std::to_string(s.index) + " " + s.label);
    EXPECT_EQ(video, (std::vector<std::string>{"0 h264 320x180"}));
    EXPECT_EQ(audio, (std::vector<std::string>{"1 aac 2ch ger", "2 aac 2ch eng"}));
    EXPECT_EQ(engine_.currentVideoStream(), 0);
    EXPECT_EQ(engine_.currentAudioStream(), 2);
}

TEST_P(SmbEngineTest, PreferringAnAudioStreamAsVideoFailsTheOpen) {
    engine_.setPreferredVideoStream(1);
    std::string path = source(kTwoAudio);
    ::testing::internal::CaptureStderr();
    bool opened = engine_.open(path);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(opened);
    EXPECT_TRUE(hasLogLine(log, "ERROR", "MediaEngine: no video stream in " + path)) << log;
}

INSTANTIATE_TEST_SUITE_P(Sources, SmbEngineTest, ::testing::Values(Source::Local, Source::Smb),
                         [](const auto& info) { return info.param == Source::Smb ? "Smb" : "Local"; });

}  // namespace
}  // namespace lumetra::test
