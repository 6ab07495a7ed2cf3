/*
 * Moves a session through its OpenXR states and holds the events waiting to be read. Each
 * transition goes through change, which stores the state and then calls the callback, so a move
 * across several states is reported one step at a time. begin sets running_ and end clears it;
 * moveTowards and stop do nothing while it is false. Nothing here clears lossPending_ once it is
 * set, and from then on it blocks moveTowards and stop too.
 */
#include "session.h"

namespace lumetra::headset {
namespace {

// The running states in the order a session climbs through them.
int rank(XrSessionState s) {
    switch (s) {
    case XR_SESSION_STATE_SYNCHRONIZED: return 1;
    case XR_SESSION_STATE_VISIBLE: return 2;
    case XR_SESSION_STATE_FOCUSED: return 3;
    // READY ranks 0, but so does STOPPING, so moveTowards has to turn STOPPING away before it uses
    // ranks.
    default: return 0;
    }
}

constexpr XrSessionState kByRank[4] = {XR_SESSION_STATE_READY, XR_SESSION_STATE_SYNCHRONIZED,
                                       XR_SESSION_STATE_VISIBLE, XR_SESSION_STATE_FOCUSED};

}  // namespace

bool EventQueue::pop(XrEventDataBuffer& out) {
    if (queue_.empty()) return false;
    out = queue_.front();
    queue_.pop_front();
    return true;
}

void SessionStateMachine::change(XrSessionState state) {
    if (state == state_) return;
    // Stored before the callback runs, so state() already returns the new state inside it.
    state_ = state;
    onChange_(state);
}

void SessionStateMachine::created(bool neverReady) {
    change(XR_SESSION_STATE_IDLE);
    if (!neverReady) change(XR_SESSION_STATE_READY);
}

XrResult SessionStateMachine::begin() {
    if (running_) return XR_ERROR_SESSION_RUNNING;
    if (state_ != XR_SESSION_STATE_READY) return XR_ERROR_SESSION_NOT_READY;
    running_ = true;
    return lossPending_ ? XR_SESSION_LOSS_PENDING : XR_SUCCESS;
}

XrResult SessionStateMachine::end() {
    if (!running_) return XR_ERROR_SESSION_NOT_RUNNING;
    if (state_ != XR_SESSION_STATE_STOPPING) return XR_ERROR_SESSION_NOT_STOPPING;
    running_ = false;
    change(XR_SESSION_STATE_IDLE);
    change(XR_SESSION_STATE_EXITING);  // the headset never offers a session again
    return XR_SUCCESS;
}

XrResult SessionStateMachine::requestExit() {
    if (!running_) return XR_ERROR_SESSION_NOT_RUNNING;
    stop();
    return XR_SUCCESS;
}

void SessionStateMachine::stop() {
    if (!running_ || lossPending_ || state_ == XR_SESSION_STATE_STOPPING) return;
    // From READY this climbs to SYNCHRONIZED, from FOCUSED it steps down through VISIBLE, so
    // STOPPING follows SYNCHRONIZED in both cases.
    moveTowards(XR_SESSION_STATE_SYNCHRONIZED);
    change(XR_SESSION_STATE_STOPPING);
}

void SessionStateMachine::lossPending() {
    if (lossPending_ || state_ == XR_SESSION_STATE_EXITING || state_ == XR_SESSION_STATE_UNKNOWN) return;
    lossPending_ = true;
    change(XR_SESSION_STATE_LOSS_PENDING);
}

void SessionStateMachine::moveTowards(XrSessionState target) {
    if (!running_ || lossPending_ || state_ == XR_SESSION_STATE_STOPPING) return;
    const int goal = rank(target);
    // From READY to FOCUSED r runs 0, 1, 2 and reports SYNCHRONIZED, VISIBLE, FOCUSED. From
    // FOCUSED to SYNCHRONIZED the second loop runs r = 3, 2 and reports VISIBLE, SYNCHRONIZED.
    for (int r = rank(state_); r < goal; ++r) change(kByRank[r + 1]);
    for (int r = rank(state_); r > goal; --r) change(kByRank[r - 1]);
}

}  // namespace lumetra::headset
