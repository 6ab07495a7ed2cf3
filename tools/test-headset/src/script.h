// Typed per-frame answers from the configuration's timeline: what the scripted
// headset and controllers are doing at a given frame.
#pragma once

#include "config.h"

#include <openxr/openxr.h>

#include <optional>
#include <string>
#include <vector>

namespace lumetra::headset {

struct ScriptedPose {
    XrPosef pose{{0, 0, 0, 1}, {0, 0, 0}};
    uint32_t valid = kOrientationValid | kPositionValid;
};

struct ScriptedNode {
    XrPosef pose{{0, 0, 0, 1}, {0, 0, 0}};
    bool visible = true;
};

enum class RenderModelIds { Hands, None, Null };

class Script {
public:
    explicit Script(const Config& config) : config_(config) {}

    const Settings& settings() const { return config_.settings; }

    ScriptedPose head(FrameNumber f) const;
    ScriptedPose handPose(int hand, bool grip, FrameNumber f) const;
    // Full profile path of the controller connected to `hand`; empty when switched off.
    std::string profile(int hand, FrameNumber f) const;
    // Value of a component relative to the hand ("input/trigger/value", "input/thumbstick/x").
    float input(int hand, const std::string& component, FrameNumber f) const;
    bool shouldRender(FrameNumber f) const;
    // The highest state a running session reaches: SYNCHRONIZED, VISIBLE or FOCUSED.
    XrSessionState highestState(FrameNumber f) const;
    std::vector<std::string> events(FrameNumber f) const { return config_.timeline.eventsAt(f); }
    RenderModelIds renderModelIds(FrameNumber f) const;
    ScriptedNode node(const std::string& name, FrameNumber f) const;
    // The error the script makes entry point `function` return at `f`, if any.
    std::optional<XrResult> injectedFailure(const std::string& function, FrameNumber f) const;

private:
    // The pose under `prefix` ("head", "left.aim"); `fallback` supplies unscripted parts.
    ScriptedPose pose(const std::string& prefix, const ScriptedPose& fallback, FrameNumber f) const;

    const Config& config_;
};

}  // namespace lumetra::headset
