// Interaction profiles the headset knows, with the component paths of each.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lumetra::headset {

constexpr const char* kHandNames[2] = {"left", "right"};
constexpr const char* kHandPaths[2] = {"/user/hand/left", "/user/hand/right"};

// What a component path delivers when read.
enum class ComponentKind { Boolean, Float, Vector2, Pose, Haptic };

struct Profile {
    std::string path;              // "/interaction_profiles/oculus/touch_controller"
    std::string extension;         // instance extension it needs; empty for core profiles
    std::set<std::string> paths;   // full component paths, "/user/hand/left/input/x/click"
};

// A suggested binding resolved against a profile.
struct ResolvedBinding {
    int hand = 0;                  // 0 left, 1 right
    std::string component;         // relative to the hand: "input/trigger/value", "input/thumbstick"
    ComponentKind kind = ComponentKind::Boolean;
};

class ProfileTable {
public:
    // `rejected` lists (profile, path) pairs taken away from the built-in tables.
    explicit ProfileTable(const std::vector<std::pair<std::string, std::string>>& rejected = {});

    const Profile* find(const std::string& profilePath) const;

    // The component a binding path reads through `profile`, or nothing when the profile
    // lacks it. An identifier without component picks its 2-D form, then value, then click.
    static std::optional<ResolvedBinding> resolve(const Profile& profile, const std::string& path);

    // Whether some profile has this component on some hand ("input/trigger/value"), or
    // both axes of it when `twoD` ("input/thumbstick").
    bool knowsComponent(const std::string& component, bool twoD) const;

private:
    std::vector<Profile> profiles_;
};

// "/interaction_profiles/" is prepended to short names such as "valve/index_controller".
std::string fullProfilePath(const std::string& name);

}  // namespace lumetra::headset
