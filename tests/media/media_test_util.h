// Helpers of the media tests: generated media files, captured log lines, a private
// PulseAudio server and a recorder on its monitor.
#pragma once

#include <pulse/simple.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/media_engine.h"

namespace lumetra::test {

inline std::string runCommand(const std::string& command, int* exitCode = nullptr) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    const int status = pclose(pipe);
    if (exitCode != nullptr) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

// Path of a generated test file (see tests/fixtures/make_media.sh), made on first use and
// cached in the build tree. Empty when it could not be made.
inline std::string mediaPath(const std::string& name) {
    const std::string dir = std::string(LUMETRA_BINARY_DIR) + "/test-media";
    int code = -1;
    runCommand(std::string(LUMETRA_SOURCE_DIR) + "/tests/fixtures/make_media.sh " + dir + " " +
                   name + " 2>&1",
               &code);
    return code == 0 ? dir + "/" + name : std::string();
}

// Collects what is written to standard error (the logger's output) while alive.
class LogCapture {
public:
    LogCapture() {
        std::fflush(stderr);
        char name[] = "/tmp/lumetra-log-XXXXXX";
        fd_ = mkstemp(name);
        path_ = name;
        saved_ = dup(STDERR_FILENO);
        dup2(fd_, STDERR_FILENO);
    }
    ~LogCapture() {
        restore();
        ::close(fd_);
        unlink(path_.c_str());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        std::fflush(stderr);
        std::ifstream in(path_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    bool contains(const std::string& line) const { return text().find(line) != std::string::npos; }
    size_t count(const std::string& line) const {
        const std::string all = text();
        size_t n = 0;
        for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
        return n;
    }
    // Puts standard error back (the captured text stays readable).
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

private:
    int fd_ = -1;
    int saved_ = -1;
    std::string path_;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, hadOld_ = true;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (hadOld_) {
            setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_ = false;
};

// Polls `done` every ~11 ms (a 90 Hz main loop) until it is true or `seconds` pass.
inline bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds));
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(11));
    }
    return done();
}

// A PulseAudio server of its own, started with tests/fixtures/pulse_server.sh and
// pointed at through PULSE_SERVER for the lifetime of the object. Should the process die
// without running the destructor, the script's watchdog stops the server.
class PulseServer {
public:
    PulseServer() {
        char dir[] = "/tmp/lumetra-pa-XXXXXX";
        if (mkdtemp(dir) == nullptr) return;
        dir_ = dir;
        int code = -1;
        std::string address =
            runCommand(script() + " start " + dir_ + " " + std::to_string(getpid()), &code);
        while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
        if (code != 0 || address.empty()) return;
        address_ = address;
        setenv("PULSE_SERVER", address_.c_str(), 1);
    }
    ~PulseServer() {
        if (!dir_.empty()) {
            runCommand(script() + " stop " + dir_);
            runCommand("rm -rf " + dir_);
        }
        unsetenv("PULSE_SERVER");
    }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool ok() const { return !address_.empty(); }
    const std::string& address() const { return address_; }

private:
    static std::string script() {
        return std::string(LUMETRA_SOURCE_DIR) + "/tests/fixtures/pulse_server.sh";
    }
    std::string dir_;
    std::string address_;
};

// Records the null sink's monitor (48 kHz stereo S16) on a thread of its own.
class MonitorRecorder {
public:
    static constexpr int kRate = 48000;

    MonitorRecorder() {
        const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, kRate, 2};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = kRate * 4 / 100;  // 10 ms reads
        stream_ = pa_simple_new(nullptr, "lumetra-test", PA_STREAM_RECORD, "lumetra_null.monitor",
                                "monitor", &sampleFormat, nullptr, &attr, nullptr);
        if (stream_ != nullptr) thread_ = std::thread([this] { run(); });
    }
    ~MonitorRecorder() { stop(); }
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    bool ok() const { return stream_ != nullptr; }
    // Ends the recording; samples() is complete afterwards.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (stream_ != nullptr) pa_simple_free(stream_);
        stream_ = nullptr;
    }
    // Interleaved left/right samples.
    const std::vector<int16_t>& samples() const { return samples_; }

    // When the sink played a recorded stereo frame, from the read times corrected by the
    // record stream's latency.
    struct ChunkTime {
        size_t endFrame;   // stereo frames recorded up to the end of the chunk
        int64_t heardNs;   // steady time at which the chunk's last frame was played
    };
    const std::vector<ChunkTime>& chunkTimes() const { return chunkTimes_; }
    int64_t heardNs(size_t frame) const {
        for (const ChunkTime& chunk : chunkTimes_) {
            if (chunk.endFrame >= frame) {
                return chunk.heardNs -
                       static_cast<int64_t>((chunk.endFrame - frame) * 1'000'000'000ull / kRate);
            }
        }
        return 0;
    }

private:
    void run() {
        std::vector<int16_t> chunk(kRate / 100 * 2);
        while (!stop_) {
            if (pa_simple_read(stream_, chunk.data(), chunk.size() * sizeof(int16_t), nullptr) < 0) break;
            const int64_t readNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count();
            const pa_usec_t latency = pa_simple_get_latency(stream_, nullptr);
            samples_.insert(samples_.end(), chunk.begin(), chunk.end());
            chunkTimes_.push_back({samples_.size() / 2, readNs - static_cast<int64_t>(latency) * 1000});
        }
    }

    pa_simple* stream_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::vector<int16_t> samples_;          // recorder thread until stop()
    std::vector<ChunkTime> chunkTimes_;     // recorder thread until stop()
};

struct ToneReport {
    double frequency = 0;  // Hz, from zero crossings over the loud part
    double leftRms = 0;
    double rightRms = 0;
    size_t loudFrames = 0;  // stereo frames above the silence threshold
};

// Frequency and level of the non-silent part of an interleaved stereo recording.
inline ToneReport analyseTone(const std::vector<int16_t>& stereo) {
    ToneReport report;
    constexpr int kSilence = 300;
    size_t first = stereo.size(), last = 0;
    for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
        if (std::abs(stereo[i]) > kSilence) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first >= last) return report;
    size_t crossings = 0;
    double left = 0, right = 0;
    for (size_t i = first; i + 3 <= last; i += 2) {
        if ((stereo[i] < 0) != (stereo[i + 2] < 0)) ++crossings;
        left += static_cast<double>(stereo[i]) * stereo[i];
        right += static_cast<double>(stereo[i + 1]) * stereo[i + 1];
    }
    const double frames = static_cast<double>(last - first) / 2;
    report.loudFrames = static_cast<size_t>(frames);
    report.frequency = crossings / 2.0 / (frames / MonitorRecorder::kRate);
    report.leftRms = std::sqrt(left / frames);
    report.rightRms = std::sqrt(right / frames);
    return report;
}

}  // namespace lumetra::test
