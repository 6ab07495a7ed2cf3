// Image helpers shared by the renderer's files: layout barriers, the mip chain built by
// blits, the mipmapped sampler with its descriptor set, memory types, and making, viewing
// and destroying images.
#pragma once

#include <vulkan/vulkan.h>

#include <optional>

namespace lumetra {

// A barrier over the colour levels [baseLevel, baseLevel + levelCount) of a one-layer image.
VkImageMemoryBarrier imageBarrier(VkImage image, uint32_t baseLevel, uint32_t levelCount,
                                  VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
                                  VkAccessFlags dstAccess);

void pipelineBarrier(VkCommandBuffer cmd, VkPipelineStageFlags src, VkPipelineStageFlags dst,
                     const VkImageMemoryBarrier& barrier);

// How level 0 was written just before its mip chain is built.
struct MipBase {
    VkImageLayout layout;
    VkPipelineStageFlags stage;
    VkAccessFlags access;
};

// Fills levels 1 to levels - 1 of `image` by halving blits from level 0 (what they held is
// discarded) and leaves every level ready for sampling in fragment shaders.
void recordMipChain(VkCommandBuffer cmd, VkImage image, int width, int height, uint32_t levels,
                    const MipBase& base);

// A linear, mipmapped, edge-clamped sampler; anisotropic up to `maxAnisotropy` where the
// device can.
bool createMipSampler(VkPhysicalDevice physicalDevice, VkDevice device, float maxAnisotropy,
                      float maxLod, VkSampler& out);

// One descriptor set whose bindings 0 to bindingCount - 1 are each one combined image
// sampler for fragment shaders. The pool holds `poolDescriptors` of them: a multi-planar
// picture may take more than one per binding.
bool createSamplerSet(VkDevice device, uint32_t bindingCount, const VkSampler* immutableSampler,
                      uint32_t poolDescriptors, VkDescriptorSetLayout& layout,
                      VkDescriptorPool& pool, VkDescriptorSet& set);

// Points bindings 0 to count - 1 of `set` at `images`, one each.
void writeSampledImages(VkDevice device, VkDescriptorSet set, const VkDescriptorImageInfo* images,
                        uint32_t count);

// A one-layer, single-sample 2D image with optimal tiling and `levels` mip levels, first
// UNDEFINED.
VkImageCreateInfo mipImageInfo(VkFormat format, int width, int height, uint32_t levels,
                               VkImageUsageFlags usage);

// The first memory type a resource may use (`typeBits`) that has all of `properties`.
std::optional<uint32_t> memoryTypeWith(VkPhysicalDevice physicalDevice, uint32_t typeBits,
                                       VkMemoryPropertyFlags properties);

// memoryTypeWith, or type 0 with an Error line when there is none.
uint32_t chooseMemoryType(VkPhysicalDevice physicalDevice, uint32_t typeBits,
                          VkMemoryPropertyFlags properties);

// Makes `image` from `info` in device-local memory with a colour view of all its levels.
// On failure what was not made stays VK_NULL_HANDLE; what was made is the caller's to destroy.
bool createSampledImage(VkPhysicalDevice physicalDevice, VkDevice device,
                        const VkImageCreateInfo& info, VkImage& image, VkDeviceMemory& memory,
                        VkImageView& view);

// Destroys a view, its image and the image's memory (any may be VK_NULL_HANDLE) and
// clears the handles.
void destroyImageAndView(VkDevice device, VkImage& image, VkDeviceMemory& memory,
                         VkImageView& view);

// A view of levels 0 to levels - 1 of a one-layer 2D image.
VkImageViewCreateInfo imageViewInfo(VkImage image, VkFormat format, VkImageAspectFlags aspect,
                                    uint32_t levels);

// A render pass attachment that starts UNDEFINED and has no stencil to keep.
VkAttachmentDescription attachmentDescription(VkFormat format, VkSampleCountFlagBits samples,
                                              VkAttachmentLoadOp load, VkAttachmentStoreOp store,
                                              VkImageLayout finalLayout);

}  // namespace lumetra
