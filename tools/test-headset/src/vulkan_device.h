// The application's Vulkan device as the runtime uses it: functions loaded through the
// application's vkGetInstanceProcAddr, and one-shot command submissions on the queue
// named in the session's graphics binding.
#pragma once

#include "xr_ext.h"

#include <functional>
#include <optional>
#include <string>

namespace lumetra::headset {

// One list drives both the pointer members of VulkanFunctions and the loading in
// VulkanDevice::init. Adding a name here declares and loads it, and also makes it mandatory,
// because init fails when a listed function is missing.
#define LUMETRA_VK_DEVICE_FUNCTIONS(X)                                                                \
    X(vkGetDeviceQueue) X(vkCreateImage) X(vkDestroyImage) X(vkGetImageMemoryRequirements)              \
    X(vkAllocateMemory) X(vkFreeMemory) X(vkBindImageMemory) X(vkCreateBuffer) X(vkDestroyBuffer)       \
    X(vkGetBufferMemoryRequirements) X(vkBindBufferMemory) X(vkMapMemory) X(vkUnmapMemory)              \
    X(vkCreateCommandPool) X(vkDestroyCommandPool) X(vkAllocateCommandBuffers) X(vkBeginCommandBuffer) \
    X(vkEndCommandBuffer) X(vkResetCommandBuffer) X(vkCmdPipelineBarrier) X(vkCmdCopyImageToBuffer)    \
    X(vkCreateFence) X(vkDestroyFence) X(vkWaitForFences) X(vkResetFences) X(vkQueueSubmit)            \
    X(vkInvalidateMappedMemoryRanges)

// The two physical-device queries stand outside the list because vkGetDeviceProcAddr serves
// device-level functions only; init gets them through the instance instead.
struct VulkanFunctions {
// X(vkCreateFence) becomes "PFN_vkCreateFence vkCreateFence = nullptr;", so each member has the
// name of the function it calls.
#define LUMETRA_VK_MEMBER(name) PFN_##name name = nullptr;
    LUMETRA_VK_DEVICE_FUNCTIONS(LUMETRA_VK_MEMBER)
#undef LUMETRA_VK_MEMBER
    PFN_vkGetPhysicalDeviceMemoryProperties vkGetPhysicalDeviceMemoryProperties = nullptr;
    PFN_vkGetPhysicalDeviceFormatProperties vkGetPhysicalDeviceFormatProperties = nullptr;
};

class VulkanDevice {
public:
    VulkanDevice() = default;
    // A copy would destroy the same pool and fence a second time.
    VulkanDevice(const VulkanDevice&) = delete;
    VulkanDevice& operator=(const VulkanDevice&) = delete;
    ~VulkanDevice();

    // Call it once per object: it overwrites the pool and fence handles without destroying earlier
    // ones. On false, error holds the reason.
    bool init(PFN_vkGetInstanceProcAddr getInstanceProcAddr, const XrGraphicsBindingVulkan2KHR& binding,
              std::string& error);

    // The pointers and handles returned here are null until init has filled them.
    const VulkanFunctions& fn() const { return fn_; }
    VkDevice device() const { return device_; }
    VkPhysicalDevice physicalDevice() const { return physicalDevice_; }
    std::optional<uint32_t> memoryType(uint32_t typeBits, VkMemoryPropertyFlags wanted) const;
    // Records commands with `record`, submits them and waits until they are done.
    bool submitAndWait(const std::function<void(VkCommandBuffer)>& record);

private:
    VulkanFunctions fn_;
    // The first three handles are borrowed from the application; the pool and the fence are owned
    // and destroyed here.
    VkPhysicalDevice physicalDevice_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    // Allocated from pool_ and freed together with it, so it needs no cleanup of its own.
    VkCommandBuffer commands_ = VK_NULL_HANDLE;
    VkFence fence_ = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memory_{};
};

}  // namespace lumetra::headset
