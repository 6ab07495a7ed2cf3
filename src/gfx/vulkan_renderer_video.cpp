// VulkanRenderer: software-decoded NV12 pictures uploaded into two mipmapped images.
#include "gfx/vulkan_renderer.h"

#include "gfx/vk_check.h"
#include "gfx/vk_image.h"
#include "util/logging.h"

#include <cstring>

namespace lumetra {

namespace {

// 255 / 224: limited-range chroma spans 224 of the 255 steps.
constexpr float kLimitedChromaScale = 1.1383928f;
// Limited-range luma runs from 16 to 235. Taking off the offset and scaling by 255 / 219 maps 16
// to 0 and 235 to (235 - 16) / 219 = 1.
constexpr float kLimitedLumaOffset = 16.0f / 255.0f;
constexpr float kLimitedLumaScale = 255.0f / 219.0f;

// One plane of a picture for a single upload. The image is borrowed, not owned. Width and height
// count this plane's own texels, so for chroma they are half the video's.
struct Plane {
    VkImage image;
    int width;
    int height;
    uint32_t levels;
    VkDeviceSize bufferOffset;
};

// Copies level 0 from the staging buffer and fills every further level by halving blits,
// leaving all levels ready for sampling.
void recordPlaneUpload(VkCommandBuffer cmd, VkBuffer staging, const Plane& plane,
                       bool wasInitialized) {
    // A new image has no defined layout and nothing worth keeping, so it starts from UNDEFINED
    // without waiting. Later uploads must wait until earlier fragment shaders have finished
    // reading. Only level 0 is moved here, as the mip chain step handles the rest.
    pipelineBarrier(
        cmd,
        wasInitialized ? VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
        VK_PIPELINE_STAGE_TRANSFER_BIT,
        imageBarrier(
            plane.image, 0, 1,
            wasInitialized ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED,
            VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, wasInitialized ? VK_ACCESS_SHADER_READ_BIT : 0,
            VK_ACCESS_TRANSFER_WRITE_BIT));
    // Row length and image height stay zero, which tells Vulkan that the rows are tightly packed.
    // copyPlanesToStaging has to write them without padding.
    VkBufferImageCopy region{};
    region.bufferOffset = plane.bufferOffset;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {static_cast<uint32_t>(plane.width), static_cast<uint32_t>(plane.height),
                          1};
    vkCmdCopyBufferToImage(cmd, staging, plane.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                           &region);
    // The last argument describes the state in which the copy left level 0, so the first blit
    // waits for that write.
    recordMipChain(cmd, plane.image, plane.width, plane.height, plane.levels,
                   {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
                    VK_ACCESS_TRANSFER_WRITE_BIT});
}

}  // namespace

// The four factors are, in order, red from Cr, green from Cb, green from Cr and blue from Cb.
// Unknown colour spaces fall back to BT.709 rather than fail.
VideoColor videoColorFor(int colorspace, bool fullRange) {
    VideoColor color;
    switch (colorspace) {
        case 5:  // BT.470 BG
        case 6:  // SMPTE 170M
            color.conversion = {1.402f, -0.3441363f, -0.7141363f, 1.772f};
            break;
        case 9:  // BT.2020 non-constant luminance
            color.conversion = {1.4746f, -0.16455312f, -0.57135314f, 1.8814f};
            break;
        default:  // BT.709, and what is unspecified or unknown
            color.conversion = {1.5748f, -0.18732426f, -0.46812427f, 1.8556f};
            break;
    }
    if (fullRange) {
        // Offset first, then luma scale: full range needs neither. The last slot is only a
        // placeholder, since videoColor overwrites it for the attachment's format.
        color.range = {0.0f, 1.0f, 1.0f, 0.0f};
    } else {
        // Folding the range into the factors spares the shader a separate chroma scale: the BT.601
        // red factor 1.402 becomes about 1.596.
        for (float& c : color.conversion) c *= kLimitedChromaScale;
        color.range = {kLimitedLumaOffset, kLimitedLumaScale, 1.0f, 0.0f};
    }
    return color;
}

// The one place that defines how both planes share the staging buffer; the buffer's size, the copy
// into it and the upload all use it. For 1920x1080 the chroma is 960x540, starts at byte 2073600
// and ends the buffer at 3110400.
VideoPlaneLayout videoPlaneLayout(int width, int height) {
    VideoPlaneLayout layout;
    // Odd sizes round down, so the last luma column or row has no chroma texel of its own.
    layout.chromaWidth = width / 2;
    layout.chromaHeight = height / 2;
    // The chroma copy must start on a whole RG texel.
    layout.chromaOffset = (static_cast<VkDeviceSize>(width) * height + 1) & ~VkDeviceSize{1};
    // Two bytes per chroma texel. A 5x3 picture has 15 luma bytes, so chroma starts at 16 and its
    // 2x1 texels bring the total to 20.
    layout.stagingSize = layout.chromaOffset +
                         static_cast<VkDeviceSize>(layout.chromaWidth) * 2 * layout.chromaHeight;
    return layout;
}

// Takes one decoded picture whose rows are `width` bytes apart in both planes. The pixels are
// copied and the GPU upload is waited for, so the caller may reuse its buffers after the return.
// Unusable input leaves the current picture in place.
void VulkanRenderer::updateVideoTexture(int width, int height, const uint8_t* y, const uint8_t* uv,
                                        int colorspace, bool fullRange) {
    // Below 2 pixels the chroma image would be empty, which Vulkan does not allow.
    if (width < 2 || height < 2 || y == nullptr || uv == nullptr) return;
    if (uploadCmd_ == VK_NULL_HANDLE) return;  // no render resources yet
    // A failed creation leaves the stored size at 0, so the next picture differs from it and tries
    // again.
    if (lumaImage_ == VK_NULL_HANDLE || width != videoWidth_ || height != videoHeight_) {
        if (!createVideoResources(width, height)) {
            forgetUndrawableVideo();
            return;
        }
    }
    // Only now: a failed creation leaves a zero-copy picture on screen.
    usingDmabuf_ = false;
    const VideoPlaneLayout layout = videoPlaneLayout(width, height);
    // The staging buffer can be overwritten here because the previous upload was waited for before
    // its call returned.
    copyPlanesToStaging(width, height, y, uv, layout);

    vkResetCommandBuffer(uploadCmd_, 0);
    auto begin = vkInfo<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(uploadCmd_, &begin);
    // Both planes share one flag, as they are created and uploaded together. Each finishes its
    // transitions in this command buffer, so the flag may only change after both are recorded.
    recordPlaneUpload(uploadCmd_, stagingBuffer_, {lumaImage_, width, height, lumaMipLevels_, 0},
                      videoLayoutInitialized_);
    recordPlaneUpload(uploadCmd_, stagingBuffer_,
                      {chromaImage_, layout.chromaWidth, layout.chromaHeight, chromaMipLevels_,
                       layout.chromaOffset},
                      videoLayoutInitialized_);
    vkEndCommandBuffer(uploadCmd_);
    submitUploadAndWait();

    const VideoColor color = videoColorFor(colorspace, fullRange);
    std::memcpy(conversion_, color.conversion.data(), sizeof conversion_);
    std::memcpy(range_, color.range.data(), sizeof range_);
    // A zero-copy picture in between may have left its own (cropped) aspect behind.
    videoAspect_ = static_cast<float>(width) / static_cast<float>(height);
    videoLayoutInitialized_ = true;
    hasVideo_ = true;
}

// Called when creating the images failed, after the old ones were already destroyed. Clearing
// hasVideo_ makes drawScene skip the video; a zero-copy picture does not depend on those images
// and stays visible.
void VulkanRenderer::forgetUndrawableVideo() {
    // Neither path has a picture left to sample: drawing the old one would read freed images.
    if (!usingDmabuf_ && !videoLayoutInitialized_) hasVideo_ = false;
}

void VulkanRenderer::copyPlanesToStaging(int width, int height, const uint8_t* y, const uint8_t* uv,
                                         const VideoPlaneLayout& layout) {
    auto* staging = static_cast<uint8_t*>(stagingMapped_);
    // The cast comes before the multiplication so that the byte count is worked out in size_t and
    // not in int.
    std::memcpy(staging, y, static_cast<size_t>(width) * height);
    // The frame's chroma rows are `width` bytes; an odd width leaves one unused byte per row.
    const size_t rowBytes = static_cast<size_t>(layout.chromaWidth) * 2;
    uint8_t* chroma = staging + layout.chromaOffset;
    // With an even width the source rows have no gap, so the whole plane goes in one copy.
    if (rowBytes == static_cast<size_t>(width)) {
        std::memcpy(chroma, uv, rowBytes * layout.chromaHeight);
        return;
    }
    for (int row = 0; row < layout.chromaHeight; ++row) {
        // Source rows are `width` apart, packed rows `rowBytes`. At width 5 they start at 0, 5, 10
        // in the source and at 0, 4, 8 in the buffer.
        std::memcpy(chroma + row * rowBytes, uv + static_cast<size_t>(row) * width, rowBytes);
    }
}

// Blocking keeps a single command buffer, fence and staging buffer enough for all uploads. The
// fence must be unsignalled on entry, which the reset at the end provides for the next call.
void VulkanRenderer::submitUploadAndWait() {
    auto submit = vkInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &uploadCmd_;
    // Waits only after a successful submit: otherwise nothing would signal the fence and the
    // endless timeout would hang the thread.
    if (vkQueueSubmit(queue_, 1, &submit, uploadFence_) == VK_SUCCESS) {
        vkWaitForFences(device_, 1, &uploadFence_, VK_TRUE, UINT64_MAX);
    }
    vkResetFences(device_, 1, &uploadFence_);
}

bool VulkanRenderer::createPlaneImage(VkFormat format, int width, int height, uint32_t levels,
                                      VkImage& image, VkDeviceMemory& memory, VkImageView& view) {
    // Level 0 is written by the buffer copy, and each blit reads one level to write the next, so
    // the image needs both transfer usages besides sampling.
    const VkImageCreateInfo info =
        mipImageInfo(format, width, height, levels,
                     VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                         VK_IMAGE_USAGE_SAMPLED_BIT);
    return createSampledImage(physicalDevice_, device_, info, image, memory, view);
}

// Creates the buffer and keeps it mapped until destroyVideoResources. After a failure the parts
// already made stay in the members, where that method finds them.
bool VulkanRenderer::createStagingBuffer(VkDeviceSize size) {
    stagingSize_ = size;
    auto bufInfo = vkInfo<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bufInfo.size = stagingSize_;
    bufInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    bufInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (!LUMETRA_VK_CHECK(vkCreateBuffer(device_, &bufInfo, nullptr, &stagingBuffer_))) {
        return false;
    }
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device_, stagingBuffer_, &requirements);
    auto bufAlloc = vkInfo<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    // The driver may ask for more than the buffer's size, so its own figure is used.
    bufAlloc.allocationSize = requirements.size;
    // Coherent memory makes plain memcpy writes visible to the GPU at the next submit without an
    // explicit flush.
    bufAlloc.memoryTypeIndex =
        findMemoryType(requirements.memoryTypeBits,
                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    return LUMETRA_VK_CHECK(vkAllocateMemory(device_, &bufAlloc, nullptr, &stagingMemory_)) &&
           LUMETRA_VK_CHECK(vkBindBufferMemory(device_, stagingBuffer_, stagingMemory_, 0)) &&
           LUMETRA_VK_CHECK(
               vkMapMemory(device_, stagingMemory_, 0, stagingSize_, 0, &stagingMapped_));
}

// Replaces the images, the staging buffer and the descriptors for a new size. The old picture is
// given up first, so after a failure there is nothing to go back to, which is why the caller runs
// forgetUndrawableVideo.
bool VulkanRenderer::createVideoResources(int width, int height) {
    // The old images may still be sampled by the last submitted eye.
    vkDeviceWaitIdle(device_);
    destroyVideoResources();
    const VideoPlaneLayout layout = videoPlaneLayout(width, height);
    lumaMipLevels_ = mipLevelCount(width, height);
    chromaMipLevels_ = mipLevelCount(layout.chromaWidth, layout.chromaHeight);
    if (!createPlaneImage(VK_FORMAT_R8_UNORM, width, height, lumaMipLevels_, lumaImage_,
                          lumaMemory_, lumaView_) ||
        !createPlaneImage(VK_FORMAT_R8G8_UNORM, layout.chromaWidth, layout.chromaHeight,
                          chromaMipLevels_, chromaImage_, chromaMemory_, chromaView_)) {
        log::writef(log::Level::Error, "Failed to create NV12 video images");
        return false;
    }
    if (!createStagingBuffer(layout.stagingSize)) return false;

    const VkDescriptorImageInfo planes[2] = {
        {sampler_, lumaView_, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {sampler_, chromaView_, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
    };
    // The set still names the destroyed views, so it is rewritten with the new ones, luma first to
    // match binding 0. Changing it is allowed because the device was made idle above.
    writeSampledImages(device_, descriptorSet_, planes, 2);

    // Recorded only after everything succeeded, since updateVideoTexture takes a matching size to
    // mean that the images are ready.
    videoWidth_ = width;
    videoHeight_ = height;
    videoAspect_ = static_cast<float>(width) / static_cast<float>(height);
    // The new images are still in the undefined layout, and this makes the first upload start from
    // there.
    videoLayoutInitialized_ = false;
    return true;
}

// The GPU must be done with these objects; createVideoResources waits for that before calling.
// Null handles are ignored by Vulkan, so a half-finished creation or a second call is handled too.
void VulkanRenderer::destroyVideoResources() {
    if (device_ == VK_NULL_HANDLE) return;
    // Unmapping needs the memory object, so it comes before the memory is freed.
    if (stagingMapped_ != nullptr) vkUnmapMemory(device_, stagingMemory_);
    stagingMapped_ = nullptr;
    vkDestroyBuffer(device_, stagingBuffer_, nullptr);
    vkFreeMemory(device_, stagingMemory_, nullptr);
    destroyImageAndView(device_, lumaImage_, lumaMemory_, lumaView_);
    destroyImageAndView(device_, chromaImage_, chromaMemory_, chromaView_);
    stagingBuffer_ = VK_NULL_HANDLE;
    stagingMemory_ = VK_NULL_HANDLE;
    // With the size at 0 no valid picture matches it, so the next one creates its resources again.
    videoWidth_ = videoHeight_ = 0;
    stagingSize_ = 0;
    videoLayoutInitialized_ = false;
}

}  // namespace lumetra
