// The session state machine and the runtime's event queue.
#pragma once

#include <openxr/openxr.h>

#include <deque>
#include <functional>

namespace lumetra::headset {

class EventQueue {
public:
    void push(const XrEventDataBuffer& event) { queue_.push_back(event); }
    bool pop(XrEventDataBuffer& out);
    bool empty() const { return queue_.empty(); }
    void clear() { queue_.clear(); }

private:
    std::deque<XrEventDataBuffer> queue_;
};

// The states a session goes through, as a real runtime reports them:
// IDLE -> READY -> (begin) SYNCHRONIZED -> VISIBLE -> FOCUSED, back down to STOPPING,
// then (end) IDLE -> EXITING. Every change is handed to the callback, which queues the
// event; the machine itself only enforces the order rules.
class SessionStateMachine {
public:
    using OnChange = std::function<void(XrSessionState)>;
    explicit SessionStateMachine(OnChange onChange) : onChange_(std::move(onChange)) {}

    // A new session: IDLE, then READY unless it never gets ready.
    void created(bool neverReady);
    XrResult begin();
    XrResult end();
    XrResult requestExit();
    // The runtime wants the session to stop (frame budget used up, scripted request).
    void stop();
    void lossPending();
    // Steps the running session towards `target` (SYNCHRONIZED, VISIBLE or FOCUSED).
    void moveTowards(XrSessionState target);

    XrSessionState state() const { return state_; }
    bool running() const { return running_; }
    bool focused() const { return state_ == XR_SESSION_STATE_FOCUSED; }
    bool visible() const { return state_ == XR_SESSION_STATE_VISIBLE || focused(); }
    bool lossIsPending() const { return lossPending_; }

private:
    void change(XrSessionState state);

    OnChange onChange_;
    XrSessionState state_ = XR_SESSION_STATE_UNKNOWN;
    bool running_ = false;
    bool lossPending_ = false;
};

}  // namespace lumetra::headset
