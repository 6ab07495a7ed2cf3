// Decisions of the main loop that depend only on their inputs (and on `now` where time
// matters), so that tests can drive them without a headset.
#pragma once

#include <chrono>
#include <cstdint>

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

// Stick deflection below which a stick counts as centred.
inline constexpr float kStickDeadzone = 0.15f;
// Flat-screen distance change per frame at full deflection, metres: a fixed step, so the
// screen moves at the display rate.
inline constexpr float kScreenDistanceStep = 0.04f;

// The right stick seeks in steps: one push past kSeekPush gives one step of kSeekStep
// seconds (flat screen only), and the stick must come back under kSeekRearm (in every
// projection) before it steps again, so holding it does not repeat.
inline constexpr double kSeekStep = 30.0;
inline constexpr float kSeekPush = 0.6f;
inline constexpr float kSeekRearm = 0.3f;
// Returns the seek of this frame in seconds (0 when none) and updates `armed`.
double seekStepDelta(float stickX, bool flat, bool& armed);

// Scrub speed at full deflection of the left stick, seconds of video per second.
inline constexpr double kMaxScrubRate = 60.0;
// Scrub speed for a deflection beyond the dead zone: quadratic, so small pushes are fine.
double scrubRate(float stickX);

// Seconds between two performance lines.
inline constexpr double kPerfInterval = 2.0;
// Decoded frames per second between two counter readings; 0 when the counter went back
// (another file was opened in between).
double decodeRate(uint64_t decoded, uint64_t lastDecoded, double seconds);

}  // namespace lumetra
