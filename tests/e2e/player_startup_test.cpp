// The player on the test headset: start-up, the cleared eye images, the ways a session
// ends, and each start-up failure the runtime can cause.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "player_run.h"

namespace lumetra::e2e {
namespace {

// Linear values. Stored unchanged they become the bytes 5, 5, 13; sRGB-encoded they become 39, 39,
// 63, so the two encodings cannot be mistaken for each other.
constexpr float kBackground[3] = {0.02f, 0.02f, 0.05f};  // the renderer's clear colour

// Rounds to the nearest byte, so 0.05 gives 12.75 and then 13. The input must lie in 0 to 1, since
// the cast does not clamp.
uint8_t unormByte(float v) { return static_cast<uint8_t>(std::lround(v * 255.0f)); }

uint8_t srgbByte(float linear) {
    const float encoded =
        linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    return unormByte(encoded);
}

class PlayerTest : public testing::Test {
protected:
    // GTEST_SKIP returns from SetUp and GoogleTest then leaves out the test body, so no test of
    // this fixture or of those derived from it starts a player without the headset.
    void SetUp() override {
        const std::string why = headsetUnavailable();
        if (!why.empty()) GTEST_SKIP() << why;
    }

    // Every run must be free of validation-layer complaints, whatever else it checks.
    static void expectNoValidationErrors(const PlayerResult& r) {
        // Adds one non-fatal failure per line, so a run with several complaints lists them all and
        // the checks after it still happen.
        for (const std::string& line : r.validationErrors()) ADD_FAILURE() << line;
    }
};

// --- start-up and the cleared frame, per swapchain format -------------------------------

struct FormatCase {
    // Also used as the ending of the test's name by the lambda at the instantiation, so it must be
    // unique in the suite and made of letters, digits or underscores.
    const char* name;
    // Separated by spaces, in the runtime's order; pasted as it stands after the swapchain-formats
    // directive.
    const char* offered;  // the runtime's list
    // Kept as text because it is searched for in the headset's log.
    const char* chosen;   // the VkFormat number the swapchains must be created with
    bool srgb;            // the bytes hold sRGB-encoded values (the PNG is always R, G, B, A)
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// Takes the headset check from PlayerTest and the case from GoogleTest's parameter interface; the
// other parameterised fixtures below are built the same way.
class ClearedFrame : public PlayerTest, public testing::WithParamInterface<FormatCase> {};

// Starts the player without a video, so the eyes should hold nothing but the clear colour. The log
// shows which format was chosen, and the pixels show that the colour was encoded to suit that
// format.
TEST_P(ClearedFrame, BothEyesShowTheBackgroundInTheSwapchainEncoding) {
    const FormatCase& c = GetParam();
    PlayerRun run;
    // Frame 10 is captured out of 12, so the picture is taken while the session is still handing
    // out frames.
    run.script = std::string("rate 0\nframes 12\ncapture-frames 10\nview-size 320 240\n") +
                 "swapchain-formats " + c.offered + "\n";
    const PlayerResult r = runPlayer(run);

    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(r.printed("Initialization complete")) << r.output;
    EXPECT_TRUE(r.printed("Session running"));
    EXPECT_TRUE(r.printed("Session stopped"));
    EXPECT_TRUE(r.printed("Shutting down"));
    // The spaces around the number keep 43 from matching inside a longer one. Two lines are
    // expected, one swapchain for each eye.
    EXPECT_EQ(PlayerResult::countLines(r.headsetLog, std::string(" format=") + c.chosen + " "), 2)
        << r.headsetLog;
    expectNoValidationErrors(r);

    Image image;
    // Fatal checks, because Image::pixel does no bounds checking: with a missing or smaller
    // picture the loop below would read outside the buffer.
    ASSERT_TRUE(readPng(r.captureDir + "/frame-10.png", image)) << r.headsetLog;
    ASSERT_EQ(image.width, 640);  // both eyes side by side
    ASSERT_EQ(image.height, 240);
    uint8_t expected[3];
    for (int i = 0; i < 3; ++i) {
        expected[i] = c.srgb ? srgbByte(kBackground[i]) : unormByte(kBackground[i]);
    }
    // Three points in each eye. The left eye covers x 0 to 319 and the right one 320 to 639, so
    // (319, 239) and (320, 0) lie on either side of the seam and (639, 239) is the very last
    // pixel.
    for (const auto& [x, y] :
         {std::pair{5, 5}, {160, 120}, {319, 239}, {320, 0}, {480, 120}, {639, 239}}) {
        const uint8_t* p = image.pixel(x, y);
        for (int i = 0; i < 3; ++i) {
            // One step of slack allows for a different rounding in the graphics driver, yet is far
            // smaller than the gap between the encodings (5 against 39).
            EXPECT_NEAR(p[i], expected[i], 1) << "channel " << i << " at " << x << "," << y;
        }
        EXPECT_EQ(p[3], 255);
    }
}

// The first case offers the preferred format last, so it passes only if the player chooses by its
// own preference and not by the runtime's order. The numbers are VkFormat values: 43 is
// R8G8B8A8_SRGB, 50 is B8G8R8A8_SRGB and 37 is R8G8B8A8_UNORM. With UNORM alone on offer the
// expected bytes are the unencoded ones.
INSTANTIATE_TEST_SUITE_P(
    Formats, ClearedFrame,
    testing::Values(
        FormatCase{"PrefersRgbaSrgb",
                   "VK_FORMAT_R8G8B8A8_UNORM VK_FORMAT_B8G8R8A8_SRGB VK_FORMAT_R8G8B8A8_SRGB", "43",
                   true},
        FormatCase{"BgraSrgb", "VK_FORMAT_B8G8R8A8_SRGB VK_FORMAT_R8G8B8A8_UNORM", "50", true},
        FormatCase{"UnormOnly", "VK_FORMAT_R8G8B8A8_UNORM", "37", false}),
    [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// --- ways the loop ends ----------------------------------------------------------------

struct EndCase {
    const char* name;
    const char* script;
    const char* signalAfter;  // empty: the headset ends it
    // Matters only together with signalAfter; the cases that the headset ends pass 0.
    int signal;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay in the same
// namespace as the struct.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class SessionEnd : public PlayerTest, public testing::WithParamInterface<EndCase> {};

// Whatever ends the session, the outcome must be the same: an exit by itself with status 0 after
// the "Shutting down" line, which a player that died on the way would not print.
TEST_P(SessionEnd, ExitsZeroThroughShuttingDown) {
    const EndCase& c = GetParam();
    PlayerRun run;
    run.script = c.script;
    run.signalAfter = c.signalAfter;
    run.signal = c.signal;
    const PlayerResult r = runPlayer(run);
    EXPECT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(r.printed("Initialization complete")) << r.output;
    EXPECT_TRUE(r.printed("Shutting down")) << r.output;
    expectNoValidationErrors(r);
}

// The signal cases have no frames line, so it is the signal that ends them. Each waits for a line
// its run really prints: a session that never gets ready does not reach "Session running", so that
// case waits for "Initialization complete". Waiting for a line that never comes would last until
// runPlayer's time limit kills the player.
INSTANTIATE_TEST_SUITE_P(
    Ends, SessionEnd,
    testing::Values(
        EndCase{"HeadsetEndsSession", "rate 0\nframes 5\n", "", 0},
        EndCase{"SigintWhileRendering", "rate 90\n", "Session running", SIGINT},
        EndCase{"SigtermWhileRendering", "rate 90\n", "Session running", SIGTERM},
        EndCase{"SigintWhileNeverReady", "session never-ready\n", "Initialization complete",
                SIGINT},
        EndCase{"SessionLossPending", "rate 0\nat 5 event session-loss-pending\n", "", 0},
        EndCase{"InstanceLossPending", "rate 0\nat 5 event instance-loss-pending\n", "", 0},
        EndCase{"RuntimeRequestsExit", "rate 0\nat 4 event request-exit\n", "", 0}),
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// Gives the headset an unusual name, version and eye size, then looks for the same values in the
// player's start-up lines, so fixed texts in the player could not pass.
TEST_F(PlayerTest, StartUpNamesTheRuntimeAndTheViews) {
    PlayerRun run;
    // The runtime name contains a space and is expected back whole, so the directive takes the
    // rest of its line.
    run.script =
        "rate 0\nframes 3\nruntime-name Some Headset\nruntime-version 1.2.3\n"
        "view-size 640 480\n";
    const PlayerResult r = runPlayer(run);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(r.printed("INFO   OpenXR runtime: Some Headset (1.2.3)")) << r.output;
    EXPECT_TRUE(r.printed("INFO   System ready: 2 views, 640x480 per eye")) << r.output;
    EXPECT_TRUE(r.printed("INFO   OpenXR session created"));
    EXPECT_TRUE(r.printed("INFO   Created 2 swapchains"));
    EXPECT_TRUE(
        r.printed("INFO   Controller input ready (A/X play, B/Y menu, trigger select, "
                  "grip recenter)"));
    // Together these two counts say that exactly two swapchains are created and that both have the
    // size the headset asked for.
    EXPECT_EQ(PlayerResult::countLines(r.headsetLog, "swapchain-create"), 2);
    EXPECT_EQ(PlayerResult::countLines(r.headsetLog, "width=640 height=480"), 2);
}

TEST_F(PlayerTest, IdleSessionRendersNothing) {
    PlayerRun run;
    run.script = "session never-ready\n";
    // The headset never ends this session, so the default SIGINT does, once start-up is over.
    run.signalAfter = "Initialization complete";
    const PlayerResult r = runPlayer(run);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.printed("Session running"));
    // Not even a wait for a frame may happen: the frame loop has to stay off until the session has
    // begun.
    EXPECT_EQ(PlayerResult::countLines(r.headsetLog, "frame-wait"), 0) << r.headsetLog;
    EXPECT_EQ(PlayerResult::countLines(r.headsetLog, "frame-end"), 0);
}

// No frames line and no signal are given, so the loss event alone has to end the run. The loss
// must be logged once, and frame 6 must never be asked for.
TEST_F(PlayerTest, SessionLossEndsTheLoopWithoutAnotherFrame) {
    PlayerRun run;
    run.script = "rate 0\nat 5 event session-loss-pending\n";
    const PlayerResult r = runPlayer(run);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(PlayerResult::countLines(r.headsetLog, "state=LOSS_PENDING"), 1) << r.headsetLog;
    // The event is queued when frame 5 is handed out; the loop stops at the next poll.
    EXPECT_EQ(PlayerResult::countLinesStarting(r.headsetLog, "6 frame-wait"), 0) << r.headsetLog;
}

// --- frames without a projection layer ---------------------------------------------------

TEST_F(PlayerTest, FramesThatCannotBeShownAreEndedWithoutLayers) {
    // Covers two reasons for having nothing to show: in frames 3 and 4 the runtime says not to
    // render, and in 7 and 8 the head has an orientation but no valid position. OpenXR wants each
    // begun frame ended, so these are expected in the log with zero layers, not left out.
    PlayerRun run;
    run.script =
        "rate 0\nframes 12\n"
        "at 3-4 should-render no\n"
        "at 7-8 head valid orientation\n";
    const PlayerResult r = runPlayer(run);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (int frame : {3, 4, 7, 8}) {
        EXPECT_EQ(PlayerResult::countLinesStarting(r.headsetLog,
                                                   std::to_string(frame) + " frame-end layers=0"),
                  1)
            << "frame " << frame << "\n"
            << r.headsetLog;
    }
    // The frames next to the two gaps: the layer must be there right before each gap and back
    // right after it. Matching at the start of the line matters, as "2 frame-end" also occurs
    // inside "12 frame-end", and the script runs to frame 12.
    for (int frame : {2, 5, 6, 9}) {
        EXPECT_EQ(PlayerResult::countLinesStarting(r.headsetLog,
                                                   std::to_string(frame) + " frame-end layers=1"),
                  1)
            << "frame " << frame;
    }
    expectNoValidationErrors(r);
}

// --- start-up failures and optional extensions ---------------------------------------------

struct FailureCase {
    const char* name;
    // The entire script: nothing is put in front of it, and runPlayer adds the final newline.
    const char* script;
    // The text right after the "ERROR  " prefix. Many of these spell out the failing call with its
    // arguments, so they must follow the player's wording exactly.
    const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class StartupFailure : public PlayerTest, public testing::WithParamInterface<FailureCase> {};

// Looks for two error lines, the specific cause and the general one; both must be present, but
// their order is not compared.
TEST_P(StartupFailure, ReportsTheCauseThenInitializationFailed) {
    const FailureCase& c = GetParam();
    PlayerRun run;
    run.script = c.script;
    const PlayerResult r = runPlayer(run);
    EXPECT_TRUE(r.exited);
    // Status 1 is the player's own report of failure. It differs from 127, which execPlayer gives
    // when the wrapper cannot be started, and from -1, which stands for a run that was killed.
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(r.printed(std::string("ERROR  ") + c.message)) << r.output;
    EXPECT_TRUE(r.printed("ERROR  Initialization failed")) << r.output;
    EXPECT_FALSE(r.printed("Initialization complete"));
    expectNoValidationErrors(r);
}

// Each case breaks one thing the player needs at start-up. A fail directive without a result
// yields XR_ERROR_RUNTIME_FAILURE, while NoSession names another result to show that the runtime's
// own code is passed on. An empty format list and a failed format query are expected to end in the
// same message. When adding a step to the start-up, add a case here with the text it logs.
INSTANTIATE_TEST_SUITE_P(
    Failures, StartupFailure,
    testing::Values(
        FailureCase{"NoVulkanEnable2",
                    "extensions XR_EXT_uuid XR_EXT_render_model XR_EXT_interaction_render_model",
                    "Runtime lacks required extension XR_KHR_vulkan_enable2"},
        FailureCase{"NoExtensionsAtAll", "extensions\n",
                    "Runtime lacks required extension XR_KHR_vulkan_enable2"},
        FailureCase{"NoSwapchainFormats", "swapchain-formats\n",
                    "Runtime reported no swapchain formats"},
        FailureCase{"BrokenRuntimeConfig", "no-such-directive 1\n",
                    "xrCreateInstance(&createInfo, &instance_) failed: XrResult(-6)"},
        // With an instance the result is named by the runtime.
        FailureCase{"NoSystem", "fail xrGetSystem\n",
                    "xrGetSystem(instance_, &systemInfo, &systemId_) failed: "
                    "XR_ERROR_RUNTIME_FAILURE"},
        FailureCase{"NoViewConfiguration", "fail xrEnumerateViewConfigurationViews\n",
                    "xrEnumerateViewConfigurationViews(instance_, systemId_, kViewConfigType, 0, "
                    "&viewCount, nullptr) failed: XR_ERROR_RUNTIME_FAILURE"},
        FailureCase{"NoGraphicsRequirements", "fail xrGetVulkanGraphicsRequirements2KHR\n",
                    "pfnGetVulkanGraphicsRequirements2_(instance_, systemId_, &out) failed: "
                    "XR_ERROR_RUNTIME_FAILURE"},
        FailureCase{"NoVulkanInstance", "fail xrCreateVulkanInstanceKHR\n",
                    "pfnCreateVulkanInstance_(instance_, &info, &outInstance, &outVkResult) "
                    "failed: XR_ERROR_RUNTIME_FAILURE"},
        FailureCase{"NoPhysicalDevice", "fail xrGetVulkanGraphicsDevice2KHR\n",
                    "pfnGetVulkanGraphicsDevice2_(instance_, &info, &out) failed: "
                    "XR_ERROR_RUNTIME_FAILURE"},
        FailureCase{"NoVulkanDevice", "fail xrCreateVulkanDeviceKHR\n",
                    "pfnCreateVulkanDevice_(instance_, &info, &outDevice, &outVkResult) failed: "
                    "XR_ERROR_RUNTIME_FAILURE"},
        FailureCase{"NoSession", "fail xrCreateSession XR_ERROR_GRAPHICS_DEVICE_INVALID\n",
                    "xrCreateSession(instance_, &createInfo, &session_) failed: "
                    "XR_ERROR_GRAPHICS_DEVICE_INVALID"},
        FailureCase{"NoReferenceSpace", "fail xrCreateReferenceSpace\n",
                    "xrCreateReferenceSpace(session_, &createInfo, &appSpace_) failed: "
                    "XR_ERROR_RUNTIME_FAILURE"},
        FailureCase{"FormatQueryFails", "fail xrEnumerateSwapchainFormats\n",
                    "Runtime reported no swapchain formats"},
        FailureCase{"NoSwapchain", "fail xrCreateSwapchain\n",
                    "xrCreateSwapchain(session_, &createInfo, &sc.handle) failed: "
                    "XR_ERROR_RUNTIME_FAILURE"},
        FailureCase{"NoSwapchainImages", "fail xrEnumerateSwapchainImages\n",
                    "xrEnumerateSwapchainImages(sc.handle, 0, &imageCount, nullptr) failed: "
                    "XR_ERROR_RUNTIME_FAILURE"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

struct ExtensionCase {
    const char* name;
    // Separated by spaces, as the script wants it, whereas `enabled` below is joined by commas, as
    // the headset logs it.
    const char* offered;
    const char* enabled;  // what the headset saw enabled
    // Whether the player should report the render-model set as enabled.
    bool renderModels;
    // Whether the controller profile should be enabled; if not, a warning is expected in its
    // place.
    bool frameController;
};

void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

class OptionalExtensions : public PlayerTest, public testing::WithParamInterface<ExtensionCase> {};

// The three render-model extensions count as one set: if one is missing, the others must stay off
// too. In RenderModelsPartly XR_EXT_uuid and XR_EXT_render_model are offered, yet neither may be
// enabled. The controller extension is judged separately, and in all four cases the player must
// still run normally.
TEST_P(OptionalExtensions, EnablesOnlyCompleteSets) {
    const ExtensionCase& c = GetParam();
    PlayerRun run;
    run.script = std::string("rate 0\nframes 3\nextensions ") + c.offered + "\n";
    const PlayerResult r = runPlayer(run);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Compares up to the end of the line, so an extra extension fails the test: "
    // extensions=XR_KHR_vulkan_enable2" does not match a line that goes on with ",XR_EXT_uuid".
    EXPECT_EQ(PlayerResult::countLinesEnding(r.headsetLog, std::string(" extensions=") + c.enabled),
              1)
        << r.headsetLog;
    EXPECT_EQ(r.printed("Render-model extensions enabled"), c.renderModels);
    EXPECT_EQ(r.printed("Steam Frame controller profile extension enabled"), c.frameController);
    EXPECT_EQ(r.printed("WARN   XR_VALVE_frame_controller_interaction unavailable"),
              !c.frameController);
    // Bindings for this profile may be suggested only when its extension is enabled. How many
    // there are is left open; the check is for some or none.
    EXPECT_EQ(PlayerResult::countLines(r.headsetLog,
                                       "profile=/interaction_profiles/valve/"
                                       "frame_controller bindings=") > 0,
              c.frameController);
    expectNoValidationErrors(r);
}

INSTANTIATE_TEST_SUITE_P(
    Extensions, OptionalExtensions,
    testing::Values(
        ExtensionCase{"All",
                      "XR_KHR_vulkan_enable2 XR_EXT_uuid XR_EXT_render_model "
                      "XR_EXT_interaction_render_model XR_VALVE_frame_controller_interaction",
                      "XR_KHR_vulkan_enable2,XR_EXT_uuid,XR_EXT_render_model,"
                      "XR_EXT_interaction_render_model,XR_VALVE_frame_controller_interaction",
                      true, true},
        ExtensionCase{"RenderModelsPartly",
                      "XR_KHR_vulkan_enable2 XR_EXT_uuid XR_EXT_render_model "
                      "XR_VALVE_frame_controller_interaction",
                      "XR_KHR_vulkan_enable2,XR_VALVE_frame_controller_interaction", false, true},
        ExtensionCase{"NoValve",
                      "XR_KHR_vulkan_enable2 XR_EXT_uuid XR_EXT_render_model "
                      "XR_EXT_interaction_render_model",
                      "XR_KHR_vulkan_enable2,XR_EXT_uuid,XR_EXT_render_model,"
                      "XR_EXT_interaction_render_model",
                      true, false},
        ExtensionCase{"VulkanOnly", "XR_KHR_vulkan_enable2", "XR_KHR_vulkan_enable2", false,
                      false}),
    [](const testing::TestParamInfo<ExtensionCase>& info) { return info.param.name; });

// --- runtime faults the player lives through ------------------------------------------------

struct FaultCase {
    const char* name;
    // Added after the base lines, which set 10 frames. A fail directive on its own lasts the whole
    // run, and one with "at 5" hits frame 5 only.
    const char* script;
    // A count of 0 means the line must not appear.
    std::vector<std::pair<const char*, int>> messages;  // printed lines and how often
    // Successful frame ends as logged by the headset; an xrEndFrame that was made to fail is not
    // among them.
    int framesEnded;                                    // of the 10 frames the headset hands out
    const char* headsetLine;  // a line the headset's log must hold once, or empty
    const char* signalAfter;  // for faults after which the session never ends
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class RuntimeFault : public PlayerTest, public testing::WithParamInterface<FaultCase> {};

// The opposite of StartupFailure: the fault may cost some frames or the controller input, but
// start-up must complete and the player must exit with status 0. The case then says which lines
// are printed, how often, and how many frames still get through.
TEST_P(RuntimeFault, IsLoggedAndThePlayerCarriesOn) {
    const FaultCase& c = GetParam();
    PlayerRun run;
    run.script = std::string("rate 0\nframes 10\n") + c.script + "\n";
    // The signal itself is not set, so cases that use this get the SIGINT default of PlayerRun.
    run.signalAfter = c.signalAfter;
    const PlayerResult r = runPlayer(run);
    EXPECT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(r.printed("Initialization complete")) << r.output;
    EXPECT_TRUE(r.printed("Shutting down")) << r.output;
    for (const auto& [message, count] : c.messages) {
        EXPECT_EQ(PlayerResult::countLines(r.output, message), count) << message << "\n"
                                                                      << r.output;
    }
    // Counts frame ends with any number of layers, so a frame ended empty still counts;
    // `headsetLine` is there to tell the two apart.
    EXPECT_EQ(PlayerResult::countLines(r.headsetLog, " frame-end "), c.framesEnded) << r.headsetLog;
    // An empty prefix would match each line of the log, so the check has to be left out when no
    // line is given.
    if (*c.headsetLine != '\0') {
        EXPECT_EQ(PlayerResult::countLinesStarting(r.headsetLog, c.headsetLine), 1) << r.headsetLog;
    }
    // Also holds after a fault, so the error paths must leave the Vulkan objects in a state the
    // validation layer accepts.
    expectNoValidationErrors(r);
}

// The frame counts show what each fault may cost. Input faults cost nothing, so all 10 frames are
// ended. A failed xrLocateViews still ends frame 5, but without layers. A failed acquire, release
// or xrEndFrame loses one frame and leaves 9; three failed image waits leave 7, and the layer in
// frame 8 shows that drawing has resumed. If the session cannot begin, no frame is ended and
// "Session running" never appears, so that case waits for "Initialization complete" before the
// signal is sent.
INSTANTIATE_TEST_SUITE_P(
    Faults, RuntimeFault,
    testing::Values(
        FaultCase{"NoActionSet",
                  "fail xrCreateActionSet",
                  {{"ERROR  xrCreateActionSet(instance_, &setInfo, &actionSet_) failed: "
                    "XR_ERROR_RUNTIME_FAILURE",
                    1},
                   {"WARN   Controller input unavailable; continuing without it", 1}},
                  10,
                  "",
                  ""},
        FaultCase{"NoActions",
                  "fail xrCreateAction",
                  {{"ERROR  Failed to create XR actions", 1},
                   {"WARN   Controller input unavailable; continuing without it", 1}},
                  10,
                  "",
                  ""},
        FaultCase{"AttachFails",
                  "fail xrAttachSessionActionSets",
                  {{"ERROR  xrAttachSessionActionSets(session_, &attach) failed: "
                    "XR_ERROR_RUNTIME_FAILURE",
                    1},
                   {"WARN   Controller input unavailable; continuing without it", 1}},
                  10,
                  "",
                  ""},
        FaultCase{"NoActionSpaces",
                  "fail xrCreateActionSpace",
                  {{"WARN   Failed to create aim action space 0", 1},
                   {"WARN   Failed to create aim action space 1", 1},
                   {"WARN   Failed to create grip action space 0", 1},
                   {"WARN   Failed to create grip action space 1", 1}},
                  10,
                  "",
                  ""},
        FaultCase{"SuggestionsRejected",
                  "fail xrSuggestInteractionProfileBindings",
                  {{"WARN   Interaction profile not accepted: "
                    "/interaction_profiles/khr/simple_controller",
                    1},
                   {"WARN   Interaction profile not accepted: "
                    "/interaction_profiles/oculus/touch_controller",
                    1},
                   {"WARN   Interaction profile not accepted: "
                    "/interaction_profiles/valve/index_controller",
                    1},
                   {"WARN   frame path rejected: ", 33},
                   {"Steam Frame native profile", 0}},
                  10,
                  "",
                  ""},
        FaultCase{"SyncFails", "fail xrSyncActions", {}, 10, "", ""},
        FaultCase{
            "LocateViewsFailsOnce", "at 5 fail xrLocateViews", {}, 10, "5 frame-end layers=0", ""},
        FaultCase{"AcquireFailsOnce",
                  "at 5 fail xrAcquireSwapchainImage",
                  {{"ERROR  xrAcquireSwapchainImage(sc.handle, &acquireInfo, &imageIndex) "
                    "failed: XR_ERROR_RUNTIME_FAILURE",
                    1}},
                  9,
                  "",
                  ""},
        // Each failed wait leaves an image acquired; the next frame waits for it again.
        FaultCase{"ImageWaitFailsThreeTimes",
                  "at 5-7 fail xrWaitSwapchainImage",
                  {{"ERROR  xrWaitSwapchainImage(sc.handle, &waitImageInfo) failed: "
                    "XR_ERROR_RUNTIME_FAILURE",
                    3}},
                  7,
                  "8 frame-end layers=1",
                  ""},
        FaultCase{"ReleaseFailsOnce",
                  "at 5 fail xrReleaseSwapchainImage",
                  {{"ERROR  xrReleaseSwapchainImage(sc.handle, &releaseInfo) failed: "
                    "XR_ERROR_RUNTIME_FAILURE",
                    1}},
                  9,
                  "6 frame-end layers=1",
                  ""},
        FaultCase{"EndFrameFailsOnce",
                  "at 5 fail xrEndFrame",
                  {{"ERROR  xrEndFrame(session_, &endInfo) failed: XR_ERROR_RUNTIME_FAILURE", 1}},
                  9,
                  "",
                  ""},
        // The headset queues EXITING only after a successful xrEndSession.
        FaultCase{"EndSessionFails",
                  "fail xrEndSession",
                  {{"WARN   xrEndSession(session_): XR_ERROR_RUNTIME_FAILURE", 1},
                   {"INFO   Session stopped", 1}},
                  10,
                  "",
                  "Session stopped"},
        FaultCase{"BeginSessionFails",
                  "fail xrBeginSession",
                  {{"Session running", 0}},
                  0,
                  "",
                  "Initialization complete"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// Runs an ordinary short session with the OpenXR loader told to insert its core validation layer,
// so wrong use of the API is reported and not just a failing call.
TEST_F(PlayerTest, StartsUnderTheOpenXrCoreValidationLayer) {
    PlayerRun run;
    run.script = "rate 0\nframes 10\n";
    // Set in the child alone, by execPlayer, so the other tests are not slowed or changed by the
    // layer.
    run.env = {"XR_ENABLE_API_LAYERS=XR_APILAYER_LUNARG_core_validation"};
    const PlayerResult r = runPlayer(run);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(r.printed("Initialization complete"));
    EXPECT_TRUE(r.printed("Shutting down"));
    // Without this check a layer that never loaded would look like a run with no errors, and the
    // last check would prove nothing.
    EXPECT_TRUE(r.printed("Core Validation output type: text")) << "the layer did not run";
    expectNoValidationErrors(r);
}

}  // namespace
}  // namespace lumetra::e2e
