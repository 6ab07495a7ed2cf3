// Sound through a real PulseAudio server started by the test: the tone that comes out of
// the null sink, the choice of audio stream, and the position that follows the sound.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "case_names.h"
#include "media_test_util.h"

namespace lumetra {
namespace {

using test::LogCapture;
using test::mediaPath;
using test::MonitorRecorder;
using test::PulseServer;
using test::ScopedEnv;
using test::testNameFrom;
using test::waitFor;

class AudioTest : public testing::Test {
protected:
    void SetUp() override {
        if (!server_.ok()) GTEST_SKIP() << "could not start a PulseAudio server";
    }
    ScopedEnv forceSoftware_{"LUMETRA_FORCE_SW", ""};
    PulseServer server_;
};

// Plays `engine` like the main loop for `seconds` of wall time.
void playFor(MediaEngine& engine, double seconds) {
    VideoFrame frame;
    waitFor(
        [&] {
            if (engine.needsFrameRelease()) engine.confirmFrameRelease();
            engine.latestFrame(frame);
            return false;
        },
        seconds);
}

TEST_F(AudioTest, ToneComesOutAs1kHzStereoAt48kHz) {
    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.ok());
    MediaEngine engine;
    LogCapture log;
    ASSERT_TRUE(engine.open(mediaPath("h264_aac.mp4")));
    EXPECT_TRUE(log.contains("MediaEngine: audio 48000 Hz stereo"));
    EXPECT_EQ(engine.currentAudioStream(), 1);
    playFor(engine, 1.5);
    engine.close();
    recorder.stop();
    const test::ToneReport tone = test::analyseTone(recorder.samples());
    EXPECT_GT(tone.loudFrames, static_cast<size_t>(MonitorRecorder::kRate / 2));
    EXPECT_NEAR(tone.frequency, 1000.0, 15.0);
    EXPECT_GT(tone.leftRms, 1000.0);
    EXPECT_NEAR(tone.rightRms, tone.leftRms, tone.leftRms * 0.05);
}

struct ChoiceCase {
    const char* language;
    int stream;        // preferred index, -1 = automatic
    int chosen;        // expected container index
    double frequency;  // the tone of that track
};

// The preferences the case sets: language (or none) and stream index (or automatic).
std::string caseName(const ChoiceCase& c) {
    const std::string language = *c.language == '\0' ? "none" : testNameFrom(c.language);
    const std::string stream = c.stream < 0 ? "auto" : std::to_string(c.stream);
    return "language_" + language + "_stream_" + stream;
}
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << caseName(c); }

class AudioChoiceTest : public AudioTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(AudioChoiceTest, PreferredStreamOrLanguageIsHeard) {
    const ChoiceCase& c = GetParam();
    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.ok());
    MediaEngine engine;
    engine.setPreferredAudioLanguage(c.language);
    engine.setPreferredAudioStream(c.stream);
    ASSERT_TRUE(engine.open(mediaPath("two_audio.mkv")));  // 1: ger 440 Hz, 2: eng 1 kHz
    EXPECT_EQ(engine.currentAudioStream(), c.chosen);
    playFor(engine, 1.0);
    engine.close();
    recorder.stop();
    EXPECT_NEAR(test::analyseTone(recorder.samples()).frequency, c.frequency, 15.0);
}

INSTANTIATE_TEST_SUITE_P(Preferences, AudioChoiceTest,
                         testing::Values(ChoiceCase{"eng", -1, 2, 1000.0},
                                         ChoiceCase{"ENG", -1, 1, 440.0},
                                         ChoiceCase{"", -1, 1, 440.0},
                                         ChoiceCase{"eng", 1, 1, 440.0},
                                         ChoiceCase{"", 2, 2, 1000.0}),
                         [](const testing::TestParamInfo<ChoiceCase>& info) {
                             return caseName(info.param);
                         });

TEST_F(AudioTest, PositionAdvancesWithTheSound) {
    MediaEngine engine;
    ASSERT_TRUE(engine.open(mediaPath("h264_aac.mp4")));
    const auto start = std::chrono::steady_clock::now();
    playFor(engine, 1.0);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double position = engine.position();
    EXPECT_GT(position, 0.4);
    // What is heard cannot be ahead of the time it has been playing.
    EXPECT_LE(position, elapsed + 0.05);
    playFor(engine, 0.3);
    EXPECT_GT(engine.position(), position);
}

TEST_F(AudioTest, PausedEngineStopsTheSoundAndThePosition) {
    MediaEngine engine;
    ASSERT_TRUE(engine.open(mediaPath("h264_aac.mp4")));
    playFor(engine, 0.5);
    engine.setPaused(true);
    playFor(engine, 1.0);  // what PulseAudio had buffered plays out
    const double frozen = engine.position();
    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.ok());
    playFor(engine, 0.5);
    recorder.stop();
    EXPECT_EQ(engine.position(), frozen);
    EXPECT_EQ(test::analyseTone(recorder.samples()).loudFrames, 0u);
}

// The server goes away mid-play: after one step forward over the sound that was
// buffered, the picture carries on paced by the wall clock instead of racing ahead, and
// the position follows the picture.
TEST(AudioServerLossTest, PlaybackFallsBackToTheWallClock) {
    ScopedEnv forceSoftware("LUMETRA_FORCE_SW", "");
    auto server = std::make_unique<PulseServer>();
    if (!server->ok()) GTEST_SKIP() << "could not start a PulseAudio server";
    MediaEngine engine;
    ASSERT_TRUE(engine.open(mediaPath("avsync.mp4")));  // 10 s
    playFor(engine, 0.5);
    LogCapture log;
    server.reset();
    // How soon the engine notices depends on the machine's load; pace only after it has.
    VideoFrame taken;
    const bool noticed = waitFor(
        [&] {
            engine.latestFrame(taken);
            return log.contains("MediaEngine: audio output lost, video-only playback");
        },
        3.0);
    ASSERT_TRUE(noticed);
    playFor(engine, 0.3);
    const double before = engine.position();
    const auto start = std::chrono::steady_clock::now();
    VideoFrame frame;
    waitFor([&] { engine.latestFrame(frame); return false; }, 1.0);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double advanced = engine.position() - before;
    EXPECT_LE(advanced, elapsed + 0.1);
    EXPECT_GE(advanced, elapsed - 0.2);
    // A loaded machine polls late, so the picture may trail by a few frames; a sound clock
    // still running would put it half a second or more ahead.
    EXPECT_NEAR(frame.pts, engine.position(), 0.25);
}

}  // namespace
}  // namespace lumetra
