// Render targets, the frame skeleton, the shader search and the pipelines on a real device,
// under the validation layer (any validation error fails the test).
#include "gpu_fixture.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The background (0.02, 0.02, 0.05) as an sRGB attachment stores it.
constexpr Rgba kBackgroundSrgb{39, 39, 63, 255};

// Compares each channel on its own with non-fatal checks, so one failure reports all the channels
// that are off; `where` names the sampled spot in the message.
void expectNear(Rgba actual, Rgba expected, int tolerance, const std::string& where) {
    EXPECT_NEAR(actual.r, expected.r, tolerance) << where;
    EXPECT_NEAR(actual.g, expected.g, tolerance) << where;
    EXPECT_NEAR(actual.b, expected.b, tolerance) << where;
    EXPECT_NEAR(actual.a, expected.a, tolerance) << where;
}

class TargetsTest : public GpuTest {};

TEST_F(TargetsTest, EyesOfDifferentSizesShareOneDepthTargetAndClearToTheBackground) {
    ::testing::internal::CaptureStderr();
    // Eye 0 is the wider and eye 1 the taller, so a shared target sized after either eye alone
    // would be too small for the other.
    ASSERT_TRUE(createTargets({{160, 120}, {96, 200}}));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("Render resources ready (format 43)"));
    EXPECT_EQ(peer().eyeCount(), 2u);
    EXPECT_EQ(peer().framebufferCount(0), 2u);
    EXPECT_TRUE(peer().pipelinesBuilt());
    // Each framebuffer has its own eye's size; the validation layer checks that the
    // shared depth (and multisample) target covers both, i.e. is 160 x 200.
    for (uint32_t eye = 0; eye < 2; ++eye) {
        const std::vector<uint8_t> pixels = renderEye(eye, straightView());
        const ViewSwapchain& sc = swapchains()[eye];
        expectNear(pixel(pixels, eye, 0, 0), kBackgroundSrgb, 1, "corner");
        // The last pixel shows that the clear covers the eye's full size: for eye 1 that is (95,
        // 199), far below eye 0's 120 rows.
        expectNear(pixel(pixels, eye, sc.width - 1, sc.height - 1), kBackgroundSrgb, 1, "corner");
        expectNear(pixel(pixels, eye, sc.width / 2, sc.height / 2), kBackgroundSrgb, 1, "centre");
    }
}

TEST_F(TargetsTest, MultisamplesAsTheDeviceAllows) {
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(createTargets({{64, 64}, {64, 64}}));
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The device decides which branch runs; in both, the log, the chosen sample count and the
    // presence of a multisample target must agree.
    if (peer().sampleCount() == VK_SAMPLE_COUNT_1_BIT) {
        EXPECT_THAT(log, HasSubstr("MSAA unsupported; rendering single-sampled"));
        EXPECT_FALSE(peer().hasMsaaTarget());
    } else {
        // The sample count flags have the number of samples as their value, so the cast gives the
        // printed figure: VK_SAMPLE_COUNT_4_BIT reads "4x".
        EXPECT_THAT(log, HasSubstr("MSAA enabled: " +
                                   std::to_string(static_cast<int>(peer().sampleCount())) + "x"));
        EXPECT_TRUE(peer().hasMsaaTarget());
    }
    // Holds for both branches: with or without multisampling, the finished colour has to end up in
    // the eye image that is read back.
    expectNear(pixel(renderEye(1, straightView()), 1, 10, 10), kBackgroundSrgb, 1, "eye 1");
}

TEST_F(TargetsTest, UnormSwapchainStoresTheBackgroundAsIs) {
    ASSERT_TRUE(createTargets({{32, 32}}, VK_FORMAT_R8G8B8A8_UNORM));
    // A UNORM attachment applies no sRGB curve: 0.02 * 255 = 5.1 is stored as 5 and 0.05 * 255 =
    // 12.75 as 13.
    expectNear(pixel(renderEye(0, straightView()), 0, 5, 5), {5, 5, 13, 255}, 1, "unorm");
}

TEST_F(TargetsTest, NoSwapchainsIsAFailureWithoutALog) {
    ::testing::internal::CaptureStderr();
    // With an empty list the call returns false and writes nothing to stderr.
    EXPECT_FALSE(renderer().createRenderResources({}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The shader search, run from a scratch working folder.
class ShaderSearchTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // Leaving here keeps scratch_ empty, which tells TearDown that there is nothing to undo.
        if (IsSkipped()) return;
        // The process id and the test name keep tests that run at the same time out of each
        // other's folders.
        scratch_ = fs::temp_directory_path() /
                   ("lumetra-shaders-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(scratch_ / "env");
        fs::create_directories(scratch_ / "work" / "shaders");
        // Saved before the change below, since TearDown has to return there.
        oldCwd_ = fs::current_path();
        fs::current_path(scratch_ / "work");
        setenv("LUMETRA_SHADER_DIR", (scratch_ / "env").c_str(), 1);
    }
    void TearDown() override {
        if (!scratch_.empty()) {
            unsetenv("LUMETRA_SHADER_DIR");
            // The process leaves the scratch folder before it is deleted, so it never sits in a
            // folder that no longer exists.
            fs::current_path(oldCwd_);
            fs::remove_all(scratch_);
        }
        GpuTest::TearDown();
    }
    // The tests call this after SetUp has changed the working folder, so LUMETRA_BINARY_DIR has to
    // be an absolute path.
    static fs::path built(const std::string& name) {
        return fs::path(LUMETRA_BINARY_DIR) / "shaders" / name;
    }
    void write(const fs::path& path, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are on file before
        // a load follows; binary mode keeps them unchanged.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    VkShaderModule load(const std::string& name) { return peer().loadShaderModule(name); }
    // A module from load() belongs to the test, which must destroy it while the renderer's device
    // still exists.
    void destroy(VkShaderModule module) {
        vkDestroyShaderModule(renderer().device(), module, nullptr);
    }

    fs::path scratch_;
    fs::path oldCwd_;
};

TEST_F(ShaderSearchTest, EmptyFileIsSkippedForTheWorkingFolder) {
    // A zero-byte file counts as absent: the search moves on to a later folder and logs nothing.
    write(scratch_ / "env" / "ui.frag.spv", "");
    fs::copy_file(built("ui.frag.spv"), scratch_ / "work" / "shaders" / "ui.frag.spv");
    ::testing::internal::CaptureStderr();
    const VkShaderModule module = load("ui.frag.spv");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(module, VK_NULL_HANDLE);
    destroy(module);
}

TEST_F(ShaderSearchTest, InvalidSpirvStopsTheSearch) {
    // These 19 bytes are not a whole number of 32-bit words, as SPIR-V requires. Unlike an empty
    // file, a broken one ends the search, although a good copy waits in the working folder.
    write(scratch_ / "env" / "ui.frag.spv", "not a shader at all");
    fs::copy_file(built("ui.frag.spv"), scratch_ / "work" / "shaders" / "ui.frag.spv");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load("ui.frag.spv"), VK_NULL_HANDLE);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("ERROR  vkCreateShaderModule failed for ui.frag.spv"));
}

TEST_F(ShaderSearchTest, TheEnvironmentFolderComesFirst) {
    fs::copy_file(built("ui.frag.spv"), scratch_ / "env" / "ui.frag.spv");
    // Were this folder tried first, its broken file would end the search with a null handle, so a
    // valid module shows that the environment folder won.
    write(scratch_ / "work" / "shaders" / "ui.frag.spv", "never read");
    const VkShaderModule module = load("ui.frag.spv");
    EXPECT_NE(module, VK_NULL_HANDLE);
    destroy(module);
}

TEST_F(ShaderSearchTest, TheWorkingFolderComesBeforeTheBuildTree) {
    write(scratch_ / "work" / "shaders" / "ui.frag.spv", "broken");
    // Here failure is the proof: the build tree holds a good ui.frag.spv, so a null handle means
    // the broken file was reached before it.
    EXPECT_EQ(load("ui.frag.spv"), VK_NULL_HANDLE);
}

TEST_F(ShaderSearchTest, BuildTreeIsTheLastResort) {
    // Neither scratch folder holds this shader, which leaves the build tree as its source.
    const VkShaderModule module = load("sphere.frag.spv");
    EXPECT_NE(module, VK_NULL_HANDLE);
    destroy(module);
}

TEST_F(ShaderSearchTest, MissingEverywhereIsLogged) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load("missing.frag.spv"), VK_NULL_HANDLE);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("ERROR  Shader not found: missing.frag.spv"));
}

TEST_F(ShaderSearchTest, AMissingRequiredShaderFailsStartUp) {
    // One word is too short for a SPIR-V header, which takes five. Placed in the first folder
    // searched, the file hides the good copy in the build tree, so createTargets fails as a whole.
    write(scratch_ / "env" / "sphere.frag.spv", std::string("\x03\x02\x23\x07", 4));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(createTargets({{32, 32}}));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("vkCreateShaderModule failed for sphere.frag.spv"));
}

}  // namespace
}  // namespace lumetra
