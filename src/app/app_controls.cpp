// App: Play/Menu/Recenter bindings, the first screen placement, and the playback and
// screen controls driven by the sticks and buttons.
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

void App::handlePlaybackControls(const XrInputState& in, float dt) {
    if (in.recenter && in.headValid) renderer_.recenterScreen(in.headPos, in.headForward);
    adjustScreen(in, dt);
    if (in.togglePlay && mediaOpen_) media_.togglePause();
    if (!mediaOpen_) return;
    seekByStep(in);
    scrub(in, dt);
}

void App::adjustScreen(const XrInputState& in, float dt) {
    if (flatScreen()) {
        // A fixed step per frame, not scaled by dt.
        if (std::fabs(in.thumbstickY) > kStickDeadzone) {
            renderer_.adjustScreenDistance(in.thumbstickY * kScreenDistanceStep);
        }
        return;
    }
    // The first frame has no delta, so the sphere does not jump on it.
    if (dt <= 0.0f) return;
    if (std::fabs(in.thumbstickRY) > kStickDeadzone) {
        renderer_.adjustSpherePitch(in.thumbstickRY * dt);
    }
    if (std::fabs(in.thumbstickRX) > kStickDeadzone) {
        renderer_.adjustSphereZoom(in.thumbstickRX * dt);
    }
}

void App::seekByStep(const XrInputState& in) {
    const double delta = seekStepDelta(in.thumbstickRX, flatScreen(), seekStepArmed_);
    if (delta != 0.0) media_.seekRelative(delta);
}

void App::scrub(const XrInputState& in, float dt) {
    const double duration = media_.duration();
    if (std::fabs(in.thumbstickLX) > kStickDeadzone && dt > 0.0f && duration > 0.0) {
        if (!scrubbing_) scrubTarget_ = media_.position();
        scrubTarget_ = std::clamp(scrubTarget_ + scrubRate(in.thumbstickLX) * dt, 0.0, duration);
        scrubbing_ = true;
        return;
    }
    // The engine keeps playing while the target is previewed; the seek happens on release.
    if (scrubbing_) {
        media_.seek(scrubTarget_);
        scrubbing_ = false;
    }
}

}  // namespace lumetra
