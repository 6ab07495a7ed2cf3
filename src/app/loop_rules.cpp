#include "app/loop_rules.h"

#include <algorithm>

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

}  // namespace lumetra
