// The renderer's device created through the test headset's XR_KHR_vulkan_enable2 calls, with
// the real loader, and frames drawn into the runtime's own swapchains.
#include "gfx/vulkan_renderer.h"
#include "xr/xr_context.h"

#include <sys/stat.h>

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace lumetra {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Drives XrContext and VulkanRenderer together against a test runtime that the OpenXR loader picks
// up from environment variables. SetUp writes the runtime's configuration and sets those variables
// before startDevice creates the instance and then the device. The drawing test goes on to
// session, reference space, swapchains and render resources, in that order, before its frame loop.
// Outcomes are judged largely from captured log text, so rewording a log message can break a test
// here.
const std::string kManifest =
    std::string(LUMETRA_BINARY_DIR) + "/tools/test-headset/lumetra_test_headset.json";

class RendererOnHeadset : public ::testing::Test {
protected:
    void SetUp() override {
        struct stat st {};
        if (stat(kManifest.c_str(), &st) != 0) GTEST_SKIP() << "test headset not built";
        char pattern[] = "/tmp/lumetra-gfx-headset.XXXXXX";
        dir_ = mkdtemp(pattern);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the runtime can read it.
        std::ofstream(dir_ + "/headset.conf") << "rate 0\nview-size 256 192\n";
        setenv("XR_RUNTIME_JSON", kManifest.c_str(), 1);
        setenv("LUMETRA_HEADSET_CONFIG", (dir_ + "/headset.conf").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("LUMETRA_DRM_PRIME");
        // TearDown also runs when SetUp skipped, and then no folder was made.
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // createInstanceAndSystem and createDevice, returning what they logged.
    std::string startDevice() {
        ::testing::internal::CaptureStderr();
        // The device is created only if the instance succeeded. The log is captured, so a failure
        // has to print it explicitly.
        const bool ok = xr_.createInstanceAndSystem("Lumetra Test") && renderer_.createDevice(xr_);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ok) << log;
        return log;
    }

    std::string dir_;
    VulkanRenderer renderer_;  // declared first: destroyed after the XR session, as in App
    XrContext xr_;
};

TEST_F(RendererOnHeadset, DeviceComesFromTheRuntimeWithValidation) {
    const std::string log = startDevice();
    EXPECT_THAT(log, HasSubstr("INFO   Vulkan validation layer enabled"));
    EXPECT_THAT(log, HasSubstr("INFO   Vulkan GPU: "));
    EXPECT_THAT(log, Not(HasSubstr("dma-buf")));
    const XrGraphicsBindingVulkan2KHR& binding = renderer_.graphicsBinding();
    EXPECT_EQ(binding.type, XR_TYPE_GRAPHICS_BINDING_VULKAN2_KHR);
    EXPECT_NE(binding.instance, VK_NULL_HANDLE);
    EXPECT_NE(binding.physicalDevice, VK_NULL_HANDLE);
    EXPECT_EQ(binding.device, renderer_.device());
    EXPECT_EQ(binding.queueIndex, 0u);
}

TEST_F(RendererOnHeadset, DrmPrimeOnADeviceWithoutDmabufFallsBackToSoftware) {
    // This must come before startDevice, because the extensions are chosen while the device is
    // being created.
    setenv("LUMETRA_DRM_PRIME", "1", 1);
    const std::string log = startDevice();
    // lavapipe offers VK_KHR_external_memory_fd but not the dma-buf extensions.
    EXPECT_THAT(log, HasSubstr("WARN   dma-buf import requested but device lacks extensions"));
    EXPECT_THAT(log, Not(HasSubstr("dma-buf video import enabled")));
}

TEST_F(RendererOnHeadset, RendersVideoIntoTheRuntimeSwapchainsWithoutValidationErrors) {
    startDevice();
    ASSERT_TRUE(xr_.createSession(renderer_.graphicsBinding()));
    ASSERT_TRUE(xr_.createReferenceSpace());
    ASSERT_TRUE(
        xr_.createSwapchains(VulkanRenderer::chooseColorFormat(xr_.enumerateSwapchainFormats())));
    ::testing::internal::CaptureStdout();  // where the validation layer reports
    ASSERT_TRUE(renderer_.createRenderResources(xr_.swapchains()));
    const std::vector<uint8_t> y(320 * 180, 200), uv(320 * 90, 100);
    renderer_.updateVideoTexture(320, 180, y.data(), uv.data(), 1, false);
    int rendered = 0;
    for (int frame = 0; frame < 4; ++frame) {
        bool exit = false;
        // Events are polled at least once per frame, then until the session runs; the exit flag
        // keeps a closing session from looping forever.
        xr_.pollEvents(exit);
        while (!xr_.sessionRunning() && !exit) xr_.pollEvents(exit);
        xr_.renderFrame([&](uint32_t viewIndex, uint32_t imageIndex, const XrView& view,
                            const ViewSwapchain& swapchain) {
            renderer_.renderView(viewIndex, imageIndex, view, swapchain);
            ++rendered;
        });
    }
    // Four frames of two views each make 8 calls. Without this count, a loop that drew nothing
    // would pass the validation check below.
    EXPECT_EQ(rendered, 8);
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), Not(HasSubstr("Validation Error")));
}

}  // namespace
}  // namespace lumetra
