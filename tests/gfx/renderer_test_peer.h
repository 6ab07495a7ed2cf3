// Test access to VulkanRenderer's private state: lets a test hand the renderer a plain
// Vulkan device (no XR runtime) and look at what it chose.
#pragma once

#include "gfx/vulkan_renderer.h"

#include <string>

namespace lumetra {

// Keeps only a reference and no state of its own, so each getter shows the renderer's present
// values, and the renderer must outlive the peer.
class VulkanRendererTestPeer {
public:
    explicit VulkanRendererTestPeer(VulkanRenderer& renderer) : r_(renderer) {}

    // The renderer takes the device over (and destroys it); the instance stays the test's.
    void adoptDevice(VkPhysicalDevice physicalDevice, VkDevice device, uint32_t queueFamily) {
        // Fills the fields that later Vulkan calls rely on, so it has to run before resources are
        // created or shaders loaded.
        r_.physicalDevice_ = physicalDevice;
        r_.device_ = device;
        r_.queueFamilyIndex_ = queueFamily;
        // Takes queue 0, so the device must have been created with at least one queue in this
        // family.
        vkGetDeviceQueue(device, queueFamily, 0, &r_.queue_);
    }

    // What createDevice sets up when the device was made with the dma-buf extensions.
    void enableDmabuf(bool queueFamilyForeign) {
        r_.dmabufCapable_ = true;
        r_.queueFamilyForeign_ = queueFamilyForeign;
        // Looked up through device_, so adoptDevice must come first. The pointer is null if the
        // device was created without the extension that provides the function.
        r_.getMemoryFdProperties_ = reinterpret_cast<PFN_vkGetMemoryFdPropertiesKHR>(
            vkGetDeviceProcAddr(r_.device_, "vkGetMemoryFdPropertiesKHR"));
    }
    bool usingDmabuf() const { return r_.usingDmabuf_; }
    float drmUvScaleY() const { return r_.drmUvScaleY_; }

    VkShaderModule loadShaderModule(const std::string& name) { return r_.loadShaderModule(name); }
    bool buildPipeline(const std::string& vert, const std::string& frag, VkPipelineLayout layout,
                       VkPipeline& out, VkRenderPass pass = VK_NULL_HANDLE) {
        // Without a pass, the renderer's own defaults for pass and sample count apply. A given
        // pass is built with one sample, so its attachments must be single-sampled too.
        return pass == VK_NULL_HANDLE
                   ? r_.buildPipeline(vert, frag, layout, out, false)
                   : r_.buildPipeline(vert, frag, layout, out, false, pass, VK_SAMPLE_COUNT_1_BIT);
    }
    VkRenderPass renderPass() const { return r_.renderPass_; }
    VkSampleCountFlagBits sampleCount() const { return r_.sampleCount_; }
    size_t eyeCount() const { return r_.viewTargets_.size(); }
    // `eye` must be below eyeCount().
    size_t framebufferCount(size_t eye) const { return r_.viewTargets_[eye].framebuffers.size(); }
    bool hasMsaaTarget() const { return r_.msaaImage_ != VK_NULL_HANDLE; }
    // One missing pipeline of the three is enough for false.
    bool pipelinesBuilt() const {
        return r_.pipeline_ != VK_NULL_HANDLE && r_.spherePipeline_ != VK_NULL_HANDLE &&
               r_.uiPipeline_ != VK_NULL_HANDLE;
    }
    int videoWidth() const { return r_.videoWidth_; }
    int videoHeight() const { return r_.videoHeight_; }
    uint32_t lumaMipLevels() const { return r_.lumaMipLevels_; }
    uint32_t chromaMipLevels() const { return r_.chromaMipLevels_; }
    // The image stays the renderer's. Comparing handles between uploads shows whether a frame of
    // the same size reused it.
    VkImage lumaImage() const { return r_.lumaImage_; }
    float videoAspect() const { return r_.videoAspect_; }
    // Points at the renderer's own values, not a copy, so read them before the renderer goes away.
    const float* conversion() const { return r_.conversion_; }
    const float* range() const { return r_.range_; }
    float screenYaw() const { return r_.screenYaw_; }
    float sphereYaw() const { return r_.sphereYaw_; }
    float recenterPitch() const { return r_.recenterPitch_; }
    float screenDistance() const { return r_.screenDistance_; }
    math::Mat4 screenModel() const { return r_.screenModel(); }

private:
    VulkanRenderer& r_;
};

}  // namespace lumetra
