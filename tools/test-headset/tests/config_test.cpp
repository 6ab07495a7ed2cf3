// The configuration format: settings, the timeline and error messages.
#include "config.h"
#include "pose_math.h"
#include "script.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace lumetra::headset {
namespace {

// Uses EXPECT_TRUE because ASSERT macros cannot be used in a function that returns a value. After
// a parse error the test is marked as failed but goes on with whatever config holds. "test.conf"
// is only a label for messages; no such file is read.
Config parse(const std::string& text) {
    Config config;
    std::string error;
    EXPECT_TRUE(parseConfigText(text, "test.conf", config, error)) << error;
    return config;
}

TEST(Config, DefaultsMatchTheDocumentedOnes) {
    const Settings s;
    EXPECT_EQ(s.runtimeName, "Lumetra Test Headset");
    EXPECT_EQ(s.runtimeVersion, XR_MAKE_VERSION(0, 1, 0));
    EXPECT_EQ(s.extensions.size(), 5u);
    // VkFormat numbers in order of preference: 43 is R8G8B8A8_SRGB, 50 is B8G8R8A8_SRGB and 37 is
    // R8G8B8A8_UNORM.
    EXPECT_EQ(s.swapchainFormats, (std::vector<int64_t>{43, 50, 37}));
    EXPECT_EQ(s.rate, 90.0);
    EXPECT_EQ(s.viewWidth, 1024u);
    EXPECT_EQ(s.views, 2u);
}

TEST(Config, SettingsAreRead) {
    const Config c = parse(
        "# a comment\n"
        "runtime-name Some Other Runtime   # trailing comment\n"
        "runtime-version 1.2.3\n"
        "extensions XR_KHR_vulkan_enable2\n"
        "frames 40\nrate 0\nview-size 640 480\n"
        "swapchain-formats VK_FORMAT_B8G8R8A8_SRGB 37\n"
        "capture-frames 3,10-12\n"
        "session never-ready\n");
    const Settings& s = c.settings;
    // The spaces inside the name are kept, while those before the trailing comment are dropped
    // along with it.
    EXPECT_EQ(s.runtimeName, "Some Other Runtime");
    EXPECT_EQ(s.runtimeVersion, XR_MAKE_VERSION(1, 2, 3));
    EXPECT_EQ(s.extensions, std::vector<std::string>{"XR_KHR_vulkan_enable2"});
    EXPECT_EQ(s.frames, 40u);
    EXPECT_EQ(s.rate, 0.0);
    EXPECT_EQ(s.viewHeight, 480u);
    // Format names and plain numbers can be mixed in one list: the name becomes 50 and 37 is taken
    // as it stands.
    EXPECT_EQ(s.swapchainFormats, (std::vector<int64_t>{50, 37}));
    // "3,10-12" selects frames 3, 10, 11 and 12. Frame 4 shows that the comma does not form a
    // range, frame 12 that the end is included.
    EXPECT_TRUE(s.captures(3));
    EXPECT_FALSE(s.captures(4));
    EXPECT_TRUE(s.captures(12));
    EXPECT_TRUE(s.neverReady);
}

// One faulty configuration line with the fragment its error must contain; name becomes part of the
// test's name.
struct BadLine {
    const char* name;
    const char* text;
    const char* message;  // part of the error
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in BadLine's namespace.
// Without it a failing case would print the struct's raw bytes.
void PrintTo(const BadLine& b, std::ostream* os) { *os << b.name; }

class ConfigErrors : public ::testing::TestWithParam<BadLine> {};

// The valid "rate 0" in front puts the bad line second, so "x.conf:2: " proves that lines are
// counted and not just reported as 1.
TEST_P(ConfigErrors, NameFileLineAndProblem) {
    Config config;
    std::string error;
    EXPECT_FALSE(parseConfigText(std::string("rate 0\n") + GetParam().text + "\n", "x.conf", config, error));
    EXPECT_NE(error.find("x.conf:2: "), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// The lambda at the end names each case after its row, so row names must be unique and contain
// only letters and digits. "trigger/valu" is misspelled on purpose, to be an input that no profile
// has.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigErrors,
    ::testing::Values(BadLine{"UnknownDirective", "fly away", "unknown directive"},
                      BadLine{"FrameCountNotANumber", "frames many", "frame count"},
                      BadLine{"UnknownExtension", "extensions XR_FB_nothing", "unknown extension"},
                      BadLine{"InputNoProfileHas", "right input trigger/valu 1", "no profile has"},
                      BadLine{"TwoValuesForAOneDInput", "right input trigger/value 1 2", "2-D"},
                      BadLine{"PositionOfTwoValues", "head position 1 2", "3 value"},
                      BadLine{"FromWithoutRange", "from 5 head position 0 0 0 to 1 1 1", "needs a range"},
                      BadLine{"BackwardFrameRange", "at 9-3 should-render no", "bad frame range"},
                      BadLine{"SettingUnderAt", "at 2 frames 3", "unknown directive"},
                      BadLine{"UnknownEvent", "event explode", "unknown event"},
                      BadLine{"UnknownValidity", "left aim valid sometimes", "validity"},
                      BadLine{"UnknownFormat", "swapchain-formats VK_FORMAT_PURPLE", "unknown format"},
                      BadLine{"MissingInclude", "include /nonexistent/headset.conf", "cannot read"},
                      BadLine{"FailWithSuccess", "fail xrEndFrame XR_SUCCESS", "unknown error result"},
                      BadLine{"FailWithoutXrPrefix", "fail EndFrame", "OpenXR function"}),
    [](const ::testing::TestParamInfo<BadLine>& info) { return std::string(info.param.name); });

// The order of lines decides, not how narrow a range is. Frame 5 is covered by the first two lines
// and takes "no"; frame 7 is covered by all three and takes the last "yes"; frame 9 is still
// inside 5-9; frame 10 falls back to the first line.
TEST(Timeline, LastCoveringLineWins) {
    const Config c = parse("should-render yes\nat 5-9 should-render no\nat 7 should-render yes\n");
    const Script s(c);
    EXPECT_TRUE(s.shouldRender(4));
    EXPECT_FALSE(s.shouldRender(5));
    EXPECT_TRUE(s.shouldRender(7));
    EXPECT_FALSE(s.shouldRender(9));
    EXPECT_TRUE(s.shouldRender(10));
}

// Hand 1 is the right one. "none" reads back as an empty string, and a short profile name gains
// the "/interaction_profiles/" prefix. Hand 0 is not scripted and so shows the default profile.
TEST(Timeline, FromKeepsGoing) {
    const Config c = parse("right profile none\nfrom 100 right profile valve/frame_controller\n");
    const Script s(c);
    EXPECT_EQ(s.profile(1, 99), "");
    EXPECT_EQ(s.profile(1, 100), "/interaction_profiles/valve/frame_controller");
    EXPECT_EQ(s.profile(1, 100000), "/interaction_profiles/valve/frame_controller");
    EXPECT_EQ(s.profile(0, 5), "/interaction_profiles/oculus/touch_controller");
}

// At frame 16 the fraction is (16 - 11) / (21 - 11) = 0.5, so x is 0.5 and y is -1. Both end
// frames take the exact end values.
TEST(Timeline, ValuesMoveLinearlyOverARange) {
    const Config c = parse("at 11-21 head position 0 0 0 to 1 -2 0\n");
    const Script s(c);
    EXPECT_FLOAT_EQ(s.head(11).pose.position.x, 0.0f);
    EXPECT_FLOAT_EQ(s.head(16).pose.position.x, 0.5f);
    EXPECT_FLOAT_EQ(s.head(16).pose.position.y, -1.0f);
    EXPECT_FLOAT_EQ(s.head(21).pose.position.x, 1.0f);
    EXPECT_FLOAT_EQ(s.head(22).pose.position.x, 0.0f) << "outside the range the default holds";
}

// The first of the three angles is the yaw in degrees. A positive 90 turns forward from -Z to -X,
// which is to the left.
TEST(Script, YawTurnsLeft) {
    const Config c = parse("head rotation 90 0 0\n");
    const XrVector3f forward = rotate(Script(c).head(1).pose.orientation, {0, 0, -1});
    EXPECT_NEAR(forward.x, -1.0f, 1e-5);
    EXPECT_NEAR(forward.z, 0.0f, 1e-5);
}

// The ray runs from the aim position to the target: (1, 1, -1) minus (1, 0, 0) is (0, 1, -1),
// which has length 1.414 and normalizes to (0, 0.7071, -0.7071).
TEST(Script, AimTargetPointsTheRay) {
    const Config c = parse("right aim position 1 0 0\nright aim target 1 1 -1\n");
    const ScriptedPose aim = Script(c).handPose(1, false, 1);
    const XrVector3f forward = rotate(aim.pose.orientation, {0, 0, -1});
    EXPECT_NEAR(forward.x, 0.0f, 1e-5);
    EXPECT_NEAR(forward.y, 0.70710678f, 1e-5);
    EXPECT_NEAR(forward.z, -0.70710678f, 1e-5);
}

// The second argument of handPose selects grip (true) or aim (false). At frame 1 no grip line
// applies, so z is the aim's 2; at frame 3 the scripted 5 replaces it. The right hand is
// unaffected by the left hand's lines.
TEST(Script, GripFollowsAimUnlessScripted) {
    const Config c = parse("left aim position 0 1 2\nat 3 left grip position 5 5 5\n");
    const Script s(c);
    EXPECT_FLOAT_EQ(s.handPose(0, true, 1).pose.position.z, 2.0f);
    EXPECT_FLOAT_EQ(s.handPose(0, true, 3).pose.position.z, 5.0f);
    EXPECT_FLOAT_EQ(s.handPose(1, false, 1).pose.position.x, 0.2f) << "the default right hand";
}

TEST(Config, IncludeIsRelativeToTheIncludingFile) {
    // The process id keeps test processes that run at the same time from sharing a directory.
    const auto dir = std::filesystem::temp_directory_path() / ("headset-config-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "sub");
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the parser opens the file.
    std::ofstream(dir / "sub" / "inner.conf") << "frames 7\nrender-model model.glb\n";
    std::ofstream(dir / "outer.conf") << "include sub/inner.conf\nrate 0\n";
    Config config;
    std::string error;
    EXPECT_TRUE(parseConfigFile((dir / "outer.conf").string(), config, error)) << error;
    EXPECT_EQ(config.settings.frames, 7u);
    // The path is resolved against sub, the directory of the file holding the directive, not that
    // of outer.conf. model.glb is never created, so parsing must not depend on it being there.
    EXPECT_EQ(config.settings.renderModelFile, (dir / "sub" / "model.glb").string());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumetra::headset
