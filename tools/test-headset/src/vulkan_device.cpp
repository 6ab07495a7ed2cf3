/*
 * Runs short GPU jobs for the runtime on a device that the application owns. A successful init has
 * to come first: it loads the function pointers, copies the handles from the session's binding and
 * creates one command pool, command buffer and fence. Each submitAndWait call reuses those three
 * objects and blocks until the GPU is done, while memoryType searches the memory properties that
 * init cached.
 */
#include "vulkan_device.h"

namespace lumetra::headset {

// init sets device_ only after each function has loaded, so a non-null device_ means the pointers
// used here are valid. The separate checks cover an init that stopped halfway. Destroying the pool
// also frees commands_. The VkDevice stays with the application and must still be alive at this
// point.
VulkanDevice::~VulkanDevice() {
    if (device_ == VK_NULL_HANDLE) return;
    if (fence_ != VK_NULL_HANDLE) fn_.vkDestroyFence(device_, fence_, nullptr);
    if (pool_ != VK_NULL_HANDLE) fn_.vkDestroyCommandPool(device_, pool_, nullptr);
}

bool VulkanDevice::init(PFN_vkGetInstanceProcAddr gipa, const XrGraphicsBindingVulkan2KHR& binding,
                        std::string& error) {
    auto getDeviceProcAddr =
        reinterpret_cast<PFN_vkGetDeviceProcAddr>(gipa(binding.instance, "vkGetDeviceProcAddr"));
    fn_.vkGetPhysicalDeviceMemoryProperties = reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
        gipa(binding.instance, "vkGetPhysicalDeviceMemoryProperties"));
    fn_.vkGetPhysicalDeviceFormatProperties = reinterpret_cast<PFN_vkGetPhysicalDeviceFormatProperties>(
        gipa(binding.instance, "vkGetPhysicalDeviceFormatProperties"));
    if (getDeviceProcAddr == nullptr || fn_.vkGetPhysicalDeviceMemoryProperties == nullptr ||
        fn_.vkGetPhysicalDeviceFormatProperties == nullptr) {
        error = "instance functions missing";
        return false;
    }
// Expands inside init, so its return leaves init at the first function that cannot be found, with
// a text such as "device function vkCreateFence missing".
#define LUMETRA_VK_LOAD(name)                                                                  \
    fn_.name = reinterpret_cast<PFN_##name>(getDeviceProcAddr(binding.device, #name));         \
    if (fn_.name == nullptr) {                                                                 \
        error = "device function " #name " missing";                                          \
        return false;                                                                          \
    }
    LUMETRA_VK_DEVICE_FUNCTIONS(LUMETRA_VK_LOAD)
#undef LUMETRA_VK_LOAD

    physicalDevice_ = binding.physicalDevice;
    device_ = binding.device;
    fn_.vkGetPhysicalDeviceMemoryProperties(physicalDevice_, &memory_);
    fn_.vkGetDeviceQueue(device_, binding.queueFamilyIndex, binding.queueIndex, &queue_);

    auto poolInfo = vkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // submitAndWait resets the command buffer on its own, which Vulkan allows only for pools
    // created with this flag.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = binding.queueFamilyIndex;
    auto allocInfo = vkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocInfo.commandBufferCount = 1;
    auto fenceInfo = vkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    // Set ahead of the three creation steps so that each early return below already carries the
    // message; cleared once they have all succeeded.
    error = "cannot create the runtime's command pool, command buffer or fence";
    if (fn_.vkCreateCommandPool(device_, &poolInfo, nullptr, &pool_) != VK_SUCCESS) return false;
    allocInfo.commandPool = pool_;
    if (fn_.vkAllocateCommandBuffers(device_, &allocInfo, &commands_) != VK_SUCCESS) return false;
    if (fn_.vkCreateFence(device_, &fenceInfo, nullptr, &fence_) != VK_SUCCESS) return false;
    error.clear();
    return true;
}

// Returns the lowest index whose bit is set in typeBits and whose flags include all the wanted
// ones; extra flags do no harm. With typeBits 0b0110, type 0 is skipped by its bit, type 1 is
// skipped if it lacks a wanted flag, and type 2 is returned if it has them.
std::optional<uint32_t> VulkanDevice::memoryType(uint32_t typeBits, VkMemoryPropertyFlags wanted) const {
    for (uint32_t i = 0; i < memory_.memoryTypeCount; ++i)
        if ((typeBits & (1u << i)) && (memory_.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
    return std::nullopt;
}

// The record callback must only add commands: beginning, ending and submitting happen here. Vulkan
// requires access to the queue and the command buffer to be synchronized by the caller, so calls
// must not overlap each other or other use of that queue.
bool VulkanDevice::submitAndWait(const std::function<void(VkCommandBuffer)>& record) {
    auto begin = vkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (fn_.vkResetCommandBuffer(commands_, 0) != VK_SUCCESS || fn_.vkBeginCommandBuffer(commands_, &begin) != VK_SUCCESS)
        return false;
    record(commands_);
    if (fn_.vkEndCommandBuffer(commands_) != VK_SUCCESS) return false;
    auto submit = vkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands_;
    // The fence is still signalled from the previous call, and vkQueueSubmit needs an unsignalled
    // one. Without the reset the wait below could return before the new work had finished.
    if (fn_.vkResetFences(device_, 1, &fence_) != VK_SUCCESS ||
        fn_.vkQueueSubmit(queue_, 1, &submit, fence_) != VK_SUCCESS)
        return false;
    return fn_.vkWaitForFences(device_, 1, &fence_, VK_TRUE, UINT64_MAX) == VK_SUCCESS;
}

}  // namespace lumetra::headset
