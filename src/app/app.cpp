// App: start-up order, the main loop's frame skeleton and the shut-down.
#include "app/app.h"

#include <cerrno>
#include <ctime>

#include "util/logging.h"

namespace lumetra {

namespace {

using log::Level;
using log::writef;

// While the session is not running nothing is rendered; the loop only polls events.
constexpr long kIdlePollNs = 50'000'000;

// Sleeps `ns`, resuming after signal interruptions so the idle poll keeps its period.
void sleepFor(long ns) {
    timespec remaining{0, ns};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace

bool App::init(const std::string& mediaPath) {
    if (!xr_.createInstanceAndSystem("Lumetra Player")) return false;
    if (!renderer_.createDevice(xr_)) return false;
    if (!xr_.createSession(renderer_.graphicsBinding())) return false;
    if (!xr_.createReferenceSpace()) return false;
    if (!xr_.createActions()) {
        writef(Level::Warn, "Controller input unavailable; continuing without it");
    }

    const std::vector<int64_t> formats = xr_.enumerateSwapchainFormats();
    if (formats.empty()) {
        writef(Level::Error, "Runtime reported no swapchain formats");
        return false;
    }
    if (!xr_.createSwapchains(VulkanRenderer::chooseColorFormat(formats))) return false;
    if (!renderer_.createRenderResources(xr_.swapchains())) return false;

    // A file that fails to open is only logged; the player keeps running without video.
    if (!mediaPath.empty()) loadMedia(mediaPath);
    writef(Level::Info, "Initialization complete");
    return true;
}

int App::run() {
    while (!exitRequested_.load()) {
        if (!pollXrEvents() || exitRequested_.load()) break;
        if (!xr_.sessionRunning()) {
            sleepWhileIdle();
            continue;
        }
        const SteadyTime now = std::chrono::steady_clock::now();
        const float dt = frameDelta(now, lastFrameTime_);
        lastFrameTime_ = now;

        handOffVideo();
        renderFrame();
        // Input of this frame acts after rendering, so its effects show in the next frame.
        XrInputState in = xr_.input();
        handleButtonBindings(in);
        renderer_.setSwapEyes(settings_.swapEyes());
        placeScreenOnce(in);
        const SteadyTime nowT = std::chrono::steady_clock::now();
        const bool engaged = updateEngagement(in, detectControllerMotion(in), nowT);
        // An open panel blocks the controls; the bar keeps what it showed before.
        if (!settings_.isOpen()) {
            if (handlePlaybackControls(in, dt)) lastControllerActivity_ = nowT;
            updateTransport(in, engaged);
        }
        logPerformance(now);
    }
    shutdown();
    return 0;
}

bool App::pollXrEvents() {
    bool exit = false;
    const bool ok = xr_.pollEvents(exit);
    if (exit) requestExit();
    return ok;
}

void App::sleepWhileIdle() { sleepFor(kIdlePollNs); }

void App::renderFrame() {
    // A failed frame is logged by the context; the next iteration starts a new one.
    xr_.renderFrame([this](uint32_t viewIndex, uint32_t imageIndex, const XrView& view,
                           const ViewSwapchain& swapchain) {
        renderer_.renderView(viewIndex, imageIndex, view, swapchain);
    });
}

void App::shutdown() {
    if (renderer_.device() != VK_NULL_HANDLE) vkDeviceWaitIdle(renderer_.device());
    writef(Level::Info, "Shutting down");
}

}  // namespace lumetra
