// The media engine on real generated files and its real decode thread: opening, decoder
// choice, stream lists, bad input, the frame hand-off, seeks, pause and end of file.
// Sound is off here (PULSE_SERVER points nowhere); media_audio_test covers it.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "case_names.h"
#include "media_test_util.h"

namespace lumetra {
namespace {

using test::LogCapture;
using test::mediaPath;
using test::ScopedEnv;
using test::testNameFrom;
using test::waitFor;

// Each test acts as the main thread: it opens a MediaEngine, polls it through loopStep or
// latestFrame, and waits with waitFor, which repeats a step until it returns true or the time runs
// out. The fixture sets the environment first, because sound output and decoder are settled during
// open. The work of the decode thread is observed through the engine's getters and the captured
// log, so a LogCapture has to exist before the call whose line is awaited. Parameter tables keep
// the inputs next to the expected results.
constexpr const char* kNoServer = "unix:/nonexistent/lumetra-no-pulse";

class EngineTest : public testing::Test {
protected:
    // Members are built before the test body and destroyed after it, so these settings surround
    // the whole life of an engine local to the body. A test that needs another decoder setting
    // declares its own ScopedEnv ahead of its engine.
    ScopedEnv noSound_{"PULSE_SERVER", kNoServer};
    ScopedEnv noForce_{"LUMETRA_FORCE_SW", nullptr};
    ScopedEnv noDrm_{"LUMETRA_DRM_PRIME", nullptr};
};

// One main-loop step: answer a release request, then take the due frame.
bool loopStep(MediaEngine& engine, VideoFrame& frame) {
    // The answer comes before the take because a seek on the decode thread holds back for it. A
    // loop that only took frames would delay each seek until the engine stops waiting.
    if (engine.needsFrameRelease()) engine.confirmFrameRelease();
    return engine.latestFrame(frame);
}

// Takes frames at 90 Hz until the engine reports end of file and its queue is empty.
std::vector<VideoFrame> playToEnd(MediaEngine& engine, double timeout) {
    // End of file alone is not enough to stop, since frames decoded earlier may still be queued
    // for their time. Polling ends at the 11th empty poll after end of file, about 0.12 s at 90
    // Hz, and a frame in between resets the count. On timeout the frames taken so far are
    // returned, so callers check eof() themselves.
    std::vector<VideoFrame> shown;
    VideoFrame frame;
    int idleAfterEof = 0;
    waitFor(
        [&] {
            if (loopStep(engine, frame)) {
                // The list gets a copy so that `frame` keeps its planes for the next call; moving
                // `frame` itself would pass a moved-from object back to the engine.
                VideoFrame copy = frame;
                shown.push_back(std::move(copy));
                idleAfterEof = 0;
            } else if (engine.eof()) {
                ++idleAfterEof;
            }
            return idleAfterEof > 10;
        },
        timeout);
    return shown;
}

// Looks for a /dev entry whose name begins with "video"; rfind with position 0 is a prefix test.
// No device is opened, so a plain camera counts too, and the callers then check further or skip.
// An unreadable /dev counts as no device.
bool hasV4l2Device() {
    DIR* dir = opendir("/dev");
    if (dir == nullptr) return false;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        if (std::string(entry->d_name).rfind("video", 0) == 0) found = true;
    }
    closedir(dir);
    return found;
}

// The size is checked on each delivered frame as well as on the engine. The end is a lower bound
// with 0.1 s of slack, because a pts marks the start of a frame: at 30 frames a second the last
// one of a 2.0 s file starts near 1.967.
struct GoodFile {
    const char* name;
    const char* codec;  // expected codecName()
    int width, height;
    double end;  // seconds of picture the file really holds
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const GoodFile& f, std::ostream* os) { *os << f.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from EngineTest.
class PlaysToEndTest : public EngineTest, public testing::WithParamInterface<GoodFile> {};

TEST_P(PlaysToEndTest, OpensInSoftwareAndDeliversEveryFrameInOrder) {
    const GoodFile& file = GetParam();
    const std::string path = mediaPath(file.name);
    ASSERT_FALSE(path.empty());
    MediaEngine engine;
    ASSERT_TRUE(engine.open(path));
    EXPECT_EQ(engine.codecName(), file.codec);
    EXPECT_EQ(engine.width(), file.width);
    EXPECT_EQ(engine.height(), file.height);
    EXPECT_GT(engine.duration(), 0.0);
    const std::vector<VideoFrame> shown = playToEnd(engine, 15.0);
    // Tells a finished file from a playToEnd that ran out of time.
    ASSERT_TRUE(engine.eof());
    ASSERT_FALSE(shown.empty());
    EXPECT_LT(shown.front().pts, 0.05);
    EXPECT_GT(shown.back().pts, file.end - 0.1);
    for (size_t i = 0; i < shown.size(); ++i) {
        const VideoFrame& f = shown[i];
        ASSERT_EQ(f.width, file.width);
        ASSERT_EQ(f.height, file.height);
        // Planes are packed without row padding, and chroma height is halved before the
        // multiplication. For 1919x1079 that gives 2070601 luma bytes and 539 * 1919 = 1034341
        // chroma bytes; rounding the height up would give one row more.
        ASSERT_EQ(f.y.size(), static_cast<size_t>(file.width) * file.height);
        ASSERT_EQ(f.uv.size(), static_cast<size_t>(file.height / 2) * file.width);
        if (i > 0) {
            // Both must grow strictly, but gaps are allowed: a late poll takes the newest due
            // frame and passes over older ones. That is also why decodedFrames() may exceed the
            // number shown.
            EXPECT_GT(f.pts, shown[i - 1].pts);
            EXPECT_GT(f.serial, shown[i - 1].serial);
        }
    }
    EXPECT_GE(engine.decodedFrames(), shown.size());
    engine.close();
    // Closing clears the size, the duration and the end-of-file flag, so a closed engine does not
    // look like one that has finished playing.
    EXPECT_EQ(engine.width(), 0);
    EXPECT_EQ(engine.duration(), 0.0);
    EXPECT_FALSE(engine.eof());
}

// The name generator needs a different result for each row, as GoogleTest refuses duplicate test
// names. Listing a file twice would need more than its name in there.
INSTANTIATE_TEST_SUITE_P(
    Files, PlaysToEndTest,
    testing::Values(GoodFile{"h264_aac.mp4", "h264 (sw)", 320, 180, 3.0},
                    GoodFile{"h264_10bit_opus.mkv", "h264 (sw)", 320, 180, 1.0},
                    GoodFile{"hevc_aac.mp4", "hevc (sw)", 320, 180, 1.0},
                    GoodFile{"hevc_10bit_opus.mkv", "hevc (sw)", 320, 180, 1.0},
                    GoodFile{"vp9_opus.webm", "vp9 (sw)", 320, 180, 1.0},
                    GoodFile{"two_audio.mkv", "h264 (sw)", 320, 180, 2.0},
                    GoodFile{"no_audio.mp4", "h264 (sw)", 320, 180, 2.0},
                    GoodFile{"odd_vp9.webm", "vp9 (sw)", 1919, 1079, 0.5},
                    GoodFile{"odd_444.mkv", "h264 (sw)", 1919, 1079, 0.5},
                    GoodFile{"tiny.mp4", "h264 (sw)", 2, 2, 1.0},
                    GoodFile{"grey_full_601.mp4", "h264 (sw)", 320, 180, 1.0},
                    GoodFile{"truncated.mkv", "h264 (sw)", 320, 180, 0.9}),
    [](const testing::TestParamInfo<GoodFile>& info) { return testNameFrom(info.param.name); });

// The colorspace is the number the frame must carry: 1 for the 709 file, 6 for the 601 file and 9
// for the 2020 file.
struct ColourCase {
    const char* name;
    int colorspace;
    bool fullRange;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class ColourTagsTest : public EngineTest, public testing::WithParamInterface<ColourCase> {};

TEST_P(ColourTagsTest, GreyPictureCarriesTagsAndNeutralChroma) {
    const ColourCase& c = GetParam();
    MediaEngine engine;
    ASSERT_TRUE(engine.open(mediaPath(c.name)));
    VideoFrame frame;
    ASSERT_TRUE(waitFor([&] { return loopStep(engine, frame); }, 5.0));
    EXPECT_EQ(frame.colorspace, c.colorspace);
    EXPECT_EQ(frame.fullRange, c.fullRange);
    // One mean is taken over the interleaved U and V bytes together. Grey sits at 128 for the
    // 10-bit file too, because the delivered planes hold 8-bit samples.
    uint64_t sum = 0;
    for (uint8_t value : frame.uv) sum += value;
    EXPECT_NEAR(static_cast<double>(sum) / frame.uv.size(), 128.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Tags, ColourTagsTest,
                         testing::Values(ColourCase{"grey_limited_709.mp4", 1, false},
                                         ColourCase{"grey_full_601.mp4", 6, true},
                                         ColourCase{"grey_2020_10bit.mkv", 9, false}),
                         [](const testing::TestParamInfo<ColourCase>& info) {
                             return testNameFrom(info.param.name);
                         });

// The label is separate from the name because a path may be empty or full of slashes, and an empty
// test name is not accepted.
struct BadFile {
    const char* label;
    const char* name;  // generated name, or a path when it starts with '/'
    const char* message;
};

void PrintTo(const BadFile& f, std::ostream* os) { *os << f.label; }

class BadInputTest : public EngineTest, public testing::WithParamInterface<BadFile> {};

TEST_P(BadInputTest, OpenFailsWithItsMessage) {
    const BadFile& file = GetParam();
    const std::string name = file.name;
    // Empty and absolute names go to open() unchanged, and the rest are resolved by mediaPath.
    // Testing for empty first keeps the EmptyPath case out of the lookup.
    const std::string path = name.empty() || name[0] == '/' ? name : mediaPath(name);
    MediaEngine engine;
    LogCapture log;
    EXPECT_FALSE(engine.open(path));
    // The path is part of the expected text, so a message about another file does not count. For
    // EmptyPath the line must still have the space after "cannot open".
    EXPECT_TRUE(log.contains(std::string(file.message) + " " + path)) << log.text();
    EXPECT_EQ(engine.width(), 0);
    EXPECT_FALSE(engine.eof());
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadInputTest,
    testing::Values(BadFile{"EmptyFile", "empty.mp4", "MediaEngine: cannot open"},
                    BadFile{"RandomBytes", "random.bin", "MediaEngine: cannot open"},
                    BadFile{"TruncatedMp4", "truncated.mp4", "MediaEngine: cannot open"},
                    BadFile{"MissingPath", "/nonexistent/file.mp4", "MediaEngine: cannot open"},
                    BadFile{"EmptyPath", "", "MediaEngine: cannot open"},
                    BadFile{"SmbUrlWithoutServer", "smb:/", "MediaEngine: cannot open"}),
    [](const testing::TestParamInfo<BadFile>& info) { return std::string(info.param.label); });

// A container with headers but no frames opens normally. playToEnd then leaves after its idle
// polls, and the eof() check rules out that it merely spent its 10 seconds.
TEST_F(EngineTest, FileWithoutFramesReachesEndOfFile) {
    MediaEngine engine;
    ASSERT_TRUE(engine.open(mediaPath("headers_only.mkv")));
    EXPECT_TRUE(playToEnd(engine, 10.0).empty());
    EXPECT_TRUE(engine.eof());
}

// triesHardware is observed indirectly, through the log line written when the hardware decoder
// fails and software takes over.
struct DecoderChoice {
    const char* name;
    bool forceSoftware;
    bool drmPrime;
    bool triesHardware;
};

// The file, and what the environment forces.
std::string caseName(const DecoderChoice& c) {
    // The suffixes keep rows for the same file apart: h264_aac.mp4 gives "h264_aac_mp4" and
    // "h264_aac_mp4_forced_software".
    return testNameFrom(c.name) + (c.forceSoftware ? "_forced_software" : "") +
           (c.drmPrime ? "_drm_prime" : "");
}
void PrintTo(const DecoderChoice& c, std::ostream* os) { *os << caseName(c); }

class DecoderChoiceTest : public EngineTest, public testing::WithParamInterface<DecoderChoice> {};

TEST_P(DecoderChoiceTest, TriesV4l2OnlyWhereItApplies) {
    // The test relies on a hardware attempt failing, since the failure line is its evidence. With
    // a device present the attempt could succeed and leave no such line.
    if (hasV4l2Device()) GTEST_SKIP() << "a V4L2 device is present; the fallback is not forced";
    const DecoderChoice& c = GetParam();
    // Declared before the engine, these are in place when it opens and are destroyed after it.
    ScopedEnv force("LUMETRA_FORCE_SW", c.forceSoftware ? "" : nullptr);
    ScopedEnv drm("LUMETRA_DRM_PRIME", c.drmPrime ? "1" : nullptr);
    MediaEngine engine;
    LogCapture log;
    ASSERT_TRUE(engine.open(mediaPath(c.name)));
    EXPECT_EQ(log.contains("MediaEngine: hardware decoder failed, trying software"),
              c.triesHardware);
    EXPECT_TRUE(log.contains("(software)"));
    const std::string codec = engine.codecName();
    // The suffix is five characters long: "h264 (sw)" has nine, so substr starts at 4. A name
    // shorter than five would wrap the subtraction and make substr throw.
    EXPECT_EQ(codec.substr(codec.size() - 5), " (sw)");
    VideoFrame frame;
    EXPECT_TRUE(waitFor([&] { return loopStep(engine, frame); }, 5.0));
}

// Forcing software overrides everything else. Without it the 8-bit files try hardware, 10-bit
// H.264 does not even with DRM prime, and 10-bit HEVC does only with DRM prime.
INSTANTIATE_TEST_SUITE_P(Cases, DecoderChoiceTest,
                         testing::Values(DecoderChoice{"h264_aac.mp4", false, false, true},
                                         DecoderChoice{"h264_aac.mp4", true, false, false},
                                         DecoderChoice{"hevc_aac.mp4", false, true, true},
                                         DecoderChoice{"vp9_opus.webm", false, false, true},
                                         DecoderChoice{"h264_10bit_opus.mkv", false, true, false},
                                         DecoderChoice{"hevc_10bit_opus.mkv", false, false, false},
                                         DecoderChoice{"hevc_10bit_opus.mkv", false, true, true}),
                         [](const testing::TestParamInfo<DecoderChoice>& info) {
                             return caseName(info.param);
                         });

TEST_F(EngineTest, DrmPrimeFramesFromV4l2Decoder) {
    if (!hasV4l2Device()) GTEST_SKIP() << "no V4L2 memory-to-memory device on this machine";
    ScopedEnv drm("LUMETRA_DRM_PRIME", "1");
    MediaEngine engine;
    ASSERT_TRUE(engine.open(mediaPath("h264_aac.mp4")));
    // A video device may be a camera or lack H.264, in which case the engine has fallen back to
    // another decoder and there is no DRM frame to wait for.
    if (engine.codecName() != "h264_v4l2m2m (hw)") GTEST_SKIP() << "the device does not decode H.264";
    DrmVideoFrame frame;
    ASSERT_TRUE(waitFor([&] { return engine.drmActive() && engine.latestDrmFrame(frame); }, 5.0));
    EXPECT_GE(frame.fd, 0);
    EXPECT_TRUE(frame.keepAlive != nullptr);
}

// An index is the stream's number in the container, not its place in the list: the first audio
// entry has index 1 because video holds 0. Labels join the codec with the picture size, or with
// the channel count and language.
TEST_F(EngineTest, StreamListsAndLabels) {
    MediaEngine engine;
    ASSERT_TRUE(engine.open(mediaPath("two_audio.mkv")));
    const auto video = engine.videoStreams();
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].index, 0);
    EXPECT_EQ(video[0].label, "h264 320x180");
    EXPECT_EQ(video[0].language, "");
    const auto audio = engine.audioStreams();
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0].index, 1);
    EXPECT_EQ(audio[0].label, "aac 2ch ger");
    EXPECT_EQ(audio[0].language, "ger");
    EXPECT_EQ(audio[1].index, 2);
    EXPECT_EQ(audio[1].label, "aac 2ch eng");
    EXPECT_EQ(engine.currentVideoStream(), 0);
    EXPECT_EQ(engine.currentAudioStream(), -1);  // no sound server here
    EXPECT_NEAR(engine.frameRate(), 30.0, 0.01);
    engine.close();
    EXPECT_EQ(engine.audioStreams().size(), 2u);  // lists stay until the next open
    EXPECT_EQ(engine.currentVideoStream(), -1);
    EXPECT_NEAR(engine.frameRate(), 30.0, 0.01);
}

TEST_F(EngineTest, PreferredVideoStreamThatIsNotVideoFailsOpen) {
    const std::string path = mediaPath("two_audio.mkv");
    MediaEngine engine;
    // Stream 1 exists but is audio, and 99 does not exist; both must fail in the same way. The log
    // is captured anew in each round, so the first failure cannot satisfy the second check.
    for (int index : {1, 99}) {
        engine.setPreferredVideoStream(index);
        LogCapture log;
        EXPECT_FALSE(engine.open(path));
        EXPECT_TRUE(log.contains("MediaEngine: no video stream in " + path)) << index;
    }
    // The preference outlives a failed open, so it has to be replaced before the same engine can
    // open the file.
    engine.setPreferredVideoStream(0);
    EXPECT_TRUE(engine.open(path));
}

// Also covers an engine that was never opened: getters give zero, and both frame calls return
// false instead of waiting.
TEST_F(EngineTest, CloseIsHarmlessWhenNothingIsOpen) {
    MediaEngine engine;
    engine.close();
    engine.close();
    EXPECT_EQ(engine.width(), 0);
    EXPECT_EQ(engine.position(), 0.0);
    VideoFrame frame;
    EXPECT_FALSE(engine.latestFrame(frame));
    DrmVideoFrame drm;
    EXPECT_FALSE(engine.latestDrmFrame(drm));
    EXPECT_FALSE(engine.drmActive());
}

// Waits until the decode thread has executed a seek, answering its release request.
bool awaitSeek(MediaEngine& engine, LogCapture& log, const std::string& line) {
    // No frame is taken here, so the first frame after the seek is still there for the caller. The
    // line may be just the start of the logged text, as "MediaEngine: seek 1.00s" is.
    return waitFor(
        [&] {
            if (engine.needsFrameRelease()) engine.confirmFrameRelease();
            return log.contains(line);
        },
        5.0);
}

// The logged text shows the target that was executed, and position is what the engine reports
// afterwards; the two are checked separately.
struct SeekCase {
    const char* label;
    const char* name;
    double request;
    const char* logged;
    double position;
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.label; }

class SeekClampTest : public EngineTest, public testing::WithParamInterface<SeekCase> {};

TEST_P(SeekClampTest, TargetIsClampedToTheFile) {
    const SeekCase& c = GetParam();
    MediaEngine engine;
    ASSERT_TRUE(engine.open(mediaPath(c.name)));
    // Paused, the seek still runs but no frame after it moves the position.
    engine.setPaused(true);
    // Capturing begins before the request, as the decode thread may run the seek and log it right
    // away.
    LogCapture log;
    engine.seek(c.request);
    ASSERT_TRUE(awaitSeek(engine, log, c.logged)) << log.text();
    EXPECT_NEAR(engine.position(), c.position, 0.001);
}

// A request of -5.0 becomes 0, and 250.0 becomes the 3.0 s duration of the file. Where the
// duration is unknown there is no upper limit to apply, so 250.0 stays.
INSTANTIATE_TEST_SUITE_P(
    Targets, SeekClampTest,
    testing::Values(
        SeekCase{"BeforeTheStart", "h264_aac.mp4", -5.0, "MediaEngine: seek 0.00s reopen=1", 0.0},
        SeekCase{"PastTheEnd", "h264_aac.mp4", 250.0, "MediaEngine: seek 3.00s reopen=1", 3.0},
        SeekCase{"Inside", "h264_aac.mp4", 1.5, "MediaEngine: seek 1.50s reopen=1", 1.5},
        // No known duration: the target is not capped.
        SeekCase{"UnknownDuration", "raw.h264", 250.0, "MediaEngine: seek 250.00s reopen=1",
                 250.0}),
    [](const testing::TestParamInfo<SeekCase>& info) { return std::string(info.param.label); });

TEST_F(EngineTest, FirstFrameAfterSeekIsShownAtOnceAndStartsTheClock) {
    MediaEngine engine;
    ASSERT_TRUE(engine.open(mediaPath("no_audio.mp4")));
    VideoFrame frame;
    // Playing a first frame makes sure the clock has started near 0, so the seek really has to
    // move it.
    ASSERT_TRUE(waitFor([&] { return loopStep(engine, frame); }, 5.0));
    LogCapture log;
    engine.seek(1.5);
    ASSERT_TRUE(awaitSeek(engine, log, "MediaEngine: seek 1.50s"));
    ASSERT_TRUE(waitFor([&] { return loopStep(engine, frame); }, 5.0));
    EXPECT_NEAR(frame.pts, 1.5, 0.001);  // a keyframe sits at 1.5 s
    // The clock now runs from 1.5: later frames follow it, none from before the target.
    double last = frame.pts;
    waitFor(
        [&] {
            if (loopStep(engine, frame)) {
                EXPECT_GT(frame.pts, last);
                last = frame.pts;
            }
            return last > 1.7;
        },
        5.0);
    // The result of the wait above is ignored, so this line is what fails when playback stalls
    // before 1.7 s.
    EXPECT_GT(last, 1.7);
}

// After a seek the clock restarts from 0, far behind the frames at the target, so the
// first frame taken is the front one and starts the clock; the next frame is then as far
// ahead of the clock as the frame spacing.
struct ResyncCase {
    const char* name;
    double next;  // pts of the second frame after the target
    bool returned;
};

void PrintTo(const ResyncCase& c, std::ostream* os) { *os << c.name; }

class ResyncTest : public EngineTest, public testing::WithParamInterface<ResyncCase> {};

TEST_P(ResyncTest, FrameFarAheadMovesTheClockNearOneWaits) {
    const ResyncCase& c = GetParam();
    MediaEngine engine;
    ASSERT_TRUE(engine.open(mediaPath(c.name)));  // every frame a keyframe
    LogCapture log;
    engine.seek(1.0);
    ASSERT_TRUE(awaitSeek(engine, log, "MediaEngine: seek 1.00s"));
    // Three frames decoded since the seek means the first two have been queued.
    const uint64_t atSeek = engine.decodedFrames();
    // Frames decoded between the log line and the reading of atSeek only make this wait longer,
    // never too short.
    ASSERT_TRUE(waitFor([&] { return engine.decodedFrames() >= atSeek + 3; }, 5.0));
    VideoFrame frame;
    // The two takes follow each other without polling, so the clock still reads about 1.0 at the
    // second. Waiting in between would make the next frame due in either case.
    ASSERT_TRUE(engine.latestFrame(frame));
    EXPECT_NEAR(frame.pts, 1.0, 0.001);
    EXPECT_EQ(engine.latestFrame(frame), c.returned);
    // When nothing is returned, `frame` must keep its earlier content, so its pts is still 1.0.
    EXPECT_NEAR(frame.pts, c.returned ? c.next : 1.0, 0.001);
}

// At 5 frames a second the next frame is 0.2 s ahead and waits. At 3 it is 0.333 s ahead and is
// returned at once, so the engine's limit lies between the two.
INSTANTIATE_TEST_SUITE_P(Spacing, ResyncTest,
                         testing::Values(ResyncCase{"slow_5fps.mp4", 1.2, false},
                                         ResyncCase{"slow_3fps.mp4", 4.0 / 3.0, true}),
                         [](const testing::TestParamInfo<ResyncCase>& info) {
                             return testNameFrom(info.param.name);
                         });

TEST_F(EngineTest, PauseFreezesPositionAndDecoding) {
    MediaEngine engine;
    ASSERT_TRUE(engine.open(mediaPath("no_audio.mp4")));
    VideoFrame frame;
    ASSERT_TRUE(waitFor([&] { loopStep(engine, frame); return engine.position() > 0.3; }, 5.0));
    engine.setPaused(true);
    EXPECT_TRUE(engine.paused());
    // Let the decode thread finish the frame it was pacing, then watch it stand still.
    uint64_t decoded = 0;
    // Decoding counts as stopped when two readings 60 ms apart agree. Taking the reference count
    // straight after setPaused could miss a frame still in work.
    ASSERT_TRUE(waitFor(
        [&] {
            const uint64_t before = engine.decodedFrames();
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            decoded = engine.decodedFrames();
            return decoded == before;
        },
        5.0));
    const double frozen = engine.position();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Exact equality is intended: a paused position must not creep even by a fraction.
    EXPECT_EQ(engine.position(), frozen);
    EXPECT_EQ(engine.decodedFrames(), decoded);
    engine.togglePause();
    EXPECT_FALSE(engine.paused());
    EXPECT_TRUE(waitFor([&] { loopStep(engine, frame); return engine.position() > frozen + 0.2; }, 5.0));
}

TEST_F(EngineTest, EndOfFileAndSeekOutOfIt) {
    MediaEngine engine;
    ASSERT_TRUE(engine.open(mediaPath("no_audio.mp4")));  // 2 s
    std::vector<VideoFrame> shown = playToEnd(engine, 10.0);
    ASSERT_TRUE(engine.eof());
    ASSERT_FALSE(shown.empty());
    EXPECT_GT(shown.back().pts, 1.9);
    LogCapture log;
    engine.seek(1.0);
    ASSERT_TRUE(awaitSeek(engine, log, "MediaEngine: seek 1.00s"));
    EXPECT_TRUE(waitFor([&] { return !engine.eof(); }, 2.0));  // cleared just after the log line
    // playToEnd counts idle polls while eof() is true, so a flag left from the first run could end
    // it before any new frame arrives. This is why the flag is awaited first.
    shown = playToEnd(engine, 10.0);
    ASSERT_FALSE(shown.empty());
    EXPECT_NEAR(shown.front().pts, 1.0, 0.001);
    EXPECT_GT(shown.back().pts, 1.9);
    EXPECT_TRUE(engine.eof());
}

TEST_F(EngineTest, SeekWaitsForTheReleaseAnswerAtMostBriefly) {
    MediaEngine engine;
    ASSERT_TRUE(engine.open(mediaPath("no_audio.mp4")));
    LogCapture log;
    // The wait below reads nothing but the log, so the seek can run only if the engine gives up
    // waiting for an answer.
    engine.seek(0.5);  // never answered
    ASSERT_TRUE(waitFor([&] { return log.contains("MediaEngine: seek 0.50s"); }, 5.0));
    EXPECT_TRUE(engine.needsFrameRelease());  // still asked; the main loop answers later
    engine.confirmFrameRelease();
    EXPECT_FALSE(engine.needsFrameRelease());
}

TEST_F(EngineTest, SeeksInQuickSuccessionAreCoalescedNewestWins) {
    MediaEngine engine;
    ASSERT_TRUE(engine.open(mediaPath("h264_aac.mp4")));
    engine.setPaused(true);  // seeks still run; no frame moves the position after them
    LogCapture log;
    engine.seek(0.5);
    ASSERT_TRUE(waitFor([&] { return engine.needsFrameRelease(); }, 5.0));
    const auto firstExecuted = std::chrono::steady_clock::now();
    // Answering clears the request, so the next wait sees the one of the second seek. Left
    // unanswered, that wait would return at once with a gap near zero.
    engine.confirmFrameRelease();
    engine.seek(1.0);  // held: too soon after the first
    engine.seek(2.0);  // replaces it
    ASSERT_TRUE(waitFor([&] { return engine.needsFrameRelease(); }, 5.0));
    const double gap = std::chrono::duration<double>(std::chrono::steady_clock::now() - firstExecuted).count();
    engine.confirmFrameRelease();
    ASSERT_TRUE(awaitSeek(engine, log, "MediaEngine: seek 2.00s"));
    // The first request is noticed up to one poll late, about 0.011 s at 90 Hz, so a hold of 0.12
    // s can measure as 0.109 s.
    EXPECT_GE(gap, 0.1);  // held for the coalescing interval (0.12 s after the first)
    EXPECT_EQ(log.count("MediaEngine: seek "), 2u) << log.text();
    EXPECT_FALSE(log.contains("MediaEngine: seek 1.00s"));
    EXPECT_NEAR(engine.position(), 2.0, 0.001);
}

TEST_F(EngineTest, WithoutSoundServerPlaysVideoOnlyPacedByTheWallClock) {
    MediaEngine engine;
    LogCapture log;
    ASSERT_TRUE(engine.open(mediaPath("h264_aac.mp4")));
    EXPECT_TRUE(log.contains("MediaEngine: audio unavailable, video-only playback"));
    EXPECT_EQ(engine.currentAudioStream(), -1);
    const auto start = std::chrono::steady_clock::now();
    VideoFrame frame;
    ASSERT_TRUE(waitFor([&] { loopStep(engine, frame); return engine.position() > 0.5; }, 5.0));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The loop ended past 0.5 s, so this demands at least about 0.4 s of real time; frames shown
    // as fast as they decode would get there sooner.
    EXPECT_LE(engine.position(), elapsed + 0.1);  // never ahead of real time
}

TEST_F(EngineTest, FileWithoutSoundLogsNoAudioLine) {
    MediaEngine engine;
    LogCapture log;
    ASSERT_TRUE(engine.open(mediaPath("no_audio.mp4")));
    // This prefix matches both the line for working sound and the one for unavailable sound, so a
    // silent file must cause neither.
    EXPECT_FALSE(log.contains("MediaEngine: audio"));
}

// The main thread opens, seeks, pauses, takes frames and closes at random moments while
// the decode thread runs; nothing may crash, hang or race.
TEST_F(EngineTest, MainThreadCommandsRaceTheDecodeThread) {
    const std::vector<std::string> files = {mediaPath("h264_aac.mp4"), mediaPath("vp9_opus.webm"),
                                            mediaPath("truncated.mkv"), mediaPath("tiny.mp4")};
    // A fixed seed repeats the same commands and pauses on each run; only the interleaving with
    // the decode thread varies.
    std::mt19937 random(7);
    MediaEngine engine;
    VideoFrame frame;
    for (int round = 0; round < 12; ++round) {
        // Only rounds 0, 3, 6 and 9 end with close(), so the other opens replace a file that is
        // still open.
        ASSERT_TRUE(engine.open(files[round % files.size()]));
        for (int step = 0; step < 20; ++step) {
            switch (random() % 6) {
                // Targets run from 0.0 to 2.9 s, which is past the end of the 1 s tiny.mp4, so
                // clamping is exercised under load as well.
                case 0: engine.seek(static_cast<double>(random() % 30) / 10.0); break;
                case 1: engine.togglePause(); break;
                case 2: engine.seekRelative(-0.5); break;
                // Requests are answered only when this case comes up, so some seeks have to go
                // ahead without an answer.
                case 3: if (engine.needsFrameRelease()) engine.confirmFrameRelease(); break;
                default: engine.latestFrame(frame); break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 8));
        }
        if (round % 3 == 0) engine.close();
        // The random toggles may leave the engine paused; each round starts from playing.
        engine.setPaused(false);
    }
}

}  // namespace
}  // namespace lumetra
