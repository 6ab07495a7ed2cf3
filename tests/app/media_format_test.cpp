/*
 * Checks how a video's projection and stereo layout are worked out, first from its path and then
 * from its picture size. detect_format reads both from the path and reports whether the name
 * settled the stereo layout. stereoFromAspect picks a layout from width, height and a known
 * projection. Two tables drive these checks, and a last test fixes the text used for each mode.
 */
#include "app/media_format.h"

#include <gtest/gtest.h>

#include <ostream>

namespace lumetra {
namespace {

struct NameCase {
    const char* path;
    ProjectionMode proj;
    StereoMode stereo;
    // True only when the path names a stereo layout; a projection alone does not count, so
    // "clip_360.mp4" is 360 but false here.
    bool fromName;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.path; }

class DetectFormat : public testing::TestWithParam<NameCase> {};

TEST_P(DetectFormat, FollowsTheNameRules) {
    const NameCase& c = GetParam();
    ProjectionMode proj = ProjectionMode::Flat;
    StereoMode stereo = StereoMode::Mono;
    // Starts as the opposite of the expected value, so the check fails if detect_format leaves it
    // unwritten.
    bool fromName = !c.fromName;
    detect_format(c.path, proj, stereo, fromName);
    EXPECT_EQ(proj, c.proj) << c.path;
    EXPECT_EQ(stereo, c.stereo) << c.path;
    EXPECT_EQ(fromName, c.fromName) << c.path;
}

constexpr auto kFlat = ProjectionMode::Flat;
constexpr auto k360 = ProjectionMode::Equirect360;
constexpr auto k180 = ProjectionMode::Equirect180;
constexpr auto kMono = StereoMode::Mono;
constexpr auto kSbs = StereoMode::SideBySide;
constexpr auto kTb = StereoMode::TopBottom;

// Case is ignored and directories count as well as the file name. A plain 360 or 180 followed by
// another digit is skipped, but the search goes on: "3600_then_360x" matches at its second 360.
INSTANTIATE_TEST_SUITE_P(
    Names, DetectFormat,
    testing::Values(
        NameCase{"/videos/Movie.SBS.mkv", kFlat, kSbs, true},
        NameCase{"/videos/trip_360_TB.mp4", k360, kTb, true},
        NameCase{"/media/360/clip.mp4", k360, kMono, false},
        NameCase{"clip3600.mkv", kFlat, kMono, false},
        NameCase{"clip1800.mkv", kFlat, kMono, false}, NameCase{"vr1800.mkv", k180, kMono, false},
        NameCase{"/mnt/3dprints/demo.mp4", kFlat, kSbs, true},
        NameCase{"concert_180.mp4", k180, kMono, false}, NameCase{"beach.mp4", kFlat, kMono, false},
        NameCase{"clip_360.mp4", k360, kMono, false},
        NameCase{"clip360", k360, kMono, false},  // at the end of the path
        NameCase{"3600_then_360x.mp4", k360, kMono, false},
        NameCase{"world_EQUIRECT.mp4", k360, kMono, false},
        NameCase{"dive_180_360.mp4", k180, kMono, false},  // 180 is tried first
        NameCase{"a-tb.mp4", kFlat, kTb, true}, NameCase{"a_ou.mp4", kFlat, kTb, true},
        NameCase{"a.OverUnder.mp4", kFlat, kTb, true},
        NameCase{"a.over-under.mp4", kFlat, kTb, true}, NameCase{"a.htab.mp4", kFlat, kTb, true},
        NameCase{"a.h-tab.mp4", kFlat, kTb, true}, NameCase{"a_lr.mp4", kFlat, kSbs, true},
        NameCase{"a.SideBySide.mp4", kFlat, kSbs, true},
        NameCase{"a.side-by-side.mp4", kFlat, kSbs, true},
        NameCase{"sbs_tb.mp4", kFlat, kTb, true},  // top-bottom is tried first
        NameCase{"/3d/x_tb.mp4", kFlat, kTb, true}));

struct AspectCase {
    ProjectionMode proj;
    int width;
    int height;
    StereoMode stereo;
};

// Prints only the size, which is why the assertion below adds the projection to its message.
void PrintTo(const AspectCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class StereoFromAspect : public testing::TestWithParam<AspectCase> {};

TEST_P(StereoFromAspect, FollowsTheAspectTable) {
    const AspectCase& c = GetParam();
    EXPECT_EQ(stereoFromAspect(c.proj, c.width, c.height), c.stereo)
        << c.width << "x" << c.height << " projection " << static_cast<int>(c.proj);
}

// Wide pictures hold two eyes side by side and tall ones hold them stacked, with limits that
// depend on the projection: two 2:1 spheres stacked make 2048x2048, and two square half spheres
// side by side make 2:1. The rows marked "exactly" show that a ratio on the limit already counts.
// The zero height must give mono rather than an infinite ratio that would pass for side by side.
INSTANTIATE_TEST_SUITE_P(
    Aspects, StereoFromAspect,
    testing::Values(AspectCase{k180, 3840, 1920, kSbs},   // concert_180.mp4 at 2:1
                    AspectCase{kFlat, 3840, 1080, kSbs},  // beach.mp4 at 32:9
                    AspectCase{kFlat, 1920, 1080, kMono},
                    AspectCase{kFlat, 1080, 1920, kMono},  // never top-bottom when flat
                    AspectCase{k360, 2048, 2048, kTb}, AspectCase{k360, 4096, 2048, kMono},
                    AspectCase{k360, 3000, 1000, kSbs},  // exactly 3.0
                    AspectCase{k360, 1300, 1000, kTb},   // exactly 1.3
                    AspectCase{k180, 1600, 1000, kSbs},  // exactly 1.6
                    AspectCase{k180, 700, 1000, kTb},    // exactly 0.7
                    AspectCase{k180, 1000, 1000, kMono},
                    AspectCase{kFlat, 2900, 1000, kSbs},  // exactly 2.9
                    AspectCase{k360, 1920, 0, kMono}));

// EXPECT_STREQ compares the characters, not the pointers. The player picture tests look for these
// words in the player's output, as in "360/mono", so changing one breaks them too.
TEST(ModeNames, AreTheLogNames) {
    EXPECT_STREQ(projectionName(kFlat), "flat");
    EXPECT_STREQ(projectionName(k360), "360");
    EXPECT_STREQ(projectionName(k180), "180");
    EXPECT_STREQ(stereoName(kMono), "mono");
    EXPECT_STREQ(stereoName(kSbs), "SBS");
    EXPECT_STREQ(stereoName(kTb), "TB");
}

}  // namespace
}  // namespace lumetra
