// What the whole player makes of a video's pixels: a generated file goes through the media
// engine, the NV12 textures and the video shaders into the headset's sRGB swapchain, and
// each case reads the captured eye images back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "player_run.h"

namespace lumetra::e2e {
namespace {

// 320x240 eyes with a 90-degree field of view both ways: one unit of tangent is 160 pixels
// across and 120 pixels down.
constexpr int kEyeWidth = 320;
constexpr int kEyeHeight = 240;
constexpr double kPixelsPerTanX = kEyeWidth / 2.0;
const std::string kBaseScript = "rate 60\nview-size 320 240\n";

// An sRGB-encoded colour as the capture stores it.
struct Rgb {
    int r, g, b;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// The colours the test videos are made of (tests/fixtures/make_player_media.sh).
constexpr Rgb kRed{0xDC, 0x28, 0x28};
constexpr Rgb kGreen{0x28, 0xC8, 0x3C};
constexpr Rgb kBlue{0x32, 0x46, 0xE6};
constexpr Rgb kYellow{0xEB, 0xBE, 0x3C};
constexpr Rgb kBlack{0, 0, 0};

int largestDifference(const Rgb& a, const Rgb& b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// What one eye shows `dx`, `dy` pixels from its centre.
Rgb seen(const Image& image, int eye, int dx = 0, int dy = 0) {
    const uint8_t* p = image.pixel(eye * kEyeWidth + kEyeWidth / 2 + dx, kEyeHeight / 2 + dy);
    return {p[0], p[1], p[2]};
}

class PictureTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string why = headsetUnavailable();
        if (!why.empty()) GTEST_SKIP() << why;
    }

    static PlayerResult play(const std::string& video, const std::string& script) {
        PlayerRun run;
        run.script = kBaseScript + script;
        return playVideo(video, std::move(run));
    }
};

// --- colour conversion ----------------------------------------------------------------------

struct ColourCase {
    const char* name;
    const char* video;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class ColourPicture : public PictureTest, public testing::WithParamInterface<ColourCase> {};

// Four bars side by side on the 3.2 m wide screen 3 m ahead; a bar is 42 pixels wide, so
// its centre is far from the blur of the (subsampled) chroma at its edges.
constexpr Rgb kBars[] = {kRed, kGreen, kBlue, kYellow};
constexpr int barOffset(int bar) {
    return static_cast<int>(((bar + 0.5) / 4 - 0.5) * 3.2 / 3 * kPixelsPerTanX);
}

// The bars' R'G'B' values come back as the capture's sRGB bytes (the player converts the
// matrix and range, not the primaries). Encoding to 8-bit Y'CbCr and back moves a channel
// by a level or two; decoding with any other matrix or range moves at least one of these
// colours by 10 or more.
constexpr int kColourTolerance = 5;

TEST_P(ColourPicture, ShowsTheSourceSrgbValues) {
    const PlayerResult r = play(GetParam().video, "frames 70\ncapture-frames 60\n");
    EXPECT_TRUE(r.printed("(128x72, flat/mono)")) << r.output;
    Image image;
    ASSERT_TRUE(readCapture(r, 60, image));
    for (int eye : {0, 1}) {
        for (int bar = 0; bar < 4; ++bar) {
            const Rgb shown = seen(image, eye, barOffset(bar));
            EXPECT_LE(largestDifference(shown, kBars[bar]), kColourTolerance)
                << "eye " << eye << " bar " << bar << ": " << shown << " instead of " << kBars[bar];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, ColourPicture,
    testing::Values(ColourCase{"Bt601Limited", "colour_smpte170m_tv.mp4"},
                    ColourCase{"Bt601Full", "colour_bt470bg_pc.mp4"},
                    ColourCase{"Bt709Limited", "colour_bt709_tv.mp4"},
                    ColourCase{"Bt709Full", "colour_bt709_pc.mp4"},
                    ColourCase{"Bt2020Limited", "colour_bt2020nc_tv.mp4"},
                    ColourCase{"Bt2020Full", "colour_bt2020nc_pc.mp4"},
                    ColourCase{"UntaggedIsBt709Limited", "colour_untagged_tv.mp4"}),
    [](const testing::TestParamInfo<ColourCase>& info) { return info.param.name; });

// --- 360 and 180 spheres --------------------------------------------------------------------

// The bands are 90 (360 video) or 60 (180 video) degrees wide, so the centre of the view
// is at least 30 degrees from a band's edge; the tolerance only has to absorb the encoder.
constexpr int kBandTolerance = 24;

struct Sight {
    int frame;
    Rgb colour;  // at the centre of both eyes
};

struct SphereCase {
    const char* name;
    const char* video;
    const char* logged;  // the "Loaded" line's size and modes
    const char* script;
    std::vector<Sight> sights;
};

void PrintTo(const SphereCase& c, std::ostream* os) { *os << c.name; }

class SpherePicture : public PictureTest, public testing::WithParamInterface<SphereCase> {};

TEST_P(SpherePicture, ShowsTheLongitudeLookedAt) {
    const SphereCase& c = GetParam();
    std::string captures;
    for (const Sight& s : c.sights) {
        captures += (captures.empty() ? "" : ",") + std::to_string(s.frame);
    }
    // The run ends soon after the last capture (the sights are in frame order).
    const std::string frames = std::to_string(c.sights.back().frame + 10);
    const PlayerResult r =
        play(c.video, "frames " + frames + "\ncapture-frames " + captures + "\n" + c.script);
    EXPECT_TRUE(r.printed(c.logged)) << r.output;
    for (const Sight& s : c.sights) {
        Image image;
        if (!readCapture(r, s.frame, image)) continue;
        for (int eye : {0, 1}) {
            const Rgb shown = seen(image, eye);
            EXPECT_LE(largestDifference(shown, s.colour), kBandTolerance)
                << "frame " << s.frame << " eye " << eye << ": " << shown << " instead of "
                << s.colour;
        }
    }
}

const char* const k360 = "(360x180, 360/mono)";
const char* const k180 = "(180x180, 180/mono)";

// The player recenters on the head's first pose: whatever the start, the frame's centre
// (longitude 0) is ahead, and turning the head left (positive yaw) shows the left side.
INSTANTIATE_TEST_SUITE_P(
    Gazes, SpherePicture,
    testing::Values(
        SphereCase{"AheadAndTurnedLeft",
                   "lon_bands_360.mp4",
                   k360,
                   "from 100 head rotation 90 0 0\n",
                   {{60, kRed}, {160, kGreen}}},
        SphereCase{"TurnedRight",
                   "lon_bands_360.mp4",
                   k360,
                   "from 100 head rotation -90 0 0\n",
                   {{160, kBlue}}},
        SphereCase{"TurnedAround",
                   "lon_bands_360.mp4",
                   k360,
                   "from 100 head rotation 180 0 0\n",
                   {{160, kYellow}}},
        // Started 30 degrees left: that is ahead; 90 degrees further left is the left band.
        SphereCase{"StartedLookingLeft",
                   "lon_bands_360.mp4",
                   k360,
                   "head rotation 30 0 0\nfrom 100 head rotation 120 0 0\n",
                   {{60, kRed}, {160, kGreen}}},
        SphereCase{"GripRecentersWhereTheUserLooks",
                   "lon_bands_360.mp4",
                   k360,
                   "from 60 head rotation 90 0 0\nat 110-115 right input squeeze/value 1\n",
                   {{90, kGreen}, {200, kRed}}},
        SphereCase{"HalfSphereAheadAndLeft",
                   "lon_bands_180.mp4",
                   k180,
                   "from 100 head rotation 60 0 0\n",
                   {{60, kRed}, {160, kGreen}}},
        SphereCase{"HalfSphereRight",
                   "lon_bands_180.mp4",
                   k180,
                   "from 100 head rotation -60 0 0\n",
                   {{160, kBlue}}},
        SphereCase{"HalfSphereIsBlackBehind",
                   "lon_bands_180.mp4",
                   k180,
                   "from 100 head rotation 180 0 0\n",
                   {{160, kBlack}}}),
    [](const testing::TestParamInfo<SphereCase>& info) { return info.param.name; });

// --- mipmaps --------------------------------------------------------------------------------

TEST_F(PictureTest, FarCheckerboardAveragesToGrey) {
    // Stick up pushes the screen to 10 m (as in the playback tests): the 250x140 frame then
    // covers about 51x22 pixels, five or more texels each, at no whole or half number of
    // texels per pixel. Sampled from the full-size picture the 1-pixel checkerboard would
    // alias into a pattern of darker and lighter pixels; the mip levels give the even grey
    // halfway between (mid-grey in the video's encoding, so about 128 in the sRGB capture).
    const PlayerResult r = play("fine_checker.mp4",
                                "frames 250\ncapture-frames 240\n"
                                "at 50-229 right input thumbstick 0 1\n");
    Image image;
    ASSERT_TRUE(readCapture(r, 240, image));
    constexpr Rgb kGrey{128, 128, 128};
    constexpr int kGreyTolerance = 20;
    for (int eye : {0, 1}) {
        // The pixel furthest from grey in the middle of the screen.
        Rgb worst = kGrey;
        for (int dy = -6; dy <= 6; ++dy) {
            for (int dx = -16; dx <= 16; ++dx) {
                const Rgb shown = seen(image, eye, dx, dy);
                if (largestDifference(shown, kGrey) > largestDifference(worst, kGrey)) {
                    worst = shown;
                }
            }
        }
        EXPECT_LE(largestDifference(worst, kGrey), kGreyTolerance)
            << "eye " << eye << ": " << worst;
    }
}

}  // namespace
}  // namespace lumetra::e2e
