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

// Controller motion, per hand on its aim pose: moving more than kMotionDistance metres or
// turning by more than about 11.5 degrees (|dot| of the orientations below kMotionDot) from
// the hand's anchor counts as motion and moves the anchor there. Slow drift never counts.
inline constexpr float kMotionDistance = 0.02f;
inline constexpr float kMotionDot = 0.995f;
// A hand that is not tracked loses its anchor; the first pose after that only sets it.
// Returns whether this pose counts as motion.
bool controllerMoved(const XrInputState::ControllerPose& pose, float anchorPos[3],
                     float anchorOrient[4], bool& anchorValid);

// The controllers stay engaged this long after the last touch or motion.
inline constexpr std::chrono::seconds kEngagedFor{3};
// Buttons, trigger or a stick used in this frame (`thumbstickX` and `thumbstickY` follow
// either hand's stick).
bool touchedControllers(const XrInputState& in);
// Whether the controllers count as engaged at `now`: an interaction (touch or motion) in
// this frame stores `now` in `lastActivity` and engages; otherwise they stay engaged until
// kEngagedFor after `lastActivity` (exactly then not). An unset `lastActivity` (zero) never
// engages.
bool controllersEngaged(bool interaction, SteadyTime now, SteadyTime& lastActivity);

// What the playback bar shows, from the player's state in one frame.
struct TransportInput {
    bool mediaOpen = false;
    bool enginePaused = false;
    bool controllersEngaged = false;
    bool aimActive = false;  // either controller's aim pose is tracked
    double duration = 0.0;   // seconds; 0 when unknown
    double position = 0.0;
    bool scrubbing = false;  // a seek target is being previewed
    double scrubTarget = 0.0;
};
struct TransportState {
    bool controlsUp = false;  // the bar is shown
    float progress = 0.0f;    // elapsed / total
    bool paused = false;
    double elapsed = 0.0;  // seconds; the previewed target while scrubbing
    double total = 0.0;
};
// Up while media is open and paused, or while engaged controllers are tracked. Progress,
// elapsed and total are 0 without media or with an unknown duration.
TransportState transportState(const TransportInput& in);

// Seconds between two performance lines.
inline constexpr double kPerfInterval = 2.0;
// Decoded frames per second between two counter readings; 0 when the counter went back
// (another file was opened in between).
double decodeRate(uint64_t decoded, uint64_t lastDecoded, double seconds);

}  // namespace lumetra
