// Software pictures to NV12: the cheapest correct route per source format, writing into
// plane buffers recycled through a small pool so steady-state playback allocates nothing
// frame-sized.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "media/media_engine.h"

extern "C" {
#include <libavutil/frame.h>
}

struct SwsContext;

namespace lumetra {

// Free plane buffers, matched by exact size. Shared by the decode thread (takes) and the
// main thread (returns the planes of the picture it stops showing).
class PlanePool {
public:
    // A buffer of `bytes` bytes with unspecified content; allocated only when none is free.
    std::vector<uint8_t> take(size_t bytes);
    void give(std::vector<uint8_t>&& buffer);
    // Returns both planes of a frame that is no longer needed.
    void recycle(VideoFrame& frame);
    // Frees every free buffer (at close: the next source may have another size).
    void clear();
    size_t freeCount() const;
    // Buffers allocated because none was free, since construction.
    size_t allocations() const { return allocations_; }

private:
    // Queue depth plus the shown and the converting picture, two planes each, fit easily.
    static constexpr size_t kMaxFree = 16;
    mutable std::mutex mutex_;
    std::vector<std::vector<uint8_t>> free_;  // guarded by mutex_; oldest first
    std::atomic<size_t> allocations_{0};
};

class Nv12Converter {
public:
    explicit Nv12Converter(PlanePool& pool) : pool_(pool) {}
    ~Nv12Converter();
    Nv12Converter(const Nv12Converter&) = delete;
    Nv12Converter& operator=(const Nv12Converter&) = delete;

    // Sets out's size and planes (y: width x height, uv: height / 2 rows of width bytes)
    // from a decoded software frame. Logs and returns false when no converter exists.
    bool convert(const AVFrame& frame, VideoFrame& out);
    // Frees the cached scaler.
    void reset();

private:
    bool convertWithScaler(const AVFrame& frame, VideoFrame& out);

    PlanePool& pool_;
    SwsContext* sws_ = nullptr;
    std::vector<uint8_t> chromaScratch_;  // scaler output for odd sizes
};

}  // namespace lumetra
