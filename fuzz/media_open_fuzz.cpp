// Media bytes from outside: the input becomes an in-memory file that the engine opens,
// decodes for a moment (with a seek when the first byte asks for one) and closes.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "media/media_engine.h"
#include "util/logging.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr auto kDecodeTime = std::chrono::milliseconds(15);

// Takes frames like the main loop for `time`, answering release requests.
void play(lumetra::MediaEngine& engine, std::chrono::milliseconds time) {
    lumetra::VideoFrame frame;
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until && !engine.eof()) {
        if (engine.needsFrameRelease()) engine.confirmFrameRelease();
        engine.latestFrame(frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("PULSE_SERVER", "unix:/nonexistent/lumetra-fuzz", 1);  // video only
    setenv("LUMETRA_FORCE_SW", "1", 1);  // no V4L2 probing per input
    lumetra::log::set_level(lumetra::log::Level::None);
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("media_open_fuzz", 0);
    if (fd < 0) return 0;
    size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    lumetra::MediaEngine engine;
    if (written == size && engine.open("/proc/self/fd/" + std::to_string(fd))) {
        play(engine, kDecodeTime);
        if (size > 0 && (data[0] & 1) != 0) {
            engine.seek(engine.duration() / 2);
            play(engine, kDecodeTime);
        }
        engine.close();
    }
    close(fd);
    return 0;
}
