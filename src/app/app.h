// The application object: owns every subsystem by value, starts them in order, runs the
// main loop that joins input, media and rendering, and shuts them down in reverse order.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "app/loop_rules.h"
#include "gfx/vulkan_renderer.h"
#include "media/media_engine.h"
#include "ui/settings_menu.h"
#include "xr/xr_context.h"

namespace lumetra {

class App {
public:
    App() = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Start-up; false when a required step failed (that step has logged why).
    bool init(const std::string& mediaPath);
    // The main loop until an exit request; always returns 0.
    int run();
    // Safe to call from a signal handler.
    void requestExit() { exitRequested_.store(true); }

    // Opens `path`, guessing its projection and stereo layout (app_media.cpp).
    void loadMedia(const std::string& path);
    // Re-opens the current file with the track choices of the settings menu.
    void switchTracks(bool byLanguage);

private:
    // Steps of one main-loop iteration, in order (app.cpp unless noted).
    bool pollXrEvents();
    void sleepWhileIdle();
    void handOffVideo();  // app_media.cpp
    void renderFrame();
    void handleButtonBindings(XrInputState& in);   // app_controls.cpp
    void placeScreenOnce(const XrInputState& in);  // app_controls.cpp
    // Engagement, the playback controls (true when one acted) and the playback bar
    // (app_controls.cpp).
    bool detectControllerMotion(const XrInputState& in);
    bool updateEngagement(const XrInputState& in, bool activity, SteadyTime nowT);
    bool handlePlaybackControls(const XrInputState& in, float dt);
    void updateTransport(const XrInputState& in, bool engaged);
    void logPerformance(SteadyTime now);  // app_media.cpp
    void shutdown();

    // Parts of the playback controls (app_controls.cpp).
    // Each returns whether it acted in a way that counts as controller interaction.
    bool adjustScreen(const XrInputState& in, float dt);
    bool seekByStep(const XrInputState& in);
    bool scrub(const XrInputState& in, float dt);
    bool flatScreen() const;

    // Declaration order is destruction order in reverse: the media engine's threads end
    // first, the XR session and instance go before the Vulkan device, and the Vulkan
    // instance goes last.
    VulkanRenderer renderer_;
    XrContext xr_;
    std::atomic<bool> exitRequested_{false};  // also set by the signal handler
    static_assert(std::atomic<bool>::is_always_lock_free);
    SteadyTime lastFrameTime_{};  // zero = no frame yet
    bool seekStepArmed_ = true;   // the right stick's seek step may fire again
    bool scrubbing_ = false;      // a seek is being previewed
    double scrubTarget_ = 0.0;    // previewed position, seconds
    SteadyTime perfLastLog_{};    // zero = not started
    int32_t perfFrames_ = 0;
    uint64_t perfLastDecoded_ = 0;
    bool didInitialRecenter_ = false;
    SteadyTime lastControllerActivity_{};  // zero = none yet
    float activityAnchorPos_[2][3] = {};   // per hand: where motion is measured from
    float activityAnchorOrient_[2][4] = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};
    bool activityAnchorValid_[2] = {false, false};
    SettingsMenu settings_;
    MediaEngine media_;
    VideoFrame frame_;        // reused: the engine hands its planes back and forth
    DrmVideoFrame drmFrame_;  // the newest zero-copy picture
    bool mediaOpen_ = false;
    std::string currentMediaPath_;  // of the last loadMedia, successful or not
};

}  // namespace lumetra
