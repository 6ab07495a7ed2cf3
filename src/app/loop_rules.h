// Decisions of the main loop that depend only on their inputs (and on `now` where time
// matters), so that tests can drive them without a headset.
#pragma once

#include <chrono>

#include "xr/xr_context.h"

namespace lumetra {

using SteadyTime = std::chrono::steady_clock::time_point;

// Longest frame delta handed to rate-based controls, seconds: a stall (debugger, slow
// start) must not turn into one big jump of the sphere or the scrub target.
inline constexpr float kMaxFrameDelta = 0.1f;

// Seconds since `last`, clamped to [0, kMaxFrameDelta]; 0 when `last` is not set.
float frameDelta(SteadyTime now, SteadyTime last);

// The three user-bindable commands and where the settings menu bound them.
struct ButtonBindings {
    bool listening = false;  // the settings menu waits for a button to bind
    int play = 0;            // indexes into XrInputState::buttonDown
    int menu = 1;
    int recenter = 8;
};

// Takes Play, Menu and Recenter of one frame from the generic button actions when they are
// bound (`genericButtons`: the Steam Frame controller profile is active), else keeps what
// the dedicated toggle_play, browser and recenter actions gave, since no other profile
// binds the generic buttons. While listening all three are cleared. Returns the lowest
// button index that went down for a listening menu to capture, or -1.
int applyButtonBindings(XrInputState& in, const ButtonBindings& bindings, bool genericButtons);

}  // namespace lumetra
