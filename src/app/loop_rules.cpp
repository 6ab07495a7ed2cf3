/*
 * Turns one frame's stick, button, pose, clock and player readings into plain results for the main
 * loop to act on. Nothing is kept here between calls: the armed flag, the motion anchors and the
 * last activity time live with the caller and are updated through references. The button bindings
 * rewrite command flags that touch detection reads, so they have to be applied first in a frame.
 */
#include "app/loop_rules.h"

#include <algorithm>
#include <cmath>

namespace lumetra {

float frameDelta(SteadyTime now, SteadyTime last) {
    if (last.time_since_epoch().count() <= 0) return 0.0f;
    const float dt = std::chrono::duration<float>(now - last).count();
    return std::clamp(dt, 0.0f, kMaxFrameDelta);
}

int applyButtonBindings(XrInputState& in, const ButtonBindings& bindings, bool genericButtons) {
    if (bindings.listening) {
        const bool* first = std::find(std::begin(in.buttonDown), std::end(in.buttonDown), true);
        // Cleared so that the press being captured does not also run a command.
        in.togglePlay = in.browserToggle = in.recenter = false;
        return first == std::end(in.buttonDown)
                   ? -1
                   : static_cast<int>(first - std::begin(in.buttonDown));
    }
    if (!genericButtons) return -1;
    const auto down = [&](int index) {
        // An index outside the button array reads as not pressed.
        return index >= 0 && index < XrInputState::kButtonCount && in.buttonDown[index];
    };
    in.togglePlay = down(bindings.play);
    in.browserToggle = down(bindings.menu);
    in.recenter = down(bindings.recenter);
    return -1;
}

double seekStepDelta(float stickX, bool flat, bool& armed) {
    double delta = 0.0;
    // A push to 0.7 gives 30 s and disarms; easing back to 0.4 changes nothing, and only a reading
    // below 0.3 lets the next push count.
    if (flat && armed) {
        if (stickX > kSeekPush) delta = kSeekStep;
        if (stickX < -kSeekPush) delta = -kSeekStep;
        if (delta != 0.0) armed = false;
    }
    if (std::fabs(stickX) < kSeekRearm) armed = true;
    return delta;
}

double scrubRate(float stickX) {
    const double deadzone = kStickDeadzone;
    // A deflection of 0.575 gives t = 0.5 and so 15 s per second. Callers check the dead zone
    // first, since squaring a negative t would still give a speed.
    const double t = (std::fabs(static_cast<double>(stickX)) - deadzone) / (1.0 - deadzone);
    return std::copysign(t * t * kMaxScrubRate, stickX);
}

bool controllerMoved(const XrInputState::ControllerPose& pose, float anchorPos[3],
                     float anchorOrient[4], bool& anchorValid) {
    if (!pose.active) {
        anchorValid = false;
        return false;
    }
    const auto moveAnchor = [&] {
        std::copy(pose.position, pose.position + 3, anchorPos);
        std::copy(pose.orientation, pose.orientation + 4, anchorOrient);
    };
    if (!anchorValid) {
        moveAnchor();
        anchorValid = true;
        return false;
    }
    float squared = 0.0f, dot = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const float d = pose.position[i] - anchorPos[i];
        squared += d * d;
    }
    for (int i = 0; i < 4; ++i) dot += pose.orientation[i] * anchorOrient[i];
    // A quaternion and its negation are the same rotation, hence the absolute dot product.
    const bool moved = std::sqrt(squared) > kMotionDistance || std::fabs(dot) < kMotionDot;
    // The anchor stays put until a limit is passed, so small steps add up: three of 0.8 cm in one
    // direction reach 2.4 cm and count.
    if (moved) moveAnchor();
    return moved;
}

bool touchedControllers(const XrInputState& in) {
    return in.togglePlay || in.browserToggle || in.select || in.selectHeld || in.recenter ||
           std::fabs(in.thumbstickX) > kStickDeadzone ||
           std::fabs(in.thumbstickY) > kStickDeadzone ||
           std::fabs(in.thumbstickRX) > kStickDeadzone;
}

bool controllersEngaged(bool interaction, SteadyTime now, SteadyTime& lastActivity) {
    if (interaction) {
        lastActivity = now;
        return true;
    }
    return lastActivity.time_since_epoch().count() > 0 && now - lastActivity < kEngagedFor;
}

TransportState transportState(const TransportInput& in) {
    TransportState s;
    if (!in.mediaOpen) return s;
    s.paused = in.enginePaused;
    s.controlsUp = s.paused || (in.controllersEngaged && in.aimActive);
    if (in.duration > 0.0) {
        s.total = in.duration;
        s.elapsed = in.scrubbing ? in.scrubTarget : in.position;
        s.progress = static_cast<float>(s.elapsed / s.total);
    }
    return s;
}

double decodeRate(uint64_t decoded, uint64_t lastDecoded, double seconds) {
    // Tested before subtracting, because the unsigned difference would wrap to a huge count.
    if (decoded < lastDecoded || seconds <= 0.0) return 0.0;
    return static_cast<double>(decoded - lastDecoded) / seconds;
}

}  // namespace lumetra
