// Software video on a real device: NV12 upload, colour conversion, stereo halves, the
// sphere lookup and mipmapping, read back from the rendered eye images.
#include "gpu_fixture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>

namespace lumetra {
namespace {

struct YCbCr {
    uint8_t y, cb, cr;
};

struct Nv12 {
    int width = 0, height = 0;
    std::vector<uint8_t> y, uv;
};

// Chroma of each 2x2 block is taken from its top-left pixel.
Nv12 makeNv12(int width, int height, const std::function<YCbCr(int, int)>& at) {
    Nv12 f{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height),
           std::vector<uint8_t>(static_cast<size_t>(width) * (height / 2))};
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            const YCbCr p = at(col, row);
            f.y[static_cast<size_t>(row) * width + col] = p.y;
            // An odd width leaves the last column's pair half outside the row.
            if (row % 2 == 0 && col % 2 == 0 && row / 2 < height / 2 && col + 1 < width) {
                f.uv[static_cast<size_t>(row / 2) * width + col] = p.cb;
                f.uv[static_cast<size_t>(row / 2) * width + col + 1] = p.cr;
            }
        }
    }
    return f;
}

Nv12 uniform(int width, int height, YCbCr colour) {
    return makeNv12(width, height, [colour](int, int) { return colour; });
}

class VideoTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(createTargets({{kEye, kEye}, {kEye, kEye}}));
    }
    void upload(const Nv12& f, int colorspace = 1, bool fullRange = false) {
        renderer().updateVideoTexture(f.width, f.height, f.y.data(), f.uv.data(), colorspace,
                                      fullRange);
    }
    Rgba centre(uint32_t eye, const XrView& view = straightView()) {
        return pixel(renderEye(eye, view), eye, kEye / 2, kEye / 2);
    }

    static constexpr int kEye = 96;
};

void expectNear(Rgba actual, Rgba expected, int tolerance) {
    EXPECT_NEAR(actual.r, expected.r, tolerance);
    EXPECT_NEAR(actual.g, expected.g, tolerance);
    EXPECT_NEAR(actual.b, expected.b, tolerance);
}

// The sRGB bytes a colour should come out as, from the matrices' defining constants.
struct MatrixCase {
    int colorspace;
    bool fullRange;
    double kr, kb;
};

void PrintTo(const MatrixCase& m, std::ostream* os) {
    *os << "colorspace " << m.colorspace << (m.fullRange ? " full" : " limited");
}

Rgba expectedRgb(const MatrixCase& m, YCbCr c) {
    const double y = m.fullRange ? c.y / 255.0 : (c.y - 16) / 219.0;
    const double cbScale = m.fullRange ? 255.0 : 224.0;
    const double cb = (c.cb - 128) / cbScale, cr = (c.cr - 128) / cbScale;
    const double r = y + 2 * (1 - m.kr) * cr;
    const double b = y + 2 * (1 - m.kb) * cb;
    const double g = (y - m.kr * r - m.kb * b) / (1 - m.kr - m.kb);
    auto byte = [](double v) {
        return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    };
    return {byte(r), byte(g), byte(b), 255};
}

class ColourTest : public VideoTest, public ::testing::WithParamInterface<MatrixCase> {};

TEST_P(ColourTest, ScreenCentreShowsTheConvertedColour) {
    for (const YCbCr colour : {YCbCr{120, 90, 170}, YCbCr{180, 140, 110}, YCbCr{60, 150, 120}}) {
        upload(uniform(64, 36, colour), GetParam().colorspace, GetParam().fullRange);
        expectNear(centre(0), expectedRgb(GetParam(), colour), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, ColourTest,
    ::testing::Values(MatrixCase{6, false, 0.299, 0.114}, MatrixCase{6, true, 0.299, 0.114},
                      MatrixCase{1, false, 0.2126, 0.0722}, MatrixCase{1, true, 0.2126, 0.0722},
                      MatrixCase{9, false, 0.2627, 0.0593}, MatrixCase{9, true, 0.2627, 0.0593}));

TEST_F(VideoTest, NothingIsDrawnBeforeAFrameOrAfterClearVideo) {
    const Rgba background = centre(0);
    upload(uniform(64, 36, {235, 128, 128}));
    EXPECT_GT(centre(0).r, 250);
    renderer().clearVideo();
    EXPECT_FALSE(renderer().hasVideo());
    expectNear(centre(0), background, 0);
}

constexpr YCbCr kRed{81, 90, 240};
constexpr YCbCr kBlue{41, 240, 110};

Rgba asRgb(YCbCr c) { return expectedRgb({6, false, 0.299, 0.114}, c); }

struct StereoCase {
    VulkanRenderer::StereoMode mode;
    bool swap;
};

void PrintTo(const StereoCase& c, std::ostream* os) {
    *os << (c.mode == VulkanRenderer::StereoMode::SideBySide ? "side-by-side" : "top-bottom")
        << (c.swap ? " swapped" : "");
}

class StereoTest : public VideoTest, public ::testing::WithParamInterface<StereoCase> {};

TEST_P(StereoTest, EachEyeSeesItsHalf) {
    const bool sbs = GetParam().mode == VulkanRenderer::StereoMode::SideBySide;
    // Left (or top) half red, the other blue; 16:9 halves side by side or stacked.
    const int w = sbs ? 128 : 64, h = sbs ? 36 : 72;
    upload(
        makeNv12(w, h, [&](int x, int y) { return (sbs ? x < w / 2 : y < h / 2) ? kRed : kBlue; }),
        6);
    renderer().setStereoMode(GetParam().mode);
    renderer().setSwapEyes(GetParam().swap);
    expectNear(centre(0), asRgb(GetParam().swap ? kBlue : kRed), 3);
    expectNear(centre(1), asRgb(GetParam().swap ? kRed : kBlue), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, StereoTest,
    ::testing::Values(StereoCase{VulkanRenderer::StereoMode::SideBySide, false},
                      StereoCase{VulkanRenderer::StereoMode::SideBySide, true},
                      StereoCase{VulkanRenderer::StereoMode::TopBottom, false},
                      StereoCase{VulkanRenderer::StereoMode::TopBottom, true}));

TEST_F(VideoTest, FlatScreenCoversItsSixteenByNineRectangle) {
    // Default placement: 3 m ahead, 3.2 m x 1.8 m; with a 90-degree view the screen spans
    // 1.6/3 of the half width and 0.9/3 of the half height.
    upload(uniform(64, 36, {235, 128, 128}));
    const std::vector<uint8_t> pixels = renderEye(0, straightView());
    const int halfW = static_cast<int>(kEye / 2 * 1.6 / 3),
              halfH = static_cast<int>(kEye / 2 * 0.9 / 3);
    EXPECT_GT(pixel(pixels, 0, kEye / 2 + halfW - 2, kEye / 2).r, 250);
    EXPECT_LT(pixel(pixels, 0, kEye / 2 + halfW + 2, kEye / 2).r, 60);
    EXPECT_GT(pixel(pixels, 0, kEye / 2, kEye / 2 - halfH + 2).r, 250);
    EXPECT_LT(pixel(pixels, 0, kEye / 2, kEye / 2 - halfH - 2).r, 60);
}

XrView turnedView(float yawDegrees, float pitchDegrees = 0.0f) {
    XrView view = straightView();
    const float yaw = yawDegrees * 3.14159265f / 360.0f,
                pitch = pitchDegrees * 3.14159265f / 360.0f;
    // Ry(yaw) x Rx(pitch) as a quaternion.
    view.pose.orientation = {std::cos(yaw) * std::sin(pitch), std::sin(yaw) * std::cos(pitch),
                             -std::sin(yaw) * std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
    return view;
}

// Eight longitude bands, each its own luma level: band k at 20 + 25 k.
Nv12 longitudeBands(int width, int height) {
    return makeNv12(width, height, [width](int x, int) {
        return YCbCr{static_cast<uint8_t>(20 + 25 * (x * 8 / width)), 128, 128};
    });
}

int bandSeen(Rgba seen) {
    // Grey levels: undo the limited range and the sRGB byte mapping.
    const double luma = seen.g / 255.0 * 219 + 16;
    return static_cast<int>(std::lround((luma - 20) / 25));
}

TEST_F(VideoTest, SphereShowsTheBandOfTheGazeAndFollowsTheHead) {
    upload(longitudeBands(256, 128));
    renderer().setProjectionMode(VulkanRenderer::ProjectionMode::Equirect360);
    // The frame's centre lies straight ahead: the boundary of bands 3 and 4, so look a bit
    // right of it; then right by 90 degrees (band 6) and left by 90 degrees (band 2).
    EXPECT_EQ(bandSeen(centre(0, turnedView(-10))), 4);
    EXPECT_EQ(bandSeen(centre(0, turnedView(-100))), 6);
    EXPECT_EQ(bandSeen(centre(0, turnedView(80))), 2);
}

TEST_F(VideoTest, HalfSphereSpreadsTheFrameOverTheFront) {
    upload(longitudeBands(256, 128));
    renderer().setProjectionMode(VulkanRenderer::ProjectionMode::Equirect180);
    EXPECT_EQ(bandSeen(centre(0, turnedView(-10))), 4);
    EXPECT_EQ(bandSeen(centre(0, turnedView(-50))), 6);  // 50 of 90 degrees: u = 0.78
    const Rgba behind = centre(0, turnedView(180));
    EXPECT_EQ(behind.r + behind.g + behind.b, 0);
}

TEST_F(VideoTest, RecenterTurnsTheSphereToTheGaze) {
    upload(longitudeBands(256, 128));
    renderer().setProjectionMode(VulkanRenderer::ProjectionMode::Equirect360);
    const float head[3] = {0, 0, 0};
    const float right[3] = {1, 0, 0};  // looking 90 degrees right
    renderer().recenterScreen(head, right);
    EXPECT_EQ(bandSeen(centre(0, turnedView(-100))), 4);
}

TEST_F(VideoTest, SpherePitchAndZoomChangeWhatIsSeen) {
    // Latitude bands: above 40 degrees bright, 0 to 40 medium, below the horizon dark.
    upload(makeNv12(256, 128, [](int, int y) {
        return YCbCr{static_cast<uint8_t>(y < 36 ? 200 : y < 64 ? 120 : 40), 128, 128};
    }));
    renderer().setProjectionMode(VulkanRenderer::ProjectionMode::Equirect360);
    auto bandAt = [&](int row) {
        const int g = pixel(renderEye(0, straightView()), 0, kEye / 2, row).g;
        return g > 180 ? 2 : g > 90 ? 1 : 0;
    };
    const int upperRow = kEye / 4;  // 26 degrees up at zoom 1
    EXPECT_EQ(bandAt(upperRow), 1);
    EXPECT_EQ(bandAt(kEye / 2 + 4), 0);
    // Zoom 2.5 widens the view: the same pixel now looks 51 degrees up.
    renderer().setSphereZoom(2.5f);
    EXPECT_EQ(bandAt(upperRow), 2);
    renderer().setSphereZoom(1.0f);
    // Pitching the sphere by -0.6 rad brings the upper band down to the pixel.
    renderer().adjustSpherePitch(-1.0f);
    EXPECT_EQ(bandAt(upperRow), 0);
    renderer().setSpherePitch(0.0f);
    EXPECT_EQ(bandAt(upperRow), 1);
}

TEST_F(VideoTest, FarCheckerboardAveragesToGrey) {
    // Squares of 4 x 4 texels: sampled without mipmaps, pixels land on white or black.
    upload(makeNv12(256, 144, [](int x, int y) {
        return YCbCr{static_cast<uint8_t>((x / 4 + y / 4) % 2 == 0 ? 235 : 16), 128, 128};
    }));
    renderer().adjustScreenDistance(7.0f);  // 10 m away: 256 texels over ~16 pixels
    const std::vector<uint8_t> pixels = renderEye(0, straightView());
    for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
            const Rgba p = pixel(pixels, 0, kEye / 2 + dx, kEye / 2 + dy);
            EXPECT_NEAR(p.g, 128, 12) << dx << "," << dy;
        }
    }
}

TEST_F(VideoTest, MipLevelsAverageTheCheckerboard) {
    upload(makeNv12(256, 144, [](int x, int y) {
        return YCbCr{static_cast<uint8_t>((x / 4 + y / 4) % 2 == 0 ? 235 : 16), 128, 128};
    }));
    ASSERT_EQ(peer().lumaMipLevels(), 8u);
    // Level 2 (64 x 36) still holds one texel per square; level 3 (32 x 18) averages them.
    const std::vector<uint8_t> squares =
        readImage(peer().lumaImage(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 64, 36, 2, 1);
    EXPECT_NEAR(squares[0], 235, 2);
    EXPECT_NEAR(squares[1], 16, 2);
    const std::vector<uint8_t> grey =
        readImage(peer().lumaImage(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 32, 18, 3, 1);
    for (uint8_t texel : grey) EXPECT_NEAR(texel, 126, 2);
}

TEST_F(VideoTest, SameSizeReusesTheImagesAndANewSizeRecreatesThem) {
    upload(uniform(64, 36, {100, 128, 128}));
    const VkImage first = peer().lumaImage();
    EXPECT_EQ(peer().lumaMipLevels(), 6u);
    EXPECT_EQ(peer().chromaMipLevels(), 5u);
    upload(uniform(64, 36, {150, 128, 128}));
    EXPECT_EQ(peer().lumaImage(), first);
    upload(uniform(80, 80, {150, 128, 128}));
    EXPECT_EQ(peer().videoWidth(), 80);
    EXPECT_EQ(peer().videoHeight(), 80);
    EXPECT_FLOAT_EQ(peer().videoAspect(), 1.0f);
    EXPECT_EQ(peer().lumaMipLevels(), 7u);
    // A 1-pixel-high frame has no chroma rows: it is skipped, the old picture stays.
    const std::vector<uint8_t> row(80, 0);
    renderer().updateVideoTexture(80, 1, row.data(), row.data(), 1, false);
    EXPECT_EQ(peer().videoHeight(), 80);
}

TEST_F(VideoTest, OddSizedFramesUpload) {
    upload(uniform(63, 35, {235, 128, 128}));
    EXPECT_EQ(peer().videoWidth(), 63);
    EXPECT_GT(centre(0).r, 250);
}

}  // namespace
}  // namespace lumetra
