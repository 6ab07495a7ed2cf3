/*
 * Creates the Vulkan images behind a swapchain and keeps track of which of them the application
 * holds. create translates the OpenXR request into one image description, makes each image with
 * its own memory, and moves them all into the layout they are handed out in. The ring works on
 * indices alone, and its calls must come in the order acquire, wait, release. Whatever create
 * managed to make, even when it fails part way, is freed by the destructor.
 */
#include "swapchain.h"

namespace lumetra::headset {
namespace {

bool hasStencil(int64_t f) { return f == VK_FORMAT_D24_UNORM_S8_UINT || f == VK_FORMAT_D32_SFLOAT_S8_UINT || f == VK_FORMAT_D16_UNORM_S8_UINT || f == VK_FORMAT_S8_UINT; }

// Ties one OpenXR usage bit to the Vulkan usage it needs and to the feature the format must
// support for it. A feature of 0 passes create's check on each device, as for input attachments,
// which have no format feature of their own.
struct UsageMap {
    XrSwapchainUsageFlags xr;
    VkImageUsageFlags vk;
    VkFormatFeatureFlags feature;
};

constexpr UsageMap kUsages[] = {
    {XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT},
    {XR_SWAPCHAIN_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
     VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT},
    {XR_SWAPCHAIN_USAGE_UNORDERED_ACCESS_BIT, VK_IMAGE_USAGE_STORAGE_BIT, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT},
    {XR_SWAPCHAIN_USAGE_TRANSFER_SRC_BIT, VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_FORMAT_FEATURE_TRANSFER_SRC_BIT},
    {XR_SWAPCHAIN_USAGE_TRANSFER_DST_BIT, VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_FORMAT_FEATURE_TRANSFER_DST_BIT},
    {XR_SWAPCHAIN_USAGE_SAMPLED_BIT, VK_IMAGE_USAGE_SAMPLED_BIT, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT},
    {XR_SWAPCHAIN_USAGE_INPUT_ATTACHMENT_BIT_MND, VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT, 0},
};

}  // namespace

// Formats not listed here or in hasStencil are treated as colour, so a new depth format must be
// added before it can be offered.
bool isDepthFormat(int64_t f) {
    return f == VK_FORMAT_D16_UNORM || f == VK_FORMAT_D32_SFLOAT || f == VK_FORMAT_X8_D24_UNORM_PACK32 ||
           f == VK_FORMAT_S8_UINT || f == VK_FORMAT_D16_UNORM_S8_UINT || hasStencil(f);
}

XrResult SwapchainImageRing::acquire(uint32_t& index) {
    // Fails when all images are held. With a count of 0 this also returns early, before the modulo
    // below could divide by zero.
    if (acquired_.size() == count_) return XR_ERROR_CALL_ORDER_INVALID;
    index = next_;
    // Images are handed out in turn: a count of 3 gives 0, 1, 2, 0. As release also frees the
    // oldest first, next_ is never an image still held.
    next_ = (next_ + 1) % count_;
    acquired_.push_back(index);
    return XR_SUCCESS;
}

XrResult SwapchainImageRing::wait() {
    // Only the oldest acquired image can be waited for, and only once. The next one has to wait
    // until release has removed the front.
    if (acquired_.empty() || frontWaited_) return XR_ERROR_CALL_ORDER_INVALID;
    frontWaited_ = true;
    return XR_SUCCESS;
}

XrResult SwapchainImageRing::release() {
    if (!frontWaited_) return XR_ERROR_CALL_ORDER_INVALID;
    // Recorded before the pop, because a layer goes on showing this image while the application
    // draws into others.
    lastReleased_ = acquired_.front();
    acquired_.pop_front();
    frontWaited_ = false;
    return XR_SUCCESS;
}

VkImageAspectFlags Swapchain::aspect() const {
    if (!isDepthFormat(info_.format)) return VK_IMAGE_ASPECT_COLOR_BIT;
    return VK_IMAGE_ASPECT_DEPTH_BIT | (hasStencil(info_.format) ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
}

// images_ can be one longer than memory_ when an allocation failed, hence two separate loops.
// device_ is only a reference, so the device must still exist at this point.
Swapchain::~Swapchain() {
    const VulkanFunctions& fn = device_.fn();
    for (VkImage image : images_) fn.vkDestroyImage(device_.device(), image, nullptr);
    for (VkDeviceMemory memory : memory_) fn.vkFreeMemory(device_.device(), memory, nullptr);
}

XrResult Swapchain::create(std::string& reason) {
    const VulkanFunctions& fn = device_.fn();
    const auto format = VkFormat(info_.format);
    VkFormatProperties props{};
    fn.vkGetPhysicalDeviceFormatProperties(device_.physicalDevice(), format, &props);

    auto ci = vkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = format;
    ci.extent = {info_.width, info_.height, 1};
    ci.mipLevels = info_.mipCount;
    // Vulkan counts each cube face as a layer: an array of 2 cubes with 6 faces has 12 layers.
    ci.arrayLayers = info_.arraySize * info_.faceCount;
    ci.samples = VkSampleCountFlagBits(info_.sampleCount);
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (info_.faceCount == 6) ci.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    // The mutable-format bit is a creation flag in Vulkan, not a usage, which is why it is handled
    // here and not in kUsages.
    if (info_.usageFlags & XR_SWAPCHAIN_USAGE_MUTABLE_FORMAT_BIT) ci.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    for (const UsageMap& u : kUsages) {
        if (!(info_.usageFlags & u.xr)) continue;
        // Checked before any image exists, so an unsupported combination is reported with a clear
        // reason instead of failing in vkCreateImage.
        if ((props.optimalTilingFeatures & u.feature) != u.feature) {
            reason = "the device cannot use this format with the requested usage";
            return XR_ERROR_FEATURE_UNSUPPORTED;
        }
        ci.usage |= u.vk;
    }
    // The runtime reads images back for captures.
    if (props.optimalTilingFeatures & VK_FORMAT_FEATURE_TRANSFER_SRC_BIT) ci.usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    // Vulkan does not allow an image without usage. The capture bit added above counts, so this is
    // reached only when the format cannot be a transfer source either.
    if (ci.usage == 0) {
        reason = "no usage flags";
        return XR_ERROR_VALIDATION_FAILURE;
    }

    for (uint32_t i = 0; i < imageCount_; ++i) {
        VkImage image = VK_NULL_HANDLE;
        if (fn.vkCreateImage(device_.device(), &ci, nullptr, &image) != VK_SUCCESS) {
            reason = "vkCreateImage failed";
            return XR_ERROR_RUNTIME_FAILURE;
        }
        // Stored straight away, so that the destructor frees the image if a later step returns
        // early. The same goes for memory_ below.
        images_.push_back(image);
        VkMemoryRequirements req{};
        fn.vkGetImageMemoryRequirements(device_.device(), image, &req);
        const auto type = device_.memoryType(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        auto alloc = vkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        alloc.allocationSize = req.size;
        // The 0 is only a filler: without a matching type, the !type test below skips the
        // allocation.
        alloc.memoryTypeIndex = type.value_or(0);
        VkDeviceMemory memory = VK_NULL_HANDLE;
        if (!type || fn.vkAllocateMemory(device_.device(), &alloc, nullptr, &memory) != VK_SUCCESS) {
            reason = "cannot allocate image memory";
            return XR_ERROR_RUNTIME_FAILURE;
        }
        memory_.push_back(memory);
        if (fn.vkBindImageMemory(device_.device(), image, memory, 0) != VK_SUCCESS) {
            reason = "vkBindImageMemory failed";
            return XR_ERROR_RUNTIME_FAILURE;
        }
    }

    // The layout the application finds an image in when it has waited for it.
    if (ci.usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) layout_ = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    else if (ci.usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) layout_ = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    else if (ci.usage & VK_IMAGE_USAGE_SAMPLED_BIT) layout_ = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    // All images change layout in one submission, and create waits for it, so they are ready when
    // it returns. For the layout, colour use comes before depth and depth before sampling: a
    // colour image that is also sampled starts as COLOR_ATTACHMENT_OPTIMAL. With none of these
    // uses it is GENERAL.
    const bool ok = device_.submitAndWait([&](VkCommandBuffer cmd) {
        std::vector<VkImageMemoryBarrier> barriers;
        for (VkImage image : images_) {
            auto b = vkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
            b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
            // UNDEFINED lets Vulkan discard the old contents, which is fine because nothing has
            // been drawn yet.
            b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            b.newLayout = layout_;
            b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            b.image = image;
            // Covers each mip level and layer; a part left out would stay in the undefined layout.
            b.subresourceRange = {aspect(), 0, ci.mipLevels, 0, ci.arrayLayers};
            barriers.push_back(b);
        }
        fn.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                                nullptr, 0, nullptr, uint32_t(barriers.size()), barriers.data());
    });
    if (!ok) {
        reason = "cannot set the images' initial layout";
        return XR_ERROR_RUNTIME_FAILURE;
    }
    return XR_SUCCESS;
}

}  // namespace lumetra::headset
