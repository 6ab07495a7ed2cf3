/*
 * Turns decoded software frames into tightly packed 8-bit NV12 planes. Nv12Converter::convert
 * takes two buffers from the PlanePool, then fills them by a direct copy or narrowing where
 * directRoute knows the format, and through swscale otherwise. The planes leave inside the
 * VideoFrame, and recycle brings them back for the next frame of the same size. The pool locks its
 * free list, but the converter's scaler and scratch buffer have no lock, so one converter must
 * serve one thread at a time.
 */
#include "media/frame_convert.h"

#include <algorithm>
#include <cstring>

#include "util/logging.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace lumetra {

std::vector<uint8_t> PlanePool::take(size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            // Only an exact size fits, because a plane's size() is also its picture size. For
            // 1920x1080 luma asks for 2073600 bytes and chroma for 1036800, so the two do not swap
            // buffers.
            if (it->size() == bytes) {
                std::vector<uint8_t> buffer = std::move(*it);
                free_.erase(it);
                return buffer;
            }
        }
    }
    allocations_.fetch_add(1, std::memory_order_relaxed);
    // Allocated after the lock is released, so zeroing a frame-sized buffer does not hold up the
    // thread returning planes.
    return std::vector<uint8_t>(bytes);
}

void PlanePool::give(std::vector<uint8_t>&& buffer) {
    if (buffer.empty()) return;
    // Locals are destroyed in reverse order, so declaring this before the lock is what delays the
    // free until after unlocking. Keep the order.
    std::vector<uint8_t> dropped;  // freed outside the lock
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.size() >= kMaxFree) {
        // Dropping the oldest lets buffers of a former picture size drain out as new ones come
        // back.
        dropped = std::move(free_.front());
        free_.erase(free_.begin());
    }
    free_.push_back(std::move(buffer));
}

void PlanePool::recycle(VideoFrame& frame) {
    give(std::move(frame.y));
    give(std::move(frame.uv));
    // Leaves both planes definitely empty after the move, so recycling the same frame twice
    // returns nothing the second time.
    frame.y.clear();
    frame.uv.clear();
}

void PlanePool::clear() {
    std::vector<std::vector<uint8_t>> dropped;  // freed outside the lock
    std::lock_guard<std::mutex> lock(mutex_);
    // Only buffers in the free list go; planes still held by frames can come back later through
    // give.
    dropped.swap(free_);
}

size_t PlanePool::freeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return free_.size();
}

namespace {

// Narrows one sample to 8 bits with rounding; `shift` drops the low bits.
template <typename Sample, int shift>
inline uint8_t narrow(Sample value) {
    // A separate branch, since the rounding term would shift by -1 when shift is 0.
    if constexpr (shift == 0) {
        return static_cast<uint8_t>(value);
    } else {
        // Adding half a step rounds to nearest: the 10-bit value 514 gives 516 >> 2 = 129. The top
        // value 1023 gives 1025 >> 2 = 256, which is why the result is capped at 255.
        const unsigned rounded = (static_cast<unsigned>(value) + (1u << (shift - 1))) >> shift;
        return static_cast<uint8_t>(std::min(rounded, 255u));
    }
}

// One plane copied or narrowed row by row: the luma plane (0) has `height` rows, the
// semi-planar chroma plane (1, already interleaved) height / 2.
template <typename Sample, int shift, int plane>
void copyPlane(const AVFrame& frame, int width, int height, uint8_t* dst) {
    const int rows = plane == 0 ? height : height / 2;
    for (int row = 0; row < rows; ++row) {
        const auto* src =
            reinterpret_cast<const Sample*>(frame.data[plane] + row * frame.linesize[plane]);
        uint8_t* out = dst + static_cast<size_t>(row) * width;
        if constexpr (sizeof(Sample) == 1 && shift == 0) {
            std::memcpy(out, src, width);
        } else {
            for (int x = 0; x < width; ++x) out[x] = narrow<Sample, shift>(src[x]);
        }
    }
}

// 4:2:0 planar chroma (U and V planes) interleaved into height / 2 rows of width bytes.
// An odd width leaves one byte per row past the last pair; it gets the next U sample.
template <typename Sample, int shift>
void interleaveChroma(const AVFrame& frame, int width, int height, uint8_t* dst) {
    const int pairs = width / 2;
    for (int row = 0; row < height / 2; ++row) {
        const auto* u = reinterpret_cast<const Sample*>(frame.data[1] + row * frame.linesize[1]);
        const auto* v = reinterpret_cast<const Sample*>(frame.data[2] + row * frame.linesize[2]);
        uint8_t* out = dst + static_cast<size_t>(row) * width;
        for (int x = 0; x < pairs; ++x) {
            out[2 * x] = narrow<Sample, shift>(u[x]);
            out[2 * x + 1] = narrow<Sample, shift>(v[x]);
        }
        // With width 5 there are two pairs in bytes 0 to 3, and byte 4 takes u[2]. That sample
        // exists because 4:2:0 rounds the chroma width up to 3.
        if (width % 2 != 0) out[width - 1] = narrow<Sample, shift>(u[pairs]);
    }
}

using PlaneWriter = void (*)(const AVFrame&, int, int, uint8_t*);

struct DirectRoute {
    PlaneWriter luma;
    PlaneWriter chroma;
};

// Formats converted without the scaler: a copy, or a shift and an interleave.
bool directRoute(AVPixelFormat format, DirectRoute& route) {
    switch (format) {
        case AV_PIX_FMT_NV12:
            route = {copyPlane<uint8_t, 0, 0>, copyPlane<uint8_t, 0, 1>};
            return true;
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
            route = {copyPlane<uint8_t, 0, 0>, interleaveChroma<uint8_t, 0>};
            return true;
        case AV_PIX_FMT_YUV420P10LE:
            route = {copyPlane<uint16_t, 2, 0>, interleaveChroma<uint16_t, 2>};
            return true;
        case AV_PIX_FMT_YUV420P12LE:
            route = {copyPlane<uint16_t, 4, 0>, interleaveChroma<uint16_t, 4>};
            return true;
        case AV_PIX_FMT_P010LE:
            // P010 keeps its 10 bits at the top of each 16-bit word, hence a shift of 8: mid-grey
            // 512 is stored as 32768 and comes out as 128.
            route = {copyPlane<uint16_t, 8, 0>, copyPlane<uint16_t, 8, 1>};
            return true;
        default:
            return false;
    }
}

}  // namespace

Nv12Converter::~Nv12Converter() { reset(); }

void Nv12Converter::reset() {
    // sws_freeContext accepts null, and clearing the pointer lets convert build a new scaler after
    // a reset.
    sws_freeContext(sws_);
    sws_ = nullptr;
}

bool Nv12Converter::convert(const AVFrame& frame, VideoFrame& out) {
    const int width = frame.width;
    const int height = frame.height;
    if (width <= 0 || height <= 0) return false;
    out.width = width;
    out.height = height;
    // Planes still in out would be freed by this assignment rather than pooled, so recycle the
    // frame first to reuse them.
    out.y = pool_.take(static_cast<size_t>(width) * height);
    out.uv = pool_.take(static_cast<size_t>(height / 2) * width);
    DirectRoute route{};
    if (directRoute(static_cast<AVPixelFormat>(frame.format), route)) {
        route.luma(frame, width, height, out.y.data());
        route.chroma(frame, width, height, out.uv.data());
        return true;
    }
    if (convertWithScaler(frame, out)) return true;
    // Puts the two buffers back and leaves out without planes; its width and height stay set.
    pool_.recycle(out);
    return false;
}

bool Nv12Converter::convertWithScaler(const AVFrame& frame, VideoFrame& out) {
    const int width = frame.width;
    const int height = frame.height;
    // Reuses the context while size and format are unchanged, otherwise frees it and returns
    // another, so the result must replace sws_. Source and target sizes match: only the format
    // changes.
    sws_ = sws_getCachedContext(sws_, width, height, static_cast<AVPixelFormat>(frame.format),
                                width, height, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr,
                                nullptr);
    if (sws_ == nullptr) {
        log::writef(log::Level::Error, "MediaEngine: sws_getCachedContext failed");
        return false;
    }
    // NV12 of an odd size has (height + 1) / 2 rows of (width + 1) / 2 pairs; the scaler
    // writes those into scratch space and the packed plane keeps what fits.
    const bool even = width % 2 == 0 && height % 2 == 0;
    // A 5x5 picture needs a stride of 6 and 3 rows, 18 bytes of scratch, while out.uv holds only 2
    // rows of 5. Writing there directly would overrun it.
    const int chromaStride = even ? width : 2 * ((width + 1) / 2);
    if (!even) chromaScratch_.resize(static_cast<size_t>(chromaStride) * ((height + 1) / 2));
    uint8_t* planes[4] = {out.y.data(), even ? out.uv.data() : chromaScratch_.data(), nullptr,
                          nullptr};
    const int strides[4] = {width, chromaStride, 0, 0};
    sws_scale(sws_, frame.data, frame.linesize, 0, height, planes, strides);
    if (!even) {
        // Copies the first width bytes of each kept row; an odd width loses the last V, and an odd
        // height loses the last chroma row.
        for (int row = 0; row < height / 2; ++row) {
            std::memcpy(out.uv.data() + static_cast<size_t>(row) * width,
                        chromaScratch_.data() + static_cast<size_t>(row) * chromaStride, width);
        }
    }
    return true;
}

}  // namespace lumetra
