// Swapchains: images created on the application's Vulkan device and the
// acquire / wait / release order rules.
#pragma once

#include "vulkan_device.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::headset {

// Which image the application holds and in what step; no Vulkan involved.
class SwapchainImageRing {
public:
    explicit SwapchainImageRing(uint32_t count) : count_(count) {}
    XrResult acquire(uint32_t& index);
    XrResult wait();
    XrResult release();
    // The image most recently released, i.e. the one a layer shows.
    std::optional<uint32_t> lastReleased() const { return lastReleased_; }

private:
    uint32_t count_;
    uint32_t next_ = 0;
    std::deque<uint32_t> acquired_;  // oldest first
    bool frontWaited_ = false;        // the oldest acquired image has been waited for
    std::optional<uint32_t> lastReleased_;
};

class Swapchain {
public:
    Swapchain(VulkanDevice& device, const XrSwapchainCreateInfo& info, uint32_t imageCount)
        : device_(device), info_(info), ring_(imageCount), imageCount_(imageCount) {}
    Swapchain(const Swapchain&) = delete;
    Swapchain& operator=(const Swapchain&) = delete;
    ~Swapchain();

    // Creates the images and brings them into the layout the application receives them
    // in. On failure returns the error to report and a reason.
    XrResult create(std::string& reason);

    const XrSwapchainCreateInfo& info() const { return info_; }
    const std::vector<VkImage>& images() const { return images_; }
    VkImageLayout handedOutLayout() const { return layout_; }
    VkImageAspectFlags aspect() const;
    SwapchainImageRing& ring() { return ring_; }
    const SwapchainImageRing& ring() const { return ring_; }

private:
    VulkanDevice& device_;
    XrSwapchainCreateInfo info_;
    SwapchainImageRing ring_;
    uint32_t imageCount_;
    VkImageLayout layout_ = VK_IMAGE_LAYOUT_GENERAL;
    std::vector<VkImage> images_;
    std::vector<VkDeviceMemory> memory_;
};

bool isDepthFormat(int64_t format);

}  // namespace lumetra::headset
