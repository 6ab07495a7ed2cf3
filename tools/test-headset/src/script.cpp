/*
 * Answers each question about a frame by building a key such as "left.aim.position", looking it up
 * in the timeline and turning the entry found into a typed value. Without an entry a default
 * applies, so an empty script still describes a focused session with two touch controllers at
 * rest. The methods keep no state between calls, and frames can be asked for in any order.
 */
#include "script.h"

#include "pose_math.h"
#include "profiles.h"
#include "xr_names.h"

namespace lumetra::headset {
namespace {

constexpr const char* kDefaultProfile = "/interaction_profiles/oculus/touch_controller";

// Where the controllers are held when the script does not say: in front, below the head.
constexpr XrVector3f kDefaultHandPositions[2] = {{-0.2f, -0.3f, -0.4f}, {0.2f, -0.3f, -0.4f}};

// Needs four numbers. Normalising lets the configuration give a rotation at any non-zero length.
XrQuaternionf quaternion(const std::vector<double>& v) {
    return normalized({float(v[0]), float(v[1]), float(v[2]), float(v[3])});
}

XrVector3f vector3(const std::vector<double>& v) { return {float(v[0]), float(v[1]), float(v[2])}; }

}  // namespace

// Position, orientation and validity are looked up separately, so a script can set one and leave
// the others to the fallback.
ScriptedPose Script::pose(const std::string& prefix, const ScriptedPose& fallback, FrameNumber f) const {
    const Timeline& t = config_.timeline;
    ScriptedPose out = fallback;
    // Position has to be settled before orientation, because the Target form looks from this
    // point.
    if (const TimelineEntry* e = t.find(prefix + ".position", f)) out.pose.position = vector3(Timeline::numbersAt(*e, f));
    if (const TimelineEntry* e = t.find(prefix + ".orientation", f)) {
        const std::vector<double> v = Timeline::numbersAt(*e, f);
        switch (e->form) {
        case ValueForm::Plain:
            // A ramp blends the two end rotations instead of using v. With a range of frames 10 to
            // 20, frame 15 gives (15 - 10) / (20 - 10) = 0.5, halfway between them.
            out.pose.orientation = e->to.empty() ? quaternion(v)
                                                 : nlerp(quaternion(e->from), quaternion(e->to),
                                                         float(double(f - e->range.first) /
                                                               double(e->range.last - e->range.first)));
            break;
        case ValueForm::YawPitchRoll:
            out.pose.orientation = fromYawPitchRoll(float(v[0]), float(v[1]), float(v[2]));
            break;
        case ValueForm::Target:
            out.pose.orientation = lookAt(out.pose.position, vector3(v));
            break;
        }
    }
    // The number is taken as the bit mask itself, so 0 means neither orientation nor position is
    // valid.
    if (const TimelineEntry* e = t.find(prefix + ".valid", f)) out.valid = uint32_t(e->from[0]);
    return out;
}

ScriptedPose Script::head(FrameNumber f) const { return pose("head", ScriptedPose{}, f); }

ScriptedPose Script::handPose(int hand, bool grip, FrameNumber f) const {
    ScriptedPose fallback;
    fallback.pose.position = kDefaultHandPositions[hand];
    const std::string prefix = std::string(kHandNames[hand]);
    // Aim is resolved first and becomes the fallback for grip: a script that moves just "left.aim"
    // moves the left grip with it.
    const ScriptedPose aim = pose(prefix + ".aim", fallback, f);
    return grip ? pose(prefix + ".grip", aim, f) : aim;
}

std::string Script::profile(int hand, FrameNumber f) const {
    const TimelineEntry* e = config_.timeline.find(std::string(kHandNames[hand]) + ".profile", f);
    return e ? e->word : kDefaultProfile;
}

float Script::input(int hand, const std::string& component, FrameNumber f) const {
    const TimelineEntry* e = config_.timeline.find(std::string(kHandNames[hand]) + ".input." + component, f);
    // An unscripted component reads as 0, that is, released or centred.
    return e ? float(Timeline::numbersAt(*e, f)[0]) : 0.0f;
}

bool Script::shouldRender(FrameNumber f) const {
    const TimelineEntry* e = config_.timeline.find("should-render", f);
    return e == nullptr || e->from[0] != 0.0;
}

XrSessionState Script::highestState(FrameNumber f) const {
    const TimelineEntry* e = config_.timeline.find("session.state", f);
    if (e == nullptr || e->word == "focused") return XR_SESSION_STATE_FOCUSED;
    // Words other than "focused" and "visible" end up as SYNCHRONIZED.
    return e->word == "visible" ? XR_SESSION_STATE_VISIBLE : XR_SESSION_STATE_SYNCHRONIZED;
}

RenderModelIds Script::renderModelIds(FrameNumber f) const {
    const TimelineEntry* e = config_.timeline.find("render-model-ids", f);
    if (e == nullptr || e->word == "hands") return RenderModelIds::Hands;
    return e->word == "none" ? RenderModelIds::None : RenderModelIds::Null;
}

ScriptedNode Script::node(const std::string& name, FrameNumber f) const {
    ScriptedNode out;
    // Only the pose is taken over; validity has no place in a node, whose visibility has its own
    // key.
    out.pose = pose("node." + name, ScriptedPose{}, f).pose;
    if (const TimelineEntry* e = config_.timeline.find("node." + name + ".visible", f)) out.visible = e->from[0] != 0.0;
    return out;
}

std::optional<XrResult> Script::injectedFailure(const std::string& function, FrameNumber f) const {
    const TimelineEntry* e = config_.timeline.find("fail." + function, f);
    // No entry means no injected error, and the entry point runs normally.
    return e ? resultFromName(e->word) : std::nullopt;
}

}  // namespace lumetra::headset
