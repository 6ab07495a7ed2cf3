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
        in.togglePlay = in.browserToggle = in.recenter = false;
        return first == std::end(in.buttonDown)
                   ? -1
                   : static_cast<int>(first - std::begin(in.buttonDown));
    }
    if (!genericButtons) return -1;
    const auto down = [&](int index) {
        return index >= 0 && index < XrInputState::kButtonCount && in.buttonDown[index];
    };
    in.togglePlay = down(bindings.play);
    in.browserToggle = down(bindings.menu);
    in.recenter = down(bindings.recenter);
    return -1;
}

double seekStepDelta(float stickX, bool flat, bool& armed) {
    double delta = 0.0;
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
    const double t = (std::fabs(static_cast<double>(stickX)) - deadzone) / (1.0 - deadzone);
    return std::copysign(t * t * kMaxScrubRate, stickX);
}

double decodeRate(uint64_t decoded, uint64_t lastDecoded, double seconds) {
    if (decoded < lastDecoded || seconds <= 0.0) return 0.0;
    return static_cast<double>(decoded - lastDecoded) / seconds;
}

}  // namespace lumetra
