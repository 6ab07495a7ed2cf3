// Display clock of the media engine and the due-frame choice. Both take the time as a
// parameter so tests drive them without sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace lumetra {

inline int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Media time that runs with the steady clock from the moment it is started; frozen while
// paused. Each field is atomic on its own because the main thread starts the clock while
// the decode thread freezes and resumes it.
class PlaybackClock {
public:
    void start(double pts, int64_t nowNs) {
        basePts_ = pts;
        baseWallNs_ = nowNs;
        running_ = true;
    }

    void freeze(int64_t nowNs) {
        if (!running_.exchange(false)) return;
        const int64_t wall = baseWallNs_.exchange(0);
        if (wall != 0) basePts_ = basePts_ + static_cast<double>(nowNs - wall) / 1e9;
    }

    void resume(int64_t nowNs) {
        if (!running_.exchange(true)) baseWallNs_ = nowNs;
    }

    void reset() {
        running_ = false;
        baseWallNs_ = 0;
        basePts_ = 0;
    }

    double now(int64_t nowNs) const {
        const int64_t wall = baseWallNs_;
        if (wall == 0) return basePts_;
        return basePts_ + static_cast<double>(nowNs - wall) / 1e9;
    }

    bool running() const { return running_; }

private:
    std::atomic<double> basePts_{0.0};     // media time at baseWallNs_
    std::atomic<int64_t> baseWallNs_{0};   // steady time when last started; 0 = not running
    std::atomic<bool> running_{false};
};

// Index of the newest queued frame whose pts is at or before `clock`, scanning from the
// front. When even the front frame is later: 0 if the queue is not primed yet (the first
// frame after open or seek is shown whatever its time), else `count`, meaning none is due.
inline size_t selectDueIndex(double clock, bool primed, const std::function<double(size_t)>& ptsAt,
                             size_t count) {
    if (count == 0) return count;
    if (ptsAt(0) > clock) return primed ? count : 0;
    size_t due = 0;
    while (due + 1 < count && ptsAt(due + 1) <= clock) ++due;
    return due;
}

}  // namespace lumetra
