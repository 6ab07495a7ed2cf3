/*
 * Turns scripted controller values into OpenXR action states. Actions are created inside action
 * sets, suggest stores bindings per interaction profile, and attach closes both steps for the
 * attached sets and makes a profile current for each hand. From then on sync reads the script
 * through the bindings of each hand's current profile and stores a snapshot in every action, which
 * the state getters only read back. Poses are the exception: actionPose looks up the script for
 * the frame it is asked about.
 */
#include "input.h"

#include "xr_names.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumetra::headset {
namespace {

constexpr float kPressThreshold = 0.5f;  // a boolean action bound to an analog input

// Accepts lower case letters, digits, '-', '_' and '.'. strnlen returns maxSize when the buffer
// holds no terminator, so such a name is refused without reading past its end.
bool validName(const char* name, size_t maxSize) {
    const size_t n = strnlen(name, maxSize);
    if (n == 0 || n == maxSize) return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.')) return false;
    }
    return true;
}

// Checks only the length, because a localized name may hold any characters.
bool validLocalizedName(const char* name, size_t maxSize) {
    const size_t n = strnlen(name, maxSize);
    return n > 0 && n < maxSize;
}

bool isTopLevelUserPath(const std::string& p) {
    return p == "/user/hand/left" || p == "/user/hand/right" || p == "/user/head" || p == "/user/gamepad";
}

// Whether a binding of `kind` can feed an action of `type`.
bool feeds(ComponentKind kind, XrActionType type) {
    // Boolean and float sources are interchangeable here because handValue converts between them;
    // the other action types need a source of their own kind.
    switch (type) {
    case XR_ACTION_TYPE_BOOLEAN_INPUT:
    case XR_ACTION_TYPE_FLOAT_INPUT: return kind == ComponentKind::Boolean || kind == ComponentKind::Float;
    case XR_ACTION_TYPE_VECTOR2F_INPUT: return kind == ComponentKind::Vector2;
    case XR_ACTION_TYPE_POSE_INPUT: return kind == ComponentKind::Pose;
    case XR_ACTION_TYPE_VIBRATION_OUTPUT: return kind == ComponentKind::Haptic;
    default: return false;
    }
}

// Ranks competing values by distance from zero, so -0.8 beats 0.5. Boolean and float values leave
// y at 0, which reduces this to the absolute value of x.
float magnitude(const ActionValue& v) { return std::sqrt(v.x * v.x + v.y * v.y); }

}  // namespace

InputSystem::InputSystem(const Script& script, const ProfileTable& profiles, PathTable& paths, EventLog& log,
                         std::function<bool(const std::string&)> extensionEnabled,
                         std::function<void()> onProfileChange,
                         std::function<void(const std::string&)> onFailure)
    : script_(script),
      profiles_(profiles),
      paths_(paths),
      log_(log),
      extensionEnabled_(std::move(extensionEnabled)),
      onProfileChange_(std::move(onProfileChange)),
      onFailure_(std::move(onFailure)) {}

// Hands the reason to the callback and gives the code back unchanged, so a caller can report and
// return in one statement.
XrResult InputSystem::fail(XrResult result, const std::string& reason) const {
    onFailure_(reason);
    return result;
}

// The result indexes kHandPaths and current_, and 1 + result indexes the states of an action.
// Check for -1 before using it, since unknown paths and /user/head both give that.
int InputSystem::handOf(XrPath path) const {
    const std::string* text = paths_.text(path);
    if (text == nullptr) return -1;
    for (int h = 0; h < 2; ++h)
        if (*text == kHandPaths[h]) return h;
    return -1;
}

XrResult InputSystem::createActionSet(const XrActionSetCreateInfo& info, XrActionSet* out) {
    if (!validName(info.actionSetName, XR_MAX_ACTION_SET_NAME_SIZE))
        return fail(XR_ERROR_NAME_INVALID, "bad action set name");
    if (!validLocalizedName(info.localizedActionSetName, XR_MAX_LOCALIZED_ACTION_SET_NAME_SIZE))
        return fail(XR_ERROR_LOCALIZED_NAME_INVALID, "bad localized name");
    // Both names must be unique among the sets that exist now; destroying a set frees its names
    // again.
    for (const auto& [handle, set] : sets_) {
        if (set->name == info.actionSetName)
            return fail(XR_ERROR_NAME_DUPLICATED, set->name);
        if (set->localizedName == info.localizedActionSetName)
            return fail(XR_ERROR_LOCALIZED_NAME_DUPLICATED, set->localizedName);
    }
    auto set = std::make_unique<ActionSetRecord>();
    set->name = info.actionSetName;
    set->localizedName = info.localizedActionSetName;
    set->priority = info.priority;
    *out = toHandle<XrActionSet>(sets_.add(std::move(set)));
    return XR_SUCCESS;
}

XrResult InputSystem::destroyActionSet(XrActionSet set) {
    if (!sets_.remove(handleValue(set))) return XR_ERROR_HANDLE_INVALID;
    // Handles are collected first because destroyAction erases from actions_, which would
    // invalidate the iterator of a loop still running over it. The actions must go with their set:
    // sync and checkGetInfo look up the set of an action without testing for null.
    std::vector<uint64_t> gone;
    for (const auto& [handle, action] : actions_)
        if (action->set == set) gone.push_back(handle);
    for (uint64_t handle : gone) destroyAction(toHandle<XrAction>(handle));
    return XR_SUCCESS;
}

XrResult InputSystem::createAction(XrActionSet setHandle, const XrActionCreateInfo& info, XrAction* out) {
    const ActionSetRecord* set = sets_.get(handleValue(setHandle));
    if (set == nullptr) return XR_ERROR_HANDLE_INVALID;
    // An attached set accepts no more actions until sessionStarted clears the flag.
    if (set->attached)
        return fail(XR_ERROR_ACTIONSETS_ALREADY_ATTACHED, "action set " + set->name + " is attached");
    if (!validName(info.actionName, XR_MAX_ACTION_NAME_SIZE))
        return fail(XR_ERROR_NAME_INVALID, "bad action name");
    if (!validLocalizedName(info.localizedActionName, XR_MAX_LOCALIZED_ACTION_NAME_SIZE))
        return fail(XR_ERROR_LOCALIZED_NAME_INVALID, "bad localized name");
    for (const auto& [handle, other] : actions_) {
        // Action names only have to be unique within their own set.
        if (other->set != setHandle) continue;
        if (other->name == info.actionName) return fail(XR_ERROR_NAME_DUPLICATED, other->name);
        if (other->localizedName == info.localizedActionName)
            return fail(XR_ERROR_LOCALIZED_NAME_DUPLICATED, other->localizedName);
    }
    // The record stays local until all paths pass, so an early return below frees it and registers
    // nothing.
    auto action = std::make_unique<ActionRecord>();
    for (uint32_t i = 0; i < info.countSubactionPaths; ++i) {
        const XrPath p = info.subactionPaths[i];
        const std::string* text = paths_.text(p);
        if (text == nullptr) return fail(XR_ERROR_PATH_INVALID, "unknown subaction path");
        // Counts over the whole array, so a repeated path already fails at its first occurrence.
        const bool duplicate = std::count(info.subactionPaths, info.subactionPaths + info.countSubactionPaths, p) > 1;
        if (!isTopLevelUserPath(*text) || duplicate)
            return fail(XR_ERROR_PATH_UNSUPPORTED, "subaction path " + *text);
        action->subactionPaths.push_back(p);
        // Only hand paths land in hands. An action declared for /user/gamepad alone has a
        // subaction path but no hands, and suggest then accepts no binding for it.
        if (handOf(p) >= 0) action->hands.push_back(handOf(p));
    }
    action->set = setHandle;
    action->name = info.actionName;
    action->localizedName = info.localizedActionName;
    action->type = info.actionType;
    *out = toHandle<XrAction>(actions_.add(std::move(action)));
    return XR_SUCCESS;
}

XrResult InputSystem::destroyAction(XrAction action) {
    if (!actions_.remove(handleValue(action))) return XR_ERROR_HANDLE_INVALID;
    // Drops the bindings that refer to the destroyed handle. The profile's entry stays even when
    // its list becomes empty, so profileAt still treats the profile as suggested.
    for (auto& [profile, list] : bindings_)
        std::erase_if(list, [&](const SuggestedBinding& b) { return b.action == action; });
    return XR_SUCCESS;
}

XrResult InputSystem::suggest(const XrInteractionProfileSuggestedBinding& s, FrameNumber frame) {
    const std::string profilePath = paths_.name(s.interactionProfile);
    // Every exit below goes through this helper, so each call leaves one suggest-bindings line
    // with its result. That is why the return value of fail is not used in this method.
    auto logResult = [&](XrResult r) {
        log_.write(frame, "suggest-bindings",
                   Fields().add("profile", profilePath).add("bindings", s.countSuggestedBindings).add("result", resultText(r)));
        return r;
    };
    if (attached_) {
        fail(XR_ERROR_ACTIONSETS_ALREADY_ATTACHED, "action sets attached");
        return logResult(XR_ERROR_ACTIONSETS_ALREADY_ATTACHED);
    }
    const Profile* profile = profiles_.find(profilePath);
    // A profile that belongs to an extension counts as unknown until the application has enabled
    // that extension; profileAt applies the same test.
    if (profile == nullptr || (!profile->extension.empty() && !extensionEnabled_(profile->extension))) {
        fail(XR_ERROR_PATH_UNSUPPORTED, "unknown profile " + profilePath);
        return logResult(XR_ERROR_PATH_UNSUPPORTED);
    }
    // The suggestion is all or nothing. Bindings are sorted into two lists first, and a single
    // rejected one leaves whatever was stored for this profile before untouched.
    std::vector<SuggestedBinding> accepted;
    std::vector<std::pair<std::string, std::string>> rejected;  // (action, path)
    for (uint32_t i = 0; i < s.countSuggestedBindings; ++i) {
        const XrActionSuggestedBinding& b = s.suggestedBindings[i];
        const ActionRecord* action = actions_.get(handleValue(b.action));
        if (action == nullptr) return logResult(XR_ERROR_HANDLE_INVALID);
        const std::string path = paths_.name(b.binding);
        std::optional<ResolvedBinding> resolved = ProfileTable::resolve(*profile, path);
        // An action without subaction paths may be bound on either hand. Otherwise the hand of the
        // binding must be declared: an action created for /user/hand/left only has its right hand
        // paths rejected.
        const bool handAllowed = resolved && (action->subactionPaths.empty() ||
                                              std::count(action->hands.begin(), action->hands.end(), resolved->hand));
        if (!resolved || !handAllowed) {
            rejected.emplace_back(action->name, path);
            continue;
        }
        accepted.push_back({b.action, path, *resolved});
    }
    // Each rejected binding gets its own log line, while the failure reason below names only the
    // first.
    for (const auto& [action, path] : rejected)
        log_.write(frame, "binding-rejected", Fields().add("profile", profilePath).add("action", action).add("path", path));
    if (!rejected.empty()) {
        fail(XR_ERROR_PATH_UNSUPPORTED,
             profilePath + " has no " + rejected.front().second);
        return logResult(XR_ERROR_PATH_UNSUPPORTED);
    }
    // Has to run before the move below, which takes the contents of accepted.
    for (const SuggestedBinding& b : accepted)
        log_.write(frame, "binding-accepted",
                   Fields().add("profile", profilePath).add("action", actions_.get(handleValue(b.action))->name).add("path", b.path));
    bindings_[profilePath] = std::move(accepted);  // a later suggestion replaces the earlier one
    return logResult(XR_SUCCESS);
}

// Suggested bindings are kept, so an application can suggest before the session starts and attach
// afterwards.
void InputSystem::sessionStarted() {
    attached_ = false;
    current_ = {};
    for (const auto& [handle, set] : sets_) set->attached = set->activeInLastSync = false;
}

XrResult InputSystem::attach(const XrSessionActionSetsAttachInfo& info, FrameNumber frame) {
    if (attached_) return fail(XR_ERROR_ACTIONSETS_ALREADY_ATTACHED, "attached before");
    // All handles are checked before any flag is set, so one bad handle leaves no set attached.
    for (uint32_t i = 0; i < info.countActionSets; ++i)
        if (sets_.get(handleValue(info.actionSets[i])) == nullptr) return XR_ERROR_HANDLE_INVALID;
    for (uint32_t i = 0; i < info.countActionSets; ++i) sets_.get(handleValue(info.actionSets[i]))->attached = true;
    // Must be set before updateProfiles, which does nothing while no sets are attached. Calling it
    // here gives the hands their profiles at once instead of at the next frame.
    attached_ = true;
    log_.write(frame, "action-sets-attached", Fields().add("count", info.countActionSets));
    updateProfiles(frame);
    return XR_SUCCESS;
}

// Returns the scripted profile only if it is known, its extension is enabled and the application
// suggested bindings for it; otherwise an empty string. No other suggested profile is tried in its
// place.
std::string InputSystem::profileAt(int hand, FrameNumber frame) const {
    const std::string profile = script_.profile(hand, frame);
    const Profile* known = profiles_.find(profile);
    const bool usable = known && (known->extension.empty() || extensionEnabled_(known->extension));
    return usable && bindings_.count(profile) ? profile : std::string();
}

// Compares with the stored profiles and logs only differences. The callback runs after both hands
// are updated, so it sees the final state and is called once even when both change.
void InputSystem::updateProfiles(FrameNumber frame) {
    if (!attached_) return;
    bool changed = false;
    for (int h = 0; h < 2; ++h) {
        const std::string now = profileAt(h, frame);
        if (now == current_[h]) continue;
        current_[h] = now;
        changed = true;
        log_.write(frame, "interaction-profile",
                   Fields().add("hand", kHandPaths[h]).add("profile", now.empty() ? std::string("none") : now));
    }
    if (changed) onProfileChange_();
}

// The returned pointers refer to elements inside bindings_, so use them before the next suggest or
// destroyAction, which can replace or move those elements.
std::vector<const SuggestedBinding*> InputSystem::bindingsOf(XrAction action, int hand,
                                                             const std::string& profile) const {
    std::vector<const SuggestedBinding*> out;
    auto it = bindings_.find(profile);
    if (profile.empty() || it == bindings_.end()) return out;
    for (const SuggestedBinding& b : it->second)
        if (b.action == action && b.resolved.hand == hand) out.push_back(&b);
    return out;
}

// Returns nothing when no binding can feed the action, which sync stores as inactive. A bound pose
// or haptic source returns an active value with x and y at 0, so for those types only the active
// flag has meaning.
std::optional<ActionValue> InputSystem::handValue(XrAction handle, const ActionRecord& a, int hand,
                                                  FrameNumber frame) const {
    std::optional<ActionValue> out;
    for (const SuggestedBinding* b : bindingsOf(handle, hand, current_[hand])) {
        if (!feeds(b->resolved.kind, a.type)) continue;
        ActionValue v;
        v.active = true;
        const std::string& c = b->resolved.component;
        // The script keeps the two axes of a vector under separate names, the component followed
        // by /x and /y.
        if (b->resolved.kind == ComponentKind::Vector2) {
            v.x = script_.input(hand, c + "/x", frame);
            v.y = script_.input(hand, c + "/y", frame);
        } else if (b->resolved.kind == ComponentKind::Boolean || b->resolved.kind == ComponentKind::Float) {
            const float raw = script_.input(hand, c, frame);
            const bool analog = b->resolved.kind == ComponentKind::Float;
            // The threshold applies to analog sources only, and exactly 0.5 counts as pressed. A
            // digital source is pressed at any value other than 0.
            const bool pressed = analog ? raw >= kPressThreshold : raw != 0.0f;
            // The raw value survives only from an analog source to a float action. An analog 0.7
            // gives 1 to a boolean action and 0.7 to a float one, 0.3 gives 0 and 0.3, and a
            // pressed digital source gives 1 to both.
            v.x = a.type == XR_ACTION_TYPE_BOOLEAN_INPUT || !analog ? (pressed ? 1.0f : 0.0f) : raw;
        }
        // Several bindings: the strongest one wins (any press for booleans).
        if (!out || magnitude(v) > magnitude(*out)) out = v;
    }
    return out;
}

// Works in three passes: check the whole request, mark the active sets, then recompute every
// action. An error can only come from the first pass, so a failed sync leaves the earlier states
// in place.
XrResult InputSystem::sync(const XrActionsSyncInfo& info, FrameNumber frame, bool focused, XrTime displayTime) {
    if (!attached_) return fail(XR_ERROR_ACTIONSET_NOT_ATTACHED, "no action sets attached");
    for (uint32_t i = 0; i < info.countActiveActionSets; ++i) {
        const XrActiveActionSet& active = info.activeActionSets[i];
        const ActionSetRecord* set = sets_.get(handleValue(active.actionSet));
        if (set == nullptr) return XR_ERROR_HANDLE_INVALID;
        if (!set->attached)
            return fail(XR_ERROR_ACTIONSET_NOT_ATTACHED, set->name + " is not attached");
        if (active.subactionPath != XR_NULL_PATH && !isTopLevelUserPath(paths_.name(active.subactionPath)))
            return fail(XR_ERROR_PATH_UNSUPPORTED, "bad subaction path");
    }
    // Sets missing from the request turn inactive. Without focus the listed ones do too, so every
    // action then reads as inactive and the call returns XR_SESSION_NOT_FOCUSED, which is a
    // success code.
    for (const auto& [handle, set] : sets_) {
        set->activeInLastSync = false;
        for (uint32_t i = 0; i < info.countActiveActionSets; ++i)
            if (handleValue(info.activeActionSets[i].actionSet) == handle) set->activeInLastSync = focused;
    }
    for (const auto& [handle, action] : actions_) {
        const bool setActive = sets_.get(handleValue(action->set))->activeInLastSync;
        // Starts out inactive and zero, so an action that gets no value in this sync does not keep
        // its old one.
        std::array<ActionValue, 3> next{};
        for (int h = 0; h < 2; ++h) {
            const bool declared = action->hands.empty() ||
                                  std::count(action->hands.begin(), action->hands.end(), h) != 0;
            std::optional<ActionValue> v;
            if (setActive) v = handValue(toHandle<XrAction>(handle), *action, h, frame);
            if (!v) continue;
            next[1 + h] = *v;
            // Slot 0 combines the declared hands. The first active hand is taken even at 0, and
            // the second replaces it only if strictly stronger: left -0.3 and right 0.8 give 0.8,
            // while equal strength keeps the left.
            if (declared && (!next[0].active || magnitude(*v) > magnitude(next[0]))) next[0] = *v;
        }
        for (size_t i = 0; i < next.size(); ++i) {
            const ActionValue& prev = action->states[i];
            // A change needs an active state both before and now, so a controller that appears or
            // disappears is not reported as one. Going from 0.2 to 0.6 sets changed and stamps
            // this display time; a further sync at 0.6 clears changed and keeps the time.
            next[i].changed = next[i].active && prev.active && (next[i].x != prev.x || next[i].y != prev.y);
            next[i].lastChangeTime = next[i].changed ? displayTime : prev.lastChangeTime;
        }
        action->states = next;
    }
    return focused ? XR_SUCCESS : XR_SESSION_NOT_FOCUSED;
}

// Shared checks of the state getters. The record is handed out only on success, so a getter may
// use it without a null test once this returns XR_SUCCESS.
XrResult InputSystem::checkGetInfo(const XrActionStateGetInfo& info, XrActionType type,
                                   const ActionRecord** out) const {
    const ActionRecord* a = actions_.get(handleValue(info.action));
    if (a == nullptr) return XR_ERROR_HANDLE_INVALID;
    if (!sets_.get(handleValue(a->set))->attached)
        return fail(XR_ERROR_ACTIONSET_NOT_ATTACHED, a->name + " is not attached");
    if (a->type != type) return fail(XR_ERROR_ACTION_TYPE_MISMATCH, a->name);
    // The null path means no filter and is accepted for any action. Every other path must have
    // been named when the action was created.
    if (info.subactionPath != XR_NULL_PATH &&
        std::count(a->subactionPaths.begin(), a->subactionPaths.end(), info.subactionPath) == 0)
        return fail(XR_ERROR_PATH_UNSUPPORTED, a->name + " lacks that subaction path");
    *out = a;
    return XR_SUCCESS;
}

// Returns a reference, so the inactive fallback is static in order to outlive the call.
const ActionValue& InputSystem::slot(const ActionRecord& a, XrPath subactionPath) const {
    const int hand = handOf(subactionPath);
    if (hand >= 0) return a.states[1 + hand];
    static const ActionValue kInactive;  // /user/head and /user/gamepad have no controller
    return subactionPath == XR_NULL_PATH ? a.states[0] : kInactive;
}

// Reports the snapshot of the last sync, so repeated calls between two syncs agree. The value is
// already 0 or 1 here because handValue applied the threshold.
XrResult InputSystem::stateBoolean(const XrActionStateGetInfo& info, XrActionStateBoolean* out) const {
    const ActionRecord* a = nullptr;
    if (XrResult r = checkGetInfo(info, XR_ACTION_TYPE_BOOLEAN_INPUT, &a); r != XR_SUCCESS) return r;
    const ActionValue& v = slot(*a, info.subactionPath);
    out->currentState = v.x != 0.0f;
    out->changedSinceLastSync = v.changed;
    out->lastChangeTime = v.lastChangeTime;
    out->isActive = v.active;
    return XR_SUCCESS;
}

XrResult InputSystem::stateFloat(const XrActionStateGetInfo& info, XrActionStateFloat* out) const {
    const ActionRecord* a = nullptr;
    if (XrResult r = checkGetInfo(info, XR_ACTION_TYPE_FLOAT_INPUT, &a); r != XR_SUCCESS) return r;
    const ActionValue& v = slot(*a, info.subactionPath);
    // For a digital source this is exactly 0 or 1, for an analog one the scripted value.
    out->currentState = v.x;
    out->changedSinceLastSync = v.changed;
    out->lastChangeTime = v.lastChangeTime;
    out->isActive = v.active;
    return XR_SUCCESS;
}

XrResult InputSystem::stateVector2(const XrActionStateGetInfo& info, XrActionStateVector2f* out) const {
    const ActionRecord* a = nullptr;
    if (XrResult r = checkGetInfo(info, XR_ACTION_TYPE_VECTOR2F_INPUT, &a); r != XR_SUCCESS) return r;
    const ActionValue& v = slot(*a, info.subactionPath);
    out->currentState = {v.x, v.y};
    out->changedSinceLastSync = v.changed;
    out->lastChangeTime = v.lastChangeTime;
    out->isActive = v.active;
    return XR_SUCCESS;
}

XrResult InputSystem::statePose(const XrActionStateGetInfo& info, XrActionStatePose* out) const {
    const ActionRecord* a = nullptr;
    if (XrResult r = checkGetInfo(info, XR_ACTION_TYPE_POSE_INPUT, &a); r != XR_SUCCESS) return r;
    // Tells only whether a pose source is bound and active; the pose itself comes from actionPose.
    out->isActive = slot(*a, info.subactionPath).active;
    return XR_SUCCESS;
}

XrResult InputSystem::currentProfile(XrPath topLevelUserPath, XrInteractionProfileState* out) const {
    if (!attached_) return fail(XR_ERROR_ACTIONSET_NOT_ATTACHED, "not attached");
    const std::string* text = paths_.text(topLevelUserPath);
    if (text == nullptr || !isTopLevelUserPath(*text))
        return fail(XR_ERROR_PATH_UNSUPPORTED, "not a top level user path");
    const int hand = handOf(topLevelUserPath);
    // /user/head and /user/gamepad are valid questions but have no profile, so they succeed with
    // XR_NULL_PATH, as does a hand without a current profile.
    out->interactionProfile = hand >= 0 && !current_[hand].empty() ? paths_.intern(current_[hand]) : XR_NULL_PATH;
    return XR_SUCCESS;
}

XrResult InputSystem::boundSources(const XrBoundSourcesForActionEnumerateInfo& info, uint32_t capacity,
                                   uint32_t* count, XrPath* sources) {
    const ActionRecord* a = actions_.get(handleValue(info.action));
    if (a == nullptr) return XR_ERROR_HANDLE_INVALID;
    if (!sets_.get(handleValue(a->set))->attached) return XR_ERROR_ACTIONSET_NOT_ATTACHED;
    // Uses the current profile of each hand, left before right, and builds each path from the
    // resolved hand and component rather than from the text the application suggested.
    std::vector<XrPath> found;
    for (int h = 0; h < 2; ++h)
        for (const SuggestedBinding* b : bindingsOf(info.action, h, current_[h]))
            found.push_back(paths_.intern(std::string(kHandPaths[h]) + "/" + b->resolved.component));
    *count = uint32_t(found.size());
    // The count is written before these checks, so a caller can ask with capacity 0 and then
    // allocate. With two sources and capacity 1, count becomes 2, the call fails and nothing is
    // copied.
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < found.size()) return XR_ERROR_SIZE_INSUFFICIENT;
    std::copy(found.begin(), found.end(), sources);
    return XR_SUCCESS;
}

// Vibration has no effect beyond the log: a valid request becomes a haptic or haptic-stop line.
XrResult InputSystem::haptic(const XrHapticActionInfo& info, const XrHapticBaseHeader* feedback, bool stop,
                             FrameNumber frame) {
    const ActionRecord* a = actions_.get(handleValue(info.action));
    if (a == nullptr) return XR_ERROR_HANDLE_INVALID;
    if (!sets_.get(handleValue(a->set))->attached)
        return fail(XR_ERROR_ACTIONSET_NOT_ATTACHED, a->name + " is not attached");
    if (a->type != XR_ACTION_TYPE_VIBRATION_OUTPUT) return fail(XR_ERROR_ACTION_TYPE_MISMATCH, a->name);
    if (info.subactionPath != XR_NULL_PATH &&
        std::count(a->subactionPaths.begin(), a->subactionPaths.end(), info.subactionPath) == 0)
        return fail(XR_ERROR_PATH_UNSUPPORTED, a->name + " lacks that subaction path");
    Fields fields;
    fields.add("action", a->name).add("path", paths_.name(info.subactionPath));
    // Handled before feedback is examined, because stopping needs none.
    if (stop) {
        log_.write(frame, "haptic-stop", fields);
        return XR_SUCCESS;
    }
    if (feedback == nullptr || feedback->type != XR_TYPE_HAPTIC_VIBRATION)
        return fail(XR_ERROR_VALIDATION_FAILURE, "feedback is not an XrHapticVibration");
    // The cast relies on the type check above, since the base header holds only the type and next
    // members that all haptic structures begin with.
    const auto* vibration = reinterpret_cast<const XrHapticVibration*>(feedback);
    fields.add("duration", int64_t(vibration->duration))
        .add("frequency", vibration->frequency)
        .add("amplitude", vibration->amplitude);
    log_.write(frame, "haptic", fields);
    return XR_SUCCESS;
}

// Combines two points in time: whether the action is active comes from the last sync, while the
// profile and the pose are taken for the requested frame.
std::optional<ScriptedPose> InputSystem::actionPose(XrAction handle, XrPath subactionPath, FrameNumber frame) const {
    const ActionRecord* a = actions_.get(handleValue(handle));
    if (a == nullptr || a->type != XR_ACTION_TYPE_POSE_INPUT || !slot(*a, subactionPath).active) return std::nullopt;
    // A subaction path limits the search to its hand. Without one, the declared hands are searched
    // in the order they were declared, or left then right when none were.
    std::vector<int> hands = subactionPath != XR_NULL_PATH ? std::vector<int>{handOf(subactionPath)}
                             : a->hands.empty()            ? std::vector<int>{0, 1}
                                                           : a->hands;
    for (int h : hands) {
        if (h < 0) continue;
        // Uses profileAt instead of the stored current profile, because the requested frame may
        // differ from the one updateProfiles last saw.
        for (const SuggestedBinding* b : bindingsOf(handle, h, profileAt(h, frame))) {
            if (b->resolved.kind != ComponentKind::Pose) continue;
            // The first pose binding found decides the result, and later bindings or hands are not
            // tried. The flag is true for the grip pose and false for any other pose component.
            return script_.handPose(h, b->resolved.component == "input/grip/pose", frame);
        }
    }
    return std::nullopt;
}

}  // namespace lumetra::headset
