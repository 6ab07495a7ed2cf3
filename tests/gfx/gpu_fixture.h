// A plain Vulkan device on the machine's GPU (lavapipe on CI) with the validation layer
// and a messenger that records every validation error, handed to a VulkanRenderer. Also
// stands in for the runtime's swapchains: real images the renderer draws into and the
// test reads back.
#pragma once

#include "gfx/vulkan_renderer.h"
#include "renderer_test_peer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumetra {

struct Rgba {
    int r = 0, g = 0, b = 0, a = 0;
};

class GpuTest : public ::testing::Test {
protected:
    // Whether SetUp creates the device with the zero-copy extensions (when offered).
    explicit GpuTest(bool wantDmabuf = false) : wantDmabuf_(wantDmabuf) {}
    void SetUp() override;
    void TearDown() override;

    VulkanRenderer& renderer() { return *renderer_; }
    VulkanRendererTestPeer peer() { return VulkanRendererTestPeer(*renderer_); }

    // A stand-in swapchain of `imageCount` colour images that can be read back.
    ViewSwapchain makeSwapchain(int32_t width, int32_t height, uint32_t imageCount = 2,
                                VkFormat format = VK_FORMAT_R8G8B8A8_SRGB);
    // createRenderResources on the given eye sizes, with swapchains from makeSwapchain.
    bool createTargets(const std::vector<VkExtent2D>& eyes,
                       VkFormat format = VK_FORMAT_R8G8B8A8_SRGB);
    const std::vector<ViewSwapchain>& swapchains() const { return swapchains_; }

    // Renders eye `eye` into image 0 of its swapchain and returns the image's pixels.
    std::vector<uint8_t> renderEye(uint32_t eye, const XrView& view);
    std::vector<uint8_t> readBack(const ViewSwapchain& swapchain, uint32_t image);
    // One mip level of any colour image, left in `layout` as it was found.
    std::vector<uint8_t> readImage(VkImage image, VkImageLayout layout, uint32_t width,
                                   uint32_t height, uint32_t level, uint32_t texelBytes);
    Rgba pixel(const std::vector<uint8_t>& rgba, uint32_t eye, int x, int y) const;

    // The device was created with the dma-buf extensions and YCbCr sampling.
    bool dmabufEnabled() const { return dmabufEnabled_; }

    // The validation errors reported so far; the test fails at the end if any remain.
    std::vector<std::string>& validationErrors() { return validationErrors_; }

private:
    static VKAPI_ATTR VkBool32 VKAPI_CALL onMessage(
        VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT types,
        const VkDebugUtilsMessengerCallbackDataEXT* data, void* self);
    bool createInstance();
    bool createDevice();
    uint32_t memoryType(uint32_t typeBits, VkMemoryPropertyFlags props) const;

    struct OwnedImage {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
    };

    bool wantDmabuf_ = false;
    bool dmabufEnabled_ = false;
    bool dmabufForeign_ = false;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    uint32_t queueFamily_ = 0;
    VkQueue queue_ = VK_NULL_HANDLE;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    std::vector<OwnedImage> images_;
    std::vector<ViewSwapchain> swapchains_;
    std::vector<std::string> validationErrors_;
    std::optional<VulkanRenderer> renderer_;
};

// A view at the origin looking along -z with a symmetric field of view.
XrView straightView(float halfFovDegrees = 45.0f);

}  // namespace lumetra
