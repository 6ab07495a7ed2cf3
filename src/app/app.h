// The application object: owns every subsystem by value, starts them in order, runs the
// main loop that joins input, media and rendering, and shuts them down in reverse order.
#pragma once

#include <atomic>
#include <string>

#include "app/loop_rules.h"
#include "gfx/vulkan_renderer.h"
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

private:
    // One iteration of the main loop, step by step.
    bool pollXrEvents();
    void sleepWhileIdle();
    void renderFrame();
    void handleButtonBindings(XrInputState& in);
    void shutdown();

    // Declaration order is destruction order in reverse: the XR session and instance go
    // before the Vulkan device, and the Vulkan instance goes last.
    VulkanRenderer renderer_;
    XrContext xr_;
    std::atomic<bool> exitRequested_{false};  // also set by the signal handler
    static_assert(std::atomic<bool>::is_always_lock_free);
    SteadyTime lastFrameTime_{};  // zero = no frame yet
    SettingsMenu settings_;
};

}  // namespace lumetra
