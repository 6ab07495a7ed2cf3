// VulkanRenderer: hardware-decoded pictures imported from dma-bufs without copying, then
// resolved once per picture into a mipmapped RGBA image that the eyes sample.
#include "gfx/vk_check.h"
#include "gfx/vk_image.h"
#include "gfx/vulkan_renderer.h"
#include "media/media_engine.h"
#include "util/logging.h"

#include <unistd.h>

namespace lumetra {

namespace {

// Packs the first character into the lowest byte, the order DRM uses for its format codes: 'P',
// '0', '1', '0' (0x50, 0x30, 0x31, 0x30) gives 0x30313050.
constexpr uint32_t fourccCode(char a, char b, char c, char d) {
    return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 |
           static_cast<uint32_t>(c) << 16 | static_cast<uint32_t>(d) << 24;
}

constexpr uint32_t kFourccP010 = fourccCode('P', '0', '1', '0');
constexpr float kMaxResolveAnisotropy = 8.0f;
// Highest mip level the resolved picture may be sampled at. It does not cut real chains short: an
// 8192 x 4096 picture has 1 + 12 = 13 levels, so its last level is 12.
constexpr float kMaxResolveLod = 16.0f;

}  // namespace

// Entries 0 and 2 of the crop narrow the width, 1 and 3 the height. A 1920 x 1088 picture with
// crop {0, 0, 0, 8} shows 1920 x 1080: uvScaleX 1, uvScaleY 1080 / 1088 = 0.9926, aspect 1.778.
// Width and height are divisors and must be positive.
DrmVisibleArea drmVisibleArea(int width, int height, const int crop[4]) {
    int visibleW = width - crop[0] - crop[2];
    int visibleH = height - crop[1] - crop[3];
    // Each axis falls back by itself, so a crop that eats the whole width still keeps a valid crop
    // of the height, and the aspect never divides by zero for a positive picture size.
    if (visibleW <= 0) visibleW = width;
    if (visibleH <= 0) visibleH = height;
    DrmVisibleArea area;
    area.uvScaleX = static_cast<float>(visibleW) / static_cast<float>(width);
    area.uvScaleY = static_cast<float>(visibleH) / static_cast<float>(height);
    area.aspect = static_cast<float>(visibleW) / static_cast<float>(visibleH);
    return area;
}

// P010 keeps 10 significant bits in the upper part of each 16-bit word, hence the 3PACK16 format.
// Any other code is taken as 8-bit with interleaved chroma, the NV12 layout, without a check.
VkFormat ycbcrFormatFor(uint32_t fourcc) {
    return fourcc == kFourccP010 ? VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16
                                 : VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
}

// The numbers are FFmpeg's AVColorSpace codes: 9 is BT.2020 non-constant luminance, 5 and 6 are
// the two BT.601 variants. Everything else, including 2 for "unspecified", is treated as BT.709.
VkSamplerYcbcrModelConversion ycbcrModelFor(int colorspace) {
    if (colorspace == 9) return VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_2020;
    if (colorspace == 5 || colorspace == 6) return VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601;
    return VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709;
}

// Setting fd to -1 marks the frame as spent: a second call closes nothing, and updateVideoDmabuf
// turns such a frame away.
void finishDescriptor(DrmVideoFrame& frame, bool consumedByDriver) {
    if (!consumedByDriver && frame.fd >= 0) close(frame.fd);
    frame.fd = -1;
}

// Takes one decoded picture from descriptor to drawable RGBA image: rebuild the conversion if the
// format changed, import the buffer, resolve it, then swap it in for the previous picture. The
// frame is used up on every path, since its fd is -1 on return. The visible-area and video flags
// are set only after the resolve, so they describe a picture that exists.
void VulkanRenderer::updateVideoDmabuf(DrmVideoFrame& frame) {
    // Leaving here does not touch the current picture. The upload command buffer is required
    // because resolveFrame records into it.
    if (!dmabufCapable_ || frame.fd < 0 || uploadCmd_ == VK_NULL_HANDLE) {
        finishDescriptor(frame, false);
        return;
    }
    const YcbcrKey key{frame.fourcc, frame.colorspace, frame.fullRange};
    // Format, matrix and range are baked into the conversion, and through its sampler into the set
    // layout and the resolve pipeline. A change in one of them, such as a stream going from 8-bit
    // to P010, therefore rebuilds the whole group instead of updating a descriptor.
    if (ycbcrConversion_ == VK_NULL_HANDLE || key != ycbcrKey()) {
        // The objects about to be destroyed must not be in use by the GPU; destroyYcbcr relies on
        // its callers for this wait.
        vkDeviceWaitIdle(device_);
        destroyYcbcr();
        if (!createYcbcrPipeline(frame.fourcc, frame.colorspace, frame.fullRange)) {
            // Removes whatever part was built. With the conversion handle null again, the test
            // above sends the next frame through another full attempt.
            destroyYcbcr();  // retried with the next frame
            forgetUndrawableVideo();
            finishDescriptor(frame, false);
            return;
        }
    }
    DmabufImport import;
    const bool imported = importDmabufImage(frame, import);
    finishDescriptor(frame, import.fdConsumed);
    if (!imported) {
        forgetUndrawableVideo();
        return;
    }

    // No sampler is given here: Vulkan requires a sampler with a YCbCr conversion to be immutable
    // in the set layout, and ignores the one in the write.
    const VkDescriptorImageInfo picture{VK_NULL_HANDLE, import.view,
                                        VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    writeSampledImages(device_, ycbcrSet_, &picture, 1);

    // The target has the full decoded size, not the cropped one, so a change of crop alone does
    // not reallocate it. The crop is applied later through the texture-coordinate scales.
    if (resolveImage_ == VK_NULL_HANDLE || resolveW_ != frame.width || resolveH_ != frame.height) {
        if (!createResolveTarget(frame.width, frame.height)) {
            destroyImport(import);
            usingDmabuf_ = false;  // the old resolved picture is gone with its target
            forgetUndrawableVideo();
            return;
        }
    }
    // Must come after both the descriptor write and the target check: the draw reads the picture
    // through ycbcrSet_ and renders into resolveFbo_.
    resolveFrame(import.image);

    // The new picture is resolved: the previous one (and its decoder frame) can go.
    destroyImageAndView(device_, drmImage_, drmMemory_, drmView_);
    // The handles move from the local import to the members, which own them from here on;
    // destroyImport must not be called on it any more.
    drmImage_ = import.image;
    drmMemory_ = import.memory;
    drmView_ = import.view;
    // Holding the decoder frame for as long as the image keeps the decoder from reusing the
    // buffer. The assignment also drops the previous frame, which is why the previous image is
    // destroyed first.
    drmKeepAlive_ = std::move(frame.keepAlive);

    const DrmVisibleArea area = drmVisibleArea(frame.width, frame.height, frame.crop);
    drmUvScaleX_ = area.uvScaleX;
    drmUvScaleY_ = area.uvScaleY;
    videoAspect_ = area.aspect;
    range_[2] = 1.0f;
    hasVideo_ = true;
    usingDmabuf_ = true;
}

// Gives up the imported image and the decoder frame behind it, but not the resolved copy:
// hasVideo_ and usingDmabuf_ stay as they are. With nothing held it returns early and spares the
// caller a device wait.
void VulkanRenderer::releaseVideoFrame() {
    if (drmImage_ == VK_NULL_HANDLE && !drmKeepAlive_) return;
    vkDeviceWaitIdle(device_);
    // The image goes before the keep-alive, so the memory it is bound to is still backed by a live
    // decoder frame.
    destroyImageAndView(device_, drmImage_, drmMemory_, drmView_);
    drmKeepAlive_.reset();
}

void VulkanRenderer::destroyImport(DmabufImport& import) {
    if (device_ == VK_NULL_HANDLE) return;
    destroyImageAndView(device_, import.image, import.memory, import.view);
    import = DmabufImport{};
}

// Wraps the frame's buffer in a Vulkan image in three steps, image, memory, view, each needing the
// one before. createYcbcrSampling must have run, because ycbcrFormat_ and ycbcrConversion_ are
// used here. On failure no handle is left in `out`.
bool VulkanRenderer::importDmabufImage(const DrmVideoFrame& frame, DmabufImport& out) {
    out = DmabufImport{};
    // Plane 0 is luma and plane 1 interleaved chroma, both at offsets inside the same descriptor.
    // Only offset and row pitch are filled in; the extension wants size to be zero, and the array
    // and depth pitches too for a single-layer 2D image.
    VkSubresourceLayout planes[2]{};
    for (int i = 0; i < 2; ++i) {
        planes[i].offset = static_cast<VkDeviceSize>(frame.offset[i]);
        planes[i].rowPitch = static_cast<VkDeviceSize>(frame.pitch[i]);
    }
    auto modifierInfo = vkInfo<VkImageDrmFormatModifierExplicitCreateInfoEXT>(
        VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT);
    modifierInfo.drmFormatModifier = frame.modifier;
    modifierInfo.drmFormatModifierPlaneCount = 2;
    modifierInfo.pPlaneLayouts = planes;
    auto externalInfo = vkInfo<VkExternalMemoryImageCreateInfo>(
        VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO);
    // The chain runs imageInfo, externalInfo, modifierInfo. These are locals linked by pointer, so
    // all of them have to live until vkCreateImage returns.
    externalInfo.pNext = &modifierInfo;
    externalInfo.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
    VkImageCreateInfo imageInfo =
        mipImageInfo(ycbcrFormat_, frame.width, frame.height, 1, VK_IMAGE_USAGE_SAMPLED_BIT);
    imageInfo.pNext = &externalInfo;
    // Explicit plane layouts are only valid with this tiling: the modifier tells the driver how
    // the decoder arranged the pixels, which neither optimal nor linear tiling could express.
    imageInfo.tiling = VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT;
    if (vkCreateImage(device_, &imageInfo, nullptr, &out.image) != VK_SUCCESS) {
        log::writef(log::Level::Error, "dmabuf import: vkCreateImage failed");
        out.image = VK_NULL_HANDLE;
        return false;
    }
    if (!allocateDmabufMemory(frame, out) || !bindDmabufView(out)) {
        destroyImport(out);
        return false;
    }
    return true;
}

// Imports the descriptor as the memory of out.image, which must exist already because both the
// requirements and the dedicated allocation refer to it.
bool VulkanRenderer::allocateDmabufMemory(const DrmVideoFrame& frame, DmabufImport& out) {
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device_, out.image, &requirements);
    auto fdProperties = vkInfo<VkMemoryFdPropertiesKHR>(VK_STRUCTURE_TYPE_MEMORY_FD_PROPERTIES_KHR);
    if (getMemoryFdProperties_(device_, VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT, frame.fd,
                               &fdProperties) != VK_SUCCESS) {
        log::writef(log::Level::Error, "dmabuf import: vkGetMemoryFdPropertiesKHR failed");
        return false;
    }
    // The type has to suit the image and the descriptor alike. If the image allows 0b0111 and the
    // descriptor 0b0110, the result is 0b0110 and the loop below picks type 1.
    const uint32_t typeBits = requirements.memoryTypeBits & fdProperties.memoryTypeBits;
    if (typeBits == 0) {
        log::writef(log::Level::Error, "dmabuf import: no compatible memory type");
        return false;
    }
    // Takes the lowest set bit. The zero check above is what guarantees that the loop ends.
    uint32_t typeIndex = 0;
    while ((typeBits & (1u << typeIndex)) == 0) ++typeIndex;

    // Dedicates the memory to this one image. Such memory must be bound at offset 0, as
    // bindDmabufView does.
    auto dedicated =
        vkInfo<VkMemoryDedicatedAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO);
    dedicated.image = out.image;
    auto importInfo = vkInfo<VkImportMemoryFdInfoKHR>(VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR);
    importInfo.pNext = &dedicated;
    importInfo.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
    importInfo.fd = frame.fd;
    auto alloc = vkInfo<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    alloc.pNext = &importInfo;
    // The size reported with the frame is preferred, since an import describes a buffer that
    // already exists; the image's own requirement stands in when the frame gives none.
    alloc.allocationSize =
        frame.size >= 1 ? static_cast<VkDeviceSize>(frame.size) : requirements.size;
    alloc.memoryTypeIndex = typeIndex;
    const VkResult result = vkAllocateMemory(device_, &alloc, nullptr, &out.memory);
    // A failed import does not transfer the descriptor, so fdConsumed stays false and the caller
    // still has to close it.
    if (result != VK_SUCCESS) {
        log::writef(log::Level::Error,
                    "dmabuf import: vkAllocateMemory failed (res %d, allocSize %llu, memReq "
                    "%llu, typeIdx %u, typeBits 0x%x)",
                    static_cast<int>(result), static_cast<unsigned long long>(alloc.allocationSize),
                    static_cast<unsigned long long>(requirements.size), typeIndex, typeBits);
        out.memory = VK_NULL_HANDLE;
        return false;
    }
    out.fdConsumed = true;  // the driver owns the descriptor now
    return true;
}

bool VulkanRenderer::bindDmabufView(DmabufImport& out) {
    // Offset 0 even though chroma starts further in: the plane offsets are already part of the
    // image through its explicit layout.
    if (vkBindImageMemory(device_, out.image, out.memory, 0) != VK_SUCCESS) {
        log::writef(log::Level::Error, "dmabuf import: vkBindImageMemory failed");
        return false;
    }
    auto conversion =
        vkInfo<VkSamplerYcbcrConversionInfo>(VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO);
    // Vulkan requires the view to carry the same conversion as the sampler it is read with. That
    // is why a view cannot outlive a rebuild of the conversion, and destroyYcbcr releases the
    // current one first.
    conversion.conversion = ycbcrConversion_;
    VkImageViewCreateInfo viewInfo =
        imageViewInfo(out.image, ycbcrFormat_, VK_IMAGE_ASPECT_COLOR_BIT, 1);
    viewInfo.pNext = &conversion;
    if (vkCreateImageView(device_, &viewInfo, nullptr, &out.view) != VK_SUCCESS) {
        log::writef(log::Level::Error, "dmabuf import: vkCreateImageView failed");
        out.view = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// The order matters: createResolvePipelines uses ycbcrSetLayout_ and resolveSetLayout_, which the
// two calls before it create. A failure leaves the finished parts in the members, and the caller
// clears them with destroyYcbcr.
bool VulkanRenderer::createYcbcrPipeline(uint32_t fourcc, int colorspace, bool fullRange) {
    if (!createYcbcrSampling(fourcc, colorspace, fullRange) || !createResolveSampling() ||
        !createResolvePipelines()) {
        return false;
    }
    // Recorded only once everything exists, so a key other than the reset one always stands for a
    // complete set of objects.
    ycbcrKeyFourcc_ = fourcc;
    ycbcrKeyColorspace_ = colorspace;
    ycbcrKeyFullRange_ = fullRange;
    log::writef(log::Level::Info, "ycbcr video pipeline ready (fourcc 0x%08x, cs %d, %s range)",
                fourcc, colorspace, fullRange ? "full" : "narrow");
    return true;
}

// Builds the sampler that turns YCbCr into RGB while sampling, and the descriptor set through
// which the resolve pass reads the imported picture.
bool VulkanRenderer::createYcbcrSampling(uint32_t fourcc, int colorspace, bool fullRange) {
    ycbcrFormat_ = ycbcrFormatFor(fourcc);
    auto conv = vkInfo<VkSamplerYcbcrConversionCreateInfo>(
        VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_CREATE_INFO);
    conv.format = ycbcrFormat_;
    conv.ycbcrModel = ycbcrModelFor(colorspace);
    conv.ycbcrRange =
        fullRange ? VK_SAMPLER_YCBCR_RANGE_ITU_FULL : VK_SAMPLER_YCBCR_RANGE_ITU_NARROW;
    // The swizzle must stay identity where chroma is reconstructed; the conversion itself assigns
    // the planes to the channels.
    conv.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                       VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
    conv.xChromaOffset = VK_CHROMA_LOCATION_MIDPOINT;
    conv.yChromaOffset = VK_CHROMA_LOCATION_MIDPOINT;
    conv.chromaFilter = VK_FILTER_LINEAR;
    if (!LUMETRA_VK_CHECK(
            vkCreateSamplerYcbcrConversion(device_, &conv, nullptr, &ycbcrConversion_))) {
        return false;
    }
    auto conversionInfo =
        vkInfo<VkSamplerYcbcrConversionInfo>(VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO);
    conversionInfo.conversion = ycbcrConversion_;
    auto si = vkInfo<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    si.pNext = &conversionInfo;
    // Both filters match chromaFilter, as Vulkan demands unless the format supports a separate
    // reconstruction filter. Clamp-to-edge is likewise mandatory for a conversion sampler.
    si.magFilter = VK_FILTER_LINEAR;
    si.minFilter = VK_FILTER_LINEAR;
    // The imported picture has a single level; smooth minification comes from the mip chain of the
    // resolved copy.
    si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    si.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    si.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    si.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
    if (!LUMETRA_VK_CHECK(vkCreateSampler(device_, &si, nullptr, &ycbcrSampler_))) return false;

    // Multi-planar formats may need more than one descriptor per sampled image.
    auto formatInfo = vkInfo<VkPhysicalDeviceImageFormatInfo2>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2);
    formatInfo.format = ycbcrFormat_;
    formatInfo.type = VK_IMAGE_TYPE_2D;
    formatInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    formatInfo.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
    auto ycbcrProperties = vkInfo<VkSamplerYcbcrConversionImageFormatProperties>(
        VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_IMAGE_FORMAT_PROPERTIES);
    auto formatProperties =
        vkInfo<VkImageFormatProperties2>(VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2);
    formatProperties.pNext = &ycbcrProperties;
    // One descriptor is the fallback when the query fails or reports zero. A driver that reports 3
    // for the format gets 3, so that the pool is large enough for the set.
    uint32_t descriptorCount = 1;
    if (vkGetPhysicalDeviceImageFormatProperties2(physicalDevice_, &formatInfo,
                                                  &formatProperties) == VK_SUCCESS &&
        ycbcrProperties.combinedImageSamplerDescriptorCount > 0) {
        descriptorCount = ycbcrProperties.combinedImageSamplerDescriptorCount;
    }

    return createSamplerSet(device_, 1, &ycbcrSampler_, descriptorCount, ycbcrSetLayout_,
                            ycbcrPool_, ycbcrSet_);
}

// Sampling state for the eyes' side of the path. No immutable sampler is passed, because the
// resolved picture is plain RGBA; createResolveTarget writes sampler and view into the set
// whenever the image is new.
bool VulkanRenderer::createResolveSampling() {
    return createMipSampler(physicalDevice_, device_, kMaxResolveAnisotropy, kMaxResolveLod,
                            resolveSampler_) &&
           createSamplerSet(device_, 1, nullptr, 1, resolveSetLayout_, resolvePool_, resolveSet_);
}

// Creates the pass and pipeline that write the resolved picture, then the flat and sphere
// pipelines that read it. The first binds the YCbCr set, the other two the resolve set, so the
// eyes do not depend on the conversion.
bool VulkanRenderer::createResolvePipelines() {
    // The old contents need no load because each resolve redraws the whole picture. The format is
    // UNORM, so values are stored without sRGB encoding.
    const VkAttachmentDescription target = attachmentDescription(
        VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
        VK_ATTACHMENT_STORE_OP_STORE,
        VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);  // ready for the mip blits
    const VkAttachmentReference colorRef{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colorRef;
    auto rp = vkInfo<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    rp.attachmentCount = 1;
    rp.pAttachments = &target;
    rp.subpassCount = 1;
    rp.pSubpasses = &subpass;
    if (!LUMETRA_VK_CHECK(vkCreateRenderPass(device_, &rp, nullptr, &resolvePass_))) {
        return false;
    }
    auto pl = vkInfo<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    pl.setLayoutCount = 1;
    pl.pSetLayouts = &ycbcrSetLayout_;
    if (!LUMETRA_VK_CHECK(vkCreatePipelineLayout(device_, &pl, nullptr, &resolveLayout_)) ||
        !buildPipeline("resolve.vert.spv", "resolve.frag.spv", resolveLayout_, resolvePipeline_,
                       false, resolvePass_, VK_SAMPLE_COUNT_1_BIT)) {
        return false;
    }
    // The push blocks are those of the software path and the vertex shaders are shared too; only
    // the fragment shaders and the set layout differ.
    const VkPushConstantRange quadPush{kPushStages, 0, sizeof(PushConstants)};
    const VkPushConstantRange spherePush{kPushStages, 0, sizeof(SpherePush)};
    const VkPipelineLayoutCreateInfo ql = pushLayoutInfo(&resolveSetLayout_, quadPush);
    const VkPipelineLayoutCreateInfo sl = pushLayoutInfo(&resolveSetLayout_, spherePush);
    return LUMETRA_VK_CHECK(vkCreatePipelineLayout(device_, &ql, nullptr, &ycbcrQuadLayout_)) &&
           LUMETRA_VK_CHECK(vkCreatePipelineLayout(device_, &sl, nullptr, &ycbcrSphereLayout_)) &&
           buildPipeline("quad.vert.spv", "video_quad.frag.spv", ycbcrQuadLayout_,
                         ycbcrQuadPipeline_, false) &&
           buildPipeline("sphere.vert.spv", "video_sphere.frag.spv", ycbcrSphereLayout_,
                         ycbcrSpherePipeline_, false);
}

// Returns the path to its unbuilt state. Vulkan's destroy calls ignore null handles, so this also
// works on a half-built set and when called twice in a row, as updateVideoDmabuf does when a build
// fails.
void VulkanRenderer::destroyYcbcr() {
    if (device_ == VK_NULL_HANDLE) return;
    // Comes first because the imported view refers to the conversion destroyed below.
    releaseVideoFrame();  // callers have waited for the device: its wait returns at once
    vkDestroyPipeline(device_, ycbcrQuadPipeline_, nullptr);
    vkDestroyPipelineLayout(device_, ycbcrQuadLayout_, nullptr);
    vkDestroyPipeline(device_, ycbcrSpherePipeline_, nullptr);
    vkDestroyPipelineLayout(device_, ycbcrSphereLayout_, nullptr);
    vkDestroyDescriptorPool(device_, ycbcrPool_, nullptr);
    vkDestroyDescriptorSetLayout(device_, ycbcrSetLayout_, nullptr);
    vkDestroySampler(device_, ycbcrSampler_, nullptr);
    vkDestroySamplerYcbcrConversion(device_, ycbcrConversion_, nullptr);
    ycbcrQuadPipeline_ = ycbcrSpherePipeline_ = VK_NULL_HANDLE;
    ycbcrQuadLayout_ = ycbcrSphereLayout_ = VK_NULL_HANDLE;
    ycbcrPool_ = VK_NULL_HANDLE;
    // Freed together with its pool, so the handle only needs clearing; the same holds for
    // resolveSet_.
    ycbcrSet_ = VK_NULL_HANDLE;
    ycbcrSetLayout_ = VK_NULL_HANDLE;
    ycbcrSampler_ = VK_NULL_HANDLE;
    ycbcrConversion_ = VK_NULL_HANDLE;
    // The target goes too, since its framebuffer was created for resolvePass_ and its view is
    // written into resolveSet_. The next frame finds a null resolveImage_ and builds a new one.
    destroyResolveTarget();
    vkDestroyPipeline(device_, resolvePipeline_, nullptr);
    vkDestroyPipelineLayout(device_, resolveLayout_, nullptr);
    vkDestroyRenderPass(device_, resolvePass_, nullptr);
    vkDestroyDescriptorPool(device_, resolvePool_, nullptr);
    vkDestroyDescriptorSetLayout(device_, resolveSetLayout_, nullptr);
    vkDestroySampler(device_, resolveSampler_, nullptr);
    resolvePipeline_ = VK_NULL_HANDLE;
    resolveLayout_ = VK_NULL_HANDLE;
    resolvePass_ = VK_NULL_HANDLE;
    resolvePool_ = VK_NULL_HANDLE;
    resolveSet_ = VK_NULL_HANDLE;
    resolveSetLayout_ = VK_NULL_HANDLE;
    resolveSampler_ = VK_NULL_HANDLE;
    ycbcrFormat_ = VK_FORMAT_UNDEFINED;
    ycbcrKeyFourcc_ = 0;
    ycbcrKeyColorspace_ = -1;
    // The resolved picture no longer exists, so drawing must stop choosing this path.
    usingDmabuf_ = false;
}

// Replaces the RGBA image the eyes sample. It needs resolvePass_, resolveSet_ and resolveSampler_
// from createYcbcrPipeline, and destroys the old target at once, so even a failed call loses the
// previous picture.
bool VulkanRenderer::createResolveTarget(int width, int height) {
    destroyResolveTarget();
    // The shorter side decides: 1920 x 1088 gives 1 + floor(log2(1088)) = 11 levels.
    resolveMips_ = mipLevelCount(width, height);
    // Level 0 is rendered into, the blits read one level and write the next, and the eyes sample
    // the result; each of these needs its own usage flag.
    const VkImageCreateInfo info = mipImageInfo(
        VK_FORMAT_R8G8B8A8_UNORM, width, height, resolveMips_,
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
            VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    if (!createSampledImage(physicalDevice_, device_, info, resolveImage_, resolveMemory_,
                            resolveView_)) {
        destroyResolveTarget();
        return false;
    }
    // A framebuffer attachment may cover only one mip level, so the all-levels resolveView_ cannot
    // serve here.
    const VkImageViewCreateInfo targetIv =
        imageViewInfo(resolveImage_, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, 1);
    auto fb = vkInfo<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    fb.renderPass = resolvePass_;
    fb.attachmentCount = 1;
    // Points at a member that is still null; the condition below creates the view first and the
    // framebuffer second, so the handle is in place when it is read. Swapping the two calls would
    // break this.
    fb.pAttachments = &resolveTargetView_;
    fb.width = static_cast<uint32_t>(width);
    fb.height = static_cast<uint32_t>(height);
    fb.layers = 1;
    if (vkCreateImageView(device_, &targetIv, nullptr, &resolveTargetView_) != VK_SUCCESS ||
        vkCreateFramebuffer(device_, &fb, nullptr, &resolveFbo_) != VK_SUCCESS) {
        destroyResolveTarget();
        return false;
    }
    // Set only on success. After a failure the size is 0 x 0 and the image null, so the next frame
    // tries again.
    resolveW_ = width;
    resolveH_ = height;

    const VkDescriptorImageInfo picture{resolveSampler_, resolveView_,
                                        VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    writeSampledImages(device_, resolveSet_, &picture, 1);
    return true;
}

// Destroys users before what they use: framebuffer, attachment view, then the image with its
// memory and sampling view. The caller must make sure that the GPU has finished with them.
void VulkanRenderer::destroyResolveTarget() {
    if (device_ == VK_NULL_HANDLE) return;
    vkDestroyFramebuffer(device_, resolveFbo_, nullptr);
    vkDestroyImageView(device_, resolveTargetView_, nullptr);
    destroyImageAndView(device_, resolveImage_, resolveMemory_, resolveView_);
    resolveFbo_ = VK_NULL_HANDLE;
    resolveTargetView_ = VK_NULL_HANDLE;
    resolveW_ = resolveH_ = 0;
    resolveMips_ = 1;
}

// Records and submits one full pass: take over the picture, draw it converted into level 0, then
// build the mip chain. ycbcrSet_ must already point at `image`. It reports no failure to the
// caller.
void VulkanRenderer::resolveFrame(VkImage image) {
    vkResetCommandBuffer(uploadCmd_, 0);
    auto begin = vkInfo<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(uploadCmd_, &begin);

    VkImageMemoryBarrier acquire =
        imageBarrier(image, 0, 1, VK_IMAGE_LAYOUT_UNDEFINED,
                     VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0, VK_ACCESS_SHADER_READ_BIT);
    if (queueFamilyForeign_) {
        // The decoder wrote the buffer outside Vulkan: take it over from the foreign family.
        acquire.srcQueueFamilyIndex = VK_QUEUE_FAMILY_FOREIGN_EXT;
        acquire.dstQueueFamilyIndex = queueFamilyIndex_;
    }
    // There is no earlier work on this queue to wait for, so the source stage is the top of the
    // pipe with no access; the fragment shader's read waits for the transition.
    pipelineBarrier(uploadCmd_, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                    VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, acquire);

    const VkExtent2D extent{static_cast<uint32_t>(resolveW_), static_cast<uint32_t>(resolveH_)};
    auto pass = vkInfo<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    pass.renderPass = resolvePass_;
    pass.framebuffer = resolveFbo_;
    pass.renderArea = {{0, 0}, extent};
    vkCmdBeginRenderPass(uploadCmd_, &pass, VK_SUBPASS_CONTENTS_INLINE);
    // Viewport and scissor are set here at record time, so a new picture size needs a new target
    // but not a new pipeline.
    const VkViewport viewport{
        0.0f, 0.0f, static_cast<float>(resolveW_), static_cast<float>(resolveH_), 0.0f, 1.0f};
    vkCmdSetViewport(uploadCmd_, 0, 1, &viewport);
    const VkRect2D scissor{{0, 0}, extent};
    vkCmdSetScissor(uploadCmd_, 0, 1, &scissor);
    vkCmdBindPipeline(uploadCmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, resolvePipeline_);
    vkCmdBindDescriptorSets(uploadCmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, resolveLayout_, 0, 1,
                            &ycbcrSet_, 0, nullptr);
    // Three vertices with no vertex buffer bound: one triangle drawn over the target, with its
    // corners left to resolve.vert.
    vkCmdDraw(uploadCmd_, 3, 1, 0, 0);
    vkCmdEndRenderPass(uploadCmd_);  // level 0 is now TRANSFER_SRC_OPTIMAL

    recordResolveMipmaps();
    vkEndCommandBuffer(uploadCmd_);
    submitUploadAndWait();
}

// The state passed in must match how the resolve pass leaves level 0: in TRANSFER_SRC_OPTIMAL,
// last written as a colour attachment. If that pass's final layout changes, this has to change
// with it, or the first blit reads level 0 in the wrong layout.
void VulkanRenderer::recordResolveMipmaps() {
    recordMipChain(uploadCmd_, resolveImage_, resolveW_, resolveH_, resolveMips_,
                   {VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                    VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                    VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT});
}

}  // namespace lumetra
