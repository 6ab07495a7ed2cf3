/*
 * Copies rectangles out of swapchain images through host-visible Vulkan buffers and writes them
 * next to each other as one PNG. writeCapture sizes the picture first, then calls readSource for
 * one source after another; that submits a copy, waits for it and returns packed RGBA rows, which
 * land at a running left offset. Each image goes from the layout its swapchain hands out to the
 * transfer layout and back within one submission, so its layout is the same afterwards. The first
 * failure ends the work with the error text set, and the PNG is not started until all sources have
 * been read.
 */
#include "capture.h"

#include <png.h>

#include <algorithm>
#include <cstring>

namespace lumetra::headset {
namespace {

// These two store blue first. UNORM and SRGB are treated alike because the copy moves raw bytes
// without converting them.
bool isBgra(int64_t f) { return f == VK_FORMAT_B8G8R8A8_UNORM || f == VK_FORMAT_B8G8R8A8_SRGB; }

// A host-visible buffer holding one copied rectangle.
class Readback {
public:
    explicit Readback(VulkanDevice& device) : device_(device) {}
    Readback(const Readback&) = delete;
    Readback& operator=(const Readback&) = delete;
    // create() can stop halfway, so each handle is tested on its own and whatever was made before
    // the failure is still released.
    ~Readback() {
        if (buffer_ != VK_NULL_HANDLE) device_.fn().vkDestroyBuffer(device_.device(), buffer_, nullptr);
        if (memory_ != VK_NULL_HANDLE) device_.fn().vkFreeMemory(device_.device(), memory_, nullptr);
    }

    // Call it once per object: the handles are overwritten without freeing earlier ones. After a
    // false return the destructor still cleans up.
    bool create(VkDeviceSize size) {
        const VulkanFunctions& fn = device_.fn();
        auto ci = vkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
        ci.size = size;
        ci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        if (fn.vkCreateBuffer(device_.device(), &ci, nullptr, &buffer_) != VK_SUCCESS) return false;
        VkMemoryRequirements req{};
        fn.vkGetBufferMemoryRequirements(device_.device(), buffer_, &req);
        // HOST_COHERENT is not asked for, which is why read() has to invalidate the mapping before
        // it looks at the data.
        const auto type = device_.memoryType(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
        if (!type) return false;
        auto alloc = vkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        // The driver may need more than the requested size, so the allocation follows req.size.
        alloc.allocationSize = req.size;
        alloc.memoryTypeIndex = *type;
        if (fn.vkAllocateMemory(device_.device(), &alloc, nullptr, &memory_) != VK_SUCCESS) return false;
        return fn.vkBindBufferMemory(device_.device(), buffer_, memory_, 0) == VK_SUCCESS;
    }

    VkBuffer buffer() const { return buffer_; }

    // Call it after the GPU copy has finished, with `bytes` no larger than the size given to
    // create().
    bool read(std::vector<uint8_t>& out, size_t bytes) {
        const VulkanFunctions& fn = device_.fn();
        void* data = nullptr;
        if (fn.vkMapMemory(device_.device(), memory_, 0, VK_WHOLE_SIZE, 0, &data) != VK_SUCCESS) return false;
        auto range = vkStruct<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
        range.memory = memory_;
        range.size = VK_WHOLE_SIZE;
        // On non-coherent memory the CPU could otherwise see stale cached contents instead of the
        // copied pixels.
        fn.vkInvalidateMappedMemoryRanges(device_.device(), 1, &range);
        out.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
        fn.vkUnmapMemory(device_.device(), memory_);
        return true;
    }

private:
    VulkanDevice& device_;
    VkBuffer buffer_ = VK_NULL_HANDLE;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
};

VkImageMemoryBarrier layoutBarrier(const CaptureSource& s, VkImageLayout from, VkImageLayout to) {
    auto b = vkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    // The masks are broad because one helper serves both directions and does not know which kind
    // of access came before or follows.
    b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = s.swapchain->images()[s.image];
    // Limited to mip level 0 and a single layer, so the other layers of an array image keep their
    // layouts.
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, s.arrayIndex, 1};
    return b;
}

// Copies one source's rectangle into tightly packed RGBA rows.
bool readSource(VulkanDevice& device, const CaptureSource& s, std::vector<uint8_t>& rgba, std::string& error) {
    const auto w = uint32_t(s.rect.extent.width), h = uint32_t(s.rect.extent.height);
    Readback readback(device);
    if (!readback.create(VkDeviceSize(w) * h * 4)) {
        error = "cannot create the readback buffer";
        return false;
    }
    const VulkanFunctions& fn = device.fn();
    const VkImageLayout layout = s.swapchain->handedOutLayout();
    const bool ok = device.submitAndWait([&](VkCommandBuffer cmd) {
        const VkImageMemoryBarrier toCopy = layoutBarrier(s, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        fn.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
                                0, nullptr, 1, &toCopy);
        // bufferRowLength and bufferImageHeight stay zero, which tells Vulkan to pack the rows
        // tightly; the buffer size and the row arithmetic in writeCapture depend on that.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, s.arrayIndex, 1};
        region.imageOffset = {s.rect.offset.x, s.rect.offset.y, 0};
        region.imageExtent = {w, h, 1};
        fn.vkCmdCopyImageToBuffer(cmd, toCopy.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer(), 1,
                                  &region);
        const VkImageMemoryBarrier back = layoutBarrier(s, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, layout);
        fn.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr,
                                0, nullptr, 1, &back);
    });
    if (!ok || !readback.read(rgba, size_t(w) * h * 4)) {
        error = "the copy to the readback buffer failed";
        return false;
    }
    // Swaps red and blue in place: the bytes 10 20 30 255 become 30 20 10 255.
    if (isBgra(s.swapchain->info().format))
        for (size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    return true;
}

}  // namespace

// Each accepted format takes four bytes per pixel, which the size arithmetic here assumes.
bool capturableFormat(int64_t f) {
    return f == VK_FORMAT_R8G8B8A8_UNORM || f == VK_FORMAT_R8G8B8A8_SRGB || isBgra(f);
}

bool writeCapture(VulkanDevice& device, const std::vector<CaptureSource>& sources, const std::string& path,
                  uint32_t& width, uint32_t& height, std::string& error) {
    width = height = 0;
    // Widths add up and the tallest source sets the height: 100x50 beside 80x60 gives 180x60. The
    // area below the shorter one stays zero, which is transparent black.
    for (const CaptureSource& s : sources) {
        width += uint32_t(s.rect.extent.width);
        height = std::max(height, uint32_t(s.rect.extent.height));
    }
    std::vector<uint8_t> picture(size_t(width) * height * 4, 0);
    uint32_t left = 0;
    for (const CaptureSource& s : sources) {
        std::vector<uint8_t> rgba;
        if (!readSource(device, s, rgba, error)) return false;
        const size_t rowBytes = size_t(s.rect.extent.width) * 4;
        // Rows are copied singly because the picture is wider than its sources. With width 180 and
        // left 100, row 2 starts at pixel 2 * 180 + 100 = 460, byte 1840.
        for (int32_t y = 0; y < s.rect.extent.height; ++y)
            std::memcpy(&picture[(size_t(y) * width + left) * 4], &rgba[size_t(y) * rowBytes], rowBytes);
        left += uint32_t(s.rect.extent.width);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    // The first 0 keeps the samples as they are; the second, the row stride, lets libpng derive it
    // from width and format.
    if (!png_image_write_to_file(&image, path.c_str(), 0, picture.data(), 0, nullptr)) {
        error = std::string("cannot write ") + path + ": " + image.message;
        return false;
    }
    return true;
}

}  // namespace lumetra::headset
