// Action sets, actions, suggested bindings and the per-frame action states that the
// script's controller values produce.
#pragma once

#include "event_log.h"
#include "handles.h"
#include "paths.h"
#include "profiles.h"
#include "script.h"

#include <openxr/openxr.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumetra::headset {

struct ActionSetRecord {
    std::string name;
    std::string localizedName;
    uint32_t priority = 0;
    bool attached = false;
    bool activeInLastSync = false;
};

// One action state as the getters report it (vector2 uses both values).
struct ActionValue {
    float x = 0;
    float y = 0;
    bool active = false;
    bool changed = false;
    XrTime lastChangeTime = 0;
};

struct ActionRecord {
    XrActionSet set = XR_NULL_HANDLE;
    std::string name;
    std::string localizedName;
    XrActionType type = XR_ACTION_TYPE_BOOLEAN_INPUT;
    std::vector<int> hands;        // hands named as subaction paths (0 left, 1 right)
    std::vector<XrPath> subactionPaths;
    // Slot 0 is the state without subaction filter, 1 + hand the state of one hand.
    std::array<ActionValue, 3> states;
};

struct SuggestedBinding {
    XrAction action = XR_NULL_HANDLE;
    std::string path;
    ResolvedBinding resolved;
};

class InputSystem {
public:
    // `extensionEnabled` tells which instance extensions the application enabled;
    // `onProfileChange` is called when a hand's current interaction profile changes;
    // `onFailure` receives the reason of a call about to fail.
    InputSystem(const Script& script, const ProfileTable& profiles, PathTable& paths, EventLog& log,
                std::function<bool(const std::string&)> extensionEnabled, std::function<void()> onProfileChange,
                std::function<void(const std::string&)> onFailure);

    XrResult createActionSet(const XrActionSetCreateInfo& info, XrActionSet* out);
    XrResult destroyActionSet(XrActionSet set);
    XrResult createAction(XrActionSet set, const XrActionCreateInfo& info, XrAction* out);
    XrResult destroyAction(XrAction action);
    XrResult suggest(const XrInteractionProfileSuggestedBinding& suggested, FrameNumber frame);

    // Session side. `sessionStarted` forgets what an earlier session attached.
    void sessionStarted();
    XrResult attach(const XrSessionActionSetsAttachInfo& info, FrameNumber frame);
    // Re-evaluates which profile each hand has at `frame` (called once per frame).
    void updateProfiles(FrameNumber frame);
    XrResult sync(const XrActionsSyncInfo& info, FrameNumber frame, bool focused, XrTime displayTime);

    XrResult stateBoolean(const XrActionStateGetInfo& info, XrActionStateBoolean* out) const;
    XrResult stateFloat(const XrActionStateGetInfo& info, XrActionStateFloat* out) const;
    XrResult stateVector2(const XrActionStateGetInfo& info, XrActionStateVector2f* out) const;
    XrResult statePose(const XrActionStateGetInfo& info, XrActionStatePose* out) const;
    XrResult currentProfile(XrPath topLevelUserPath, XrInteractionProfileState* out) const;
    XrResult boundSources(const XrBoundSourcesForActionEnumerateInfo& info, uint32_t capacity, uint32_t* count,
                          XrPath* sources);
    XrResult haptic(const XrHapticActionInfo& info, const XrHapticBaseHeader* feedback, bool stop, FrameNumber frame);

    // The scripted pose an action space of `action` (with `subactionPath`) follows at
    // `frame`, or nothing when it cannot be located.
    std::optional<ScriptedPose> actionPose(XrAction action, XrPath subactionPath, FrameNumber frame) const;

    const ActionRecord* action(XrAction a) const { return actions_.get(handleValue(a)); }
    bool attached() const { return attached_; }
    // Hands whose controller has a current interaction profile.
    bool handConnected(int hand) const { return !current_[hand].empty(); }

private:
    XrResult checkGetInfo(const XrActionStateGetInfo& info, XrActionType type, const ActionRecord** out) const;
    const ActionValue& slot(const ActionRecord& a, XrPath subactionPath) const;
    // Bindings of `action` on `hand` through the profile the hand has at `frame`.
    std::vector<const SuggestedBinding*> bindingsOf(XrAction action, int hand, const std::string& profile) const;
    std::string profileAt(int hand, FrameNumber frame) const;
    std::optional<ActionValue> handValue(XrAction action, const ActionRecord& a, int hand, FrameNumber frame) const;
    int handOf(XrPath path) const;  // -1 when not a hand path
    XrResult fail(XrResult result, const std::string& reason) const;

    const Script& script_;
    const ProfileTable& profiles_;
    PathTable& paths_;
    EventLog& log_;
    std::function<bool(const std::string&)> extensionEnabled_;
    std::function<void()> onProfileChange_;
    std::function<void(const std::string&)> onFailure_;

    HandleMap<ActionSetRecord> sets_;
    HandleMap<ActionRecord> actions_;
    std::map<std::string, std::vector<SuggestedBinding>> bindings_;  // by profile path
    bool attached_ = false;
    std::array<std::string, 2> current_;  // current profile of each hand; empty = none
};

}  // namespace lumetra::headset
