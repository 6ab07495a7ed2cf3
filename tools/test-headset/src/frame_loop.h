// Frame pacing and the xrWaitFrame / xrBeginFrame / xrEndFrame order rules.
#pragma once

#include "config.h"

#include <openxr/openxr.h>

#include <vector>

namespace lumetra::headset {

struct FrameTiming {
    XrTime wakeAt = 0;        // xrWaitFrame returns at this time
    XrTime displayTime = 0;   // predicted display time of the frame
    XrDuration period = 0;    // predicted display period
};

// Display timing on the monotonic clock. Pure: the caller passes "now" and sleeps.
class FramePacer {
public:
    explicit FramePacer(double rateHz);
    FrameTiming next(XrTime now);

private:
    double rate_;
    XrDuration period_;
    XrTime lastVsync_ = 0;
    XrTime lastDisplay_ = 0;
};

// The call order a real compositor enforces for a single frame-loop thread.
class FrameSequencer {
public:
    XrResult wait();                   // hands out the next frame number
    XrResult begin();                  // XR_FRAME_DISCARDED when a begun frame was dropped
    XrResult end();
    FrameNumber current() const { return waited_; }   // last frame handed out (0 before any)
    FrameNumber begunFrame() const { return begun_; }

private:
    FrameNumber waited_ = 0;
    FrameNumber begun_ = 0;
    bool waitPending_ = false;  // waited, not yet begun
    bool frameOpen_ = false;    // begun, not yet ended
};

// Predicted display times of the frames handed out, to map a time back to a frame.
class FrameHistory {
public:
    void add(FrameNumber frame, XrTime displayTime);
    // The latest frame displayed no later than `time`; frame 1 for earlier times.
    FrameNumber frameAt(XrTime time) const;
    bool predicted(XrTime time) const;

private:
    static constexpr size_t kKept = 1024;  // plenty for any late locate call
    std::vector<std::pair<FrameNumber, XrTime>> frames_;
};

}  // namespace lumetra::headset
