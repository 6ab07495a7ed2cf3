// Session state transitions and the call-order rules of frames and swapchain images.
#include "frame_loop.h"
#include "session.h"
#include "swapchain.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumetra::headset {
namespace {

// Checks four small state holders by driving them with fixed call sequences and comparing result
// codes, reported states or times. The session tests share this fixture, whose callback appends
// every reported state to a list that a test drains between steps, so expectations cover the exact
// order of changes and not just the final state. The frame sequencer, a table-driven suite, and
// the image ring are tested for which calls are legal after which. The pacer and the history take
// plain integer times, so no test here sleeps or needs a real clock.
class SessionTest : public ::testing::Test {
protected:
    std::vector<XrSessionState> changes_;
    // The callback writes to changes_, so that vector must stay declared above this member: it is
    // then built before the state machine and destroyed after it.
    SessionStateMachine session_{[this](XrSessionState s) { changes_.push_back(s); }};

    // Empties the list as it returns it, so the next expectation sees only states reported since
    // this call.
    std::vector<XrSessionState> takeChanges() { return std::exchange(changes_, {}); }
};

using States = std::vector<XrSessionState>;

TEST_F(SessionTest, FullLifeFromIdleToExiting) {
    session_.created(false);
    EXPECT_EQ(takeChanges(), (States{XR_SESSION_STATE_IDLE, XR_SESSION_STATE_READY}));
    ASSERT_EQ(session_.begin(), XR_SUCCESS);
    EXPECT_TRUE(session_.running());
    // One call walks through the intermediate states and reports each, rather than jumping
    // straight to the target.
    session_.moveTowards(XR_SESSION_STATE_FOCUSED);
    EXPECT_EQ(takeChanges(), (States{XR_SESSION_STATE_SYNCHRONIZED, XR_SESSION_STATE_VISIBLE, XR_SESSION_STATE_FOCUSED}));
    EXPECT_TRUE(session_.focused());
    ASSERT_EQ(session_.requestExit(), XR_SUCCESS);
    EXPECT_EQ(takeChanges(), (States{XR_SESSION_STATE_VISIBLE, XR_SESSION_STATE_SYNCHRONIZED, XR_SESSION_STATE_STOPPING}));
    EXPECT_TRUE(session_.running()) << "running until xrEndSession";
    ASSERT_EQ(session_.end(), XR_SUCCESS);
    EXPECT_EQ(takeChanges(), (States{XR_SESSION_STATE_IDLE, XR_SESSION_STATE_EXITING}));
    EXPECT_FALSE(session_.running());
}

TEST_F(SessionTest, NeverReadySessionCannotBegin) {
    // Passing true holds the session at IDLE: READY is not reported, and begin() is refused.
    session_.created(true);
    EXPECT_EQ(takeChanges(), (States{XR_SESSION_STATE_IDLE}));
    EXPECT_EQ(session_.begin(), XR_ERROR_SESSION_NOT_READY);
    EXPECT_FALSE(session_.running());
}

TEST_F(SessionTest, CallOrderErrors) {
    session_.created(false);
    // READY does not yet count as running, so end() and requestExit() both fail before begin().
    EXPECT_EQ(session_.end(), XR_ERROR_SESSION_NOT_RUNNING);
    EXPECT_EQ(session_.requestExit(), XR_ERROR_SESSION_NOT_RUNNING);
    ASSERT_EQ(session_.begin(), XR_SUCCESS);
    EXPECT_EQ(session_.begin(), XR_ERROR_SESSION_RUNNING);
    EXPECT_EQ(session_.end(), XR_ERROR_SESSION_NOT_STOPPING);
}

TEST_F(SessionTest, RuntimeStopOnlyOnce) {
    session_.created(false);
    ASSERT_EQ(session_.begin(), XR_SUCCESS);
    session_.moveTowards(XR_SESSION_STATE_FOCUSED);
    session_.stop();
    // Drops everything up to the first stop(), so the final check covers only the repeated stop
    // and the attempted move back up.
    takeChanges();
    session_.stop();
    session_.moveTowards(XR_SESSION_STATE_FOCUSED);
    EXPECT_TRUE(takeChanges().empty()) << "a stopping session stays stopping";
}

TEST_F(SessionTest, FocusCanBeLostAndRegained) {
    session_.created(false);
    ASSERT_EQ(session_.begin(), XR_SUCCESS);
    session_.moveTowards(XR_SESSION_STATE_FOCUSED);
    takeChanges();
    // The same call also moves downwards; from FOCUSED to VISIBLE is a single step, hence one
    // reported state.
    session_.moveTowards(XR_SESSION_STATE_VISIBLE);
    EXPECT_EQ(takeChanges(), (States{XR_SESSION_STATE_VISIBLE}));
    EXPECT_TRUE(session_.visible());
    EXPECT_FALSE(session_.focused());
    session_.moveTowards(XR_SESSION_STATE_FOCUSED);
    EXPECT_EQ(takeChanges(), (States{XR_SESSION_STATE_FOCUSED}));
}

TEST_F(SessionTest, LossPendingEndsTransitions) {
    session_.created(false);
    ASSERT_EQ(session_.begin(), XR_SUCCESS);
    takeChanges();
    session_.lossPending();
    EXPECT_EQ(takeChanges(), (States{XR_SESSION_STATE_LOSS_PENDING}));
    EXPECT_TRUE(session_.lossIsPending());
    session_.moveTowards(XR_SESSION_STATE_FOCUSED);
    session_.stop();
    EXPECT_TRUE(takeChanges().empty());
}

// Frame calls: 'w' wait, 'b' begin, 'e' end, each with the result a compositor gives.
struct FrameCallCase {
    // Also serves as the test name, so it must be unique in the table and hold only characters
    // allowed in a test name.
    const char* calls;
    std::vector<XrResult> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the call string in its messages
// instead of the raw bytes of the struct.
void PrintTo(const FrameCallCase& c, std::ostream* os) { *os << c.calls; }

class FrameOrder : public ::testing::TestWithParam<FrameCallCase> {};

TEST_P(FrameOrder, ResultsFollowTheCallOrder) {
    FrameSequencer frames;
    std::vector<XrResult> results;
    // Any letter other than 'w' or 'b' runs end(), so a typing error in a case would not be caught
    // here.
    for (const char* c = GetParam().calls; *c; ++c)
        results.push_back(*c == 'w' ? frames.wait() : *c == 'b' ? frames.begin() : frames.end());
    EXPECT_EQ(results, GetParam().expected) << GetParam().calls;
}

constexpr XrResult kOk = XR_SUCCESS;
constexpr XrResult kOrder = XR_ERROR_CALL_ORDER_INVALID;

// A rejected call must leave the sequence intact: in "wwbe" the second wait fails, yet begin and
// end still succeed on the first. In "wbwb" the second begin arrives while a frame is open, which
// gives XR_FRAME_DISCARDED, a success code in OpenXR and not an error.
INSTANTIATE_TEST_SUITE_P(Calls, FrameOrder,
                         ::testing::Values(FrameCallCase{"wbewbe", {kOk, kOk, kOk, kOk, kOk, kOk}},
                                           FrameCallCase{"b", {kOrder}}, FrameCallCase{"e", {kOrder}},
                                           FrameCallCase{"ww", {kOk, kOrder}},
                                           FrameCallCase{"wbb", {kOk, kOk, kOrder}},
                                           FrameCallCase{"wbwb", {kOk, kOk, kOk, XR_FRAME_DISCARDED}},
                                           FrameCallCase{"wbee", {kOk, kOk, kOk, kOrder}},
                                           FrameCallCase{"wwbe", {kOk, kOrder, kOk, kOk}}),
                         [](const ::testing::TestParamInfo<FrameCallCase>& info) {
                             return std::string(info.param.calls);
                         });

TEST(FrameSequencer, NumbersFramesFromOne) {
    FrameSequencer frames;
    EXPECT_EQ(frames.current(), 0u);
    ASSERT_EQ(frames.wait(), XR_SUCCESS);
    EXPECT_EQ(frames.current(), 1u);
    ASSERT_EQ(frames.begin(), XR_SUCCESS);
    // Waiting for frame 2 is allowed once frame 1 has begun, even though it has not ended, so the
    // waited and begun numbers differ by one here.
    ASSERT_EQ(frames.wait(), XR_SUCCESS);
    EXPECT_EQ(frames.current(), 2u);
    EXPECT_EQ(frames.begunFrame(), 1u) << "frame 1 is still the begun one";
}

TEST(FramePacer, UnpacedTimesStillIncrease) {
    // A rate of 0 turns pacing off: the wake time is simply the time passed in, and the period
    // falls back to 90 Hz, 11111111 ns after integer division. Both calls pass the same time to
    // show that display times still grow.
    FramePacer pacer(0);
    const FrameTiming a = pacer.next(1000), b = pacer.next(1000);
    EXPECT_EQ(a.wakeAt, 1000);
    EXPECT_GT(b.displayTime, a.displayTime);
    EXPECT_EQ(a.period, 1000000000 / 90);
}

TEST(FramePacer, PacedFramesWakeOnSuccessiveVsyncs) {
    FramePacer pacer(100);  // 10 ms
    // 25 ms rounds up to the vsync at 30 ms, and display follows one 10 ms period later, at 40 ms.
    const FrameTiming a = pacer.next(25000000);
    EXPECT_EQ(a.wakeAt, 30000000);
    EXPECT_EQ(a.displayTime, 40000000);
    const FrameTiming b = pacer.next(26000000);  // called early again: the next vsync, not the same
    EXPECT_EQ(b.wakeAt, 40000000);
}

TEST(FrameHistory, TimeMapsToTheLatestFrameShownByThen) {
    FrameHistory history;
    history.add(1, 100);
    history.add(2, 200);
    // A time before the first entry falls back to the earliest frame instead of reporting none.
    EXPECT_EQ(history.frameAt(50), 1u);
    EXPECT_EQ(history.frameAt(199), 1u);
    EXPECT_EQ(history.frameAt(200), 2u);
    EXPECT_EQ(history.frameAt(5000), 2u);
    // Only an exact display time counts as predicted; 150 lies between two entries, so it fails
    // although frameAt() can map such times.
    EXPECT_TRUE(history.predicted(200));
    EXPECT_FALSE(history.predicted(150));
}

TEST(SwapchainImageRing, AcquireWaitReleaseOrder) {
    SwapchainImageRing ring(2);
    // Starts outside the two-image ring, so the later check for 0 proves that acquire() wrote the
    // index.
    uint32_t index = 99;
    EXPECT_EQ(ring.wait(), XR_ERROR_CALL_ORDER_INVALID) << "nothing acquired";
    EXPECT_EQ(ring.release(), XR_ERROR_CALL_ORDER_INVALID);
    ASSERT_EQ(ring.acquire(index), XR_SUCCESS);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(ring.release(), XR_ERROR_CALL_ORDER_INVALID) << "not waited";
    ASSERT_EQ(ring.wait(), XR_SUCCESS);
    EXPECT_EQ(ring.wait(), XR_ERROR_CALL_ORDER_INVALID) << "waited twice";
    // A second image may be acquired while the first is still held; the limit is the ring size, so
    // the third acquire fails.
    ASSERT_EQ(ring.acquire(index), XR_SUCCESS);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(ring.acquire(index), XR_ERROR_CALL_ORDER_INVALID) << "every image is out";
    EXPECT_FALSE(ring.lastReleased().has_value());
    ASSERT_EQ(ring.release(), XR_SUCCESS);
    // Images are released in the order they were acquired, so this is image 0 although image 1 was
    // acquired last.
    EXPECT_EQ(ring.lastReleased(), 0u);
    // With image 0 released, this wait applies to image 1, which needs its own wait before its
    // release.
    ASSERT_EQ(ring.wait(), XR_SUCCESS);
    ASSERT_EQ(ring.release(), XR_SUCCESS);
    EXPECT_EQ(ring.lastReleased(), 1u);
    ASSERT_EQ(ring.acquire(index), XR_SUCCESS);
    EXPECT_EQ(index, 0u) << "round robin";
}

}  // namespace
}  // namespace lumetra::headset
