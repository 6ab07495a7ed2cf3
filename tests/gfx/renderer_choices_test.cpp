// The renderer's device-independent rules: formats, sample counts, extensions, mip chains,
// shader search order, colour constants and screen placement.
#include "gfx/vulkan_renderer.h"
#include "renderer_test_peer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace lumetra {
namespace {

// Checks the choices the renderer makes before any GPU work: no test here creates a Vulkan
// instance or device. Table-driven suites feed one row at a time to a free or static function and
// compare the result. The recentering and screen-control tests instead default-construct a
// VulkanRenderer, move it through its public methods and read the hidden state back through
// VulkanRendererTestPeer, so each step starts from what the previous one left. LUMETRA_SHADER_DIR
// is the one piece of process-wide state they change, and its fixture clears it.
constexpr float kPi = 3.14159265f;

// The name becomes the suffix of the generated test, so it must be unique within the suite and
// hold only letters, digits and underscores.
struct FormatCase {
    const char* name;
    std::vector<int64_t> offered;
    int64_t chosen;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class ColorFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ColorFormatTest, PicksSrgbPreferenceElseFirst) {
    EXPECT_EQ(VulkanRenderer::chooseColorFormat(GetParam().offered), GetParam().chosen);
}

// RgbaSrgbBeforeBgraSrgb offers BGRA first and still expects RGBA, so among sRGB formats the
// renderer's own preference beats the order offered. Only when no sRGB format is present does the
// first entry win. An empty list must still yield a usable format rather than read a first element
// that isn't there.
INSTANTIATE_TEST_SUITE_P(
    Formats, ColorFormatTest,
    ::testing::Values(FormatCase{"SrgbBeforeUnorm",
                                 {VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_R8G8B8A8_UNORM},
                                 VK_FORMAT_B8G8R8A8_SRGB},
                      FormatCase{"OnlyUnorm", {VK_FORMAT_R8G8B8A8_UNORM}, VK_FORMAT_R8G8B8A8_UNORM},
                      FormatCase{"NothingOffered", {}, 43},
                      FormatCase{"RgbaSrgbBeforeBgraSrgb",
                                 {VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_R8G8B8A8_SRGB},
                                 VK_FORMAT_R8G8B8A8_SRGB},
                      FormatCase{"NoSrgbTakesTheFirst",
                                 {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM},
                                 VK_FORMAT_R8G8B8A8_UNORM}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

struct SampleCase {
    const char* name;
    VkSampleCountFlags supported;
    VkSampleCountFlagBits chosen;
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.name; }

class SampleCountTest : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleCountTest, FourElseTwoElseOne) {
    EXPECT_EQ(sampleCountFor(GetParam().supported), GetParam().chosen);
}

// The count never goes above four: with all seven bits of 0x7F set the answer is still 4. Eight is
// no substitute either, so a mask of 1 and 8 falls all the way back to 1.
INSTANTIATE_TEST_SUITE_P(
    Counts, SampleCountTest,
    ::testing::Values(
        SampleCase{"EightButNoTwoOrFour", VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_8_BIT,
                   VK_SAMPLE_COUNT_1_BIT},
        SampleCase{"TwoButNoFour",
                   VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_2_BIT | VK_SAMPLE_COUNT_8_BIT,
                   VK_SAMPLE_COUNT_2_BIT},
        SampleCase{"Four", VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT, VK_SAMPLE_COUNT_4_BIT},
        SampleCase{"Every", 0x7F, VK_SAMPLE_COUNT_4_BIT},
        SampleCase{"OnlyOne", VK_SAMPLE_COUNT_1_BIT, VK_SAMPLE_COUNT_1_BIT}),
    [](const ::testing::TestParamInfo<SampleCase>& info) { return std::string(info.param.name); });

std::vector<VkExtensionProperties> extensions(const std::vector<const char*>& names) {
    std::vector<VkExtensionProperties> list;
    for (const char* name : names) {
        VkExtensionProperties e{};
        // The struct is zeroed above and at most size - 1 characters are copied, so the name stays
        // null-terminated even if it had to be cut.
        std::strncpy(e.extensionName, name, VK_MAX_EXTENSION_NAME_SIZE - 1);
        list.push_back(e);
    }
    return list;
}

// The offered order differs from the expected one and includes an unrelated extension, which shows
// that the result follows the function's own fixed order. The offered list is a temporary that is
// gone when the names are compared, so the returned pointers must not point into it.
TEST(DmabufExtensions, AllThreeAreEnabledInOrder) {
    const DmabufExtensionChoice choice = chooseDmabufExtensions(
        extensions({"VK_KHR_external_memory_fd", "VK_EXT_image_drm_format_modifier",
                    "VK_KHR_swapchain", "VK_EXT_external_memory_dma_buf"}));
    EXPECT_TRUE(choice.capable);
    EXPECT_FALSE(choice.queueFamilyForeign);
    ASSERT_EQ(choice.extensions.size(), 3u);
    EXPECT_STREQ(choice.extensions[0], "VK_EXT_external_memory_dma_buf");
    EXPECT_STREQ(choice.extensions[1], "VK_EXT_image_drm_format_modifier");
    EXPECT_STREQ(choice.extensions[2], "VK_KHR_external_memory_fd");
}

TEST(DmabufExtensions, ForeignQueueFamilyIsAddedWhenOffered) {
    const DmabufExtensionChoice choice = chooseDmabufExtensions(
        extensions({"VK_EXT_external_memory_dma_buf", "VK_EXT_image_drm_format_modifier",
                    "VK_KHR_external_memory_fd", "VK_EXT_queue_family_foreign"}));
    EXPECT_TRUE(choice.capable);
    EXPECT_TRUE(choice.queueFamilyForeign);
    EXPECT_EQ(choice.extensions.size(), 4u);
}

// All three extensions are required together. The first list also offers the foreign queue family
// extension, which must not be reported or enabled on its own when the import itself is
// impossible.
TEST(DmabufExtensions, AnyMissingOneEnablesNone) {
    // What lavapipe offers: the fd extension without the dma-buf ones, and the reverse.
    for (const auto& offered :
         {extensions({"VK_KHR_external_memory_fd", "VK_EXT_queue_family_foreign"}),
          extensions({"VK_EXT_external_memory_dma_buf", "VK_EXT_image_drm_format_modifier"})}) {
        const DmabufExtensionChoice choice = chooseDmabufExtensions(offered);
        EXPECT_FALSE(choice.capable);
        EXPECT_FALSE(choice.queueFamilyForeign);
        EXPECT_TRUE(choice.extensions.empty());
    }
}

TEST(GraphicsQueueFamily, FirstFamilyWithGraphics) {
    std::vector<VkQueueFamilyProperties> families(3);
    families[0].queueFlags = VK_QUEUE_TRANSFER_BIT;
    families[1].queueFlags = VK_QUEUE_COMPUTE_BIT | VK_QUEUE_GRAPHICS_BIT;
    families[2].queueFlags = VK_QUEUE_GRAPHICS_BIT;
    EXPECT_EQ(findGraphicsQueueFamily(families), 1u);
    // With graphics removed from both families the search has to return an empty optional, not
    // index 0, which would be a valid family.
    families[1].queueFlags = families[2].queueFlags = VK_QUEUE_COMPUTE_BIT;
    EXPECT_FALSE(findGraphicsQueueFamily(families).has_value());
}

// Width and height are maximised separately: 1600 comes from the first eye and 1500 from the
// second, so the shared extent matches neither eye but covers both.
TEST(SharedTargets, LargestWidthAndHeightOverAllEyes) {
    std::vector<ViewSwapchain> eyes(2);
    eyes[0].width = 1600;
    eyes[0].height = 1200;
    eyes[1].width = 1400;
    eyes[1].height = 1500;
    const VkExtent2D extent = sharedTargetExtent(eyes);
    EXPECT_EQ(extent.width, 1600u);
    EXPECT_EQ(extent.height, 1500u);
}

// The count is the number of halvings, rounding down, until the shorter side reaches 1, plus the
// base level. For 1080 that is 540, 270, 135, 67, 33, 16, 8, 4, 2, 1: ten halvings, so 11 levels.
// A 1 x 500 image gets a single level although its long side could still be halved.
TEST(MipLevels, HalvesTheShorterSideDownToOne) {
    EXPECT_EQ(mipLevelCount(1920, 1080), 11u);
    EXPECT_EQ(mipLevelCount(960, 540), 10u);
    EXPECT_EQ(mipLevelCount(3840, 2160), 12u);
    EXPECT_EQ(mipLevelCount(2, 2), 2u);
    EXPECT_EQ(mipLevelCount(1, 500), 1u);
}

class ShaderCandidatesTest : public ::testing::Test {
protected:
    // The variable belongs to the whole process, so it is cleared here, where it also runs after
    // an ASSERT has left the test early.
    void TearDown() override { unsetenv("LUMETRA_SHADER_DIR"); }
};

TEST_F(ShaderCandidatesTest, EnvironmentFolderThenWorkingFolderThenBuildTree) {
    setenv("LUMETRA_SHADER_DIR", "/opt/shaders", 1);
    const std::vector<std::string> paths = shaderCandidates("ui.frag.spv");
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], "/opt/shaders/ui.frag.spv");
    EXPECT_EQ(paths[1], "shaders/ui.frag.spv");
    EXPECT_EQ(paths[2], std::string(LUMETRA_BINARY_DIR) + "/shaders/ui.frag.spv");
}

TEST_F(ShaderCandidatesTest, WithoutTheVariableTwoFolders) {
    // Whoever starts the tests may have the variable set, so it is removed before the call instead
    // of assumed absent.
    unsetenv("LUMETRA_SHADER_DIR");
    const std::vector<std::string> paths = shaderCandidates("quad.vert.spv");
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], "shaders/quad.vert.spv");
}

struct ColorCase {
    const char* name;
    int colorspace;
    bool fullRange;
    std::array<float, 4> conversion;
};

void PrintTo(const ColorCase& c, std::ostream* os) { *os << c.name; }

class VideoColorTest : public ::testing::TestWithParam<ColorCase> {};

// For limited range the luma expansion sits in range, with offset 16/255 = 0.0627451 and scale
// 255/219 = 1.1643835. The chroma expansion is already multiplied into the matrix: 1.5748 *
// 255/224 = 1.7927. Applying it again in a shader would oversaturate the picture.
TEST_P(VideoColorTest, MatrixAndRange) {
    const VideoColor color = videoColorFor(GetParam().colorspace, GetParam().fullRange);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(color.conversion[i], GetParam().conversion[i], 5e-4) << "coefficient " << i;
    }
    if (GetParam().fullRange) {
        EXPECT_EQ(color.range, (std::array<float, 4>{0.0f, 1.0f, 1.0f, 0.0f}));
    } else {
        EXPECT_NEAR(color.range[0], 0.0627451f, 1e-6);
        EXPECT_NEAR(color.range[1], 1.1643835f, 1e-6);
    }
}

// The order is red from Cr, green from Cb, green from Cr, blue from Cb. The outer two follow from
// the luma weights of the standard: for BT.601, 2 * (1 - 0.299) = 1.402 and 2 * (1 - 0.114) =
// 1.772.
constexpr std::array<float, 4> kBt601{1.402f, -0.3441363f, -0.7141363f, 1.772f};
constexpr std::array<float, 4> kBt709{1.5748f, -0.18732426f, -0.46812427f, 1.8556f};
constexpr std::array<float, 4> kBt2020{1.4746f, -0.16455312f, -0.57135314f, 1.8814f};

// Codes 5 and 6 share the BT.601 matrix and 9 selects BT.2020. The unspecified code 2 and the
// constant-luminance code 10 both fall back to BT.709, so 10 must not be grouped with 9.
INSTANTIATE_TEST_SUITE_P(
    Matrices, VideoColorTest,
    ::testing::Values(ColorCase{"Bt470bgFull", 5, true, kBt601},
                      ColorCase{"Smpte170mFull", 6, true, kBt601},
                      ColorCase{"Bt2020Full", 9, true, kBt2020},
                      ColorCase{"Bt709Full", 1, true, kBt709},
                      ColorCase{"UnspecifiedFull", 2, true, kBt709},
                      ColorCase{"Bt2020ConstantLuminanceFull", 10, true, kBt709},
                      ColorCase{"Bt709Limited", 1, false,
                                {1.7927f, -0.21325f, -0.53291f, 2.1124f}}),
    [](const ::testing::TestParamInfo<ColorCase>& info) { return std::string(info.param.name); });

TEST(VideoPlanes, ChromaFollowsLumaOnATexelBoundary) {
    const VideoPlaneLayout even = videoPlaneLayout(1920, 1080);
    EXPECT_EQ(even.chromaWidth, 960);
    EXPECT_EQ(even.chromaHeight, 540);
    EXPECT_EQ(even.chromaOffset, 1920u * 1080u);
    EXPECT_EQ(even.stagingSize, 1920u * 1080u * 3 / 2);
    // Odd sizes round the chroma plane down to 2 x 1. Luma takes 15 bytes, so the chroma offset is
    // padded to 16, and its 2 * 1 interleaved pairs add 4 bytes for a total of 20.
    const VideoPlaneLayout odd = videoPlaneLayout(5, 3);
    EXPECT_EQ(odd.chromaWidth, 2);
    EXPECT_EQ(odd.chromaHeight, 1);
    EXPECT_EQ(odd.chromaOffset, 16u);
    EXPECT_EQ(odd.stagingSize, 16u + 4u);
}

struct AspectCase {
    const char* name;
    float videoAspect;
    VulkanRenderer::StereoMode stereo;
    float eyeAspect;
};

void PrintTo(const AspectCase& c, std::ostream* os) { *os << c.name; }

class EyeAspectTest : public ::testing::TestWithParam<AspectCase> {};

TEST_P(EyeAspectTest, FullFramesShowOnePicturePerEye) {
    EXPECT_NEAR(eyeAspect(GetParam().videoAspect, GetParam().stereo), GetParam().eyeAspect, 1e-3);
}

using Stereo = VulkanRenderer::StereoMode;
// A side-by-side frame is halved only when it is wide enough to hold two full pictures, and the
// limit is inclusive: 2.6 gives 1.3. Top-bottom doubles the aspect at 1.2 or below, giving 2.4. A
// 16:9 frame in either layout holds squeezed halves, so its aspect is kept.
INSTANTIATE_TEST_SUITE_P(
    Layouts, EyeAspectTest,
    ::testing::Values(AspectCase{"FullWidthSideBySide", 3.5555556f, Stereo::SideBySide, 1.7777778f},
                      AspectCase{"HalfWidthSideBySide", 1.7777778f, Stereo::SideBySide, 1.7777778f},
                      AspectCase{"SideBySideAtTheLimit", 2.6f, Stereo::SideBySide, 1.3f},
                      AspectCase{"FullHeightTopBottom", 0.8888889f, Stereo::TopBottom, 1.7777778f},
                      AspectCase{"TopBottomAtTheLimit", 1.2f, Stereo::TopBottom, 2.4f},
                      AspectCase{"HalfHeightTopBottom", 1.7777778f, Stereo::TopBottom, 1.7777778f},
                      AspectCase{"Mono", 3.5555556f, Stereo::Mono, 3.5555556f}),
    [](const ::testing::TestParamInfo<AspectCase>& info) { return std::string(info.param.name); });

// The matrix is column-major, so elements 12 to 14 are the translation, which is where the model
// places the screen's local origin.
math::Vec3 screenCentre(const VulkanRendererTestPeer& peer) {
    const math::Mat4 m = peer.screenModel();
    return {m.m[12], m.m[13], m.m[14]};
}

// The screen's facing direction: the model's +z axis.
math::Vec3 screenNormal(const VulkanRendererTestPeer& peer) {
    return math::normalize(math::transformDir(peer.screenModel(), {0.0f, 0.0f, 1.0f}));
}

TEST(Recenter, LookingThirtyDegreesLeft) {
    VulkanRenderer renderer;
    VulkanRendererTestPeer peer(renderer);
    const float head[3] = {0.1f, 1.6f, 0.0f};
    const float forward[3] = {-0.5f, 0.0f, -0.8660254f};
    // This step leaves no trace in the result: recentering puts the distance back to 3.
    renderer.adjustScreenDistance(2.0f);
    renderer.recenterScreen(head, forward);
    EXPECT_NEAR(peer.screenYaw(), 0.5235988f, 1e-5);
    EXPECT_NEAR(peer.sphereYaw(), -0.5235988f, 1e-5);
    EXPECT_FLOAT_EQ(peer.screenDistance(), 3.0f);
    const math::Vec3 c = screenCentre(peer);
    // The centre is the head position plus 3 times the gaze: x = 0.1 + 3 * -0.5 = -1.4 and z = 3 *
    // -0.8660254 = -2.598. The normal is the gaze reversed.
    EXPECT_NEAR(c.x, 0.1f - 1.5f, 1e-5);
    EXPECT_NEAR(c.y, 1.6f, 1e-5);
    EXPECT_NEAR(c.z, -2.5980762f, 1e-5);
    // It faces the pivot.
    const math::Vec3 n = screenNormal(peer);
    EXPECT_NEAR(n.x, 0.5f, 1e-5);
    EXPECT_NEAR(n.z, 0.8660254f, 1e-5);
}

TEST(Recenter, LookingStraightUpKeepsTheYaws) {
    VulkanRenderer renderer;
    VulkanRendererTestPeer peer(renderer);
    const float head[3] = {0.0f, 0.0f, 0.0f};
    const float left[3] = {-0.5f, 0.0f, -0.8660254f};
    // Turning left first gives both yaws a non-zero value, so keeping them can be told apart from
    // resetting them. A vertical gaze has no horizontal direction to derive a yaw from.
    renderer.recenterScreen(head, left);
    const float up[3] = {0.0f, 2.0f, 0.0f};  // not unit length
    renderer.recenterScreen(head, up);
    EXPECT_NEAR(peer.recenterPitch(), kPi / 2, 1e-5);
    EXPECT_NEAR(peer.screenYaw(), 0.5235988f, 1e-5);
    EXPECT_NEAR(peer.sphereYaw(), -0.5235988f, 1e-5);
    const math::Vec3 c = screenCentre(peer);
    EXPECT_NEAR(c.x, 0.0f, 1e-5);
    EXPECT_NEAR(c.y, 3.0f, 1e-5);
    EXPECT_NEAR(c.z, 0.0f, 1e-5);
    EXPECT_NEAR(screenNormal(peer).y, -1.0f, 1e-5);  // tilted to face the eye below
}

// A zero vector can't be normalised, so it must give yaw and pitch 0 rather than NaN. The screen
// then lands 3 in front of the head along -z, at z = 3 - 3 = 0.
TEST(Recenter, ZeroGazeFacesMinusZ) {
    VulkanRenderer renderer;
    VulkanRendererTestPeer peer(renderer);
    const float head[3] = {1.0f, 2.0f, 3.0f};
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    renderer.recenterScreen(head, zero);
    EXPECT_FLOAT_EQ(peer.screenYaw(), 0.0f);
    EXPECT_FLOAT_EQ(peer.recenterPitch(), 0.0f);
    const math::Vec3 c = screenCentre(peer);
    EXPECT_NEAR(c.z, 0.0f, 1e-5);
    EXPECT_NEAR(c.x, 1.0f, 1e-5);
}

TEST(ScreenControls, DistanceZoomAndPitchClamp) {
    VulkanRenderer renderer;
    VulkanRendererTestPeer peer(renderer);
    renderer.adjustScreenDistance(-5.0f);
    EXPECT_FLOAT_EQ(peer.screenDistance(), 1.0f);
    renderer.adjustScreenDistance(20.0f);
    EXPECT_FLOAT_EQ(peer.screenDistance(), 10.0f);
    const float zooms[] = {1.6f, 2.2f, 2.5f};
    // One unit of input adds 0.6, so the third step would reach 2.8 and is clamped to 2.5. Pitch
    // input is scaled by the same 0.6, which turns 0.5 into 0.3, and is clamped to 0.6 either way.
    for (float expected : zooms) {
        renderer.adjustSphereZoom(1.0f);
        EXPECT_NEAR(renderer.sphereZoom(), expected, 1e-5);
    }
    renderer.adjustSphereZoom(-10.0f);
    EXPECT_FLOAT_EQ(renderer.sphereZoom(), 0.5f);
    renderer.adjustSpherePitch(0.5f);
    EXPECT_NEAR(renderer.spherePitch(), 0.3f, 1e-6);
    renderer.adjustSpherePitch(5.0f);
    EXPECT_FLOAT_EQ(renderer.spherePitch(), 0.6f);
    renderer.adjustSpherePitch(-5.0f);
    EXPECT_FLOAT_EQ(renderer.spherePitch(), -0.6f);
}

TEST(EyeMatrices, ProjectionConstants) {
    XrView view{};
    view.type = XR_TYPE_VIEW;
    // A zeroed quaternion is not a rotation; w = 1 makes it the identity.
    view.pose.orientation.w = 1.0f;
    view.fov = {-0.7853982f, 0.7853982f, 0.7853982f, -0.7853982f};
    const EyeMatrices eye = eyeMatrices(view);
    EXPECT_NEAR(eye.projection.m[0], 1.0f, 1e-5);
    EXPECT_NEAR(eye.projection.m[5], -1.0f, 1e-5);  // y flipped for Vulkan
    // Elements 10 and 14 encode a near plane of 0.05 and a far plane of 100 with depth from 0 to
    // 1: -100 / 99.95 = -1.0005003 and -(100 * 0.05) / 99.95 = -0.050025. Changing either plane
    // changes both numbers.
    EXPECT_NEAR(eye.projection.m[10], -1.0005003f, 1e-6);
    EXPECT_NEAR(eye.projection.m[14], -0.050025f, 1e-6);
    EXPECT_FLOAT_EQ(eye.projection.m[11], -1.0f);
}

}  // namespace
}  // namespace lumetra
