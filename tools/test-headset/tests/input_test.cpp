// Binding validation per profile and the action states scripted controllers produce.
#include "input.h"
#include "xr_ext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

namespace lumetra::headset {
namespace {

// Drives InputSystem directly, with no loader, Vulkan device or real session. Script text becomes
// the configuration and the profile table; a test then creates actions, suggests bindings,
// attaches the action set, syncs a frame and reads the action states back. That order matters,
// because suggestions are refused after attaching and states follow the last sync. The fixture
// owns the objects InputSystem works with and records its callbacks, so tests can also check
// profile changes and failure texts. A parameterized suite runs one suggestion per row against the
// profile table.
constexpr const char* kFrameExtension = "XR_VALVE_frame_controller_interaction";

// GoogleTest builds a new fixture for each test, so interned paths, handles, the change counter
// and the recorded failures start afresh and tests do not depend on their order.
class InputTest : public ::testing::Test {
protected:
    // Parses the script; the input system reads it frame by frame.
    void script(const std::string& text) {
        std::string error;
        ASSERT_TRUE(parseConfigText(text, "test.conf", config_, error)) << error;
        // Rebuilds the table without the paths named by `reject-path` lines. Call this before
        // suggest(), since the suggestion is checked against the table as it stands then. `input_`
        // was built earlier from the same members, so the tests rely on it seeing this new
        // content.
        profiles_ = ProfileTable(config_.settings.rejectedPaths);
    }

    XrPath path(const std::string& p) { return paths_.intern(p); }

    XrActionSet createSet() {
        // snprintf cuts the name to the array and terminates it. The names are fixed, and no test
        // here creates a second set.
        auto info = xrStruct<XrActionSetCreateInfo>(XR_TYPE_ACTION_SET_CREATE_INFO);
        std::snprintf(info.actionSetName, sizeof info.actionSetName, "gameplay");
        std::snprintf(info.localizedActionSetName, sizeof info.localizedActionSetName, "Gameplay");
        XrActionSet set = XR_NULL_HANDLE;
        EXPECT_EQ(input_.createActionSet(info, &set), XR_SUCCESS);
        return set;
    }

    // An empty `subactions` gives a count of zero, which makes an action without per-hand states.
    // With paths listed, bindings and state queries are limited to those paths, as the subaction
    // tests below check.
    XrAction createAction(XrActionSet set, const char* name, XrActionType type, std::vector<XrPath> subactions = {}) {
        auto info = xrStruct<XrActionCreateInfo>(XR_TYPE_ACTION_CREATE_INFO);
        std::snprintf(info.actionName, sizeof info.actionName, "%s", name);
        std::snprintf(info.localizedActionName, sizeof info.localizedActionName, "%s", name);
        info.actionType = type;
        info.countSubactionPaths = uint32_t(subactions.size());
        info.subactionPaths = subactions.data();
        XrAction action = XR_NULL_HANDLE;
        EXPECT_EQ(input_.createAction(set, info, &action), XR_SUCCESS);
        return action;
    }

    // Sends the pairs as one suggestion for one profile and hands the result back unchecked,
    // because several tests expect a refusal. Callers that need the bindings assert XR_SUCCESS
    // themselves.
    XrResult suggest(const std::string& profile, const std::vector<std::pair<XrAction, std::string>>& bindings) {
        std::vector<XrActionSuggestedBinding> list;
        // Interns each path in the same PathTable that `input_` uses, so the number can be turned
        // back into text there.
        for (const auto& [action, p] : bindings) list.push_back({action, path(p)});
        auto s = xrStruct<XrInteractionProfileSuggestedBinding>(XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING);
        s.interactionProfile = path(profile);
        s.countSuggestedBindings = uint32_t(list.size());
        s.suggestedBindings = list.data();
        return input_.suggest(s, 0);
    }

    // Attaches a single set and returns the result unchecked, so a second attach can be tested for
    // its error. The pointer to the parameter is needed just for the duration of the call.
    XrResult attach(XrActionSet set) {
        auto info = xrStruct<XrSessionActionSetsAttachInfo>(XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO);
        info.countActionSets = 1;
        info.actionSets = &set;
        return input_.attach(info, 0);
    }

    // One frame as an application runs it: the frame is handed out, then actions sync.
    XrResult syncFrame(XrActionSet set, FrameNumber frame) {
        // Profiles are brought up to date before the sync, so a controller scripted to come on at
        // this frame already counts when its inputs are read.
        input_.updateProfiles(frame);
        // XR_NULL_PATH activates the set for its subaction paths together, not for one hand.
        XrActiveActionSet active{set, XR_NULL_PATH};
        auto info = xrStruct<XrActionsSyncInfo>(XR_TYPE_ACTIONS_SYNC_INFO);
        info.countActiveActionSets = 1;
        info.activeActionSets = &active;
        // The `true` marks the session as focused; the unfocused test calls sync itself with
        // `false`. Time is derived from the frame, so frame 3 syncs at time 3000. Tests may jump
        // to a frame without running the ones before it.
        return input_.sync(info, frame, true, XrTime(frame) * 1000);
    }

    // With the default XR_NULL_PATH this reads the combined state, with a hand path the state of
    // that hand. It expects success, so tests of refused queries call stateBoolean directly.
    XrActionStateBoolean boolean(XrAction action, XrPath subaction = XR_NULL_PATH) {
        auto info = xrStruct<XrActionStateGetInfo>(XR_TYPE_ACTION_STATE_GET_INFO);
        info.action = action;
        info.subactionPath = subaction;
        auto state = xrStruct<XrActionStateBoolean>(XR_TYPE_ACTION_STATE_BOOLEAN);
        EXPECT_EQ(input_.stateBoolean(info, &state), XR_SUCCESS);
        return state;
    }

    // Members are built in this order and destroyed in reverse. `script_` takes `config_`, and
    // `input_` takes the objects and callback targets above it, so `input_` has to stay last.
    Config config_;
    Script script_{config_};
    ProfileTable profiles_;
    PathTable paths_;
    EventLog log_;
    // Looked up through the callback each time `input_` asks, which is why a test can clear the
    // set after construction and still change the outcome of a later suggestion.
    std::set<std::string> enabled_{kFrameExtension};
    // Counts profile-change callbacks. Compare it with a value taken earlier in the test, since
    // attaching or a first sync may already have raised it.
    int profileChanges_ = 0;
    // Holds the reasons `input_` reports through its last callback, newest at the back.
    std::vector<std::string> failures_;
    InputSystem input_{script_, profiles_, paths_, log_,
                       [this](const std::string& e) { return enabled_.count(e) != 0; }, [this] { ++profileChanges_; },
                       [this](const std::string& why) { failures_.push_back(why); }};
};

// One row of the validation table: a single binding, the action type it is suggested with and the
// exact result expected. The strings are literals, so copying a row copies just pointers.
struct BindingCase {
    const char* profile;
    const char* path;
    XrActionType type;
    bool frameExtension;  // XR_VALVE_frame_controller_interaction enabled
    XrResult expected;
};

// The profile and the path below /user/, '_' for '/': "khr_simple_controller_hand_left_...".
std::string caseName(const BindingCase& c) {
    // GoogleTest accepts letters, digits and underscores in these names, hence the replacement of
    // slashes. The touch profile with `/user/hand/left/input/x/click` becomes
    // `oculus_touch_controller_hand_left_input_x_click`. Both prefixes must be present, as substr
    // cuts by length without comparing.
    std::string name = std::string(c.profile).substr(std::strlen("/interaction_profiles/")) + "_" +
                       std::string(c.path).substr(std::strlen("/user/"));
    std::replace(name.begin(), name.end(), '/', '_');
    // Names must be unique within the suite. The suffix separates the two `view/click` rows, which
    // differ just in the extension flag and the result.
    return c.frameExtension ? name : name + "_without_frame_extension";
}
// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const BindingCase& c, std::ostream* os) { *os << caseName(c); }

// Joins the fixture with a table row, so each row runs with its own fresh `input_`.
class BindingValidation : public InputTest, public ::testing::WithParamInterface<BindingCase> {};

TEST_P(BindingValidation, AcceptsOnlyPathsTheProfileHas) {
    const BindingCase& c = GetParam();
    // Has to happen before the suggestion, which is where the extension matters. No script is
    // parsed here, so the rows run against the default configuration.
    if (!c.frameExtension) enabled_.clear();
    XrAction action = createAction(createSet(), "act", c.type);
    EXPECT_EQ(suggest(c.profile, {{action, c.path}}), c.expected) << c.profile << " " << c.path;
}

constexpr XrActionType kBool = XR_ACTION_TYPE_BOOLEAN_INPUT;
constexpr XrActionType kFloat = XR_ACTION_TYPE_FLOAT_INPUT;
constexpr XrActionType kVec2 = XR_ACTION_TYPE_VECTOR2F_INPUT;
constexpr XrActionType kPose = XR_ACTION_TYPE_POSE_INPUT;
constexpr XrResult kOk = XR_SUCCESS;
// Refused rows expect this exact code, so a refusal for another reason still fails the test.
constexpr XrResult kNo = XR_ERROR_PATH_UNSUPPORTED;
constexpr const char* kSimple = "/interaction_profiles/khr/simple_controller";
constexpr const char* kTouch = "/interaction_profiles/oculus/touch_controller";
constexpr const char* kIndex = "/interaction_profiles/valve/index_controller";
constexpr const char* kFrame = "/interaction_profiles/valve/frame_controller";

// Several rows form pairs that pin down one rule. Touch accepts `x/click` on the left and refuses
// it on the right, and the reverse for `a/click`; index accepts `a/click` on the left, where touch
// refuses it. `trigger` with no component is accepted for a boolean, while `squeeze/click` is
// refused on touch although `squeeze/value` is accepted. An unknown profile and a path under
// `/user/head` give the same error.
INSTANTIATE_TEST_SUITE_P(
    Profiles, BindingValidation,
    ::testing::Values(
        BindingCase{kSimple, "/user/hand/left/input/select/click", kBool, true, kOk},
        BindingCase{kSimple, "/user/hand/right/input/menu/click", kBool, true, kOk},
        BindingCase{kSimple, "/user/hand/right/input/aim/pose", kPose, true, kOk},
        BindingCase{kSimple, "/user/hand/right/input/trigger/value", kFloat, true, kNo},
        BindingCase{kSimple, "/user/hand/left/input/thumbstick", kVec2, true, kNo},
        BindingCase{kTouch, "/user/hand/left/input/x/click", kBool, true, kOk},
        BindingCase{kTouch, "/user/hand/right/input/a/click", kBool, true, kOk},
        BindingCase{kTouch, "/user/hand/right/input/x/click", kBool, true, kNo},
        BindingCase{kTouch, "/user/hand/left/input/a/click", kBool, true, kNo},
        BindingCase{kTouch, "/user/hand/right/input/trigger", kBool, true, kOk},
        BindingCase{kTouch, "/user/hand/right/input/thumbstick", kVec2, true, kOk},
        BindingCase{kTouch, "/user/hand/right/input/squeeze/value", kFloat, true, kOk},
        BindingCase{kTouch, "/user/hand/right/input/squeeze/click", kBool, true, kNo},
        BindingCase{kIndex, "/user/hand/left/input/a/click", kBool, true, kOk},
        BindingCase{kIndex, "/user/hand/left/input/b/click", kBool, true, kOk},
        BindingCase{kIndex, "/user/hand/left/input/x/click", kBool, true, kNo},
        BindingCase{kIndex, "/user/hand/right/input/trackpad", kVec2, true, kOk},
        BindingCase{kFrame, "/user/hand/left/input/view/click", kBool, true, kOk},
        BindingCase{kFrame, "/user/hand/right/input/x/click", kBool, true, kOk},
        BindingCase{kFrame, "/user/hand/left/input/grip/value", kFloat, true, kOk},
        BindingCase{kFrame, "/user/hand/left/input/bumper/click", kBool, true, kOk},
        BindingCase{kFrame, "/user/hand/left/input/dpad_right/click", kBool, true, kOk},
        BindingCase{kFrame, "/user/hand/right/input/thumbstick/click", kBool, true, kOk},
        BindingCase{kFrame, "/user/hand/right/input/trackpad", kVec2, true, kNo},
        BindingCase{kFrame, "/user/hand/left/input/view/click", kBool, false, kNo},
        BindingCase{"/interaction_profiles/acme/wand", "/user/hand/left/input/select/click", kBool, true, kNo},
        BindingCase{kTouch, "/user/head/input/a/click", kBool, true, kNo}),
    [](const ::testing::TestParamInfo<BindingCase>& info) { return caseName(info.param); });

TEST_F(InputTest, RejectedPathIsRemovedFromTheProfile) {
    // The script names the profile without its `/interaction_profiles/` prefix. The table accepts
    // this same path without the line, and the second suggestion shows that a neighbouring path of
    // the profile survives.
    script("reject-path valve/frame_controller /user/hand/right/input/x/click\n");
    XrAction action = createAction(createSet(), "btn_x", kBool);
    EXPECT_EQ(suggest(kFrame, {{action, "/user/hand/right/input/x/click"}}), XR_ERROR_PATH_UNSUPPORTED);
    EXPECT_EQ(suggest(kFrame, {{action, "/user/hand/right/input/a/click"}}), XR_SUCCESS);
}

TEST_F(InputTest, OneBadPathRejectsTheWholeSuggestion) {
    script("right profile oculus/touch_controller\nright input a/click yes\n");
    XrActionSet set = createSet();
    XrAction action = createAction(set, "toggle", kBool);
    ASSERT_EQ(suggest(kTouch, {{action, "/user/hand/right/input/a/click"}}), XR_SUCCESS);
    // In OpenXR an accepted suggestion replaces the earlier one for the same profile. A refused
    // one must leave the earlier bindings alone, which the active and pressed state after
    // attaching confirms.
    EXPECT_EQ(suggest(kTouch, {{action, "/user/hand/right/input/x/click"}}), XR_ERROR_PATH_UNSUPPORTED);
    ASSERT_FALSE(failures_.empty());
    // The failure text has to name the offending path, so that the reason can be traced to one
    // binding.
    EXPECT_NE(failures_.back().find("/user/hand/right/input/x/click"), std::string::npos) << failures_.back();
    ASSERT_EQ(attach(set), XR_SUCCESS);
    ASSERT_EQ(syncFrame(set, 1), XR_SUCCESS);
    EXPECT_TRUE(boolean(action).isActive) << "the earlier accepted suggestion still stands";
    EXPECT_TRUE(boolean(action).currentState);
}

TEST_F(InputTest, SubactionPathLimitsTheHandsOfBindings) {
    // The action declares the left hand alone. The profile has `aim/pose` on the right too, so the
    // first refusal comes from the action's subaction path and not from the profile.
    XrAction action = createAction(createSet(), "aim", kPose, {path("/user/hand/left")});
    EXPECT_EQ(suggest(kTouch, {{action, "/user/hand/right/input/aim/pose"}}), XR_ERROR_PATH_UNSUPPORTED);
    EXPECT_EQ(suggest(kTouch, {{action, "/user/hand/left/input/aim/pose"}}), XR_SUCCESS);
}

TEST_F(InputTest, SuggestingAfterAttachIsRefused) {
    XrActionSet set = createSet();
    XrAction action = createAction(set, "select", kBool);
    // Attaching works even though nothing was suggested, and from then on both a suggestion and a
    // second attach are refused with the same error.
    ASSERT_EQ(attach(set), XR_SUCCESS);
    EXPECT_EQ(suggest(kTouch, {{action, "/user/hand/right/input/a/click"}}), XR_ERROR_ACTIONSETS_ALREADY_ATTACHED);
    EXPECT_EQ(attach(set), XR_ERROR_ACTIONSETS_ALREADY_ATTACHED);
}

TEST_F(InputTest, HeldTriggerRisesOnceAndFallsOnce) {
    // Frames 3 to 5 read 1.0, frame 6 has no line and falls back to released, and frame 7 reads
    // 0.4. The pressed string therefore has ones at positions 3, 4 and 5, and the change string at
    // 3 and 6; the 0.4 at frame 7 adds no change.
    script("at 3-5 right input trigger/value 1.0\nat 7 right input trigger/value 0.4\n");
    XrActionSet set = createSet();
    XrAction select = createAction(set, "select", kBool);
    ASSERT_EQ(suggest(kTouch, {{select, "/user/hand/right/input/trigger/value"}}), XR_SUCCESS);
    ASSERT_EQ(attach(set), XR_SUCCESS);
    // One character is appended per frame, so a mismatch shows the whole course of the press at
    // once.
    std::string pressed, changed;
    for (FrameNumber f = 1; f <= 8; ++f) {
        ASSERT_EQ(syncFrame(set, f), XR_SUCCESS);
        const XrActionStateBoolean s = boolean(select);
        EXPECT_TRUE(s.isActive);
        pressed += s.currentState ? '1' : '0';
        changed += s.changedSinceLastSync ? '1' : '0';
    }
    EXPECT_EQ(pressed, "00111000") << "0.4 is below the press threshold";
    EXPECT_EQ(changed, "00100100");
}

TEST_F(InputTest, StatesPerHandAndCombined) {
    script("left input x/click yes\nright input a/click no\n");
    XrActionSet set = createSet();
    const XrPath left = path("/user/hand/left"), right = path("/user/hand/right");
    XrAction play = createAction(set, "play", kBool, {left, right});
    // The left binding is scripted pressed and the right one released. The combined state is an OR
    // over both, so it reads true while the right hand alone reads false.
    ASSERT_EQ(suggest(kTouch, {{play, "/user/hand/left/input/x/click"}, {play, "/user/hand/right/input/a/click"}}),
              XR_SUCCESS);
    ASSERT_EQ(attach(set), XR_SUCCESS);
    ASSERT_EQ(syncFrame(set, 1), XR_SUCCESS);
    EXPECT_TRUE(boolean(play).currentState);
    EXPECT_TRUE(boolean(play, left).currentState);
    EXPECT_FALSE(boolean(play, right).currentState);
    auto info = xrStruct<XrActionStateGetInfo>(XR_TYPE_ACTION_STATE_GET_INFO);
    info.action = play;
    // `/user/gamepad` is not among the subaction paths given at creation, so the query is refused.
    // It is written out here because boolean() expects success.
    info.subactionPath = path("/user/gamepad");
    auto state = xrStruct<XrActionStateBoolean>(XR_TYPE_ACTION_STATE_BOOLEAN);
    EXPECT_EQ(input_.stateBoolean(info, &state), XR_ERROR_PATH_UNSUPPORTED);
}

TEST_F(InputTest, SwitchedOffControllerGivesNoInputAndNoProfile) {
    // The button is held by a line without frames, and the second line takes the controller away
    // for frames 1 and 2. Frame 1 thus shows that the missing controller wins over the held
    // button, and frame 3 that the button is back without any further script line.
    script("right input a/click yes\nat 1-2 right profile none\n");
    XrActionSet set = createSet();
    XrAction play = createAction(set, "play", kBool);
    ASSERT_EQ(suggest(kTouch, {{play, "/user/hand/right/input/a/click"}}), XR_SUCCESS);
    ASSERT_EQ(attach(set), XR_SUCCESS);
    auto profile = xrStruct<XrInteractionProfileState>(XR_TYPE_INTERACTION_PROFILE_STATE);
    ASSERT_EQ(syncFrame(set, 1), XR_SUCCESS);
    EXPECT_FALSE(boolean(play).isActive);
    ASSERT_EQ(input_.currentProfile(path("/user/hand/right"), &profile), XR_SUCCESS);
    EXPECT_EQ(profile.interactionProfile, XR_NULL_PATH);
    // Taken after frame 1, so callbacks from attaching or the first sync are left out. The jump
    // from frame 1 to frame 3 must then report exactly one change.
    const int changesBefore = profileChanges_;
    ASSERT_EQ(syncFrame(set, 3), XR_SUCCESS);
    EXPECT_EQ(profileChanges_, changesBefore + 1);
    EXPECT_TRUE(boolean(play).isActive);
    EXPECT_TRUE(boolean(play).currentState);
    ASSERT_EQ(input_.currentProfile(path("/user/hand/right"), &profile), XR_SUCCESS);
    EXPECT_EQ(profile.interactionProfile, path(kTouch));
}

TEST_F(InputTest, ProfileWithoutSuggestedBindingsIsNotCurrent) {
    // The right hand holds an index controller, but bindings were suggested for touch alone, so it
    // has no current profile. The left hand keeps the default touch controller and reports it,
    // even though the one suggested binding is for the right hand. No sync is needed; attaching
    // settles the profiles.
    script("right profile valve/index_controller\n");
    XrActionSet set = createSet();
    XrAction play = createAction(set, "play", kBool);
    ASSERT_EQ(suggest(kTouch, {{play, "/user/hand/right/input/a/click"}}), XR_SUCCESS);
    ASSERT_EQ(attach(set), XR_SUCCESS);
    auto profile = xrStruct<XrInteractionProfileState>(XR_TYPE_INTERACTION_PROFILE_STATE);
    ASSERT_EQ(input_.currentProfile(path("/user/hand/right"), &profile), XR_SUCCESS);
    EXPECT_EQ(profile.interactionProfile, XR_NULL_PATH);
    ASSERT_EQ(input_.currentProfile(path("/user/hand/left"), &profile), XR_SUCCESS);
    EXPECT_EQ(profile.interactionProfile, path(kTouch));
}

TEST_F(InputTest, StickAndFloatValuesFollowTheScript) {
    // Frame 3 lies halfway between 2 and 4, so x = 0 + 0.5 * (1 - 0) = 0.5 and y = -1 + 0.5 * (1 -
    // (-1)) = 0. The squeeze line has no frames and holds at 0.25.
    script("at 2-4 right input thumbstick 0 -1 to 1 1\nright input squeeze/value 0.25\n");
    XrActionSet set = createSet();
    XrAction stick = createAction(set, "stick", kVec2);
    XrAction squeeze = createAction(set, "squeeze", kFloat);
    // `squeeze` is bound without a component, and for a float action it must resolve to the
    // scripted `squeeze/value`.
    ASSERT_EQ(suggest(kTouch, {{stick, "/user/hand/right/input/thumbstick"}, {squeeze, "/user/hand/right/input/squeeze"}}),
              XR_SUCCESS);
    ASSERT_EQ(attach(set), XR_SUCCESS);
    ASSERT_EQ(syncFrame(set, 3), XR_SUCCESS);
    auto info = xrStruct<XrActionStateGetInfo>(XR_TYPE_ACTION_STATE_GET_INFO);
    info.action = stick;
    auto v = xrStruct<XrActionStateVector2f>(XR_TYPE_ACTION_STATE_VECTOR2F);
    ASSERT_EQ(input_.stateVector2(info, &v), XR_SUCCESS);
    EXPECT_FLOAT_EQ(v.currentState.x, 0.5f);
    EXPECT_FLOAT_EQ(v.currentState.y, 0.0f);
    info.action = squeeze;
    auto f = xrStruct<XrActionStateFloat>(XR_TYPE_ACTION_STATE_FLOAT);
    ASSERT_EQ(input_.stateFloat(info, &f), XR_SUCCESS);
    EXPECT_FLOAT_EQ(f.currentState, 0.25f);
    // `info` still names the float action, so reading it as a boolean has to fail with a type
    // mismatch instead of converting the value.
    auto b = xrStruct<XrActionStateBoolean>(XR_TYPE_ACTION_STATE_BOOLEAN);
    EXPECT_EQ(input_.stateBoolean(info, &b), XR_ERROR_ACTION_TYPE_MISMATCH);
}

TEST_F(InputTest, UnfocusedSessionDeactivatesActions) {
    script("right input a/click yes\n");
    XrActionSet set = createSet();
    XrAction play = createAction(set, "play", kBool);
    ASSERT_EQ(suggest(kTouch, {{play, "/user/hand/right/input/a/click"}}), XR_SUCCESS);
    ASSERT_EQ(attach(set), XR_SUCCESS);
    XrActiveActionSet active{set, XR_NULL_PATH};
    auto info = xrStruct<XrActionsSyncInfo>(XR_TYPE_ACTIONS_SYNC_INFO);
    info.countActiveActionSets = 1;
    info.activeActionSets = &active;
    // XR_SESSION_NOT_FOCUSED is a success code in OpenXR, so a check with XR_FAILED would not
    // notice it. The action must read as inactive even though its button is scripted as held.
    EXPECT_EQ(input_.sync(info, 1, false, 1000), XR_SESSION_NOT_FOCUSED);
    EXPECT_FALSE(boolean(play).isActive);
}

TEST_F(InputTest, AimPoseFollowsTheScriptedHand) {
    // The grip gets a different position from the aim, so mixing up the two poses would show in
    // the comparison with 0.1 and -0.3.
    script("right aim position 0.1 0.2 -0.3\nright grip position 0 0 -1\nat 5 right aim valid none\n");
    XrActionSet set = createSet();
    const XrPath right = path("/user/hand/right");
    XrAction aim = createAction(set, "aim", kPose, {path("/user/hand/left"), right});
    ASSERT_EQ(suggest(kTouch, {{aim, "/user/hand/right/input/aim/pose"}}), XR_SUCCESS);
    ASSERT_EQ(attach(set), XR_SUCCESS);
    ASSERT_EQ(syncFrame(set, 1), XR_SUCCESS);
    auto pose = input_.actionPose(aim, right, 1);
    ASSERT_TRUE(pose.has_value());
    EXPECT_FLOAT_EQ(pose->pose.position.x, 0.1f);
    EXPECT_FLOAT_EQ(pose->pose.position.z, -0.3f);
    EXPECT_EQ(pose->valid, kOrientationValid | kPositionValid);
    // actionPose takes the frame as an argument, so frame 5 can be asked for after syncing frame
    // 1. An invalid pose still returns a value with no valid bits, whereas the unbound left hand
    // below returns no value at all.
    EXPECT_EQ(input_.actionPose(aim, right, 5)->valid, 0u);
    EXPECT_FALSE(input_.actionPose(aim, path("/user/hand/left"), 1).has_value()) << "left aim is not bound";
}

}  // namespace
}  // namespace lumetra::headset
