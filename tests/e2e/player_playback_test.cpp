// The player showing generated videos on the test headset, driven by scripted head and
// controller input; each case checks what the user would see in the captured eye images.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "player_run.h"

namespace lumetra::e2e {
namespace {

// Every run uses 320x240 eyes, so an eye's centre is (160, 120) in its half of the PNG.
constexpr int kEyeWidth = 320;
constexpr int kEyeHeight = 240;
const std::string kBaseScript = "rate 60\nview-size 320 240\n";

enum class Colour { Background, Red, Green, Blue, Other };

Colour classify(const uint8_t* p) {
    const int r = p[0], g = p[1], b = p[2];
    if (r < 70 && g < 70 && b < 90 && std::abs(r - g) < 8) return Colour::Background;
    if (r > 180 && g < 80 && b < 80) return Colour::Red;
    if (g > 180 && r < 80 && b < 80) return Colour::Green;
    if (b > 180 && r < 80 && g < 80) return Colour::Blue;
    return Colour::Other;
}

const char* name(Colour c) {
    switch (c) {
        case Colour::Background:
            return "background";
        case Colour::Red:
            return "red";
        case Colour::Green:
            return "green";
        case Colour::Blue:
            return "blue";
        case Colour::Other:
            break;
    }
    return "other";
}

class PlaybackTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string why = headsetUnavailable();
        if (!why.empty()) GTEST_SKIP() << why;
    }

    // Runs `video` with `script` (after the base lines) and checks the common outcome.
    PlayerResult play(const std::string& video, const std::string& script,
                      const std::string& settings = "", std::vector<std::string> env = {}) {
        PlayerRun run;
        run.script = kBaseScript + script;
        run.settings = settings;
        run.env = std::move(env);
        return playVideo(video, std::move(run));
    }

    // What the centre (plus an offset) of one eye shows in a captured frame.
    static Colour seen(const PlayerResult& r, int frame, int eye, int dx = 0) {
        Image image;
        if (!readCapture(r, frame, image)) return Colour::Other;
        return classify(image.pixel(eye * kEyeWidth + kEyeWidth / 2 + dx, kEyeHeight / 2));
    }

    static bool sameImage(const PlayerResult& r, int a, int b) {
        Image first, second;
        return readPng(r.captureDir + "/frame-" + std::to_string(a) + ".png", first) &&
               readPng(r.captureDir + "/frame-" + std::to_string(b) + ".png", second) &&
               first.rgba == second.rgba;
    }
};

#define EXPECT_SEEN(result, frame, eye, colour, ...)                          \
    EXPECT_STREQ(name(seen(result, frame, eye, ##__VA_ARGS__)), name(colour)) \
        << "frame " << frame << " eye " << eye

TEST_F(PlaybackTest, ShowsTheVideoInFrontOfTheUserAndLogsPerformance) {
    const PlayerResult r = play("still_red.mp4", "frames 200\ncapture-frames 60\n");
    EXPECT_TRUE(r.printed("(320x180, flat/mono)")) << r.output;
    EXPECT_SEEN(r, 60, 0, Colour::Red);
    EXPECT_SEEN(r, 60, 1, Colour::Red);
    EXPECT_SEEN(r, 60, 0, Colour::Background, 150);  // beside the 3.2 m screen at 3 m
    // Two seconds of frames at 60 Hz give at least one performance line.
    const std::regex perf(
        R"(INFO   PERF: render [0-9]+\.[0-9] fps, decode [0-9]+\.[0-9]/10\.00 fps)");
    EXPECT_TRUE(std::regex_search(r.output, perf)) << r.output;
}

TEST_F(PlaybackTest, ZeroCopyRequestFallsBackToSoftwarePictures) {
    // This device has no dma-buf import, so the request only warns and software plays.
    const PlayerResult r =
        play("still_red.mp4", "frames 80\ncapture-frames 60\n", "", {"LUMETRA_DRM_PRIME=1"});
    EXPECT_TRUE(r.printed("WARN   dma-buf import requested but device lacks extensions"))
        << r.output;
    EXPECT_SEEN(r, 60, 0, Colour::Red);
    EXPECT_SEEN(r, 60, 1, Colour::Red);
}

TEST_F(PlaybackTest, AFileThatCannotBeOpenedLeavesAnEmptyScreen) {
    PlayerRun run;
    run.script = kBaseScript + "frames 30\ncapture-frames 20\n";
    run.args = {"/nonexistent/movie.mp4"};
    const PlayerResult r = runPlayer(run);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(r.printed("WARN   Failed to open /nonexistent/movie.mp4")) << r.output;
    EXPECT_TRUE(r.printed("Initialization complete"));
    EXPECT_FALSE(r.printed("PERF:"));
    EXPECT_SEEN(r, 20, 0, Colour::Background);
}

struct LayoutCase {
    const char* name;
    const char* video;
    const char* logged;  // the "Loaded" line's size and modes
    const char* settings;
    Colour left;
    Colour right;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class StereoLayout : public PlaybackTest, public testing::WithParamInterface<LayoutCase> {};

TEST_P(StereoLayout, EachEyeSeesItsHalf) {
    const LayoutCase& c = GetParam();
    const PlayerResult r = play(c.video, "frames 70\ncapture-frames 60\n", c.settings);
    EXPECT_TRUE(r.printed(c.logged)) << r.output;
    EXPECT_SEEN(r, 60, 0, c.left);
    EXPECT_SEEN(r, 60, 1, c.right);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, StereoLayout,
    testing::Values(LayoutCase{"SideBySide", "stereo_sbs.mp4", "(640x180, flat/SBS)", "",
                               Colour::Red, Colour::Green},
                    LayoutCase{"TopBottom", "stereo_tb.mp4", "(320x360, flat/TB)", "", Colour::Red,
                               Colour::Green},
                    LayoutCase{"WideFromAspect", "wide.mp4", "(640x180, flat/SBS)", "", Colour::Red,
                               Colour::Green},
                    LayoutCase{"SwapEyes", "stereo_sbs.mp4", "(640x180, flat/SBS)", "swap_eyes=1\n",
                               Colour::Green, Colour::Red}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST_F(PlaybackTest, RightStickSeeksThirtySecondsOncePerPush) {
    // Held from frame 60 to 100: one step to 30 s (blue), not two (green). Released and
    // pushed again: the next step reaches 60 s (green).
    const PlayerResult r = play("red_blue_green.mp4",
                                "frames 260\ncapture-frames 50,150,250\n"
                                "at 60-100 right input thumbstick 1 0\n"
                                "at 160-170 right input thumbstick 1 0\n");
    EXPECT_SEEN(r, 50, 0, Colour::Red);
    EXPECT_SEEN(r, 150, 0, Colour::Blue);
    EXPECT_SEEN(r, 250, 0, Colour::Green);
}

TEST_F(PlaybackTest, LeftStickScrubsAndSeeksOnRelease) {
    // Full deflection scrubs at 60 s per second: 40 frames at 60 Hz preview 40 s ahead
    // (at most 240 s when frames are slow, still inside the 300 s video).
    const PlayerResult r = play("red_then_blue.mp4",
                                "frames 200\ncapture-frames 50,190\n"
                                "at 60-99 left input thumbstick 1 0\n");
    EXPECT_SEEN(r, 50, 0, Colour::Red);
    EXPECT_SEEN(r, 190, 0, Colour::Blue);
}

TEST_F(PlaybackTest, RightStickZoomsTheSphereInsteadOfSeeking) {
    // The band spans +-40 degrees; at zoom 2.5 it covers a 2.5 times smaller part of the
    // view. The band would turn blue after a 30 s seek, which only the flat screen does.
    const PlayerResult r = play("band_360.mp4",
                                "frames 300\ncapture-frames 60,290\n"
                                "at 70-250 right input thumbstick 1 0\n");
    EXPECT_TRUE(r.printed("(720x360, 360/mono)")) << r.output;
    EXPECT_SEEN(r, 60, 0, Colour::Red, 90);
    EXPECT_SEEN(r, 290, 0, Colour::Green, 90);
    EXPECT_SEEN(r, 290, 0, Colour::Red);
    EXPECT_SEEN(r, 290, 1, Colour::Red);
}

TEST_F(PlaybackTest, RightStickTiltsTheSphere) {
    // The red band lies within 10 degrees of the equator; the pitch limit is 0.6 rad.
    const PlayerResult r = play("equator_360.mp4",
                                "frames 300\ncapture-frames 60,290\n"
                                "at 70-250 right input thumbstick 0 1\n");
    EXPECT_SEEN(r, 60, 0, Colour::Red);
    EXPECT_SEEN(r, 290, 0, Colour::Green);
    EXPECT_SEEN(r, 290, 1, Colour::Green);
}

TEST_F(PlaybackTest, StickUpMovesTheScreenAway) {
    // 0.04 m per frame for 180 frames reaches the 10 m limit; the screen shrinks to a
    // quarter of its width, so 50 pixels right of the centre shows the background.
    const PlayerResult r = play("still_red.mp4",
                                "frames 250\ncapture-frames 40,240\n"
                                "at 50-229 right input thumbstick 0 1\n");
    EXPECT_SEEN(r, 40, 0, Colour::Red, 50);
    EXPECT_SEEN(r, 240, 0, Colour::Background, 50);
    EXPECT_SEEN(r, 240, 0, Colour::Red);
}

TEST_F(PlaybackTest, FirstPlacementWaitsForAValidHead) {
    // The head is not tracked at first; by the time it is, it looks 90 degrees left.
    const PlayerResult r = play("still_red.mp4",
                                "frames 80\ncapture-frames 70\n"
                                "at 1-20 head valid orientation\n"
                                "from 21 head rotation 90 0 0\n");
    EXPECT_SEEN(r, 70, 0, Colour::Red);
}

// Wherever the user looks at start, the screen appears straight ahead, 3 m away.
class FirstPlacement : public PlaybackTest, public testing::WithParamInterface<const char*> {};

TEST_P(FirstPlacement, PutsTheScreenWhereTheHeadLooks) {
    const PlayerResult r =
        play("still_red.mp4", std::string("frames 70\ncapture-frames 60\nhead rotation ") +
                                  GetParam() + "\nhead position 0.3 1.6 -0.2\n");
    for (int eye : {0, 1}) {
        EXPECT_SEEN(r, 60, eye, Colour::Red);
        EXPECT_SEEN(r, 60, eye, Colour::Background, 150);
    }
}

INSTANTIATE_TEST_SUITE_P(HeadRotations, FirstPlacement,
                         testing::Values("30 0 0", "-60 20 0", "0 90 0", "0 -45 0", "170 0 0"));

TEST_F(PlaybackTest, GripRecentersTheScreenWhereTheUserLooks) {
    const std::string turn = "frames 140\ncapture-frames 50,130\nfrom 30 head rotation 90 0 0\n";
    const PlayerResult stays = play("still_red.mp4", turn);
    EXPECT_SEEN(stays, 50, 0, Colour::Background);
    EXPECT_SEEN(stays, 130, 0, Colour::Background);

    const PlayerResult moved =
        play("still_red.mp4", turn + "at 60-65 right input squeeze/value 1\n");
    EXPECT_SEEN(moved, 50, 0, Colour::Background);
    EXPECT_SEEN(moved, 130, 0, Colour::Red);
}

// Play/pause per profile: generic buttons on the Steam Frame controller (with the binding
// from the settings file), the dedicated action on every other profile.
struct PauseCase {
    const char* name;
    const char* controller;  // script lines setting the profiles
    const char* press;       // the input pressed at frames 40-45
    const char* settings;
    bool pauses;
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class PlayPause : public PlaybackTest, public testing::WithParamInterface<PauseCase> {};

TEST_P(PlayPause, FreezesThePictureOnlyForTheBoundButton) {
    const PauseCase& c = GetParam();
    const PlayerResult r = play("moving.mp4",
                                std::string("frames 160\ncapture-frames 70,150\n") + c.controller +
                                    "at 40-45 " + c.press + "\n",
                                c.settings);
    // The moving test picture is shown (its centre takes several colours), not the background.
    EXPECT_NE(seen(r, 70, 0), Colour::Background);
    EXPECT_EQ(sameImage(r, 70, 150), c.pauses);
}

const char* const kFrameControllers =
    "left profile valve/frame_controller\nright profile valve/frame_controller\n";

INSTANTIATE_TEST_SUITE_P(
    Profiles, PlayPause,
    testing::Values(
        PauseCase{"TouchA", "", "right input a/click yes", "", true},
        PauseCase{"TouchX", "", "left input x/click yes", "", true},
        PauseCase{"TouchTrigger", "", "right input trigger/value 1", "", false},
        PauseCase{"IndexA",
                  "left profile valve/index_controller\nright profile valve/index_controller\n",
                  "left input a/click yes", "", true},
        PauseCase{"FrameA", kFrameControllers, "right input a/click yes", "", true},
        PauseCase{"FrameXBoundToPlay", kFrameControllers, "right input x/click yes",
                  "bind_play_btn=2\n", true},
        PauseCase{"FrameANotBoundToPlay", kFrameControllers, "right input a/click yes",
                  "bind_play_btn=2\n", false}),
    [](const testing::TestParamInfo<PauseCase>& info) { return info.param.name; });

// The playback bar below the screen. A narrower view makes its 2.4 cm high track (0.35
// of the view's tangent range below the centre, 3 m away) about 4 px high; with no eye
// separation both eyes see the same picture. The 300 s video keeps the played part short.
const std::string kBarView = "view-size 480 480\nfov -25 25 25 -25\nipd 0\n";
constexpr double kBarPixelsPerTan = 240 / 0.46630766;  // tan 25 degrees
constexpr double kBarHalfWidth = 0.54;

enum class BarPart { Background, Track, Fill, Thumb, Other };

const char* name(BarPart p) {
    switch (p) {
        case BarPart::Background:
            return "background";
        case BarPart::Track:
            return "track";
        case BarPart::Fill:
            return "played part";
        case BarPart::Thumb:
            return "thumb";
        case BarPart::Other:
            break;
    }
    return "other";
}

// The sRGB bytes of the dark background, of the track, played part and thumb over it.
BarPart classifyBar(const uint8_t* p) {
    const auto near = [p](int r, int g, int b) {
        return std::abs(p[0] - r) <= 6 && std::abs(p[1] - g) <= 6 && std::abs(p[2] - b) <= 6;
    };
    if (near(39, 39, 63)) return BarPart::Background;
    if (near(54, 60, 73)) return BarPart::Track;
    if (near(121, 199, 250)) return BarPart::Fill;
    if (near(255, 255, 255)) return BarPart::Thumb;
    return BarPart::Other;
}

// Eye 0 of one captured frame, looked at in panel units of the screen 3 m ahead.
struct BarView {
    Image image;
    BarPart at(double x, double y) const {
        const int column = static_cast<int>(image.width / 4 + x / 3 * kBarPixelsPerTan);
        const int row = static_cast<int>(image.height / 2 - y / 3 * kBarPixelsPerTan);
        return classifyBar(image.pixel(column, row));
    }
    // Whether `part` shows anywhere along the bar's row (y = -1.05).
    bool onBar(BarPart part) const {
        for (double x = -kBarHalfWidth; x <= kBarHalfWidth; x += 0.002) {
            if (at(x, -1.05) == part) return true;
        }
        return false;
    }
};

struct BarCase {
    const char* name;
    const char* script;  // input; the bar is looked at in frame 340
    bool shown;
};

void PrintTo(const BarCase& c, std::ostream* os) { *os << c.name; }

class PlaybackBar : public PlaybackTest, public testing::WithParamInterface<BarCase> {};

TEST_P(PlaybackBar, ShowsBelowTheScreenWhilePausedOrControllersAreInUse) {
    const PlayerResult r = play("red_then_blue.mp4", kBarView +
                                                         "frames 350\ncapture-frames 340\n" +
                                                         GetParam().script);
    BarView bar;
    ASSERT_TRUE(readPng(r.captureDir + "/frame-340.png", bar.image)) << r.headsetLog;
    // Wherever the thumb is, the track's right end is unplayed.
    EXPECT_EQ(bar.onBar(BarPart::Thumb), GetParam().shown);
    EXPECT_STREQ(name(bar.at(0.5, -1.05)),
                 name(GetParam().shown ? BarPart::Track : BarPart::Background));
    if (!GetParam().shown) {
        EXPECT_FALSE(bar.onBar(BarPart::Track));
        EXPECT_FALSE(bar.onBar(BarPart::Fill));
    }
    // Thin, and just below the screen's bottom edge at -0.9.
    EXPECT_STREQ(name(bar.at(0.5, -1.0)), name(BarPart::Background));
    EXPECT_STREQ(name(bar.at(0.5, -1.1)), name(BarPart::Background));
    EXPECT_STREQ(name(bar.at(0.5, -0.85)), name(BarPart::Other));  // the screen
}

INSTANTIATE_TEST_SUITE_P(
    Visibility, PlaybackBar,
    testing::Values(
        // Paused after at least 2 s of playing, so the played part shows. At 60 frames a
        // second, frame 340 comes more than 3 s after the press: only the pause keeps it up.
        BarCase{"Paused", "at 120-125 right input a/click yes\n", true},
        BarCase{"PlayingUntouched", "", false},
        // Moving a controller engages the controllers for 3 s.
        BarCase{"PlayingWhileAControllerMoves",
                "at 325-335 right aim position 0.2 -0.3 -0.4 to 0.5 -0.3 -0.4\n"
                "from 336 right aim position 0.5 -0.3 -0.4\n",
                true},
        // Engaged by the trigger, but with no tracked controller nothing could use the bar.
        BarCase{"PlayingWithControllersUntracked",
                "left aim valid none\nright aim valid none\n"
                "at 330-335 right input trigger/value 1\n",
                false}),
    [](const testing::TestParamInfo<BarCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lumetra::e2e
