// The Vulkan side of the player: the instance and device (created through the OpenXR
// runtime), the render pass and targets of each eye, the pipelines, the video textures and
// everything drawn into the two eye images. Main thread only; every submission waits.
#pragma once

#include "util/math.h"
#include "xr/xr_context.h"

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumetra {

struct DrmVideoFrame;

// Device-independent choices of the renderer, pure so that they can be checked without a GPU.

// The device extensions the zero-copy video path needs, in the order they are enabled.
inline constexpr const char* kDmabufExtensions[] = {
    "VK_EXT_external_memory_dma_buf",
    "VK_EXT_image_drm_format_modifier",
    "VK_KHR_external_memory_fd",
};
inline constexpr const char* kQueueFamilyForeignExtension = "VK_EXT_queue_family_foreign";

struct DmabufExtensionChoice {
    std::vector<const char*> extensions;  // what to enable; empty unless `capable`
    bool capable = false;                 // all of kDmabufExtensions are offered
    bool queueFamilyForeign = false;      // VK_EXT_queue_family_foreign is enabled too
};
DmabufExtensionChoice chooseDmabufExtensions(const std::vector<VkExtensionProperties>& offered);

// First queue family with graphics; none when the device has no graphics queue.
std::optional<uint32_t> findGraphicsQueueFamily(
    const std::vector<VkQueueFamilyProperties>& families);

// 4 samples, else 2, else 1, from the device's framebufferColorSampleCounts.
VkSampleCountFlagBits sampleCountFor(VkSampleCountFlags supported);

// The size of the multisample and depth targets all eyes share: the largest width and height.
VkExtent2D sharedTargetExtent(const std::vector<ViewSwapchain>& swapchains);

// Levels of a full mip chain: 1 + floor(log2(min(width, height))).
uint32_t mipLevelCount(int width, int height);

// The candidate paths of a shader file in search order: $LUMETRA_SHADER_DIR, then
// "shaders/" under the working directory, then the build tree's shader folder.
std::vector<std::string> shaderCandidates(const std::string& filename);

// Colour constants of the video shaders for an FFmpeg colour-space code and range:
// conversion = (Cr->R, Cb->G, Cr->G, Cb->B), range = (luma offset, luma scale, 1, 0).
struct VideoColor {
    std::array<float, 4> conversion;
    std::array<float, 4> range;
};
VideoColor videoColorFor(int colorspace, bool fullRange);

// Where the two NV12 planes of a width x height picture lie in the staging buffer.
struct VideoPlaneLayout {
    int chromaWidth = 0;  // RG texels
    int chromaHeight = 0;
    VkDeviceSize chromaOffset = 0;
    VkDeviceSize stagingSize = 0;
};
VideoPlaneLayout videoPlaneLayout(int width, int height);

// The visible part of a decoded DRM picture after its crop: texture-coordinate scales
// (the visible region starts at the top-left corner) and its aspect. A crop that leaves
// nothing falls back to the whole width or height.
struct DrmVisibleArea {
    float uvScaleX = 1.0f;
    float uvScaleY = 1.0f;
    float aspect = 1.0f;
};
DrmVisibleArea drmVisibleArea(int width, int height, const int crop[4]);

// The frame properties a sampler YCbCr conversion is built for; another key needs a rebuild.
struct YcbcrKey {
    uint32_t fourcc = 0;
    int colorspace = -1;  // -1: no conversion built
    bool fullRange = false;
    bool operator==(const YcbcrKey&) const = default;
};
VkFormat ycbcrFormatFor(uint32_t fourcc);
VkSamplerYcbcrModelConversion ycbcrModelFor(int colorspace);

// Ends a DRM frame's hold on its descriptor: closes it unless the driver took it over.
void finishDescriptor(DrmVideoFrame& frame, bool consumedByDriver);

// View and projection (near 0.05 m, far 100 m) of one eye.
struct EyeMatrices {
    math::Mat4 view;
    math::Mat4 projection;
};
EyeMatrices eyeMatrices(const XrView& view);

// Ry(yaw) x Rx(pitch): the orientation of the screen and the panels.
math::Mat4 orientFromYawPitch(float yaw, float pitch);

class VulkanRenderer {
public:
    enum class ProjectionMode : int32_t { Flat = 0, Equirect360 = 1, Equirect180 = 2 };
    enum class StereoMode : int32_t { Mono = 0, SideBySide = 1, TopBottom = 2 };

    // Flat video quad; the layout is shared byte for byte with quad.vert / quad.frag.
    struct PushConstants {
        float mvp[16];
        float conversion[4];
        float range[4];
        float stereo[4];
    };
    // 360 / 180 video; shared with sphere.vert / sphere.frag.
    struct SpherePush {
        float viewRotation[16];
        float fov[4];
        float mode[4];
        float conversion[4];
        float range[4];
    };
    // One panel shape; shared with ui.vert / ui.frag.
    struct UiPush {
        float mvp[16];
        float color[4];
        float params[4];
        float borderColor[4];
    };

    VulkanRenderer() = default;
    ~VulkanRenderer();
    VulkanRenderer(const VulkanRenderer&) = delete;
    VulkanRenderer& operator=(const VulkanRenderer&) = delete;

    // Device, render targets and the frame skeleton.
    bool createDevice(XrContext& xr);
    const XrGraphicsBindingVulkan2KHR& graphicsBinding() const { return binding_; }
    static int64_t chooseColorFormat(const std::vector<int64_t>& runtimeFormats);
    bool createRenderResources(const std::vector<ViewSwapchain>& swapchains);
    void renderView(uint32_t viewIndex, uint32_t imageIndex, const XrView& view,
                    const ViewSwapchain& swapchain);
    VkDevice device() const { return device_; }
    uint32_t findMemoryType(uint32_t typeBits, VkMemoryPropertyFlags props) const;

    // Software video textures.
    void updateVideoTexture(int width, int height, const uint8_t* y, const uint8_t* uv,
                            int colorspace, bool fullRange);
    bool hasVideo() const { return hasVideo_; }
    void clearVideo() { hasVideo_ = false; }

    // Zero-copy video path.
    void updateVideoDmabuf(DrmVideoFrame& frame);
    void releaseVideoFrame();

    // Screen placement and projection.
    void setProjectionMode(ProjectionMode mode) { projectionMode_ = mode; }
    void setStereoMode(StereoMode mode) { stereoMode_ = mode; }
    void setSwapEyes(bool swap) { swapEyes_ = swap; }
    void recenterScreen(const float* headPos, const float* headForward);
    void adjustScreenDistance(float delta);
    void adjustSphereZoom(float delta);
    void adjustSpherePitch(float delta);
    void setSphereZoom(float zoom) { sphereZoom_ = zoom; }
    void setSpherePitch(float pitch) { spherePitch_ = pitch; }
    float sphereZoom() const { return sphereZoom_; }
    float spherePitch() const { return spherePitch_; }

    // Overlay panels: drawn from plain state that App sets every frame.
    // Shapes of the panel shader (params.x); its icons come with the panels that draw them.
    enum class UiShape : int32_t { RoundedBox = 0 };
    void setTransport(bool visible, float progress, bool paused, double elapsed, double duration);

private:
    friend class VulkanRendererTestPeer;

    struct ViewTargets {
        int32_t width = 0;
        int32_t height = 0;
        std::vector<VkImageView> imageViews;      // one per swapchain image
        std::vector<VkFramebuffer> framebuffers;  // same index
    };

    // Device and render targets (vulkan_renderer.cpp).
    bool createInstance(XrContext& xr);
    bool createLogicalDevice(XrContext& xr);
    VkSampleCountFlagBits chooseSampleCount();
    bool createRenderPass(VkFormat format);
    bool createCommandObjects();
    bool createMsaaTarget(int32_t width, int32_t height);
    bool createDepthTarget(int32_t width, int32_t height);
    VkMemoryAllocateInfo targetAllocation(VkImage image) const;
    bool createViewTargets(const std::vector<ViewSwapchain>& swapchains);
    void destroyViewTargets();

    // Shader modules and pipelines (vulkan_renderer_pipelines.cpp).
    VkShaderModule loadShaderModule(const std::string& filename);
    bool buildPipeline(const std::string& vertName, const std::string& fragName,
                       VkPipelineLayout layout, VkPipeline& out, bool blend,
                       VkRenderPass pass = VK_NULL_HANDLE,
                       VkSampleCountFlagBits samples = kRendererSamples);
    bool createSamplerAndDescriptors();
    bool createPipelines();
    void destroyPipelines();

    // Software video textures (vulkan_renderer_video.cpp).
    bool createVideoResources(int width, int height);
    void destroyVideoResources();
    bool createPlaneImage(VkFormat format, int width, int height, uint32_t levels, VkImage& image,
                          VkDeviceMemory& memory, VkImageView& view);
    bool createStagingBuffer(VkDeviceSize size);
    void copyPlanesToStaging(int width, int height, const uint8_t* y, const uint8_t* uv,
                             const VideoPlaneLayout& layout);
    void submitUploadAndWait();
    void forgetUndrawableVideo();

    // Zero-copy video path (vulkan_renderer_dmabuf.cpp).
    struct DmabufImport {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        bool fdConsumed = false;
    };
    YcbcrKey ycbcrKey() const { return {ycbcrKeyFourcc_, ycbcrKeyColorspace_, ycbcrKeyFullRange_}; }
    bool createYcbcrPipeline(uint32_t fourcc, int colorspace, bool fullRange);
    bool createYcbcrSampling(uint32_t fourcc, int colorspace, bool fullRange);
    bool createResolveSampling();
    bool createResolvePipelines();
    void destroyYcbcr();
    bool importDmabufImage(const DrmVideoFrame& frame, DmabufImport& out);
    bool allocateDmabufMemory(const DrmVideoFrame& frame, DmabufImport& out);
    bool bindDmabufView(DmabufImport& out);
    void destroyImport(DmabufImport& import);
    bool createResolveTarget(int width, int height);
    void destroyResolveTarget();
    void resolveFrame(VkImage image);
    void recordResolveMipmaps();

    // Screen placement and projection (vulkan_renderer_placement.cpp).
    void drawScene(uint32_t viewIndex, const XrView& view);
    struct VideoBinding {
        VkPipeline pipeline;
        VkPipelineLayout layout;
        VkDescriptorSet set;
        bool zeroCopy;
    };
    math::Mat4 placedFrame(float distance) const;
    math::Mat4 screenModel() const;
    math::Mat4 panelBase() const;
    VideoBinding videoBinding(bool sphere) const;
    void videoColor(bool zeroCopy, float conversion[4], float range[4]) const;
    void bindAndDraw(const VideoBinding& binding, const void* push, uint32_t size,
                     uint32_t vertices);
    void drawFlatVideo(uint32_t viewIndex, const EyeMatrices& eye);
    void drawSphereVideo(uint32_t viewIndex, const XrView& view);

    // Overlay panels (vulkan_renderer_panels.cpp). Sizes and positions in panel units.
    using UiColor = std::array<float, 4>;  // RGBA
    // One shape; the caller has bound uiPipeline_. An all-zero border colour means none.
    void drawUiElement(const math::Mat4& vp, float cx, float cy, float hw, float hh,
                       UiShape shape, const UiColor& col, float radius, float borderWidth,
                       const UiColor& borderCol = {});
    void drawTransport(const math::Mat4& vpPanel);

    // "The renderer's own sample count" for buildPipeline.
    static constexpr VkSampleCountFlagBits kRendererSamples =
        static_cast<VkSampleCountFlagBits>(0x7FFFFFFF);

    VkInstance instance_ = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    uint32_t queueFamilyIndex_ = 0;
    VkQueue queue_ = VK_NULL_HANDLE;
    XrGraphicsBindingVulkan2KHR binding_{XR_TYPE_GRAPHICS_BINDING_VULKAN2_KHR,
                                         nullptr,
                                         VK_NULL_HANDLE,
                                         VK_NULL_HANDLE,
                                         VK_NULL_HANDLE,
                                         0,
                                         0};
    VkFormat colorFormat_ = VK_FORMAT_UNDEFINED;
    VkSampleCountFlagBits sampleCount_ = VK_SAMPLE_COUNT_1_BIT;
    VkRenderPass renderPass_ = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout_ = VK_NULL_HANDLE;
    VkPipeline pipeline_ = VK_NULL_HANDLE;
    VkPipelineLayout spherePipelineLayout_ = VK_NULL_HANDLE;
    VkPipeline spherePipeline_ = VK_NULL_HANDLE;
    VkPipelineLayout uiPipelineLayout_ = VK_NULL_HANDLE;
    VkPipeline uiPipeline_ = VK_NULL_HANDLE;

    // Screen placement.
    ProjectionMode projectionMode_ = ProjectionMode::Flat;
    StereoMode stereoMode_ = StereoMode::Mono;
    bool swapEyes_ = false;
    float videoAspect_ = 16.0f / 9.0f;
    float screenPivot_[3] = {0.0f, 0.0f, 0.0f};
    float screenForward_[3] = {0.0f, 0.0f, -1.0f};
    float screenYaw_ = 0.0f;
    float recenterPitch_ = 0.0f;
    float sphereYaw_ = 0.0f;
    float spherePitch_ = 0.0f;
    float sphereZoom_ = 1.0f;
    float screenDistance_ = 3.0f;

    // Playback bar; the pause state and the times are for the control bar beneath it.
    bool transportVisible_ = false;
    float transportProgress_ = 0.0f;  // 0 to 1
    bool transportPaused_ = false;
    double transportElapsed_ = 0.0;   // seconds
    double transportDuration_ = 0.0;  // seconds

    // Per-eye rendering.
    VkCommandPool commandPool_ = VK_NULL_HANDLE;
    VkCommandBuffer commandBuffer_ = VK_NULL_HANDLE;
    VkFence fence_ = VK_NULL_HANDLE;

    // Video sampling.
    VkDescriptorSetLayout descriptorSetLayout_ = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool_ = VK_NULL_HANDLE;
    VkDescriptorSet descriptorSet_ = VK_NULL_HANDLE;
    VkSampler sampler_ = VK_NULL_HANDLE;

    // Software video planes.
    VkImage lumaImage_ = VK_NULL_HANDLE;
    VkDeviceMemory lumaMemory_ = VK_NULL_HANDLE;
    VkImageView lumaView_ = VK_NULL_HANDLE;
    VkImage chromaImage_ = VK_NULL_HANDLE;
    VkDeviceMemory chromaMemory_ = VK_NULL_HANDLE;
    VkImageView chromaView_ = VK_NULL_HANDLE;
    int videoWidth_ = 0;
    int videoHeight_ = 0;
    uint32_t lumaMipLevels_ = 1;
    uint32_t chromaMipLevels_ = 1;
    bool videoLayoutInitialized_ = false;
    bool hasVideo_ = false;
    float conversion_[4] = {1.402f, -0.344f, -0.714f, 1.772f};
    float range_[4] = {0.0627451f, 1.1643835f, 1.0f, 0.0f};
    VkBuffer stagingBuffer_ = VK_NULL_HANDLE;
    VkDeviceMemory stagingMemory_ = VK_NULL_HANDLE;
    VkDeviceSize stagingSize_ = 0;
    void* stagingMapped_ = nullptr;
    VkCommandBuffer uploadCmd_ = VK_NULL_HANDLE;
    VkFence uploadFence_ = VK_NULL_HANDLE;

    // Render targets.
    std::vector<ViewTargets> viewTargets_;
    VkImage msaaImage_ = VK_NULL_HANDLE;
    VkDeviceMemory msaaMemory_ = VK_NULL_HANDLE;
    VkImageView msaaView_ = VK_NULL_HANDLE;
    VkImage depthImage_ = VK_NULL_HANDLE;
    VkDeviceMemory depthMemory_ = VK_NULL_HANDLE;
    VkImageView depthView_ = VK_NULL_HANDLE;
    VkFormat depthFormat_ = VK_FORMAT_D32_SFLOAT;
    float clearColor_[4] = {0.02f, 0.02f, 0.05f, 1.0f};

    // Zero-copy video path.
    bool dmabufCapable_ = false;
    bool queueFamilyForeign_ = false;
    PFN_vkGetMemoryFdPropertiesKHR getMemoryFdProperties_ = nullptr;
    VkSamplerYcbcrConversion ycbcrConversion_ = VK_NULL_HANDLE;
    VkSampler ycbcrSampler_ = VK_NULL_HANDLE;
    VkDescriptorSetLayout ycbcrSetLayout_ = VK_NULL_HANDLE;
    VkDescriptorPool ycbcrPool_ = VK_NULL_HANDLE;
    VkDescriptorSet ycbcrSet_ = VK_NULL_HANDLE;
    VkPipelineLayout ycbcrQuadLayout_ = VK_NULL_HANDLE;
    VkPipeline ycbcrQuadPipeline_ = VK_NULL_HANDLE;
    VkPipelineLayout ycbcrSphereLayout_ = VK_NULL_HANDLE;
    VkPipeline ycbcrSpherePipeline_ = VK_NULL_HANDLE;
    VkFormat ycbcrFormat_ = VK_FORMAT_UNDEFINED;
    // What the conversion was built for (colour space -1: nothing built).
    uint32_t ycbcrKeyFourcc_ = 0;
    int ycbcrKeyColorspace_ = -1;
    bool ycbcrKeyFullRange_ = false;
    VkImage drmImage_ = VK_NULL_HANDLE;
    VkDeviceMemory drmMemory_ = VK_NULL_HANDLE;
    VkImageView drmView_ = VK_NULL_HANDLE;
    std::shared_ptr<void> drmKeepAlive_;  // the decoder frame behind drmImage_
    bool usingDmabuf_ = false;
    float drmUvScaleX_ = 1.0f;
    float drmUvScaleY_ = 1.0f;
    VkSampler resolveSampler_ = VK_NULL_HANDLE;
    VkDescriptorSetLayout resolveSetLayout_ = VK_NULL_HANDLE;
    VkDescriptorPool resolvePool_ = VK_NULL_HANDLE;
    VkDescriptorSet resolveSet_ = VK_NULL_HANDLE;
    VkRenderPass resolvePass_ = VK_NULL_HANDLE;
    VkPipelineLayout resolveLayout_ = VK_NULL_HANDLE;
    VkPipeline resolvePipeline_ = VK_NULL_HANDLE;
    VkImage resolveImage_ = VK_NULL_HANDLE;
    VkDeviceMemory resolveMemory_ = VK_NULL_HANDLE;
    VkImageView resolveView_ = VK_NULL_HANDLE;        // all levels
    VkImageView resolveTargetView_ = VK_NULL_HANDLE;  // level 0, rendered into
    VkFramebuffer resolveFbo_ = VK_NULL_HANDLE;
    int resolveW_ = 0;
    int resolveH_ = 0;
    uint32_t resolveMips_ = 1;
};

// Proportions of the flat screen one eye sees: a full-width side-by-side frame (aspect at
// least 2.6) shows half its width per eye, a full-height top-bottom frame (at most 1.2)
// half its height.
float eyeAspect(float videoAspect, VulkanRenderer::StereoMode stereo);

}  // namespace lumetra
