/*
 * Checks the main loop's timing, input and playback-bar rules as plain function calls. Times,
 * stick values and poses are passed in as arguments, so the tests need neither a headset nor real
 * waiting. Several rules keep their memory in variables the caller passes by reference (a seek
 * latch, a controller anchor, the time of the last interaction). In those tests each call stands
 * for a later frame, and reordering the calls changes what is expected. The touch and transport
 * rules are checked from tables of named cases instead.
 */
#include "app/loop_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace lumetra {
namespace {

using std::chrono::milliseconds;

TEST(FrameDelta, FirstFrameHasNoDelta) {
    // A default SteadyTime as the last frame means "none yet". Without that special case, the 500
    // ms since the epoch would come out as a clamped delta instead of 0.
    EXPECT_EQ(frameDelta(SteadyTime{} + milliseconds(500), SteadyTime{}), 0.0f);
}

TEST(FrameDelta, IsSecondsSinceLastFrameClampedToATenth) {
    const SteadyTime last = SteadyTime{} + milliseconds(1000);
    EXPECT_NEAR(frameDelta(last + milliseconds(11), last), 0.011f, 1e-6f);
    EXPECT_EQ(frameDelta(last + milliseconds(2000), last), kMaxFrameDelta);
    // A time before the last frame gives 0, so a delta is not negative.
    EXPECT_EQ(frameDelta(last - milliseconds(5), last), 0.0f);
}

// Sets all three dedicated commands, so a test can tell a command that was cleared from one that
// was never set.
XrInputState dedicatedPresses() {
    XrInputState in;
    in.togglePlay = true;
    in.browserToggle = true;
    in.recenter = true;
    return in;
}

TEST(ButtonBindings, FrameControllerTakesTheBoundGenericButtons) {
    XrInputState in = dedicatedPresses();
    in.buttonDown[4] = true;  // Menu button, bound to play below
    in.buttonDown[8] = true;  // Grip, bound to recenter by default
    // In order: listening for a new binding, then the button numbers for play, browser and
    // recenter. The result is -1 because nothing is captured while not listening.
    const ButtonBindings bindings{false, 4, 1, 8};
    EXPECT_EQ(applyButtonBindings(in, bindings, true), -1);
    EXPECT_TRUE(in.togglePlay);
    EXPECT_FALSE(in.browserToggle);  // B (1) did not go down, whatever the browser action said
    EXPECT_TRUE(in.recenter);
}

TEST(ButtonBindings, OtherProfilesKeepTheDedicatedActions) {
    XrInputState in = dedicatedPresses();
    EXPECT_EQ(applyButtonBindings(in, ButtonBindings{}, false), -1);
    EXPECT_TRUE(in.togglePlay);
    EXPECT_TRUE(in.browserToggle);
    EXPECT_TRUE(in.recenter);

    // The other direction: with no dedicated action set, the rule must not invent a command.
    XrInputState quiet;
    applyButtonBindings(quiet, ButtonBindings{}, false);
    EXPECT_FALSE(quiet.togglePlay || quiet.browserToggle || quiet.recenter);
}

TEST(ButtonBindings, ListeningCapturesTheLowestButtonAndSuppressesCommands) {
    // Capturing works the same with and without the generic-button profile. With 7 and 2 both down
    // the answer is 2, whichever was set first.
    for (const bool generic : {true, false}) {
        XrInputState in = dedicatedPresses();
        in.buttonDown[7] = true;
        in.buttonDown[2] = true;
        EXPECT_EQ(applyButtonBindings(in, ButtonBindings{true, 0, 1, 8}, generic), 2);
        EXPECT_FALSE(in.togglePlay || in.browserToggle || in.recenter);

        // Listening with no button down captures nothing, yet the commands are still cleared, so
        // they stay suppressed for as long as the user is choosing.
        XrInputState none = dedicatedPresses();
        EXPECT_EQ(applyButtonBindings(none, ButtonBindings{true, 0, 1, 8}, generic), -1);
        EXPECT_FALSE(none.togglePlay || none.browserToggle || none.recenter);
    }
}

}  // namespace
}  // namespace lumetra

namespace lumetra {
namespace {

// `armed` is a latch with two thresholds: a push past 0.6 fires and disarms it, and only a return
// to about 0.3 arms it again. The gap keeps a stick wavering around the push point from stepping
// repeatedly, which is why 0.45 leaves it disarmed and 0.29 does not.
TEST(SeekStep, OnePushGivesOneStepUntilTheStickComesBack) {
    bool armed = true;
    EXPECT_EQ(seekStepDelta(1.0f, true, armed), kSeekStep);
    EXPECT_FALSE(armed);
    EXPECT_EQ(seekStepDelta(1.0f, true, armed), 0.0);   // held: no repeat
    EXPECT_EQ(seekStepDelta(0.45f, true, armed), 0.0);  // not yet centred
    EXPECT_FALSE(armed);
    EXPECT_EQ(seekStepDelta(0.29f, true, armed), 0.0);
    EXPECT_TRUE(armed);
    EXPECT_EQ(seekStepDelta(-0.61f, true, armed), -kSeekStep);
    EXPECT_EQ(seekStepDelta(0.6f, true, armed), 0.0);  // 0.6 is not past the push point
}

// The second argument says whether the flat screen is showing. Without it a centred stick still
// rearms the latch, and a full push neither seeks nor uses the latch up.
TEST(SeekStep, OnlyTheFlatScreenSeeksButEveryProjectionRearms) {
    bool armed = false;
    EXPECT_EQ(seekStepDelta(0.0f, false, armed), 0.0);
    EXPECT_TRUE(armed);
    EXPECT_EQ(seekStepDelta(1.0f, false, armed), 0.0);
    EXPECT_TRUE(armed);
}

TEST(ScrubRate, IsQuadraticBeyondTheDeadZone) {
    EXPECT_DOUBLE_EQ(scrubRate(1.0f), 60.0);
    EXPECT_DOUBLE_EQ(scrubRate(-1.0f), -60.0);
    // With a dead zone of 0.15, half deflection is (0.5 - 0.15) / 0.85 = 0.412 of the remaining
    // travel. Squared and multiplied by 60 that gives 10.17, and the stick's sign is put back
    // afterwards.
    EXPECT_NEAR(scrubRate(0.5f), 10.17, 0.01);
    EXPECT_NEAR(scrubRate(-0.5f), -10.17, 0.01);
    EXPECT_NEAR(scrubRate(0.15f), 0.0, 1e-6);
}

TEST(DecodeRate, CountsFramesPerSecondAndIgnoresACounterReset) {
    // (160 - 100) frames over 2 s is 30. A count that falls from 100 to 10 would give -45, so it
    // reports 0 instead.
    EXPECT_DOUBLE_EQ(decodeRate(160, 100, 2.0), 30.0);
    EXPECT_DOUBLE_EQ(decodeRate(10, 100, 2.0), 0.0);
    EXPECT_DOUBLE_EQ(decodeRate(100, 100, 2.5), 0.0);
}

}  // namespace
}  // namespace lumetra

namespace lumetra {
namespace {

XrInputState::ControllerPose trackedAt(float x, float y, float z, float yawDegrees = 0.0f) {
    XrInputState::ControllerPose pose;
    pose.active = true;
    pose.position[0] = x;
    pose.position[1] = y;
    pose.position[2] = z;
    // A quaternion holds half the angle, hence degrees * pi / 360. A yaw of 12 degrees becomes y =
    // sin(6°) = 0.105 and w = cos(6°) = 0.995.
    const float half = yawDegrees * 3.14159265f / 360.0f;
    pose.orientation[1] = std::sin(half);
    pose.orientation[3] = std::cos(half);
    return pose;
}

// Keeps the reference pose that controllerMoved reads and updates, so successive moved() calls
// behave like successive frames for one controller. It starts invalid, so the zero position is not
// taken for a real pose.
struct Anchor {
    float pos[3] = {};
    float orient[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    bool valid = false;
    bool moved(const XrInputState::ControllerPose& pose) {
        return controllerMoved(pose, pos, orient, valid);
    }
};

TEST(ControllerMotion, FirstPoseOnlySetsTheAnchor) {
    Anchor a;
    // Half a metre from the zeroed position is no movement, because there is no valid anchor to
    // measure from.
    EXPECT_FALSE(a.moved(trackedAt(0.5f, 0.0f, 0.0f)));
    EXPECT_TRUE(a.valid);
    EXPECT_FLOAT_EQ(a.pos[0], 0.5f);
}

TEST(ControllerMotion, CountsOnceWhenPastTwoCentimetresAndMovesTheAnchor) {
    Anchor a;
    a.moved(trackedAt(0.0f, 0.0f, 0.0f));
    // Drifting to 1.9 cm never counts; crossing 2 cm counts once, and the anchor follows.
    EXPECT_FALSE(a.moved(trackedAt(0.019f, 0.0f, 0.0f)));
    // Measured from 0, since the uncounted 1.9 cm pose left the anchor alone. If every pose moved
    // the anchor, this step would be 0.2 cm and a slow drift would never count.
    EXPECT_TRUE(a.moved(trackedAt(0.021f, 0.0f, 0.0f)));
    EXPECT_FALSE(a.moved(trackedAt(0.03f, 0.0f, 0.0f)));  // 0.9 cm from the new anchor
    EXPECT_FALSE(a.moved(trackedAt(0.03f, 0.0f, 0.0f)));
}

TEST(ControllerMotion, CountsTurnsOfMoreThanAboutElevenDegrees) {
    Anchor a;
    a.moved(trackedAt(0.0f, 0.0f, 0.0f));
    EXPECT_FALSE(a.moved(trackedAt(0.0f, 0.0f, 0.0f, 11.0f)));
    // The 11-degree pose did not move the anchor, so this is a turn of 12 degrees, not 1. It
    // counts, and the anchor takes on the new orientation.
    EXPECT_TRUE(a.moved(trackedAt(0.0f, 0.0f, 0.0f, 12.0f)));
    // The same orientation with the opposite sign (q and -q) is no turn.
    XrInputState::ControllerPose flipped = trackedAt(0.0f, 0.0f, 0.0f, 12.0f);
    // The dot product with the anchor is now -1 instead of 1, so a comparison that ignored the
    // sign's ambiguity would see a large turn.
    for (float& c : flipped.orientation) c = -c;
    EXPECT_FALSE(a.moved(flipped));
}

TEST(ControllerMotion, LosingTrackingDropsTheAnchor) {
    Anchor a;
    a.moved(trackedAt(0.0f, 0.0f, 0.0f));
    // A default pose is not active, which is how lost tracking looks to the rule.
    EXPECT_FALSE(a.moved(XrInputState::ControllerPose{}));
    EXPECT_FALSE(a.valid);
    // Back a metre away: that only sets the new anchor.
    EXPECT_FALSE(a.moved(trackedAt(1.0f, 0.0f, 0.0f)));
}

struct TouchCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*apply)(XrInputState&);
    bool touched;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TouchCase.
void PrintTo(const TouchCase& c, std::ostream* os) { *os << c.name; }

class Touch : public ::testing::TestWithParam<TouchCase> {};

TEST_P(Touch, CountsButtonsTriggerAndSticksPastTheDeadZone) {
    XrInputState in;
    GetParam().apply(in);
    EXPECT_EQ(touchedControllers(in), GetParam().touched);
}

// Each case changes one input of a fresh state, so every input is shown to be enough by itself.
// The last argument makes the case names part of the test names, so they must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Touch,
    ::testing::Values(
        TouchCase{"Nothing", [](XrInputState&) {}, false},
        TouchCase{"Play", [](XrInputState& in) { in.togglePlay = true; }, true},
        TouchCase{"Menu", [](XrInputState& in) { in.browserToggle = true; }, true},
        TouchCase{"TriggerPressed", [](XrInputState& in) { in.select = true; }, true},
        TouchCase{"TriggerHeld", [](XrInputState& in) { in.selectHeld = true; }, true},
        TouchCase{"Recenter", [](XrInputState& in) { in.recenter = true; }, true},
        TouchCase{"StickX", [](XrInputState& in) { in.thumbstickX = -0.2f; }, true},
        TouchCase{"StickY", [](XrInputState& in) { in.thumbstickY = 0.2f; }, true},
        TouchCase{"RightStickX", [](XrInputState& in) { in.thumbstickRX = 0.2f; }, true},
        TouchCase{"StickInDeadZone",
                  [](XrInputState& in) {
                      // All three axes sit exactly on the dead zone's edge: the edge does not
                      // count, and neither do several axes together.
                      in.thumbstickX = in.thumbstickY = in.thumbstickRX = 0.15f;
                  },
                  false}),
    [](const ::testing::TestParamInfo<TouchCase>& info) { return info.param.name; });

TEST(Engagement, LastsThreeSecondsAfterTheLastInteraction) {
    SteadyTime last{};
    const SteadyTime t0 = SteadyTime{} + std::chrono::hours(1);
    EXPECT_FALSE(controllersEngaged(false, t0, last));  // nothing seen yet
    EXPECT_TRUE(controllersEngaged(true, t0, last));
    EXPECT_EQ(last, t0);
    EXPECT_TRUE(controllersEngaged(false, t0 + milliseconds(2999), last));
    // The window is open at its end: 2999 ms is still engaged, 3000 ms is not.
    EXPECT_FALSE(controllersEngaged(false, t0 + milliseconds(3000), last));
    // Only an interaction moves the timestamp; merely asking must not extend the window.
    EXPECT_EQ(last, t0);
    EXPECT_TRUE(controllersEngaged(true, t0 + milliseconds(5000), last));
    // The touch at 5000 ms restarted the window, so 7500 ms is 2.5 s into it.
    EXPECT_TRUE(controllersEngaged(false, t0 + milliseconds(7500), last));
}

TEST(Engagement, NeverEngagedWithoutAnInteraction) {
    SteadyTime last{};
    // Even right after the clock's epoch (a machine just booted).
    EXPECT_FALSE(controllersEngaged(false, SteadyTime{} + milliseconds(10), last));
}

// The table fills `in` and `out` by position, so reordering the fields of either struct silently
// changes what the cases mean.
struct TransportCase {
    const char* name;
    TransportInput in;
    TransportState out;
};

void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

class Transport : public ::testing::TestWithParam<TransportCase> {};

// The bar is up while paused, or while playing with controllers both engaged and tracked. Progress
// is elapsed over total, 50 / 200 = 0.25; while scrubbing the target replaces the position, 150 /
// 200 = 0.75. A duration of 0 gives zero progress and times, even with a position of 12 and a
// target of 30, which avoids dividing by zero.
TEST_P(Transport, BarFollowsPlaybackAndEngagement) {
    const TransportState s = transportState(GetParam().in);
    const TransportState& want = GetParam().out;
    EXPECT_EQ(s.controlsUp, want.controlsUp);
    EXPECT_FLOAT_EQ(s.progress, want.progress);
    EXPECT_EQ(s.paused, want.paused);
    EXPECT_DOUBLE_EQ(s.elapsed, want.elapsed);
    EXPECT_DOUBLE_EQ(s.total, want.total);
}

// Inputs: media open, engine paused, engaged, aim tracked, duration, position, scrubbing,
// scrub target. Outputs: up, progress, paused, elapsed, total.
INSTANTIATE_TEST_SUITE_P(
    States, Transport,
    ::testing::Values(
        TransportCase{"NoMedia", {false, true, true, true, 100, 50, false, 0}, {}},
        TransportCase{"PausedStaysUpWithControllersDown",
                      {true, true, false, false, 100, 25, false, 0},
                      {true, 0.25f, true, 25, 100}},
        TransportCase{"PlayingWithEngagedTrackedControllers",
                      {true, false, true, true, 200, 50, false, 0},
                      {true, 0.25f, false, 50, 200}},
        TransportCase{"PlayingNotEngaged",
                      {true, false, false, true, 200, 50, false, 0},
                      {false, 0.25f, false, 50, 200}},
        TransportCase{"PlayingEngagedButNotTracked",
                      {true, false, true, false, 200, 50, false, 0},
                      {false, 0.25f, false, 50, 200}},
        TransportCase{"ScrubbingShowsTheTarget",
                      {true, false, true, true, 200, 50, true, 150},
                      {true, 0.75f, false, 150, 200}},
        TransportCase{"UnknownDuration",
                      {true, true, false, false, 0, 12, true, 30},
                      {true, 0.0f, true, 0, 0}}),
    [](const ::testing::TestParamInfo<TransportCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lumetra
