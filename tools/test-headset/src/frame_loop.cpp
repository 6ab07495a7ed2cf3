/*
 * Computes when a frame wakes and is displayed, enforces the wait, begin, end call order, and
 * remembers which display time was predicted for which frame. The three classes share no state, so
 * the caller carries frame numbers and times between them.
 */
#include "frame_loop.h"

#include <algorithm>

namespace lumetra::headset {
namespace {
constexpr double kNominalRate = 90.0;  // display period reported when pacing is off
constexpr XrDuration kSecond = 1000000000;
}  // namespace

FramePacer::FramePacer(double rateHz)
    : rate_(rateHz), period_(XrDuration(double(kSecond) / (rateHz > 0 ? rateHz : kNominalRate))) {}

FrameTiming FramePacer::next(XrTime now) {
    FrameTiming t;
    t.period = period_;
    if (rate_ <= 0) {
        t.wakeAt = now;
        t.displayTime = std::max(now + period_, lastDisplay_ + 1);
    } else {
        // Takes the first vsync strictly after now: with a period of 10000000 and now at 25000000
        // that is 30000000, displayed at 40000000. A second call at 26000000 moves on to 40000000.
        XrTime vsync = (now / period_ + 1) * period_;
        if (vsync <= lastVsync_) vsync = lastVsync_ + period_;
        lastVsync_ = vsync;
        t.wakeAt = vsync;
        t.displayTime = vsync + period_;
    }
    lastDisplay_ = t.displayTime;
    return t;
}

XrResult FrameSequencer::wait() {
    if (waitPending_) return XR_ERROR_CALL_ORDER_INVALID;
    ++waited_;
    waitPending_ = true;
    return XR_SUCCESS;
}

XrResult FrameSequencer::begin() {
    if (!waitPending_) return XR_ERROR_CALL_ORDER_INVALID;
    waitPending_ = false;
    // A frame still open here was never ended; the new one replaces it.
    const bool discarded = frameOpen_;
    frameOpen_ = true;
    begun_ = waited_;
    return discarded ? XR_FRAME_DISCARDED : XR_SUCCESS;
}

XrResult FrameSequencer::end() {
    if (!frameOpen_) return XR_ERROR_CALL_ORDER_INVALID;
    frameOpen_ = false;
    return XR_SUCCESS;
}

void FrameHistory::add(FrameNumber frame, XrTime displayTime) {
    if (frames_.size() == kKept) frames_.erase(frames_.begin());
    frames_.emplace_back(frame, displayTime);
}

FrameNumber FrameHistory::frameAt(XrTime time) const {
    // Searches newest first, which relies on frames being added in rising display time.
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it)
        if (it->second <= time) return it->first;
    return 1;
}

bool FrameHistory::predicted(XrTime time) const {
    return std::any_of(frames_.begin(), frames_.end(), [&](const auto& f) { return f.second == time; });
}

}  // namespace lumetra::headset
