#include "app/loop_rules.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

using std::chrono::milliseconds;

TEST(FrameDelta, FirstFrameHasNoDelta) {
    EXPECT_EQ(frameDelta(SteadyTime{} + milliseconds(500), SteadyTime{}), 0.0f);
}

TEST(FrameDelta, IsSecondsSinceLastFrameClampedToATenth) {
    const SteadyTime last = SteadyTime{} + milliseconds(1000);
    EXPECT_NEAR(frameDelta(last + milliseconds(11), last), 0.011f, 1e-6f);
    EXPECT_EQ(frameDelta(last + milliseconds(2000), last), kMaxFrameDelta);
    EXPECT_EQ(frameDelta(last - milliseconds(5), last), 0.0f);
}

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

    XrInputState quiet;
    applyButtonBindings(quiet, ButtonBindings{}, false);
    EXPECT_FALSE(quiet.togglePlay || quiet.browserToggle || quiet.recenter);
}

TEST(ButtonBindings, ListeningCapturesTheLowestButtonAndSuppressesCommands) {
    for (const bool generic : {true, false}) {
        XrInputState in = dedicatedPresses();
        in.buttonDown[7] = true;
        in.buttonDown[2] = true;
        EXPECT_EQ(applyButtonBindings(in, ButtonBindings{true, 0, 1, 8}, generic), 2);
        EXPECT_FALSE(in.togglePlay || in.browserToggle || in.recenter);

        XrInputState none = dedicatedPresses();
        EXPECT_EQ(applyButtonBindings(none, ButtonBindings{true, 0, 1, 8}, generic), -1);
        EXPECT_FALSE(none.togglePlay || none.browserToggle || none.recenter);
    }
}

}  // namespace
}  // namespace lumetra

namespace lumetra {
namespace {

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
    EXPECT_NEAR(scrubRate(0.5f), 10.17, 0.01);
    EXPECT_NEAR(scrubRate(-0.5f), -10.17, 0.01);
    EXPECT_NEAR(scrubRate(0.15f), 0.0, 1e-6);
}

TEST(DecodeRate, CountsFramesPerSecondAndIgnoresACounterReset) {
    EXPECT_DOUBLE_EQ(decodeRate(160, 100, 2.0), 30.0);
    EXPECT_DOUBLE_EQ(decodeRate(10, 100, 2.0), 0.0);
    EXPECT_DOUBLE_EQ(decodeRate(100, 100, 2.5), 0.0);
}

}  // namespace
}  // namespace lumetra
