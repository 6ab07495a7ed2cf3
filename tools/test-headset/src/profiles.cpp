/*
 * Holds the table of controller interaction profiles and answers which binding paths each one
 * accepts. The built-in profiles are put together with a small builder, and the table's
 * constructor then removes the paths the configuration rejects. Lookups go first through find() to
 * get a profile and then through resolve(), which turns a suggested path into a hand, a component
 * and a kind of value. knowsComponent() instead searches all profiles at once.
 */
#include "profiles.h"

#include "xr_ext.h"

#include <algorithm>
#include <initializer_list>

namespace lumetra::headset {
namespace {

using Components = std::initializer_list<const char*>;

// Components of every hand-held profile: both poses and the haptic output.
constexpr Components kPoseAndHaptic = {"input/grip/pose", "input/aim/pose", "output/haptic"};
// Touch is left out because not every profile with a thumbstick has it; those that do list it
// themselves.
constexpr Components kThumbstick = {"input/thumbstick/x", "input/thumbstick/y", "input/thumbstick/click"};
// Click and force differ between profiles and are added by each one.
constexpr Components kTrackpad = {"input/trackpad/x", "input/trackpad/y", "input/trackpad/touch"};

// Collects paths through chained calls, then the finished profile is copied out of the temporary
// builder.
struct ProfileBuilder {
    Profile profile;

    ProfileBuilder(const char* name, const char* extension) : profile{fullProfilePath(name), extension, {}} {}

    // Prefixes each component with the hand's path, so the stored paths are complete. h indexes
    // kHandPaths and must be 0 or 1.
    ProfileBuilder& hand(int h, Components components) {
        for (const char* c : components) profile.paths.insert(std::string(kHandPaths[h]) + "/" + c);
        return *this;
    }
    ProfileBuilder& both(Components components) { return hand(0, components).hand(1, components); }
};

// An empty extension string marks a profile tied to no extension.
std::vector<Profile> builtInProfiles() {
    std::vector<Profile> out;
    out.push_back(ProfileBuilder("khr/simple_controller", "")
                      .both({"input/select/click", "input/menu/click"})
                      .both(kPoseAndHaptic)
                      .profile);
    // The only profile here whose hands differ: x, y and menu on hand 0, a, b and system on hand
    // 1.
    out.push_back(ProfileBuilder("oculus/touch_controller", "")
                      .hand(0, {"input/x/click", "input/x/touch", "input/y/click", "input/y/touch", "input/menu/click"})
                      .hand(1, {"input/a/click", "input/a/touch", "input/b/click", "input/b/touch", "input/system/click"})
                      .both({"input/squeeze/value", "input/trigger/value", "input/trigger/touch",
                             "input/thumbstick/touch", "input/thumbrest/touch"})
                      .both(kThumbstick)
                      .both(kPoseAndHaptic)
                      .profile);
    out.push_back(ProfileBuilder("valve/index_controller", "")
                      .both({"input/system/click", "input/system/touch", "input/a/click", "input/a/touch",
                             "input/b/click", "input/b/touch", "input/squeeze/value", "input/squeeze/force",
                             "input/trigger/click", "input/trigger/value", "input/trigger/touch",
                             "input/thumbstick/touch", "input/trackpad/force"})
                      .both(kThumbstick)
                      .both(kTrackpad)
                      .both(kPoseAndHaptic)
                      .profile);
    out.push_back(ProfileBuilder("htc/vive_controller", "")
                      .both({"input/system/click", "input/squeeze/click", "input/menu/click", "input/trigger/click",
                             "input/trigger/value", "input/trackpad/click"})
                      .both(kTrackpad)
                      .both(kPoseAndHaptic)
                      .profile);
    out.push_back(ProfileBuilder("microsoft/motion_controller", "")
                      .both({"input/menu/click", "input/squeeze/click", "input/trigger/value", "input/trackpad/click"})
                      .both(kThumbstick)
                      .both(kTrackpad)
                      .both(kPoseAndHaptic)
                      .profile);
    // Carries the extension it belongs to. find() and resolve() do not look at that field, so they
    // return this profile whether or not the extension is enabled.
    out.push_back(ProfileBuilder("valve/frame_controller", XR_VALVE_FRAME_CONTROLLER_INTERACTION_EXTENSION_NAME)
                      .both({"input/a/click", "input/b/click", "input/x/click", "input/y/click", "input/menu/click",
                             "input/view/click", "input/system/click", "input/bumper/click",
                             "input/thumbstick/touch", "input/trigger/value", "input/trigger/click",
                             "input/trigger/touch", "input/squeeze/value", "input/squeeze/click", "input/grip/value",
                             "input/dpad_up/click", "input/dpad_down/click", "input/dpad_left/click",
                             "input/dpad_right/click"})
                      .both(kThumbstick)
                      .both(kPoseAndHaptic)
                      .profile);
    return out;
}

// Judges by the last segment alone: "input/select/click" gives Boolean. Any ending not listed
// becomes Float, so a new kind of component needs its own test here.
ComponentKind kindOf(const std::string& component) {
    const std::string last = component.substr(component.rfind('/') + 1);
    if (last == "click" || last == "touch") return ComponentKind::Boolean;
    if (last == "pose") return ComponentKind::Pose;
    if (last == "haptic") return ComponentKind::Haptic;
    return ComponentKind::Float;  // value, force, x, y
}

}  // namespace

// Accepts both forms: "khr/simple_controller" becomes
// "/interaction_profiles/khr/simple_controller", while a name that starts with a slash is returned
// as it is.
std::string fullProfilePath(const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    return "/interaction_profiles/" + name;
}

// Each rejected pair names a profile, in short or full form, and one complete path. Pairs that
// match nothing have no effect.
ProfileTable::ProfileTable(const std::vector<std::pair<std::string, std::string>>& rejected)
    : profiles_(builtInProfiles()) {
    for (const auto& [profilePath, path] : rejected) {
        for (Profile& p : profiles_) {
            if (p.path == fullProfilePath(profilePath)) p.paths.erase(path);
        }
    }
}

// Needs the full path, not the short name. The pointer refers into profiles_, so it must not
// outlive the table.
const Profile* ProfileTable::find(const std::string& profilePath) const {
    auto it = std::find_if(profiles_.begin(), profiles_.end(), [&](const Profile& p) { return p.path == profilePath; });
    return it == profiles_.end() ? nullptr : &*it;
}

// The order of the tests is the rule: exact path, then x and y as a pair, then value, then click.
// On the vive profile "input/trigger" has both value and click and resolves to value, while
// "input/squeeze" has only click and becomes Boolean.
std::optional<ResolvedBinding> ProfileTable::resolve(const Profile& profile, const std::string& path) {
    for (int h = 0; h < 2; ++h) {
        // The trailing slash ensures a whole segment is matched and leaves the component without a
        // leading slash.
        const std::string prefix = std::string(kHandPaths[h]) + "/";
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string component = path.substr(prefix.size());
        auto has = [&](const std::string& suffix) { return profile.paths.count(path + suffix) != 0; };
        if (has("")) return ResolvedBinding{h, component, kindOf(component)};
        // Precedes the click test, so a bare "input/thumbstick" is a Vector2 even though it can
        // also be clicked. If either axis was rejected, the later tests decide.
        if (has("/x") && has("/y")) return ResolvedBinding{h, component, ComponentKind::Vector2};
        if (has("/value")) return ResolvedBinding{h, component + "/value", ComponentKind::Float};
        if (has("/click")) return ResolvedBinding{h, component + "/click", ComponentKind::Boolean};
    }
    // Reached for other prefixes and for parents with only touch, such as "input/thumbrest".
    return std::nullopt;
}

// True if any profile has the component on either hand, whatever extension the profile belongs to.
// Rejected paths no longer count.
bool ProfileTable::knowsComponent(const std::string& component, bool twoD) const {
    for (const Profile& p : profiles_) {
        for (const char* hand : kHandPaths) {
            const std::string base = std::string(hand) + "/" + component;
            // Both axes must be on the same hand of the same profile. "input/trackpad" is known
            // with twoD set, but not without it, since no profile lists the bare path.
            if (twoD ? (p.paths.count(base + "/x") && p.paths.count(base + "/y")) : p.paths.count(base) != 0)
                return true;
        }
    }
    return false;
}

}  // namespace lumetra::headset
