// Entry point: lists the runtime's extensions (--xrext), probes a media file (--probe),
// or runs the player.
#include <openxr/openxr.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "app/app.h"
#include "media/media_engine.h"
#include "util/logging.h"

namespace {

using lumetra::log::Level;
using lumetra::log::writef;

int listXrExtensions() {
    uint32_t count = 0;
    if (XR_FAILED(xrEnumerateInstanceExtensionProperties(nullptr, 0, &count, nullptr))) {
        writef(Level::Error, "xrext: enumerate failed");
        return 1;
    }
    XrExtensionProperties blank{};
    // OpenXR wants the type field set in every element before the runtime fills the array, so the
    // vector is built from copies of a tagged blank.
    blank.type = XR_TYPE_EXTENSION_PROPERTIES;
    std::vector<XrExtensionProperties> extensions(count, blank);
    // The second call takes count as capacity and writes back how many entries it filled. If the
    // list has grown since the first call, the array is too small and the call fails.
    if (XR_FAILED(xrEnumerateInstanceExtensionProperties(nullptr, count, &count,
                                                         extensions.data()))) {
        writef(Level::Error, "xrext: enumerate(2) failed");
        return 1;
    }
    writef(Level::Info, "xrext: %u extensions", count);
    for (uint32_t i = 0; i < count; ++i) {
        writef(Level::Info, "xrext: %s v%u", extensions[i].extensionName,
               extensions[i].extensionVersion);
    }
    return 0;
}

// Sleeps the whole interval even when a signal interrupts it.
void sleepMs(long ms) {
    // 1500 ms becomes 1 s and 500000000 ns; the split keeps tv_nsec below one second, as nanosleep
    // requires.
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    // On EINTR nanosleep stores the unslept time in left, so the next round sleeps only the
    // remainder. Any other error ends the loop.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

struct ChromaStats {
    // Starting at the opposite extremes lets the first byte replace both min and max.
    unsigned min = 255;
    unsigned max = 0;
    double mean = 0;
    double near0 = 0;  // share of bytes below 8
};

// The plane must not be empty, since both averages divide by its size. U and V bytes are counted
// together: 0, 4, 128, 128 give min 0, max 128, mean 65 and near0 0.5.
ChromaStats chromaStats(const std::vector<uint8_t>& plane) {
    ChromaStats stats;
    uint64_t sum = 0;
    size_t below8 = 0;
    for (uint8_t value : plane) {
        stats.min = std::min<unsigned>(stats.min, value);
        stats.max = std::max<unsigned>(stats.max, value);
        sum += value;
        below8 += value < 8 ? 1 : 0;
    }
    stats.mean = static_cast<double>(sum) / static_cast<double>(plane.size());
    stats.near0 = static_cast<double>(below8) / static_cast<double>(plane.size());
    return stats;
}

// Opens a file without a headset and reports what its chroma plane carries.
int probeMedia(const std::string& path) {
    // 600 rounds of 30 ms give the engine about 18 s to deliver; the loop ends sooner once five
    // frames are sampled.
    constexpr int kMaxIterations = 600;
    constexpr int kMaxSampled = 5;
    constexpr long kIntervalMs = 30;
    lumetra::MediaEngine engine;
    if (!engine.open(path)) {
        writef(Level::Error, "probe: open failed: %s", path.c_str());
        return 1;
    }
    writef(Level::Info, "probe: opened %s  %dx%d  %.1fs", path.c_str(), engine.width(),
           engine.height(), engine.duration());
    lumetra::VideoFrame frame;
    int sampled = 0;
    for (int i = 0; i < kMaxIterations && sampled < kMaxSampled; ++i) {
        // The uv check upholds chromaStats' precondition; a frame without chroma bytes does not
        // count as a sample.
        if (engine.latestFrame(frame) && !frame.uv.empty()) {
            const ChromaStats stats = chromaStats(frame.uv);
            ++sampled;
            writef(Level::Info,
                   "probe: frame %d  %dx%d cs=%d range=%d  chroma min/max/mean=%u/%u/%.1f near0=%.2f",
                   sampled, frame.width, frame.height, frame.colorspace, frame.fullRange ? 1 : 0,
                   stats.min, stats.max, stats.mean, stats.near0);
        }
        sleepMs(kIntervalMs);
    }
    engine.close();
    writef(Level::Info, "probe: done (%d frames sampled)", sampled);
    // Exit code 2 means the file opened but yielded no chroma in time, as distinct from 1 for a
    // failed open.
    return sampled > 0 ? 0 : 2;
}

// The running player, for the signal handler; set before the handlers are installed.
lumetra::App* runningApp = nullptr;

// Only asks the loop to end: the loop polls the flag at the top of every iteration.
void on_signal(int /*signal*/) {
    if (runningApp != nullptr) runningApp->requestExit();
}

int runPlayer(const std::string& mediaPath) {
    const std::string path = mediaPath;
    lumetra::App app;
    runningApp = &app;
    // Installed before init, so a signal during start-up also goes to requestExit instead of
    // ending the process by default.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    if (!app.init(path)) {
        writef(Level::Error, "Initialization failed");
        return 1;
    }
    return app.run();
}

}  // namespace

int main(int argc, char** argv) {
    // Any first argument other than the two switches is taken as the media path; with no argument
    // the player gets an empty one.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--xrext") return listXrExtensions();
    if (mode == "--probe") return probeMedia(argc > 2 ? argv[2] : "");
    return runPlayer(mode);
}
