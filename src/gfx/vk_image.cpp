/*
 * Creates and destroys mipmapped colour images, records the commands that fill their smaller
 * levels, and sets up the samplers, descriptors and descriptions needed to use them. An image
 * described by mipImageInfo is made by createSampledImage; once its level 0 is written,
 * recordMipChain derives the other levels and leaves the whole image readable by fragment shaders.
 * The recording functions only append to the caller's command buffer, so nothing happens on the
 * GPU until that is submitted. When a creation function with several steps fails, objects already
 * made stay in the output parameters for the caller to destroy.
 */
#include "gfx/vk_image.h"

#include "gfx/vk_check.h"
#include "util/logging.h"

#include <algorithm>
#include <vector>

namespace lumetra {

namespace {

void recordHalvingBlit(VkCommandBuffer cmd, VkImage image, uint32_t level, int32_t width,
                       int32_t height) {
    // The zeroed first offsets make both regions start at the corner, so the whole of level - 1,
    // whose size is width x height, is scaled into the whole of `level`. The linear filter
    // requires a format that supports linearly filtered blits.
    VkImageBlit blit{};
    blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level - 1, 0, 1};
    blit.srcOffsets[1] = {width, height, 1};
    blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
    blit.dstOffsets[1] = {std::max(width / 2, 1), std::max(height / 2, 1), 1};
    vkCmdBlitImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
}

}  // namespace

VkImageMemoryBarrier imageBarrier(VkImage image, uint32_t baseLevel, uint32_t levelCount,
                                  VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
                                  VkAccessFlags dstAccess) {
    auto barrier = vkInfo<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.srcAccessMask = srcAccess;
    barrier.dstAccessMask = dstAccess;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    // No queue family ownership transfer takes place; the barrier only orders access and changes
    // the layout.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, baseLevel, levelCount, 0, 1};
    return barrier;
}

void pipelineBarrier(VkCommandBuffer cmd, VkPipelineStageFlags src, VkPipelineStageFlags dst,
                     const VkImageMemoryBarrier& barrier) {
    vkCmdPipelineBarrier(cmd, src, dst, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

void recordMipChain(VkCommandBuffer cmd, VkImage image, int width, int height, uint32_t levels,
                    const MipBase& base) {
    // Level 0's writes must land before the first blit reads them.
    pipelineBarrier(cmd, base.stage, VK_PIPELINE_STAGE_TRANSFER_BIT,
                    imageBarrier(image, 0, 1, base.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                 base.access, VK_ACCESS_TRANSFER_READ_BIT));
    int32_t w = width, h = height;
    // At the start of each pass level i - 1 is in the transfer source layout and measures w x h.
    // Level i may come from UNDEFINED, which discards its content, because the blit overwrites all
    // of it. With one level the loop is skipped and only the layout changes around it remain.
    for (uint32_t i = 1; i < levels; ++i) {
        // An earlier picture's sampling of this level ends before the blit overwrites it.
        pipelineBarrier(cmd, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                        VK_PIPELINE_STAGE_TRANSFER_BIT,
                        imageBarrier(image, i, 1, VK_IMAGE_LAYOUT_UNDEFINED,
                                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                                     VK_ACCESS_TRANSFER_WRITE_BIT));
        recordHalvingBlit(cmd, image, i, w, h);
        // Follows the size of the level just written: 1920x1080 gives 960x540, then 480x270. The
        // lower bound of 1 keeps long pictures valid, as in 4x1, 2x1, 1x1.
        w = std::max(w / 2, 1);
        h = std::max(h / 2, 1);
        // The new level becomes the source of the next blit. The last one is moved too, so that
        // all levels share one layout when the loop ends.
        pipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                        imageBarrier(image, i, 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                     VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                     VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT));
    }
    // One barrier can cover the whole chain because every level is now in the transfer source
    // layout.
    pipelineBarrier(
        cmd, VK_PIPELINE_STAGE_TRANSFER_BIT | base.stage, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
        imageBarrier(image, 0, levels, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                     VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                     VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT | base.access,
                     VK_ACCESS_SHADER_READ_BIT));
}

bool createMipSampler(VkPhysicalDevice physicalDevice, VkDevice device, float maxAnisotropy,
                      float maxLod, VkSampler& out) {
    VkPhysicalDeviceFeatures features;
    vkGetPhysicalDeviceFeatures(physicalDevice, &features);
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(physicalDevice, &properties);
    auto info = vkInfo<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    info.magFilter = VK_FILTER_LINEAR;
    info.minFilter = VK_FILTER_LINEAR;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    // The query reports what the GPU supports, not what was enabled, so the logical device must
    // have been created with samplerAnisotropy wherever it is supported. Without support the flag
    // is false and maxAnisotropy is ignored.
    info.anisotropyEnable = features.samplerAnisotropy;
    info.maxAnisotropy = std::min(properties.limits.maxSamplerAnisotropy, maxAnisotropy);
    // Sampling is limited to this level, so a chain of n levels needs at least n - 1 here to be
    // used down to its smallest one.
    info.maxLod = maxLod;
    info.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
    return LUMETRA_VK_CHECK(vkCreateSampler(device, &info, nullptr, &out));
}

bool createSamplerSet(VkDevice device, uint32_t bindingCount, const VkSampler* immutableSampler,
                      uint32_t poolDescriptors, VkDescriptorSetLayout& layout,
                      VkDescriptorPool& pool, VkDescriptorSet& set) {
    std::vector<VkDescriptorSetLayoutBinding> bindings(bindingCount);
    for (uint32_t i = 0; i < bindingCount; ++i) {
        bindings[i].binding = i;
        bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        bindings[i].descriptorCount = 1;
        bindings[i].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
        // Every binding points at the same single sampler, which must then outlive the layout and
        // the set. With null, the sampler comes from each descriptor write instead.
        bindings[i].pImmutableSamplers = immutableSampler;
    }
    auto li = vkInfo<VkDescriptorSetLayoutCreateInfo>(
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    li.bindingCount = bindingCount;
    li.pBindings = bindings.data();
    if (!LUMETRA_VK_CHECK(vkCreateDescriptorSetLayout(device, &li, nullptr, &layout))) {
        return false;
    }
    // Must cover all bindings. The count is separate from bindingCount because an immutable
    // sampler with a YCbCr conversion may take several descriptors for one binding.
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, poolDescriptors};
    auto pi = vkInfo<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    // The pool serves exactly one set and is created without the flag for freeing sets singly, so
    // the set goes away with the pool.
    pi.maxSets = 1;
    pi.poolSizeCount = 1;
    pi.pPoolSizes = &size;
    if (!LUMETRA_VK_CHECK(vkCreateDescriptorPool(device, &pi, nullptr, &pool))) return false;
    auto ai = vkInfo<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    ai.descriptorPool = pool;
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &layout;
    return LUMETRA_VK_CHECK(vkAllocateDescriptorSets(device, &ai, &set));
}

void writeSampledImages(VkDevice device, VkDescriptorSet set, const VkDescriptorImageInfo* images,
                        uint32_t count) {
    // Three images fill bindings 0, 1 and 2. This works because createSamplerSet gives its
    // bindings the same type, stage and kind of sampler. The set must not be in use by pending GPU
    // work while it is updated.
    auto write = vkInfo<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write.dstSet = set;
    write.dstBinding = 0;
    write.descriptorCount = count;  // a write past one binding's end goes on to the next
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = images;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
}

VkImageCreateInfo mipImageInfo(VkFormat format, int width, int height, uint32_t levels,
                               VkImageUsageFlags usage) {
    auto info = vkInfo<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
    // At most floor(log2(larger side)) + 1 levels are valid, which is 11 for 1920x1080.
    info.mipLevels = levels;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // An image meant for recordMipChain needs transfer source and destination usage besides
    // sampling, since its levels are blitted from one another.
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    return info;
}

std::optional<uint32_t> memoryTypeWith(VkPhysicalDevice physicalDevice, uint32_t typeBits,
                                       VkMemoryPropertyFlags properties) {
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memory);
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        // Bit i of typeBits allows memory type i. With typeBits 6 only types 1 and 2 are
        // considered, and the first that has all the requested properties wins; extra properties
        // do no harm.
        if ((typeBits & (1u << i)) != 0 &&
            (memory.memoryTypes[i].propertyFlags & properties) == properties) {
            return i;
        }
    }
    return std::nullopt;
}

uint32_t chooseMemoryType(VkPhysicalDevice physicalDevice, uint32_t typeBits,
                          VkMemoryPropertyFlags properties) {
    if (const auto type = memoryTypeWith(physicalDevice, typeBits, properties)) return *type;
    log::writef(log::Level::Error, "No suitable Vulkan memory type");
    return 0;
}

bool createSampledImage(VkPhysicalDevice physicalDevice, VkDevice device,
                        const VkImageCreateInfo& info, VkImage& image, VkDeviceMemory& memory,
                        VkImageView& view) {
    // Old handles are overwritten, not destroyed, so an earlier image has to be released before
    // its variables are reused. Starting from null also lets the caller pass whatever a failed
    // call leaves to destroyImageAndView.
    image = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    view = VK_NULL_HANDLE;
    if (vkCreateImage(device, &info, nullptr, &image) != VK_SUCCESS) {
        image = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device, image, &requirements);
    auto alloc = vkInfo<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    alloc.allocationSize = requirements.size;
    alloc.memoryTypeIndex = chooseMemoryType(physicalDevice, requirements.memoryTypeBits,
                                             VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (vkAllocateMemory(device, &alloc, nullptr, &memory) != VK_SUCCESS) {
        // The image stays set on this path and still has to be destroyed by the caller.
        memory = VK_NULL_HANDLE;
        return false;
    }
    const VkImageViewCreateInfo iv =
        imageViewInfo(image, info.format, VK_IMAGE_ASPECT_COLOR_BIT, info.mipLevels);
    // The order matters: a view may only be created once the image has memory bound, and the short
    // circuit skips it when binding fails.
    if (vkBindImageMemory(device, image, memory, 0) != VK_SUCCESS ||
        vkCreateImageView(device, &iv, nullptr, &view) != VK_SUCCESS) {
        view = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

void destroyImageAndView(VkDevice device, VkImage& image, VkDeviceMemory& memory,
                         VkImageView& view) {
    // Vulkan ignores null handles here, so a partly created image can be passed. The GPU must have
    // finished with it, and the view goes before the image it refers to.
    vkDestroyImageView(device, view, nullptr);
    vkDestroyImage(device, image, nullptr);
    vkFreeMemory(device, memory, nullptr);
    // Nulling the handles makes a second call do nothing.
    view = VK_NULL_HANDLE;
    image = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
}

VkImageViewCreateInfo imageViewInfo(VkImage image, VkFormat format, VkImageAspectFlags aspect,
                                    uint32_t levels) {
    auto info = vkInfo<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    info.image = image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = format;
    // Covers levels 0 to levels - 1 of the first array layer; the component mapping left at zero
    // means no channel is swizzled.
    info.subresourceRange = {aspect, 0, levels, 0, 1};
    return info;
}

VkAttachmentDescription attachmentDescription(VkFormat format, VkSampleCountFlagBits samples,
                                              VkAttachmentLoadOp load, VkAttachmentStoreOp store,
                                              VkImageLayout finalLayout) {
    VkAttachmentDescription a{};
    a.format = format;
    a.samples = samples;
    a.loadOp = load;
    a.storeOp = store;
    a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Starting from UNDEFINED lets the driver drop the old content, so a load op of LOAD would not
    // reliably keep an earlier picture. The render pass itself moves the attachment to finalLayout
    // when it ends.
    a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    a.finalLayout = finalLayout;
    return a;
}

}  // namespace lumetra
