// App: Play/Menu/Recenter bindings, the first screen placement, controller engagement,
// the playback and screen controls driven by the sticks and buttons, and the playback bar.
#include <algorithm>
#include <cmath>

#include "app/app.h"

namespace lumetra {

void App::handleButtonBindings(XrInputState& in) {
    const ButtonBindings bindings{settings_.isListening(), settings_.bindPlay(),
                                  settings_.bindMenu(), settings_.bindRecenter()};
    const int captured = applyButtonBindings(in, bindings, xr_.frameControllerActive());
    if (captured >= 0) settings_.assignListening(captured);
}

void App::placeScreenOnce(const XrInputState& in) {
    if (didInitialRecenter_ || !in.headValid) return;
    renderer_.recenterScreen(in.headPos, in.headForward);
    didInitialRecenter_ = true;
}

// The menu's projection, which loadMedia keeps equal to the renderer's.
bool App::flatScreen() const {
    return settings_.projectionMode() == static_cast<int>(VulkanRenderer::ProjectionMode::Flat);
}

bool App::detectControllerMotion(const XrInputState& in) {
    bool activity = false;
    for (int hand = 0; hand < 2; ++hand) {
        activity |= controllerMoved(in.controllers[hand], activityAnchorPos_[hand],
                                    activityAnchorOrient_[hand], activityAnchorValid_[hand]);
    }
    return activity;
}

bool App::updateEngagement(const XrInputState& in, bool activity, SteadyTime nowT) {
    return controllersEngaged(touchedControllers(in) || activity, nowT, lastControllerActivity_);
}

bool App::handlePlaybackControls(const XrInputState& in, float dt) {
    bool interacted = false;
    if (in.recenter && in.headValid) {
        renderer_.recenterScreen(in.headPos, in.headForward);
        interacted = true;
    }
    interacted |= adjustScreen(in, dt);
    if (in.togglePlay && mediaOpen_) {
        media_.togglePause();
        interacted = true;
    }
    if (!mediaOpen_) return interacted;
    interacted |= seekByStep(in);
    interacted |= scrub(in, dt);
    return interacted;
}

// Only the sphere's pitch and zoom count as interaction; the distance stick is counted
// as a touched stick already.
bool App::adjustScreen(const XrInputState& in, float dt) {
    if (flatScreen()) {
        // A fixed step per frame, not scaled by dt.
        if (std::fabs(in.thumbstickY) > kStickDeadzone) {
            renderer_.adjustScreenDistance(in.thumbstickY * kScreenDistanceStep);
        }
        return false;
    }
    // The first frame has no delta, so the sphere does not jump on it.
    if (dt <= 0.0f) return false;
    bool adjusted = false;
    if (std::fabs(in.thumbstickRY) > kStickDeadzone) {
        renderer_.adjustSpherePitch(in.thumbstickRY * dt);
        adjusted = true;
    }
    if (std::fabs(in.thumbstickRX) > kStickDeadzone) {
        renderer_.adjustSphereZoom(in.thumbstickRX * dt);
        adjusted = true;
    }
    return adjusted;
}

bool App::seekByStep(const XrInputState& in) {
    const double delta = seekStepDelta(in.thumbstickRX, flatScreen(), seekStepArmed_);
    if (delta != 0.0) media_.seekRelative(delta);
    return delta != 0.0;
}

bool App::scrub(const XrInputState& in, float dt) {
    const double duration = media_.duration();
    if (std::fabs(in.thumbstickLX) > kStickDeadzone && dt > 0.0f && duration > 0.0) {
        if (!scrubbing_) scrubTarget_ = media_.position();
        scrubTarget_ = std::clamp(scrubTarget_ + scrubRate(in.thumbstickLX) * dt, 0.0, duration);
        scrubbing_ = true;
        return true;
    }
    // The engine keeps playing while the target is previewed; the seek happens on release.
    if (scrubbing_) {
        media_.seek(scrubTarget_);
        scrubbing_ = false;
    }
    return false;
}

void App::updateTransport(const XrInputState& in, bool engaged) {
    TransportInput t;
    t.mediaOpen = mediaOpen_;
    t.controllersEngaged = engaged;
    t.aimActive = in.controllers[0].active || in.controllers[1].active;
    t.scrubbing = scrubbing_;
    t.scrubTarget = scrubTarget_;
    if (mediaOpen_) {  // media calls only while a source is open
        t.enginePaused = media_.paused();
        t.duration = media_.duration();
        t.position = media_.position();
    }
    const TransportState s = transportState(t);
    renderer_.setTransport(s.controlsUp, s.progress, s.paused, s.elapsed, s.total);
}

}  // namespace lumetra
