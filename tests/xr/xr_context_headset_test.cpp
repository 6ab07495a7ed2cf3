// XrContext against the test headset through the real OpenXR loader, with the renderer's
// real Vulkan device behind the session: bindings, per-frame input edges, profile logging,
// head and controller poses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gfx/vulkan_renderer.h"
#include "xr/xr_context.h"

namespace lumetra {
namespace {

// Runtime manifest in the build tree. SetUp() skips the tests when it is absent, and start() hands
// it to the OpenXR loader.
const std::string kManifest =
    std::string(LUMETRA_BINARY_DIR) + "/tools/test-headset/lumetra_test_headset.json";

// Counts matching lines, not occurrences: a line that holds the needle twice adds one.
int countLines(const std::string& text, const std::string& needle) {
    std::istringstream lines(text);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(needle) != std::string::npos) ++count;
    }
    return count;
}

// Gives each test its own renderer, context and script folder. A test calls start() once, then
// frame() as often as its script needs. log() ends the stderr capture, so its text has to be kept
// if it is needed more than once.
class HeadsetContext : public testing::Test {
protected:
    void SetUp() override {
        struct stat st {};
        if (stat(kManifest.c_str(), &st) != 0) GTEST_SKIP() << "test headset not built";
    }

    void TearDown() override {
        // Ends a capture the test left open, since GoogleTest allows only one stderr capture at a
        // time and the next start() opens another.
        if (capturing_) testing::internal::GetCapturedStderr();
        // After a failure the folder stays, so the script and the headset's log can be read. In a
        // skipped test dir_ is still empty.
        if (!dir_.empty() && !HasFailure()) std::filesystem::remove_all(dir_);
    }

    // Starts the context the way the application does, on a headset running `script`.
    void start(const std::string& script) {
        char pattern[] = "/tmp/lumetra-xr-test.XXXXXX";
        dir_ = mkdtemp(pattern);
        const std::string config = dir_ + "/headset.conf";
        // The unnamed stream closes at the end of this statement, so the script is complete on
        // disk before the runtime is loaded.
        std::ofstream(config) << "rate 0\n" << script << "\nlog " << dir_ << "/headset.log\n";
        logPath_ = dir_ + "/headset.log";
        // Both variables have to be set before createInstanceAndSystem, which is where the loader
        // looks for its runtime.
        setenv("XR_RUNTIME_JSON", kManifest.c_str(), 1);
        setenv("LUMETRA_HEADSET_CONFIG", config.c_str(), 1);

        // Capturing starts before the context exists, so log() also holds what is written while
        // the bindings are suggested.
        testing::internal::CaptureStderr();
        capturing_ = true;
        // The order follows the dependencies: the Vulkan device is created with xr_, its graphics
        // binding goes into the session, and the spaces and swapchains belong to that session.
        ASSERT_TRUE(xr_.createInstanceAndSystem("Lumetra Test"));
        ASSERT_TRUE(renderer_.createDevice(xr_));
        ASSERT_TRUE(xr_.createSession(renderer_.graphicsBinding()));
        ASSERT_TRUE(xr_.createReferenceSpace());
        ASSERT_TRUE(xr_.createActions());
        ASSERT_TRUE(xr_.createSwapchains(
            VulkanRenderer::chooseColorFormat(xr_.enumerateSwapchainFormats())));
    }

    // Runs the next headset frame, as one main-loop iteration does; returns its number.
    int frame() {
        bool exit = false;
        // Polls once even when the session already runs, so later state changes are seen. The loop
        // then waits for the session to start, and an exit request ends it.
        xr_.pollEvents(exit);
        while (!xr_.sessionRunning() && !exit) xr_.pollEvents(exit);
        xr_.renderFrame([](uint32_t, uint32_t, const XrView&, const ViewSwapchain&) {});
        // Numbers start at 1 and line up with the frame numbers in the scripts, so "at 5" is seen
        // when this returns 5.
        return ++frames_;
    }

    // Everything logged so far (ends the capture).
    std::string log() {
        capturing_ = false;
        return testing::internal::GetCapturedStderr();
    }

    std::string headsetLog() const {
        std::ifstream in(logPath_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Declared before xr_ and therefore destroyed after it: the session in xr_ is built on this
    // renderer's Vulkan device.
    VulkanRenderer renderer_;
    XrContext xr_;
    int frames_ = 0;
    bool capturing_ = false;
    std::string dir_;  // removed after a passing test
    std::string logPath_;
};

TEST_F(HeadsetContext, TouchButtonGivesOneEdgeAndHeldTriggerSelectsOnce) {
    start("at 5-7 right input a/click yes\nat 10-14 right input trigger/value 1.0\n");
    for (int f = frame(); f <= 16; f = frame()) {
        const XrInputState& in = xr_.input();
        // The button is down in frames 5 to 7, yet only the first of them may report a toggle.
        EXPECT_EQ(in.togglePlay, f == 5) << "frame " << f;
        EXPECT_EQ(in.select, f == 10) << "frame " << f;
        // Held follows the full scripted range, both ends included, unlike the single edge in
        // select.
        EXPECT_EQ(in.selectHeld, f >= 10 && f <= 14) << "frame " << f;
        for (bool down : in.buttonDown) EXPECT_FALSE(down) << "frame " << f;
    }
    EXPECT_FALSE(xr_.frameControllerActive());
}

TEST_F(HeadsetContext, TouchSticksFillTheirHands) {
    start("at 5 left input thumbstick -0.5 0.25\nat 5 right input thumbstick 0.75 -1\n");
    while (frame() < 5) {
    }
    const XrInputState& in = xr_.input();
    EXPECT_FLOAT_EQ(in.thumbstickLX, -0.5f);
    EXPECT_FLOAT_EQ(in.thumbstickLY, 0.25f);
    EXPECT_FLOAT_EQ(in.thumbstickRX, 0.75f);
    EXPECT_FLOAT_EQ(in.thumbstickRY, -1.0f);
    // Larger goes by magnitude: -1.0 beats 0.25 and keeps its sign.
    EXPECT_FLOAT_EQ(in.thumbstickY, -1.0f);  // the larger of both hands
    frame();
    // "at 5" covers that frame alone, so the stick is back at zero in frame 6.
    EXPECT_EQ(xr_.input().thumbstickRX, 0.0f);
}

TEST_F(HeadsetContext, FrameControllerProbesEachPathAndDropsRejectedOnes) {
    start(
        "left profile valve/frame_controller\nright profile valve/frame_controller\n"
        "reject-path valve/frame_controller /user/hand/left/input/dpad_up/click\n"
        "at 6-8 right input x/click yes\nat 6 left input dpad_up/click yes\n"
        "at 9 left input squeeze/value 1.0\n");
    for (int f = frame(); f <= 10; f = frame()) {
        const XrInputState& in = xr_.input();
        for (int b = 0; b < XrInputState::kButtonCount; ++b) {
            // Button 2 is the right x and button 8 the left squeeze. Holding x through frame 8
            // adds no second edge, and dpad_up, pressed in frame 6, stays silent because its path
            // was rejected.
            const bool expected = (b == 2 && f == 6) || (b == 8 && f == 9);
            EXPECT_EQ(in.buttonDown[b], expected) << "button " << b << " frame " << f;
        }
        EXPECT_EQ(in.recenter, f == 9) << "frame " << f;
    }
    EXPECT_TRUE(xr_.frameControllerActive());
    const std::string text = log();
    EXPECT_EQ(countLines(text, "frame path rejected: "), 1) << text;
    EXPECT_EQ(countLines(text, "WARN   frame path rejected: /user/hand/left/input/dpad_up/click"),
              1);
    // 33 candidates: 17 for the named actions, 16 for the generic buttons.
    EXPECT_EQ(countLines(text, "INFO   Steam Frame native profile: 32 bindings accepted"), 1)
        << text;
    // One probe per candidate, then the final suggestion.
    EXPECT_EQ(countLines(headsetLog(),
                         "suggest-bindings profile=/interaction_profiles/valve/"
                         "frame_controller bindings=1 "),
              33);
    EXPECT_EQ(countLines(headsetLog(),
                         "suggest-bindings profile=/interaction_profiles/valve/"
                         "frame_controller bindings=32 result=XR_SUCCESS"),
              1);
}

TEST_F(HeadsetContext, WithoutTheValveExtensionButtonsStayUnbound) {
    // The headset offers the Vulkan extension alone, so the profile must not be suggested at all,
    // while the named actions still respond to a and squeeze.
    start(
        "extensions XR_KHR_vulkan_enable2\n"
        "at 5 right input a/click yes\nat 5 right input squeeze/value 1\n");
    for (int f = frame(); f <= 6; f = frame()) {
        const XrInputState& in = xr_.input();
        EXPECT_EQ(in.togglePlay, f == 5);
        EXPECT_EQ(in.recenter, f == 5);
        for (bool down : in.buttonDown) EXPECT_FALSE(down);
    }
    EXPECT_FALSE(xr_.frameControllerActive());
    EXPECT_EQ(countLines(headsetLog(), "frame_controller"), 0);
}

TEST_F(HeadsetContext, ProfileLinesRepeatUntilBothHandsReport) {
    start("left profile none\nfrom 6 left profile oculus/touch_controller\n");
    while (frame() < 12) {
    }
    const std::string text = log();
    const int right = countLines(
        text, "Active interaction profile [right]: /interaction_profiles/oculus/touch_controller");
    const int left = countLines(
        text, "Active interaction profile [left]: /interaction_profiles/oculus/touch_controller");
    EXPECT_EQ(left, 1) << text;
    // Once per frame from the first until the frame in which the left hand reported.
    EXPECT_GE(right, 5) << text;
    // The left hand reports from frame 6, so about six lines are due, with one frame of slack
    // either way. Twelve frames run, so the upper bound proves that the repeats stop.
    EXPECT_LE(right, 7) << text;
}

TEST_F(HeadsetContext, HeadAndControllerPosesFollowTheScript) {
    start(
        "head position 0.1 1.5 -0.2\nhead rotation 90 0 0\n"
        "right aim position 0.3 1.2 -0.5\nright grip position 0.3 1.1 -0.4\n"
        "right grip valid orientation,position\n"
        "at 4 should-render no\nat 6 head valid orientation\n"
        "at 8 right aim valid none\n");
    for (int f = frame(); f <= 9; f = frame()) {
        const XrInputState& in = xr_.input();
        // Frame 4 is not to be rendered and frame 6 has an orientation without a position; neither
        // may yield a head pose.
        EXPECT_EQ(in.headValid, f != 4 && f != 6) << "frame " << f;
        if (in.headValid) {
            EXPECT_NEAR(in.headPos[0], 0.1f, 1e-4f);
            EXPECT_NEAR(in.headPos[1], 1.5f, 1e-4f);
            EXPECT_NEAR(in.headPos[2], -0.2f, 1e-4f);
            // Turned 90 degrees left: looking along -x.
            EXPECT_NEAR(in.headForward[0], -1.0f, 1e-4f);
            EXPECT_NEAR(in.headForward[1], 0.0f, 1e-4f);
            EXPECT_NEAR(in.headForward[2], 0.0f, 1e-4f);
        }
        // Index 1 is the right hand and index 0 the left.
        const XrInputState::ControllerPose& right = in.controllers[1];
        EXPECT_EQ(right.active, f != 8) << "frame " << f;
        // Grip and aim are tracked separately: losing the aim pose in frame 8 leaves the grip
        // active.
        EXPECT_TRUE(right.gripActive);
        EXPECT_NEAR(right.position[0], 0.3f, 1e-4f);  // kept while not located
        EXPECT_NEAR(right.position[1], 1.2f, 1e-4f);
        EXPECT_NEAR(right.gripPosition[2], -0.4f, 1e-4f);
        EXPECT_TRUE(in.controllers[0].active);
    }
    // A frame with nothing to draw is still ended, just without layers. Ten frames run in total,
    // so this text cannot also match a frame 14.
    EXPECT_EQ(countLines(headsetLog(), "4 frame-end layers=0"), 1);
    EXPECT_EQ(countLines(headsetLog(), "6 frame-end layers=0"), 1);
}

TEST_F(HeadsetContext, OneViewRendersButGivesNoHead) {
    start("views 1\n");
    int rendered = 0;
    for (int f = frame(); f <= 4; f = frame()) {
        EXPECT_FALSE(xr_.input().headValid) << "frame " << f;
    }
    // Calls renderFrame directly to count the callback, which runs once per view and so once here.
    xr_.renderFrame([&](uint32_t, uint32_t, const XrView&, const ViewSwapchain&) { ++rendered; });
    EXPECT_EQ(rendered, 1);
    // The loop runs five frames, the fifth being the one that ends it, and the direct call above
    // adds the sixth.
    EXPECT_EQ(countLines(headsetLog(), "frame-end layers=1"), 6);
}

}  // namespace
}  // namespace lumetra
