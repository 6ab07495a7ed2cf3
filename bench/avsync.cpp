// A/V sync of the media engine: plays a clip with a one-frame white flash and a 50 ms
// beep at the start of every second through a private PulseAudio server, takes frames at
// 90 Hz as the main loop does, and compares when each beep is heard (recorded from the
// sink's monitor, corrected by the record latency) with when its flash frame was handed
// over. Positive offsets mean the sound comes after the picture. Halfway through it
// pauses for a second and later seeks, as a viewer would, since both disturb the sync.
//
//   avsync [CLIP]   default: the generated avsync.mp4 of the test media
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "media/media_engine.h"
#include "media_test_util.h"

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
    const std::string clip = argc > 1 ? argv[1] : mediaPath("avsync.mp4");
    MonitorRecorder recorder;
    if (clip.empty() || !recorder.ok()) {
        std::fprintf(stderr, "avsync: no clip or no recorder\n");
        return 1;
    }
    MediaEngine engine;
    if (!engine.open(clip)) return 1;
    const std::vector<Flash> flashes = playClip(engine);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last beep plays out
    engine.close();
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
