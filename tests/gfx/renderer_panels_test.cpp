// The playback bar on a real device: track, played part and thumb where the progress puts
// them, read back from an eye image that looks at the bar from its front.
#include "gpu_fixture.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <utility>
#include <vector>

namespace lumetra {
namespace {

// The eye sees 1.2 x 0.1 panel units around the bar's centre, 400 px per unit both ways,
// so the 0.024 high track is about 10 px high.
constexpr int kWidth = 480;
constexpr int kHeight = 40;
constexpr float kHalfSpan = 0.6f;
constexpr float kHalfRise = 0.05f;
constexpr float kBarY = -1.05f;  // the bar's centre below the panel frame's origin

// A view from the origin whose field of view frames the bar centred at (0, centreY) on a
// plane `depth` ahead, facing the viewer.
XrView barView(float depth, float centreY) {
    XrView view = straightView();
    view.fov = {std::atan(-kHalfSpan / depth), std::atan(kHalfSpan / depth),
                std::atan((centreY + kHalfRise) / depth), std::atan((centreY - kHalfRise) / depth)};
    return view;
}

// The default flat screen is 3 m ahead, and the panel frame is its centre.
XrView flatBarView() { return barView(3.0f, kBarY); }

struct Linear {
    double r, g, b;
};

double toLinear(int byte) {
    const double c = byte / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

int toByte(double linear) {
    const double c =
        linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255));
}

// `colour` (RGBA) blended over `below`, as the sRGB attachment blends in linear light.
Linear over(const float colour[4], Linear below) {
    const double a = colour[3];
    return {colour[0] * a + below.r * (1 - a), colour[1] * a + below.g * (1 - a),
            colour[2] * a + below.b * (1 - a)};
}

// The drawing colours of the bar.
constexpr float kTrackBg[4] = {0.04f, 0.05f, 0.07f, 0.85f};
constexpr float kFillCol[4] = {0.2f, 0.6f, 1.0f, 0.95f};
constexpr float kThumbCol[4] = {1.0f, 1.0f, 1.0f, 1.0f};

enum class Part { Background, Track, Fill, Thumb };

const char* partName(Part part) {
    switch (part) {
        case Part::Background:
            return "background";
        case Part::Track:
            return "track";
        case Part::Fill:
            return "played part";
        case Part::Thumb:
            return "thumb";
    }
    return "?";
}

class TransportTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(createTargets({{kWidth, kHeight}, {kWidth, kHeight}}));
        background_ = renderEye(0, flatBarView());  // nothing set yet: nothing drawn
        const Rgba b = pixel(background_, 0, 0, 0);
        clear_ = {toLinear(b.r), toLinear(b.g), toLinear(b.b)};
    }

    // The sRGB bytes a part of the bar shows at a point where nothing else overlaps it.
    Rgba expected(Part part) const {
        const Linear track = over(kTrackBg, clear_);
        Linear c = clear_;
        if (part == Part::Track) c = track;
        if (part == Part::Fill) c = over(kFillCol, track);
        if (part == Part::Thumb) c = over(kThumbCol, track);
        return {toByte(c.r), toByte(c.g), toByte(c.b), 255};
    }

    // The pixel at panel position x on the row `y` (panel units, relative to the bar's
    // centre) of an image rendered through barView.
    Rgba at(const std::vector<uint8_t>& pixels, float x, float dy = 0.0f) const {
        const int column = static_cast<int>((x + kHalfSpan) / (2 * kHalfSpan) * kWidth);
        const int row = static_cast<int>((kHalfRise - dy) / (2 * kHalfRise) * kHeight);
        return pixel(pixels, 0, std::clamp(column, 0, kWidth - 1), std::clamp(row, 0, kHeight - 1));
    }

    void expectPart(const std::vector<uint8_t>& pixels, float x, Part part, float dy = 0.0f) {
        const Rgba seen = at(pixels, x, dy), want = expected(part);
        EXPECT_TRUE(std::abs(seen.r - want.r) <= 3 && std::abs(seen.g - want.g) <= 3 &&
                    std::abs(seen.b - want.b) <= 3)
            << "at x " << x << " dy " << dy << ": expected the " << partName(part) << " ("
            << want.r << ", " << want.g << ", " << want.b << "), saw (" << seen.r << ", "
            << seen.g << ", " << seen.b << ")";
    }

    std::vector<uint8_t> background_;
    Linear clear_{};
};

struct ProgressCase {
    const char* name;
    float progress;
    std::vector<std::pair<float, Part>> samples;  // panel x, what is seen there
};

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class TransportProgress : public TransportTest,
                          public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(TransportProgress, PlayedPartAndThumbFollowTheProgress) {
    renderer().setTransport(true, GetParam().progress, false, 10.0, 20.0);
    const std::vector<uint8_t> pixels = renderEye(0, flatBarView());
    for (const auto& [x, part] : GetParam().samples) expectPart(pixels, x, part);
}

// The track spans -0.54 to 0.54; the played part ends, and the thumb sits, at 1.08 p - 0.54.
INSTANTIATE_TEST_SUITE_P(
    Bar, TransportProgress,
    ::testing::Values(
        ProgressCase{"Half",
                     0.5f,
                     {{-0.58f, Part::Background},
                      {-0.5f, Part::Fill},
                      {-0.27f, Part::Fill},
                      {-0.05f, Part::Fill},
                      {0.0f, Part::Thumb},
                      {0.05f, Part::Track},
                      {0.27f, Part::Track},
                      {0.5f, Part::Track},
                      {0.58f, Part::Background}}},
        ProgressCase{"Quarter",
                     0.25f,
                     {{-0.35f, Part::Fill}, {-0.27f, Part::Thumb}, {-0.2f, Part::Track}}},
        ProgressCase{"End", 1.0f, {{0.5f, Part::Fill}, {0.54f, Part::Thumb}}},
        ProgressCase{"PastTheEndStopsThere",
                     1.7f,
                     {{0.5f, Part::Fill}, {0.54f, Part::Thumb}, {0.58f, Part::Background}}},
        ProgressCase{"Start", 0.0f, {{-0.53f, Part::Track}, {0.0f, Part::Track}}},
        ProgressCase{"TooLittleToShow", 0.004f, {{-0.535f, Part::Track}}},
        ProgressCase{"NotANumber", std::nanf(""), {{-0.3f, Part::Track}, {0.3f, Part::Track}}}),
    [](const ::testing::TestParamInfo<ProgressCase>& info) { return info.param.name; });

TEST_F(TransportTest, LiesJustBelowTheScreenAndIsThin) {
    renderer().setTransport(true, 0.5f, false, 10.0, 20.0);
    const std::vector<uint8_t> pixels = renderEye(0, flatBarView());
    // The track is 0.024 high; the played stretch inside it is 0.0192.
    expectPart(pixels, -0.27f, Part::Fill, 0.007f);
    expectPart(pixels, -0.27f, Part::Fill, -0.007f);
    for (const float dy : {0.02f, -0.02f, 0.045f, -0.045f}) {
        expectPart(pixels, -0.27f, Part::Background, dy);
        expectPart(pixels, 0.27f, Part::Background, dy);
    }
}

TEST_F(TransportTest, NothingIsDrawnWhenHidden) {
    renderer().setTransport(false, 0.5f, true, 10.0, 20.0);
    EXPECT_TRUE(renderEye(0, flatBarView()) == background_);
    renderer().setTransport(true, 0.5f, true, 10.0, 20.0);
    EXPECT_FALSE(renderEye(0, flatBarView()) == background_);
    renderer().setTransport(false, 0.5f, true, 10.0, 20.0);
    EXPECT_TRUE(renderEye(0, flatBarView()) == background_);
}

TEST_F(TransportTest, FollowsTheScreenDistance) {
    renderer().setTransport(true, 0.5f, false, 10.0, 20.0);
    renderer().adjustScreenDistance(2.0f);  // 5 m
    const std::vector<uint8_t> pixels = renderEye(0, barView(5.0f, kBarY));
    expectPart(pixels, -0.27f, Part::Fill);
    expectPart(pixels, 0.27f, Part::Track);
}

TEST_F(TransportTest, SphereModesFloatItCloserAndTiltedBack) {
    // The panel frame is 1.6 m ahead and tilted back by 0.25 rad, so the bar's centre
    // lies at (0, -1.05 cos 0.25, -1.6 + 1.05 sin 0.25).
    renderer().setProjectionMode(VulkanRenderer::ProjectionMode::Equirect360);
    renderer().setTransport(true, 0.5f, false, 10.0, 20.0);
    const float depth = 1.6f + 1.05f * std::sin(-0.25f);
    const std::vector<uint8_t> pixels =
        renderEye(0, barView(depth, kBarY * std::cos(0.25f)));
    expectPart(pixels, -0.27f, Part::Fill);
    expectPart(pixels, 0.27f, Part::Track);
    EXPECT_TRUE(renderEye(0, flatBarView()) == background_);
}

}  // namespace
}  // namespace lumetra
