// XrContext: the "gameplay" action set, suggested bindings per interaction profile (the
// Steam Frame controller's built by probing each path), hand pose spaces, and the per-frame
// button and stick snapshot.
#include <cstring>
#include <utility>
#include <vector>

#include "util/logging.h"
#include "xr/xr_check.h"
#include "xr/xr_context.h"

namespace lumetra {

namespace {

using log::Level;
using log::writef;

// Interaction profile paths handed to suggest(). The frame profile is also turned into
// frameControllerPath_, which frameControllerActive() compares with the profile of each hand.
constexpr const char* kSimpleProfile = "/interaction_profiles/khr/simple_controller";
constexpr const char* kTouchProfile = "/interaction_profiles/oculus/touch_controller";
constexpr const char* kIndexProfile = "/interaction_profiles/valve/index_controller";
constexpr const char* kFrameProfile = "/interaction_profiles/valve/frame_controller";
constexpr const char* kHandNames[2] = {"/user/hand/left", "/user/hand/right"};

// Generic button actions, indexed as the settings menu stores its choices.
struct ButtonSpec {
    // Serves as both the action name and the localized name in createButtonActions(), so it must
    // be unique within the action set and use only characters OpenXR allows in an action name,
    // such as lowercase letters, digits and underscores.
    const char* name;
    const char* paths[2];  // frame-controller paths; the second may be null
};
// The position in this table is also the index into buttonActions_ and XrInputState::buttonDown,
// so reordering rows changes what a stored index means: 0 is btn_a, 8 is btn_grip, 12 is
// btn_dpad_right. A larger kButtonCount needs matching rows here, because a row left out would
// have a null name, which createAction() passes to strncpy.
constexpr ButtonSpec kButtons[XrInputState::kButtonCount] = {
    {"btn_a", {"/user/hand/right/input/a/click", nullptr}},
    {"btn_b", {"/user/hand/right/input/b/click", nullptr}},
    {"btn_x", {"/user/hand/right/input/x/click", nullptr}},
    {"btn_y", {"/user/hand/right/input/y/click", nullptr}},
    {"btn_menu", {"/user/hand/right/input/menu/click", nullptr}},
    {"btn_view", {"/user/hand/left/input/view/click", nullptr}},
    {"btn_bumper", {"/user/hand/left/input/bumper/click", "/user/hand/right/input/bumper/click"}},
    {"btn_thumb",
     {"/user/hand/left/input/thumbstick/click", "/user/hand/right/input/thumbstick/click"}},
    {"btn_grip", {"/user/hand/left/input/squeeze/value", "/user/hand/right/input/squeeze/value"}},
    {"btn_dpad_up", {"/user/hand/left/input/dpad_up/click", nullptr}},
    {"btn_dpad_down", {"/user/hand/left/input/dpad_down/click", nullptr}},
    {"btn_dpad_left", {"/user/hand/left/input/dpad_left/click", nullptr}},
    {"btn_dpad_right", {"/user/hand/left/input/dpad_right/click", nullptr}},
};

// One (action, binding path) pair before path conversion.
using Binding = std::pair<XrAction, const char*>;

// Returns XR_NULL_HANDLE on failure instead of reporting it, so the caller decides whether the
// action is essential. The other helpers here accept a null action: suggest() drops it, and
// pressedNow() and readStick() return early. With the default arguments the action has no
// subaction paths, so input from both hands merges into one state.
XrAction createAction(XrActionSet set, const char* name, const char* localizedName,
                      XrActionType type, uint32_t subactionCount = 0,
                      const XrPath* subactionPaths = nullptr) {
    auto info = xrTyped<XrActionCreateInfo>(XR_TYPE_ACTION_CREATE_INFO);
    std::strncpy(info.actionName, name, XR_MAX_ACTION_NAME_SIZE - 1);
    std::strncpy(info.localizedActionName, localizedName, XR_MAX_LOCALIZED_ACTION_NAME_SIZE - 1);
    info.actionType = type;
    info.countSubactionPaths = subactionCount;
    info.subactionPaths = subactionPaths;
    XrAction action = XR_NULL_HANDLE;
    if (XR_FAILED(xrCreateAction(set, &info, &action))) return XR_NULL_HANDLE;
    return action;
}

// The path starts as XR_NULL_PATH so that a failed conversion does not hand an indeterminate value
// to the caller.
XrPath toPath(XrInstance instance, const char* text) {
    XrPath path = XR_NULL_PATH;
    xrStringToPath(instance, text, &path);
    return path;
}

// Suggests `bindings` as the whole binding set of `profile`; actions that could not be
// created are left out.
bool suggest(XrInstance instance, const char* profile, const std::vector<Binding>& bindings) {
    // Actions and paths are resolved together here, which lets the binding tables stay plain text.
    // The vector must outlive the suggest call below, since info points into it.
    std::vector<XrActionSuggestedBinding> suggested;
    suggested.reserve(bindings.size());
    for (const auto& [action, path] : bindings) {
        if (action != XR_NULL_HANDLE) suggested.push_back({action, toPath(instance, path)});
    }
    // OpenXR replaces any earlier suggestion for the same profile and rejects the whole call if
    // one path is unsupported. A caller must therefore pass the complete list at once, and one bad
    // path costs the profile its other bindings too.
    auto info = xrTyped<XrInteractionProfileSuggestedBinding>(
        XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING);
    info.interactionProfile = toPath(instance, profile);
    info.countSuggestedBindings = static_cast<uint32_t>(suggested.size());
    info.suggestedBindings = suggested.data();
    return XR_SUCCEEDED(xrSuggestInteractionProfileBindings(instance, &info));
}

// Rising edge of a boolean action: active, pressed now and changed since the last sync.
bool pressedNow(XrSession session, XrAction action, bool* held = nullptr) {
    // A button held over three syncs gives true, false, false: currentState stays true, but
    // changedSinceLastSync is true only at the first. On release the change flag is set again
    // while currentState is false, so the result is still false. The flag refers to xrSyncActions,
    // so reading the same action twice in a frame gives the same answer.
    if (action == XR_NULL_HANDLE) return false;
    auto getInfo = xrTyped<XrActionStateGetInfo>(XR_TYPE_ACTION_STATE_GET_INFO);
    getInfo.action = action;
    auto state = xrTyped<XrActionStateBoolean>(XR_TYPE_ACTION_STATE_BOOLEAN);
    if (XR_FAILED(xrGetActionStateBoolean(session, &getInfo, &state))) return false;
    // Written only after a successful query. On a null action or a failed call the caller's value
    // stays, which is why syncActions() clears selectHeld beforehand.
    if (held != nullptr) *held = state.isActive && state.currentState;
    return state.isActive && state.currentState && state.changedSinceLastSync;
}

// Leaves x and y untouched when the action is null, the query fails or no bound stick is active.
// The zeros that syncActions() writes first then stand as the resting position.
void readStick(XrSession session, XrAction action, float& x, float& y) {
    if (action == XR_NULL_HANDLE) return;
    auto getInfo = xrTyped<XrActionStateGetInfo>(XR_TYPE_ACTION_STATE_GET_INFO);
    getInfo.action = action;
    auto state = xrTyped<XrActionStateVector2f>(XR_TYPE_ACTION_STATE_VECTOR2F);
    if (XR_FAILED(xrGetActionStateVector2f(session, &getInfo, &state)) || !state.isActive) return;
    x = state.currentState.x;
    y = state.currentState.y;
}

}  // namespace

// Needs an existing instance and session. The order is fixed by OpenXR: actions are created and
// bindings suggested before the set is attached, because attaching makes the set immutable and
// ends further suggestions. Returns false if the set, a basic action or the attachment fails;
// missing pose or button actions and refused profiles only reduce what input is available.
bool XrContext::createActions() {
    auto setInfo = xrTyped<XrActionSetCreateInfo>(XR_TYPE_ACTION_SET_CREATE_INFO);
    std::strcpy(setInfo.actionSetName, "gameplay");
    std::strcpy(setInfo.localizedActionSetName, "Gameplay");
    setInfo.priority = 0;
    if (!XR_CHECK(xrCreateActionSet(instance_, &setInfo, &actionSet_))) return false;

    if (!createBasicActions()) {
        writef(Level::Error, "Failed to create XR actions");
        return false;
    }
    // Has to come before createPoseActions(), which passes these paths as subaction paths.
    // createActionSpaces() and readActiveProfiles() use the same two values later.
    for (int hand = 0; hand < 2; ++hand) handPaths_[hand] = toPath(instance_, kHandNames[hand]);
    createPoseActions();
    createButtonActions();

    suggestProfileBindings();
    // Without this flag frameControllerPath_ stays XR_NULL_PATH, and frameControllerActive() then
    // returns false whatever the hands report.
    if (frameControllerProfile_) {
        frameControllerPath_ = toPath(instance_, kFrameProfile);
        suggestFrameControllerBindings();
    }

    // A session accepts this call once, so an action set added later could not be attached
    // separately; it would have to join this list.
    auto attach = xrTyped<XrSessionActionSetsAttachInfo>(XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO);
    attach.countActionSets = 1;
    attach.actionSets = &actionSet_;
    if (!XR_CHECK(xrAttachSessionActionSets(session_, &attach))) return false;

    createActionSpaces();
    // Opens the gate in syncActions(). Until then the per-frame snapshot holds released buttons
    // and centred sticks.
    actionsReady_ = true;
    writef(Level::Info,
           "Controller input ready (A/X play, B/Y menu, trigger select, grip recenter)");
    return true;
}

// The type given in the table must match the reader used each frame: boolean actions go through
// pressedNow(), vector actions through readStick(). The first failure ends the loop, leaving later
// targets null, and createActions() gives up.
bool XrContext::createBasicActions() {
    const struct {
        XrAction* target;
        const char* name;
        const char* localized;
        XrActionType type;
    } actions[] = {
        {&togglePlayAction_, "toggle_play", "Play/Pause", XR_ACTION_TYPE_BOOLEAN_INPUT},
        {&browserAction_, "browser", "Open Menu", XR_ACTION_TYPE_BOOLEAN_INPUT},
        {&selectAction_, "select", "Select", XR_ACTION_TYPE_BOOLEAN_INPUT},
        {&recenterAction_, "recenter", "Recenter Screen", XR_ACTION_TYPE_BOOLEAN_INPUT},
        {&thumbstickAction_, "adjust", "Adjust Distance", XR_ACTION_TYPE_VECTOR2F_INPUT},
        {&thumbstickLeftAction_, "stick_left", "Left Stick", XR_ACTION_TYPE_VECTOR2F_INPUT},
        {&thumbstickRightAction_, "stick_right", "Right Stick", XR_ACTION_TYPE_VECTOR2F_INPUT},
    };
    for (const auto& a : actions) {
        *a.target = createAction(actionSet_, a.name, a.localized, a.type);
        if (*a.target == XR_NULL_HANDLE) return false;
    }
    return true;
}

// Both hands are passed as subaction paths, so one action carries two independent poses, which
// createActionSpaces() separates into a space per hand. A failed action is tolerated: no space is
// made for it, and locateControllers() reports that pose as inactive.
void XrContext::createPoseActions() {
    aimPoseAction_ = createAction(actionSet_, "aim_pose", "Pointer Pose", XR_ACTION_TYPE_POSE_INPUT,
                                  2, handPaths_);
    if (aimPoseAction_ == XR_NULL_HANDLE) writef(Level::Warn, "Failed to create aim pose action");
    gripPoseAction_ = createAction(actionSet_, "grip_pose", "Grip Pose", XR_ACTION_TYPE_POSE_INPUT,
                                   2, handPaths_);
    if (gripPoseAction_ == XR_NULL_HANDLE) {
        writef(Level::Warn, "Failed to create grip pose action");
    }
}

// A failed creation leaves a null entry, which the binding step skips and pressedNow() reads as
// not pressed, so the remaining buttons keep their indices.
void XrContext::createButtonActions() {
    for (int i = 0; i < XrInputState::kButtonCount; ++i) {
        buttonActions_[i] = createAction(actionSet_, kButtons[i].name, kButtons[i].name,
                                         XR_ACTION_TYPE_BOOLEAN_INPUT);
    }
}

// The simple controller list binds select, menu and the two poses but neither play, recenter nor
// any stick, so those snapshot fields stay false or zero on that profile. The generic button
// actions are not bound by any of the three profiles here.
void XrContext::suggestProfileBindings() {
    const std::vector<Binding> simple = {
        {selectAction_, "/user/hand/left/input/select/click"},
        {selectAction_, "/user/hand/right/input/select/click"},
        {browserAction_, "/user/hand/left/input/menu/click"},
        {browserAction_, "/user/hand/right/input/menu/click"},
        {aimPoseAction_, "/user/hand/left/input/aim/pose"},
        {aimPoseAction_, "/user/hand/right/input/aim/pose"},
        {gripPoseAction_, "/user/hand/left/input/grip/pose"},
        {gripPoseAction_, "/user/hand/right/input/grip/pose"},
    };
    // Touch and Index differ only in where the left hand's play and menu buttons are.
    const auto touchLike = [&](const char* leftPlay, const char* leftMenu) {
        // Trigger and squeeze are analog values bound to boolean actions; the runtime applies its
        // own threshold to decide when they count as pressed. Each stick is bound twice, once to
        // the shared action and once to the action of its own hand, so both readings come from the
        // same movement.
        return std::vector<Binding>{
            {togglePlayAction_, "/user/hand/right/input/a/click"},
            {togglePlayAction_, leftPlay},
            {browserAction_, "/user/hand/right/input/b/click"},
            {browserAction_, leftMenu},
            {selectAction_, "/user/hand/right/input/trigger/value"},
            {selectAction_, "/user/hand/left/input/trigger/value"},
            {recenterAction_, "/user/hand/right/input/squeeze/value"},
            {recenterAction_, "/user/hand/left/input/squeeze/value"},
            {thumbstickAction_, "/user/hand/right/input/thumbstick"},
            {thumbstickAction_, "/user/hand/left/input/thumbstick"},
            {thumbstickLeftAction_, "/user/hand/left/input/thumbstick"},
            {thumbstickRightAction_, "/user/hand/right/input/thumbstick"},
            {aimPoseAction_, "/user/hand/right/input/aim/pose"},
            {aimPoseAction_, "/user/hand/left/input/aim/pose"},
            {gripPoseAction_, "/user/hand/right/input/grip/pose"},
            {gripPoseAction_, "/user/hand/left/input/grip/pose"},
        };
    };
    const std::pair<const char*, std::vector<Binding>> profiles[] = {
        {kSimpleProfile, simple},
        {kTouchProfile,
         touchLike("/user/hand/left/input/x/click", "/user/hand/left/input/y/click")},
        {kIndexProfile,
         touchLike("/user/hand/left/input/a/click", "/user/hand/left/input/b/click")},
    };
    // A refused profile is logged and the loop goes on, since each profile is a separate
    // suggestion and the user's controller may match one of the others.
    for (const auto& [profile, bindings] : profiles) {
        if (!suggest(instance_, profile, bindings)) {
            writef(Level::Warn, "Interaction profile not accepted: %s", profile);
        }
    }
}

// Builds the list in three steps: the fixed candidates, the generic buttons, then a probe of each
// pair. An input may serve several actions: a press of the right A button sets both togglePlay and
// buttonDown[0], and a squeeze sets recenter and buttonDown[8]. Code that acts on the generic
// buttons has to allow for the fixed actions firing in the same frame.
void XrContext::suggestFrameControllerBindings() {
    std::vector<Binding> candidates = {
        {aimPoseAction_, "/user/hand/left/input/aim/pose"},
        {aimPoseAction_, "/user/hand/right/input/aim/pose"},
        {gripPoseAction_, "/user/hand/left/input/grip/pose"},
        {gripPoseAction_, "/user/hand/right/input/grip/pose"},
        {selectAction_, "/user/hand/left/input/trigger/value"},
        {selectAction_, "/user/hand/right/input/trigger/value"},
        {recenterAction_, "/user/hand/left/input/squeeze/value"},
        {recenterAction_, "/user/hand/right/input/squeeze/value"},
        {recenterAction_, "/user/hand/left/input/grip/value"},
        {recenterAction_, "/user/hand/right/input/grip/value"},
        {togglePlayAction_, "/user/hand/right/input/a/click"},
        {browserAction_, "/user/hand/right/input/b/click"},
        {browserAction_, "/user/hand/left/input/view/click"},
        {thumbstickAction_, "/user/hand/left/input/thumbstick"},
        {thumbstickAction_, "/user/hand/right/input/thumbstick"},
        {thumbstickLeftAction_, "/user/hand/left/input/thumbstick"},
        {thumbstickRightAction_, "/user/hand/right/input/thumbstick"},
    };
    // If every action exists, the 17 fixed candidates grow by 16 paths, one for each of the 13
    // buttons plus a second for bumper, thumbstick and squeeze, giving 33 probes.
    for (int i = 0; i < XrInputState::kButtonCount; ++i) {
        if (buttonActions_[i] == XR_NULL_HANDLE) continue;
        for (const char* path : kButtons[i].paths) {
            if (path != nullptr) candidates.emplace_back(buttonActions_[i], path);
        }
    }

    // The controller's component set varies between firmware versions, so every path is
    // tried alone and only the ones the runtime knows are kept.
    std::vector<Binding> accepted;
    for (const Binding& candidate : candidates) {
        if (candidate.first == XR_NULL_HANDLE) continue;
        // Each successful probe overwrites the previous suggestion for this profile, so after the
        // loop a single binding would be in effect. The combined call below is what puts the whole
        // accepted list in place.
        if (suggest(instance_, kFrameProfile, {candidate})) {
            accepted.push_back(candidate);
        } else {
            writef(Level::Warn, "frame path rejected: %s", candidate.second);
        }
    }
    if (accepted.empty()) return;
    if (!suggest(instance_, kFrameProfile, accepted)) {
        writef(Level::Warn, "Steam Frame native profile final suggest failed");
    } else {
        writef(Level::Info, "Steam Frame native profile: %zu bindings accepted", accepted.size());
    }
}

// Runs after the action set is attached and fills aimSpaces_ and gripSpaces_, which
// locateControllers() reads each frame. The failure text is a printf format whose %d receives the
// hand index, so a replacement must keep exactly one integer placeholder.
void XrContext::createActionSpaces() {
    const auto create = [&](XrAction action, XrSpace(&spaces)[2], const char* failure) {
        if (action == XR_NULL_HANDLE) return;
        for (int hand = 0; hand < 2; ++hand) {
            auto info = xrTyped<XrActionSpaceCreateInfo>(XR_TYPE_ACTION_SPACE_CREATE_INFO);
            info.action = action;
            info.subactionPath = handPaths_[hand];
            // Identity pose, with orientation (x, y, z, w) before position. The space then sits
            // exactly on the pose the runtime reports, with no offset.
            info.poseInActionSpace = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}};
            if (XR_FAILED(xrCreateActionSpace(session_, &info, &spaces[hand]))) {
                // Null marks this hand as unavailable, and locateControllers() skips it while the
                // other hand keeps working.
                spaces[hand] = XR_NULL_HANDLE;
                writef(Level::Warn, failure, hand);
            }
        }
    };
    create(aimPoseAction_, aimSpaces_, "Failed to create aim action space %d");
    create(gripPoseAction_, gripSpaces_, "Failed to create grip action space %d");
}

// Called once per frame from renderFrame(). The button and stick fields are cleared before
// anything can return early, so a failed sync cannot leave a press or a tilted stick from the
// previous frame. Head and controller poses are not touched here; updateHead() and
// locateControllers() maintain them.
void XrContext::syncActions() {
    XrInputState& in = input_;
    in.togglePlay = in.browserToggle = in.select = in.selectHeld = in.recenter = false;
    in.thumbstickX = in.thumbstickY = 0.0f;
    in.thumbstickLX = in.thumbstickLY = 0.0f;
    in.thumbstickRX = in.thumbstickRY = 0.0f;
    for (bool& down : in.buttonDown) down = false;
    if (!actionsReady_) return;

    // XR_NULL_PATH as the subaction path activates the set for both hands instead of restricting
    // it to one.
    XrActiveActionSet active{actionSet_, XR_NULL_PATH};
    auto syncInfo = xrTyped<XrActionsSyncInfo>(XR_TYPE_ACTIONS_SYNC_INFO);
    syncInfo.countActiveActionSets = 1;
    syncInfo.activeActionSets = &active;
    // A session without input focus yields a success code, so the code continues; the actions then
    // read as inactive and the cleared values remain.
    if (XR_FAILED(xrSyncActions(session_, &syncInfo))) return;

    // Placed after the sync because the runtime may update the current interaction profile during
    // it. The call repeats each frame until both hands have a profile.
    if (!profileLogged_) logInteractionProfiles();
    readButtons();
    readSticks();
}

void XrContext::logInteractionProfiles() {
    // The same queries keep the active profiles current even on a runtime that reports
    // no profile change after attaching.
    readActiveProfiles();
    bool bothBound = true;
    for (int hand = 0; hand < 2; ++hand) {
        // 256 is XR_MAX_PATH_LENGTH, terminator included, so any valid OpenXR path fits.
        char text[256];
        uint32_t length = 0;
        if (activeProfiles_[hand] == XR_NULL_PATH) {
            bothBound = false;
        } else if (XR_SUCCEEDED(xrPathToString(instance_, activeProfiles_[hand], sizeof text,
                                               &length, text))) {
            writef(Level::Info, "Active interaction profile [%s]: %s", hand == 0 ? "left" : "right",
                   text);
        }
    }
    profileLogged_ = bothBound;
}

// Stores XR_NULL_PATH for a hand whose query fails or that has no profile, so a controller that
// was switched off does not keep its old profile.
void XrContext::readActiveProfiles() {
    for (int hand = 0; hand < 2; ++hand) {
        auto state = xrTyped<XrInteractionProfileState>(XR_TYPE_INTERACTION_PROFILE_STATE);
        const bool known =
            XR_SUCCEEDED(xrGetCurrentInteractionProfile(session_, handPaths_[hand], &state));
        activeProfiles_[hand] = known ? state.interactionProfile : XR_NULL_PATH;
    }
}

bool XrContext::frameControllerActive() const {
    // The null test is needed because a hand without a profile also holds XR_NULL_PATH. Without
    // it, an unset frame path would equal an empty hand and the result would be true.
    return frameControllerPath_ != XR_NULL_PATH && (activeProfiles_[0] == frameControllerPath_ ||
                                                    activeProfiles_[1] == frameControllerPath_);
}

// Must follow a successful xrSyncActions, since it reads the state that sync captured. select is
// the one action that also reports its held state, which stays true for as long as the trigger is
// pressed.
void XrContext::readButtons() {
    XrInputState& in = input_;
    in.togglePlay = pressedNow(session_, togglePlayAction_);
    in.browserToggle = pressedNow(session_, browserAction_);
    in.select = pressedNow(session_, selectAction_, &in.selectHeld);
    in.recenter = pressedNow(session_, recenterAction_);
    for (int i = 0; i < XrInputState::kButtonCount; ++i) {
        in.buttonDown[i] = pressedNow(session_, buttonActions_[i]);
    }
}

// The shared action has both sticks as sources, and OpenXR then reports the one deflected
// furthest: left (0.2, 0) and right (0, 0.9) give thumbstickX 0 and thumbstickY 0.9, while the
// per-hand fields keep both readings.
void XrContext::readSticks() {
    XrInputState& in = input_;
    readStick(session_, thumbstickAction_, in.thumbstickX, in.thumbstickY);
    readStick(session_, thumbstickLeftAction_, in.thumbstickLX, in.thumbstickLY);
    readStick(session_, thumbstickRightAction_, in.thumbstickRX, in.thumbstickRY);
}

}  // namespace lumetra
