// A/V sync of the media engine: plays a clip with a one-frame white flash and a 50 ms
// beep at the start of every second through a private PulseAudio server, takes frames at
// 90 Hz as the main loop does, and compares when each beep is heard (recorded from the
// sink's monitor, corrected by the record latency) with when its flash frame was handed
// over. Positive offsets mean the sound comes after the picture. Halfway through it
// pauses for a second and later seeks, as a viewer would, since both disturb the sync.
//
// With --mpv the same clip plays in mpv (--vo=null) instead, measured the same way: a
// small script reports each displayed flash frame through a FIFO, and pauses and seeks
// at the same moments.
//
//   avsync [--mpv] [CLIP]   default CLIP: the generated avsync.mp4 of the test media
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "media/media_engine.h"
#include "media_test_util.h"

extern char** environ;

namespace {

using lumetra::MediaEngine;
using lumetra::VideoFrame;
using namespace lumetra::test;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool isWhite(const VideoFrame& frame) {
    uint64_t sum = 0;
    for (size_t i = 0; i < frame.y.size(); i += 97) sum += frame.y[i];
    return !frame.y.empty() && sum / ((frame.y.size() + 96) / 97) > 128;
}

struct Flash {
    double pts;
    int64_t handedNs;
};

// Plays the clip to its end like the main loop, with one pause and one seek, and returns
// the flash hand-over times.
std::vector<Flash> playClip(MediaEngine& engine) {
    constexpr int64_t kTickNs = 1'000'000'000 / 90;
    constexpr int kPauseAt = 90 * 3 + 45;   // ticks: pause at 3.5 s of wall time
    constexpr int kResumeAt = kPauseAt + 90;
    constexpr int kSeekAt = 90 * 6 + 45;    // seek forward by 0.3 s at 6.5 s
    std::vector<Flash> flashes;
    VideoFrame frame;
    bool wasWhite = false;
    int idleAtEnd = 0;
    int tick = 0;
    for (int64_t next = nowNs(); idleAtEnd < 45; next += kTickNs, ++tick) {
        if (tick == kPauseAt || tick == kResumeAt) engine.togglePause();
        if (tick == kSeekAt) engine.seekRelative(0.3);
        if (engine.needsFrameRelease()) engine.confirmFrameRelease();
        if (engine.latestFrame(frame)) {
            const bool white = isWhite(frame);
            if (white && !wasWhite) flashes.push_back({frame.pts, nowNs()});
            wasWhite = white;
            idleAtEnd = 0;
        } else if (engine.eof()) {
            ++idleAtEnd;
        }
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<int64_t>(0, next + kTickNs - nowNs())));
    }
    return flashes;
}

// mpv's side: on every displayed frame the script writes the pts of a flash frame to a
// FIFO, whose lines are time-stamped here as they arrive; it also pauses for a second at
// 3.5 s and seeks forward by 0.3 s at 6.5 s, as playClip does.
constexpr const char* kMpvScript = R"(
local fifo = io.open(mp.get_opt("flashfifo"), "w")
local last = -1
mp.register_event("tick", function()
    local pos = mp.get_property_number("time-pos")
    if pos == nil then return end
    local second = math.floor(pos + 0.001)
    if pos - second < 0.02 and second ~= last then
        last = second
        fifo:write(string.format("%.3f\n", pos))
        fifo:flush()
    end
end)
mp.add_timeout(3.5, function() mp.set_property_bool("pause", true) end)
mp.add_timeout(4.5, function() mp.set_property_bool("pause", false) end)
mp.add_timeout(6.5, function() mp.commandv("seek", "0.3", "relative") end)
)";

std::vector<Flash> playWithMpv(const std::string& clip) {
    std::vector<Flash> flashes;
    char dir[] = "/tmp/lumetra-avsync-XXXXXX";
    if (mkdtemp(dir) == nullptr) return flashes;
    const std::string script = std::string(dir) + "/flash.lua";
    const std::string fifo = std::string(dir) + "/flashes";
    std::ofstream(script) << kMpvScript;
    if (mkfifo(fifo.c_str(), 0600) != 0) return flashes;
    const std::string scriptArg = "--script=" + script;
    const std::string fifoArg = "--script-opts=flashfifo=" + fifo;
    const char* argv[] = {"mpv", "--no-config", "--vo=null", "--ao=pulse", "--really-quiet",
                          scriptArg.c_str(), fifoArg.c_str(), clip.c_str(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "mpv", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::fprintf(stderr, "avsync: cannot start mpv\n");
        return flashes;
    }
    FILE* lines = std::fopen(fifo.c_str(), "r");  // returns once the script has opened it
    double pts = 0;
    while (lines != nullptr && std::fscanf(lines, "%lf", &pts) == 1) flashes.push_back({pts, nowNs()});
    if (lines != nullptr) std::fclose(lines);
    waitpid(child, nullptr, 0);
    std::remove(fifo.c_str());
    std::remove(script.c_str());
    rmdir(dir);
    return flashes;
}

// Stereo frame indexes where a beep starts: loud after at least 0.3 s of quiet.
std::vector<size_t> beepOnsets(const std::vector<int16_t>& stereo) {
    constexpr int kLoud = 2000;
    constexpr size_t kQuietFrames = MonitorRecorder::kRate * 3 / 10;
    std::vector<size_t> onsets;
    size_t quiet = kQuietFrames;
    for (size_t frame = 0; frame * 2 < stereo.size(); ++frame) {
        if (std::abs(stereo[frame * 2]) > kLoud) {
            if (quiet >= kQuietFrames) onsets.push_back(frame);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(share * (values.size() - 1) + 0.5));
    return values[at];
}

}  // namespace

int main(int argc, char** argv) {
    PulseServer server;
    if (!server.ok()) {
        std::fprintf(stderr, "avsync: could not start a PulseAudio server\n");
        return 1;
    }
    const bool useMpv = argc > 1 && std::strcmp(argv[1], "--mpv") == 0;
    const int clipArg = useMpv ? 2 : 1;
    const std::string clip = argc > clipArg ? argv[clipArg] : mediaPath("avsync.mp4");
    MonitorRecorder recorder;
    if (clip.empty() || !recorder.ok()) {
        std::fprintf(stderr, "avsync: no clip or no recorder\n");
        return 1;
    }
    std::vector<Flash> flashes;
    if (useMpv) {
        flashes = playWithMpv(clip);
    } else {
        MediaEngine engine;
        if (!engine.open(clip)) return 1;
        flashes = playClip(engine);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last beep plays out
        engine.close();
    }
    recorder.stop();

    std::vector<int64_t> beeps;
    for (size_t onset : beepOnsets(recorder.samples())) beeps.push_back(recorder.heardNs(onset));
    std::vector<double> offsets;
    for (const Flash& flash : flashes) {
        const auto nearest = std::min_element(beeps.begin(), beeps.end(), [&](int64_t a, int64_t b) {
            return std::llabs(a - flash.handedNs) < std::llabs(b - flash.handedNs);
        });
        if (nearest == beeps.end() || std::llabs(*nearest - flash.handedNs) > 500'000'000) continue;
        const double offsetMs = static_cast<double>(*nearest - flash.handedNs) / 1e6;
        offsets.push_back(offsetMs);
        std::printf("flash pts %5.2f  sound - picture %+7.1f ms\n", flash.pts, offsetMs);
    }
    if (offsets.empty()) {
        std::fprintf(stderr, "avsync: no flash/beep pairs (%zu flashes, %zu beeps)\n", flashes.size(),
                     beeps.size());
        return 1;
    }
    std::vector<double> magnitudes;
    for (double offset : offsets) magnitudes.push_back(std::fabs(offset));
    std::printf("avsync: %zu pairs  median %+.1f ms  p95 |offset| %.1f ms\n", offsets.size(),
                percentile(offsets, 0.5), percentile(magnitudes, 0.95));
    return 0;
}
