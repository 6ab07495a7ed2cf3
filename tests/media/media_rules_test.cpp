// Rule tables of the media engine that need no decode thread: decoder choice, capture
// buffer budget, due-frame choice, playback clock, plane pool and NV12 conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/decoder_setup.h"
#include "media/frame_convert.h"
#include "media/playback_clock.h"

#include "case_names.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace lumetra {
namespace {

using test::testNameFrom;

// Each rule is called directly with plain values, so nothing here waits or depends on the machine.
// Tables pair inputs with expected results, and caseName or a text field turns a row into a test
// name. The clock is handed its time as an argument, which lets a test jump by minutes at once.
// For conversion, makeFrame builds an FFmpeg frame, Nv12Converter writes it into planes for which
// it was given a PlanePool, and recycling returns those planes for the next frame.
struct PlanCase {
    int width, height;
    bool highBitDepth;
    int captureBuffers;
    size_t maxQueue;
};

// The picture size and depth, "minus" standing for a sign test names cannot hold.
std::string caseName(const PlanCase& c) {
    // A width of -5 and a height of 10 at high depth give "minus5x10_10bit". to_string alone would
    // put '-' in the name, which GoogleTest rejects.
    const auto side = [](int n) {
        return n < 0 ? "minus" + std::to_string(-n) : std::to_string(n);
    };
    return side(c.width) + "x" + side(c.height) + (c.highBitDepth ? "_10bit" : "_8bit");
}
void PrintTo(const PlanCase& c, std::ostream* os) { *os << caseName(c); }

class CaptureBufferPlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(CaptureBufferPlanTest, BudgetGivesBuffersAndQueue) {
    const PlanCase& c = GetParam();
    const CaptureBufferPlan plan = captureBufferPlan(c.width, c.height, c.highBitDepth);
    EXPECT_EQ(plan.captureBuffers, c.captureBuffers);
    EXPECT_EQ(plan.maxQueue, c.maxQueue);
}

// Larger pictures and deeper samples get fewer buffers: 3840x2160 drops from 20 to 13 at high
// depth, and 7680x4320 from 6 to 4. The queue stays at 1 in both of the largest cases, so a frame
// can still be held. Zero and negative sizes must give the same plan as a small picture, not a
// division by zero or a negative count.
INSTANTIATE_TEST_SUITE_P(Sizes, CaptureBufferPlanTest,
                         testing::Values(PlanCase{1920, 1080, false, 20, 14},
                                         PlanCase{3840, 2160, true, 13, 8},
                                         PlanCase{7680, 4320, false, 6, 1},
                                         PlanCase{7680, 4320, true, 4, 1},
                                         PlanCase{3840, 2160, false, 20, 14},
                                         PlanCase{0, 0, false, 20, 14},
                                         PlanCase{-5, 10, true, 20, 14}),
                         [](const testing::TestParamInfo<PlanCase>& info) {
                             return caseName(info.param);
                         });

struct NameCase {
    AVCodecID codec;
    bool highBitDepth;
    bool drmPrime;
    const char* name;  // nullptr = no hardware decoder
};

std::string caseName(const NameCase& c) {
    // Codec and depth alone are not unique: HEVC at 10 bits appears twice, as "hevc_10bit" and
    // "hevc_10bit_drm_prime".
    return std::string(avcodec_get_name(c.codec)) + (c.highBitDepth ? "_10bit" : "_8bit") +
           (c.drmPrime ? "_drm_prime" : "");
}
void PrintTo(const NameCase& c, std::ostream* os) { *os << caseName(c); }

class HardwareDecoderNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(HardwareDecoderNameTest, PicksV4l2NameOrNone) {
    const NameCase& c = GetParam();
    const char* name = hardwareDecoderName(c.codec, c.highBitDepth, c.drmPrime);
    // A null name is a valid answer meaning that no hardware decoder applies, so it is compared as
    // a pointer and not as text.
    if (c.name == nullptr) {
        EXPECT_EQ(name, nullptr);
    } else {
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.name);
    }
}

// At high depth only HEVC has a name, and only with DRM prime. AV1 has none even at 8 bits.
INSTANTIATE_TEST_SUITE_P(
    Codecs, HardwareDecoderNameTest,
    testing::Values(NameCase{AV_CODEC_ID_H264, false, false, "h264_v4l2m2m"},
                    NameCase{AV_CODEC_ID_HEVC, false, false, "hevc_v4l2m2m"},
                    NameCase{AV_CODEC_ID_VP9, false, true, "vp9_v4l2m2m"},
                    NameCase{AV_CODEC_ID_AV1, false, true, nullptr},
                    NameCase{AV_CODEC_ID_H264, true, true, nullptr},
                    NameCase{AV_CODEC_ID_VP9, true, true, nullptr},
                    NameCase{AV_CODEC_ID_HEVC, true, false, nullptr},
                    NameCase{AV_CODEC_ID_HEVC, true, true, "hevc_v4l2m2m"}),
    [](const testing::TestParamInfo<NameCase>& info) { return caseName(info.param); });

// While primed is false, a front frame that lies ahead of the clock is chosen anyway, so that
// playback can begin. Once it is true, early frames wait.
struct DueCase {
    const char* what;
    std::vector<double> pts;
    double clock;
    bool primed;
    size_t due;  // == pts.size() when none is due
};

void PrintTo(const DueCase& c, std::ostream* os) { *os << c.what; }

class SelectDueIndexTest : public testing::TestWithParam<DueCase> {};

TEST_P(SelectDueIndexTest, NewestDueFrame) {
    const DueCase& c = GetParam();
    // The rule receives an accessor and a count instead of a container, so it does not depend on
    // how the queue stores its frames.
    const auto ptsAt = [&c](size_t i) { return c.pts[i]; };
    EXPECT_EQ(selectDueIndex(c.clock, c.primed, ptsAt, c.pts.size()), c.due) << c.what;
}

// With the clock at 1.05, frames 1.0 and 1.04 are due and 1.08 is not, so index 1 wins and the
// older frame is passed over. A result equal to the count means none: 2 for two early frames. The
// empty queue gives 0 for the same reason, even when unprimed, so callers must compare with the
// count before using the index.
INSTANTIATE_TEST_SUITE_P(
    Queues, SelectDueIndexTest,
    testing::Values(DueCase{"middle of three is due", {1.0, 1.04, 1.08}, 1.05, true, 1},
                    DueCase{"all due: the newest", {1.0, 1.04, 1.08}, 2.0, true, 2},
                    DueCase{"exactly on time counts", {1.0, 1.04}, 1.04, true, 1},
                    DueCase{"primed and early: none", {1.2, 1.24}, 1.0, true, 2},
                    DueCase{"unprimed and early: the front", {5.0, 5.04}, 0.0, false, 0},
                    DueCase{"unprimed and late: newest due", {1.0, 1.04, 1.08}, 1.05, false, 1},
                    DueCase{"empty queue", {}, 1.0, false, 0}),
    [](const testing::TestParamInfo<DueCase>& info) { return testNameFrom(info.param.what); });

// The clock takes its time in nanoseconds and gives positions in seconds.
constexpr int64_t kSecond = 1'000'000'000;

TEST(PlaybackClockTest, RunsFromStart) {
    PlaybackClock clock;
    clock.start(2.0, 10 * kSecond);
    EXPECT_DOUBLE_EQ(clock.now(10 * kSecond), 2.0);
    // 1.5 s after the start at position 2.0 gives 3.5.
    EXPECT_DOUBLE_EQ(clock.now(11 * kSecond + kSecond / 2), 3.5);
    EXPECT_TRUE(clock.running());
}

TEST(PlaybackClockTest, FreezeHoldsAndResumeContinues) {
    PlaybackClock clock;
    clock.start(1.0, 10 * kSecond);
    clock.freeze(12 * kSecond);
    EXPECT_FALSE(clock.running());
    EXPECT_DOUBLE_EQ(clock.now(12 * kSecond), 3.0);
    EXPECT_DOUBLE_EQ(clock.now(50 * kSecond), 3.0);
    // Freezing again must not recompute the position from the old base, which would add the time
    // spent frozen.
    clock.freeze(60 * kSecond);  // a second freeze changes nothing
    EXPECT_DOUBLE_EQ(clock.now(60 * kSecond), 3.0);
    clock.resume(100 * kSecond);
    // The 88 s between freeze and resume do not count: 3.0 held, plus 1 s since the resume, gives
    // 4.0.
    EXPECT_DOUBLE_EQ(clock.now(101 * kSecond), 4.0);
    clock.resume(200 * kSecond);  // already running: the base stays
    // The time given here is earlier than the ignored resume. The result is still 3.0 + 2 s
    // measured from 100 s, which shows that the base did not move to 200 s.
    EXPECT_DOUBLE_EQ(clock.now(102 * kSecond), 5.0);
}

TEST(PlaybackClockTest, ResetStopsAtZeroAndResumeRunsFromThere) {
    PlaybackClock clock;
    clock.start(7.0, kSecond);
    // Reset drops the position as well as stopping the clock, so the resume below counts from 0
    // and not from 7.0.
    clock.reset();
    EXPECT_FALSE(clock.running());
    EXPECT_DOUBLE_EQ(clock.now(9 * kSecond), 0.0);
    clock.resume(10 * kSecond);
    EXPECT_DOUBLE_EQ(clock.now(11 * kSecond), 1.0);
}

TEST(PlanePoolTest, ReusesBuffersOfTheSameSize) {
    PlanePool pool;
    std::vector<uint8_t> first = pool.take(1000);
    ASSERT_EQ(first.size(), 1000u);
    // Moving a vector hands over its heap storage, so finding the same address later proves reuse
    // and not just an equal size.
    const uint8_t* storage = first.data();
    pool.give(std::move(first));
    EXPECT_EQ(pool.freeCount(), 1u);
    // Sizes must match exactly: the pooled buffer of 1000 would be large enough but stays in the
    // pool for the next take.
    std::vector<uint8_t> other = pool.take(500);  // no fit: fresh
    EXPECT_EQ(other.size(), 500u);
    std::vector<uint8_t> again = pool.take(1000);
    EXPECT_EQ(again.data(), storage);
    EXPECT_EQ(pool.freeCount(), 0u);
}

TEST(PlanePoolTest, ClearFreesEverything) {
    PlanePool pool;
    pool.give(std::vector<uint8_t>(64));
    pool.give(std::vector<uint8_t>(32));
    pool.clear();
    EXPECT_EQ(pool.freeCount(), 0u);
    EXPECT_EQ(pool.take(64).size(), 64u);
    // Buffers handed in from outside do not count as allocations. The one counted is the take
    // after clear(), which could not reuse the 64-byte buffer given earlier.
    EXPECT_EQ(pool.allocations(), 1u);
}

TEST(PlanePoolTest, KeepsABoundedNumber) {
    PlanePool pool;
    // Returned buffers beyond the limit are dropped, so a burst of frames cannot leave the pool
    // holding memory without bound.
    for (int i = 0; i < 100; ++i) pool.give(std::vector<uint8_t>(16));
    EXPECT_LE(pool.freeCount(), 16u);
    pool.give(std::vector<uint8_t>());  // empty buffers are not kept
    EXPECT_LE(pool.freeCount(), 16u);
}

// A frame of `format` whose every luma sample is `luma` and every chroma sample is
// (u, v), in the format's own sample width.
AVFrame* makeFrame(AVPixelFormat format, int width, int height, unsigned luma, unsigned u,
                   unsigned v) {
    AVFrame* frame = av_frame_alloc();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    // Format and size have to be set first, since FFmpeg derives the plane layout from them. On
    // success the caller owns the frame and releases it with av_frame_free.
    if (av_frame_get_buffer(frame, 0) < 0) return nullptr;
    // Formats outside this list are written as 16-bit samples. A new 8-bit format must be added
    // here, or fill would write two bytes per sample and run past the row.
    const bool wide = format != AV_PIX_FMT_NV12 && format != AV_PIX_FMT_YUV420P &&
                      format != AV_PIX_FMT_YUV444P;
    const auto fill = [&](int plane, int rows, int samples, unsigned a, unsigned b, bool pairs) {
        for (int row = 0; row < rows; ++row) {
            // The step is linesize, in bytes, because FFmpeg may pad rows beyond the picture
            // width. The cast to 16-bit samples comes after it.
            uint8_t* line = frame->data[plane] + row * frame->linesize[plane];
            for (int x = 0; x < samples; ++x) {
                const unsigned value = pairs && x % 2 == 1 ? b : a;
                if (wide) {
                    reinterpret_cast<uint16_t*>(line)[x] = static_cast<uint16_t>(value);
                } else {
                    line[x] = static_cast<uint8_t>(value);
                }
            }
        }
    };
    // Subsampled source planes round up: 1919x1079 has 960x540 chroma samples. The NV12 output
    // rounds its chroma rows down to 539, so the converter has to leave the last source row out.
    const int chromaW = (width + 1) / 2;
    const int chromaH = (height + 1) / 2;
    fill(0, height, width, luma, luma, false);
    switch (format) {
        case AV_PIX_FMT_NV12:
        case AV_PIX_FMT_P010LE:
            // U and V share one plane here, so a row holds twice chromaW samples, with U at even
            // and V at odd positions.
            fill(1, chromaH, 2 * chromaW, u, v, true);
            break;
        case AV_PIX_FMT_YUV444P:
            fill(1, height, width, u, u, false);
            fill(2, height, width, v, v, false);
            break;
        // Covers planar formats with chroma halved both ways, at either sample width. Another
        // subsampling needs its own case, as YUV444P has above.
        default:
            fill(1, chromaH, chromaW, u, u, false);
            fill(2, chromaH, chromaW, v, v, false);
    }
    return frame;
}

struct ConvertCase {
    const char* what;
    AVPixelFormat format;
    int width, height;
    unsigned luma, u, v;                  // source samples
    uint8_t outLuma, outU, outV;          // expected NV12 bytes
};

void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.what; }

class Nv12ConverterTest : public testing::TestWithParam<ConvertCase> {};

TEST_P(Nv12ConverterTest, WritesPackedPlanesWithExpectedValues) {
    const ConvertCase& c = GetParam();
    AVFrame* frame = makeFrame(c.format, c.width, c.height, c.luma, c.u, c.v);
    ASSERT_NE(frame, nullptr);
    // Declared before the converter, the pool is also destroyed after it.
    PlanePool pool;
    Nv12Converter converter(pool);
    VideoFrame out;
    ASSERT_TRUE(converter.convert(*frame, out)) << c.what;
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    ASSERT_EQ(out.y.size(), static_cast<size_t>(c.width) * c.height);
    ASSERT_EQ(out.uv.size(), static_cast<size_t>(c.height / 2) * c.width);
    // A difference of 1 is accepted for rounding during narrowing or scaling.
    for (uint8_t value : out.y) ASSERT_NEAR(value, c.outLuma, 1) << c.what;
    for (int row = 0; row < c.height / 2; ++row) {
        for (int pair = 0; pair < c.width / 2; ++pair) {
            // Rows are width bytes apart even when the width is odd, so for 1919 the second row
            // begins at byte 1919. Only whole pairs are compared; the single byte at the end of an
            // odd row has no partner.
            const size_t at = static_cast<size_t>(row) * c.width + 2 * pair;
            ASSERT_NEAR(out.uv[at], c.outU, 1) << c.what << " row " << row << " pair " << pair;
            ASSERT_NEAR(out.uv[at + 1], c.outV, 1) << c.what << " row " << row << " pair " << pair;
        }
    }
    av_frame_free(&frame);
}

// Narrowing from 10 bits divides by 4: 64, 512 and 940 become 16, 128 and 235. Near the top 1023 /
// 4 is 255.75, which would round to 256 and wrap to 0 in a byte, hence the clamp to 255. P010
// keeps its ten bits at the top of each 16-bit sample, so the inputs are shifted by 6: 940 << 6 is
// 60160, and dividing by 256 gives 235 again.
INSTANTIATE_TEST_SUITE_P(
    Formats, Nv12ConverterTest,
    testing::Values(
        ConvertCase{"nv12 copy", AV_PIX_FMT_NV12, 64, 32, 80, 90, 200, 80, 90, 200},
        ConvertCase{"yuv420p interleave", AV_PIX_FMT_YUV420P, 64, 32, 16, 128, 240, 16, 128, 240},
        ConvertCase{"yuv420p odd size", AV_PIX_FMT_YUV420P, 1919, 1079, 50, 60, 70, 50, 60, 70},
        ConvertCase{"yuv420p 2x2", AV_PIX_FMT_YUV420P, 2, 2, 1, 2, 3, 1, 2, 3},
        ConvertCase{"10-bit narrowed", AV_PIX_FMT_YUV420P10LE, 48, 20, 64, 512, 940, 16, 128, 235},
        ConvertCase{"10-bit top clamps", AV_PIX_FMT_YUV420P10LE, 8, 8, 1023, 1022, 0, 255, 255, 0},
        ConvertCase{"p010 narrowed", AV_PIX_FMT_P010LE, 32, 16, 64 << 6, 512 << 6, 940 << 6, 16,
                    128, 235},
        ConvertCase{"yuv444p via scaler", AV_PIX_FMT_YUV444P, 64, 32, 100, 110, 120, 100, 110, 120},
        ConvertCase{"yuv444p odd via scaler", AV_PIX_FMT_YUV444P, 33, 17, 100, 110, 120, 100, 110,
                    120}),
    [](const testing::TestParamInfo<ConvertCase>& info) { return testNameFrom(info.param.what); });

TEST(Nv12ConverterReuseTest, SecondFrameReusesRecycledPlanes) {
    AVFrame* frame = makeFrame(AV_PIX_FMT_YUV420P, 64, 32, 1, 2, 3);
    ASSERT_NE(frame, nullptr);
    PlanePool pool;
    Nv12Converter converter(pool);
    VideoFrame out;
    ASSERT_TRUE(converter.convert(*frame, out));
    // The addresses are noted before recycling, which takes the planes away from `out`.
    const uint8_t* luma = out.y.data();
    const uint8_t* chroma = out.uv.data();
    pool.recycle(out);
    ASSERT_TRUE(converter.convert(*frame, out));
    // The luma plane has 2048 bytes and the chroma plane 1024, so with matching by exact size each
    // buffer returns to its own role.
    EXPECT_EQ(out.y.data(), luma);
    EXPECT_EQ(out.uv.data(), chroma);
    av_frame_free(&frame);
}

}  // namespace
}  // namespace lumetra
