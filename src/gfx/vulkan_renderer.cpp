// VulkanRenderer: the device created through the OpenXR runtime, the render pass and the
// per-eye targets, the recording skeleton of one eye, and tear-down.
#include "gfx/vulkan_renderer.h"

#include "gfx/vk_check.h"
#include "gfx/vk_image.h"
#include "util/logging.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lumetra {

namespace {

// Requested in createInstance only when validationLayerInstalled finds it, so a machine without
// the layer still gets an instance.
constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";
// In order of preference. Both are sRGB formats, so the GPU encodes linear shader output as it
// writes. The element type is int64_t because OpenXR reports swapchain formats that way.
constexpr int64_t kPreferredColorFormats[] = {VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_B8G8R8A8_SRGB};

// Compares the text of the names, since equal names need not share a pointer, and ignores the
// extension's specVersion.
bool offers(const std::vector<VkExtensionProperties>& offered, const char* name) {
    return std::any_of(offered.begin(), offered.end(), [name](const VkExtensionProperties& e) {
        return std::strcmp(e.extensionName, name) == 0;
    });
}

bool validationLayerInstalled() {
    uint32_t count = 0;
    // The first call, with a null array, only reports how many entries there are; the second fills
    // the vector sized from that count. deviceExtensions and queueFamilies use the same two steps.
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> layers(count);
    vkEnumerateInstanceLayerProperties(&count, layers.data());
    return std::any_of(layers.begin(), layers.end(), [](const VkLayerProperties& l) {
        return std::strcmp(l.layerName, kValidationLayer) == 0;
    });
}

std::vector<VkExtensionProperties> deviceExtensions(VkPhysicalDevice physicalDevice) {
    uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> extensions(count);
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, extensions.data());
    return extensions;
}

std::vector<VkQueueFamilyProperties> queueFamilies(VkPhysicalDevice physicalDevice) {
    uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &count, families.data());
    return families;
}

// mipImageInfo describes a single-sample image, so the sample count is replaced afterwards. Vulkan
// allows a multisampled image just one mip level, hence the 1. The transient bit may only be
// combined with attachment usages, so an image made from this cannot be sampled or copied.
VkImageCreateInfo transientTargetInfo(VkFormat format, VkSampleCountFlagBits samples,
                                      VkImageUsageFlags usage, int32_t width, int32_t height) {
    VkImageCreateInfo info =
        mipImageInfo(format, width, height, 1, usage | VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT);
    info.samples = samples;
    return info;
}

}  // namespace

// The names in kDmabufExtensions are all or nothing: if two out of three were offered, the result
// would be an empty list with capable false. The foreign-queue extension is optional and is looked
// at only once the required set is complete. The list holds pointers to the constant names, not
// into `offered`.
DmabufExtensionChoice chooseDmabufExtensions(const std::vector<VkExtensionProperties>& offered) {
    DmabufExtensionChoice choice;
    choice.capable = true;
    for (const char* name : kDmabufExtensions) {
        if (offers(offered, name)) {
            choice.extensions.push_back(name);
        } else {
            // The loop carries on after a miss, so names found before or after it are still in the
            // list and have to be cleared below.
            choice.capable = false;
        }
    }
    if (!choice.capable) {
        // Without the whole set the device is created with none of them.
        choice.extensions.clear();
        return choice;
    }
    if (offers(offered, kQueueFamilyForeignExtension)) {
        choice.extensions.push_back(kQueueFamilyForeignExtension);
        choice.queueFamilyForeign = true;
    }
    return choice;
}

// Returns the index of the first family with graphics support, which is the number Vulkan expects
// as queueFamilyIndex. Such a family can also run transfer commands, and blits, as used for mip
// chains, need a graphics queue.
std::optional<uint32_t> findGraphicsQueueFamily(
    const std::vector<VkQueueFamilyProperties>& families) {
    for (uint32_t i = 0; i < families.size(); ++i) {
        if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0) return i;
    }
    return std::nullopt;
}

// `supported` is a bit mask, tested from the highest wanted count down: a device offering 1, 2, 4
// and 8 samples gets 4, one offering 1 and 2 gets 2. One sample is the fallback and needs no test.
VkSampleCountFlagBits sampleCountFor(VkSampleCountFlags supported) {
    if ((supported & VK_SAMPLE_COUNT_4_BIT) != 0) return VK_SAMPLE_COUNT_4_BIT;
    if ((supported & VK_SAMPLE_COUNT_2_BIT) != 0) return VK_SAMPLE_COUNT_2_BIT;
    return VK_SAMPLE_COUNT_1_BIT;
}

// Takes the maximum of each dimension separately, so the result may match no single eye: 1000x1200
// and 1100x1000 give 1100x1200. An empty list gives 0x0.
VkExtent2D sharedTargetExtent(const std::vector<ViewSwapchain>& swapchains) {
    VkExtent2D extent{0, 0};
    for (const ViewSwapchain& sc : swapchains) {
        // The clamp must come before the cast, because -1 converted to uint32_t would become
        // 4294967295 and win the maximum.
        extent.width = std::max(extent.width, static_cast<uint32_t>(std::max(sc.width, 0)));
        extent.height = std::max(extent.height, static_cast<uint32_t>(std::max(sc.height, 0)));
    }
    return extent;
}

// Counts halvings of the shorter side until it reaches 1, so neither side of any level drops below
// one pixel. For 640x360 the short side goes 360, 180, 90, 45, 22, 11, 5, 2, 1, which is 9 levels.
// A side of 0 or 1 gives one level.
uint32_t mipLevelCount(int width, int height) {
    uint32_t levels = 1;
    for (int side = std::min(width, height); side > 1; side /= 2) ++levels;
    return levels;
}

VulkanRenderer::~VulkanRenderer() {
    if (device_ != VK_NULL_HANDLE) {
        // Nothing may be destroyed while the GPU still uses it, so this wait comes before all the
        // destruction below.
        vkDeviceWaitIdle(device_);
        // Framebuffers refer to the shared multisample and depth views, so they go before those
        // views. The handles may still be null when set-up stopped half way; Vulkan's destroy
        // calls ignore null handles.
        destroyViewTargets();
        destroyImageAndView(device_, msaaImage_, msaaMemory_, msaaView_);
        destroyImageAndView(device_, depthImage_, depthMemory_, depthView_);
        destroyVideoResources();
        destroyYcbcr();
        vkDestroySampler(device_, sampler_, nullptr);
        // Destroying the pool also frees the descriptor sets allocated from it, so no set is freed
        // on its own.
        vkDestroyDescriptorPool(device_, descriptorPool_, nullptr);
        vkDestroyDescriptorSetLayout(device_, descriptorSetLayout_, nullptr);
        destroyPipelines();
        vkDestroyRenderPass(device_, renderPass_, nullptr);
        vkDestroyFence(device_, fence_, nullptr);
        vkDestroyFence(device_, uploadFence_, nullptr);
        // This frees commandBuffer_ and uploadCmd_ along with the pool.
        vkDestroyCommandPool(device_, commandPool_, nullptr);
        // The device goes after everything made from it, and the instance after the device.
        vkDestroyDevice(device_, nullptr);
    }
    if (instance_ != VK_NULL_HANDLE) vkDestroyInstance(instance_, nullptr);
}

// ---- Device ----

bool VulkanRenderer::createDevice(XrContext& xr) {
    // The runtime insists on being asked for its requirements before any device exists.
    XrGraphicsRequirementsVulkan2KHR requirements{};
    if (!xr.vulkanGraphicsRequirements(requirements)) return false;
    // Each step needs the one before: the physical device is looked up through instance_, and the
    // logical device is chosen from the physical device's queue families, features and extensions.
    if (!createInstance(xr)) return false;
    if (!xr.vulkanPhysicalDevice(instance_, physicalDevice_)) return false;
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(physicalDevice_, &properties);
    log::writef(log::Level::Info, "Vulkan GPU: %s", properties.deviceName);
    if (!createLogicalDevice(xr)) return false;

    // Queue 0 is the one queue createLogicalDevice asks for. binding_.queueIndex below must name
    // the same queue.
    vkGetDeviceQueue(device_, queueFamilyIndex_, 0, &queue_);
    if (dmabufCapable_) {
        // An extension function is fetched through the device that enabled it, and the pointer is
        // valid for that device only. This can therefore run only after createLogicalDevice.
        getMemoryFdProperties_ = reinterpret_cast<PFN_vkGetMemoryFdPropertiesKHR>(
            vkGetDeviceProcAddr(device_, "vkGetMemoryFdPropertiesKHR"));
        if (getMemoryFdProperties_ == nullptr) {
            log::writef(log::Level::Warn,
                        "vkGetMemoryFdPropertiesKHR unavailable; disabling dma-buf import");
            dmabufCapable_ = false;
        }
    }
    // The handles are copied into the binding, so it is filled in once all of them exist. It has
    // to describe the same device and queue that renderView submits to.
    binding_.instance = instance_;
    binding_.physicalDevice = physicalDevice_;
    binding_.device = device_;
    binding_.queueFamilyIndex = queueFamilyIndex_;
    binding_.queueIndex = 0;
    return true;
}

bool VulkanRenderer::createInstance(XrContext& xr) {
    std::vector<const char*> layers;
    // Asking for a layer that is not installed would make instance creation fail, so the list
    // stays empty in that case.
    if (validationLayerInstalled()) {
        layers.push_back(kValidationLayer);
        log::writef(log::Level::Info, "Vulkan validation layer enabled");
    }
    auto app = vkInfo<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = "LumetraPlayer";
    app.applicationVersion = VK_MAKE_VERSION(0, 1, 0);
    app.pEngineName = "Lumetra";
    app.engineVersion = VK_MAKE_VERSION(0, 1, 0);
    // Version 1.1 made sampler YCbCr conversion part of core Vulkan, so createLogicalDevice can
    // chain its feature structure without a separate extension for it.
    app.apiVersion = VK_API_VERSION_1_1;
    // No instance extensions: the runtime adds the ones it needs.
    auto info = vkInfo<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    info.pApplicationInfo = &app;
    info.enabledLayerCount = static_cast<uint32_t>(layers.size());
    info.ppEnabledLayerNames = layers.data();
    VkResult result = VK_SUCCESS;
    if (!xr.createVulkanInstance(info, instance_, result)) {
        log::writef(log::Level::Error, "xrCreateVulkanInstance failed (VkResult %d)",
                    static_cast<int>(result));
        return false;
    }
    return true;
}

bool VulkanRenderer::createLogicalDevice(XrContext& xr) {
    const std::optional<uint32_t> family = findGraphicsQueueFamily(queueFamilies(physicalDevice_));
    if (!family) {
        log::writef(log::Level::Error, "No graphics queue family found");
        return false;
    }
    queueFamilyIndex_ = *family;
    // queueInfo keeps the address of this local, so it must stay alive until createVulkanDevice
    // has returned.
    const float priority = 1.0f;
    auto queueInfo = vkInfo<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queueInfo.queueFamilyIndex = queueFamilyIndex_;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;

    VkPhysicalDeviceFeatures supported;
    vkGetPhysicalDeviceFeatures(physicalDevice_, &supported);
    VkPhysicalDeviceFeatures features{};
    // Only anisotropy is copied over; every other core feature stays off. Requesting a feature the
    // GPU lacks would make device creation fail, so the supported value is passed on as it is.
    features.samplerAnisotropy = supported.samplerAnisotropy;

    auto info = vkInfo<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queueInfo;
    info.pEnabledFeatures = &features;

    // Both are declared outside the branch because `info` may point at them until the device has
    // been created.
    DmabufExtensionChoice dmabuf;
    auto ycbcr = vkInfo<VkPhysicalDeviceSamplerYcbcrConversionFeatures>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLER_YCBCR_CONVERSION_FEATURES);
    // Only whether the variable is set counts; its value is not read. When it is unset, no device
    // extensions are requested here and the extension list is not even queried.
    if (std::getenv("LUMETRA_DRM_PRIME") != nullptr) {
        dmabuf = chooseDmabufExtensions(deviceExtensions(physicalDevice_));
        dmabufCapable_ = dmabuf.capable;
        queueFamilyForeign_ = dmabuf.queueFamilyForeign;
        if (dmabuf.capable) {
            ycbcr.samplerYcbcrConversion = VK_TRUE;
            // Features that are not in VkPhysicalDeviceFeatures are enabled through the pNext
            // chain, next to pEnabledFeatures.
            info.pNext = &ycbcr;
            info.enabledExtensionCount = static_cast<uint32_t>(dmabuf.extensions.size());
            info.ppEnabledExtensionNames = dmabuf.extensions.data();
            log::writef(log::Level::Info, "dma-buf video import enabled (%zu device exts)",
                        dmabuf.extensions.size());
        } else {
            log::writef(log::Level::Warn, "dma-buf import requested but device lacks extensions");
        }
    }

    VkResult result = VK_SUCCESS;
    if (!xr.createVulkanDevice(physicalDevice_, info, device_, result)) {
        log::writef(log::Level::Error, "xrCreateVulkanDevice failed (VkResult %d)",
                    static_cast<int>(result));
        return false;
    }
    return true;
}

// The outer loop runs over our own preferences, so they beat the runtime's order: if it lists
// B8G8R8A8_SRGB before R8G8B8A8_SRGB, the latter is still chosen. With neither on offer the
// runtime's first entry is used, and an empty list yields R8G8B8A8_SRGB.
int64_t VulkanRenderer::chooseColorFormat(const std::vector<int64_t>& runtimeFormats) {
    if (runtimeFormats.empty()) return VK_FORMAT_R8G8B8A8_SRGB;
    for (int64_t preferred : kPreferredColorFormats) {
        if (std::find(runtimeFormats.begin(), runtimeFormats.end(), preferred) !=
            runtimeFormats.end()) {
            return preferred;
        }
    }
    return runtimeFormats.front();
}

uint32_t VulkanRenderer::findMemoryType(uint32_t typeBits, VkMemoryPropertyFlags props) const {
    return chooseMemoryType(physicalDevice_, typeBits, props);
}

// ---- Render resources ----

bool VulkanRenderer::createRenderResources(const std::vector<ViewSwapchain>& swapchains) {
    if (swapchains.empty()) return false;
    // The first swapchain's format stands for all of them: the render pass and every eye's image
    // views use it, so the swapchains must share one format.
    colorFormat_ = static_cast<VkFormat>(swapchains.front().format);
    // The sample count must be settled before the render pass, the targets and the framebuffers,
    // since all of them depend on it. On a false return below, whatever was already made stays in
    // the members for the destructor.
    sampleCount_ = chooseSampleCount();
    if (!createRenderPass(colorFormat_)) return false;
    if (!createSamplerAndDescriptors()) return false;
    if (!createPipelines()) return false;
    if (!createCommandObjects()) return false;

    // One multisample and one depth target, large enough for every eye.
    const VkExtent2D shared = sharedTargetExtent(swapchains);
    const auto maxW = static_cast<int32_t>(shared.width);
    const auto maxH = static_cast<int32_t>(shared.height);
    // Without multisampling there is no separate colour target; the swapchain image is then drawn
    // into directly.
    if (sampleCount_ != VK_SAMPLE_COUNT_1_BIT && !createMsaaTarget(maxW, maxH)) return false;
    if (!createDepthTarget(maxW, maxH)) return false;
    // Comes last because each framebuffer needs the render pass and the shared views made above.
    if (!createViewTargets(swapchains)) return false;

    log::writef(log::Level::Info, "Render resources ready (format %d)",
                static_cast<int>(colorFormat_));
    return true;
}

VkSampleCountFlagBits VulkanRenderer::chooseSampleCount() {
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(physicalDevice_, &properties);
    const VkSampleCountFlagBits samples =
        sampleCountFor(properties.limits.framebufferColorSampleCounts);
    if (samples == VK_SAMPLE_COUNT_1_BIT) {
        log::writef(log::Level::Info, "MSAA unsupported; rendering single-sampled");
    } else {
        // The sample count enumerators equal the number of samples they stand for, so the cast
        // prints 4 for VK_SAMPLE_COUNT_4_BIT.
        log::writef(log::Level::Info, "MSAA enabled: %dx", static_cast<int>(samples));
    }
    return samples;
}

bool VulkanRenderer::createRenderPass(VkFormat format) {
    const bool multisampled = sampleCount_ != VK_SAMPLE_COUNT_1_BIT;
    std::vector<VkAttachmentDescription> attachments;
    // Attachment numbers depend on multisampling: with it 0 is the multisampled colour, 1 the
    // resolve target and 2 the depth; without it 0 is the swapchain image and 1 the depth.
    // createViewTargets lists its views, and renderView its clear values, in this same order, so
    // the three must change together.
    VkAttachmentReference colorRef{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkAttachmentReference resolveRef{1, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkAttachmentReference depthRef{multisampled ? 2u : 1u,
                                   VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    if (multisampled) {
        // The samples are resolved into the swapchain image and never stored themselves.
        attachments.push_back(attachmentDescription(
            format, sampleCount_, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_DONT_CARE,
            VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL));
        // Its old contents are not loaded because the resolve at the end of the subpass overwrites
        // them. It ends in the colour attachment layout, the one OpenXR expects of a colour
        // swapchain image when it is released.
        attachments.push_back(attachmentDescription(
            format, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
            VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL));
    } else {
        attachments.push_back(attachmentDescription(
            format, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
            VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL));
    }
    // Depth uses the same sample count as the colour it is tested with. It is cleared at the start
    // and dropped at the end, so nothing in it carries over between eyes, which is what lets its
    // memory be transient.
    attachments.push_back(attachmentDescription(
        depthFormat_, sampleCount_, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_DONT_CARE,
        VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL));

    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colorRef;
    // A resolve needs a multisampled source, so a single-sampled pass must have no resolve
    // attachment.
    subpass.pResolveAttachments = multisampled ? &resolveRef : nullptr;
    subpass.pDepthStencilAttachment = &depthRef;

    // Places the layout transitions at the start of the pass after earlier work in these stages
    // and before the pass's own colour and depth writes. The implicit dependency Vulkan would
    // otherwise add does not wait for that earlier work.
    VkSubpassDependency dependency{};
    dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
    dependency.dstSubpass = 0;
    dependency.srcStageMask =
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT;
    dependency.dstStageMask = dependency.srcStageMask;
    dependency.srcAccessMask = 0;
    dependency.dstAccessMask =
        VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;

    auto info = vkInfo<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    info.attachmentCount = static_cast<uint32_t>(attachments.size());
    info.pAttachments = attachments.data();
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 1;
    info.pDependencies = &dependency;
    return LUMETRA_VK_CHECK(vkCreateRenderPass(device_, &info, nullptr, &renderPass_));
}

bool VulkanRenderer::createCommandObjects() {
    auto poolInfo = vkInfo<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // renderView resets its command buffer on its own, which is only allowed when the pool was
    // created with this flag.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = queueFamilyIndex_;
    if (!LUMETRA_VK_CHECK(vkCreateCommandPool(device_, &poolInfo, nullptr, &commandPool_))) {
        return false;
    }
    auto allocInfo =
        vkInfo<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocInfo.commandPool = commandPool_;
    allocInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocInfo.commandBufferCount = 1;
    // The fences start unsignalled because a fence passed to vkQueueSubmit must not be signalled
    // already. renderView waits only after submitting, so its first frame does not block.
    auto fenceInfo = vkInfo<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    // Evaluation stops at the first failure. Frames and uploads each get a command buffer and a
    // fence of their own, so recording one does not disturb the other.
    return LUMETRA_VK_CHECK(vkAllocateCommandBuffers(device_, &allocInfo, &commandBuffer_)) &&
           LUMETRA_VK_CHECK(vkCreateFence(device_, &fenceInfo, nullptr, &fence_)) &&
           LUMETRA_VK_CHECK(vkAllocateCommandBuffers(device_, &allocInfo, &uploadCmd_)) &&
           LUMETRA_VK_CHECK(vkCreateFence(device_, &fenceInfo, nullptr, &uploadFence_));
}

// The image must already exist, as its size and permitted memory types are queried from it. Lazily
// allocated memory is mostly found on tile-based GPUs, where a transient target may need little or
// no real memory; elsewhere device-local memory is used.
VkMemoryAllocateInfo VulkanRenderer::targetAllocation(VkImage image) const {
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device_, image, &requirements);
    auto alloc = vkInfo<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    // The driver's figure includes its own padding and alignment, so it can exceed width times
    // height times pixel size.
    alloc.allocationSize = requirements.size;
    // Transient targets prefer lazily allocated memory.
    alloc.memoryTypeIndex = memoryTypeWith(physicalDevice_, requirements.memoryTypeBits,
                                           VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT)
                                .value_or(findMemoryType(requirements.memoryTypeBits,
                                                         VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT));
    return alloc;
}

bool VulkanRenderer::createMsaaTarget(int32_t width, int32_t height) {
    VkImageCreateInfo info = transientTargetInfo(
        colorFormat_, sampleCount_, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, width, height);
    // Handles go straight into the members, so an early return leaves nothing that the destructor
    // cannot reach.
    if (!LUMETRA_VK_CHECK(vkCreateImage(device_, &info, nullptr, &msaaImage_))) return false;
    VkMemoryAllocateInfo alloc = targetAllocation(msaaImage_);
    // Memory has to be bound before a view is created, and an image can be bound only once.
    if (!LUMETRA_VK_CHECK(vkAllocateMemory(device_, &alloc, nullptr, &msaaMemory_)) ||
        !LUMETRA_VK_CHECK(vkBindImageMemory(device_, msaaImage_, msaaMemory_, 0))) {
        return false;
    }
    const VkImageViewCreateInfo iv =
        imageViewInfo(msaaImage_, colorFormat_, VK_IMAGE_ASPECT_COLOR_BIT, 1);
    return LUMETRA_VK_CHECK(vkCreateImageView(device_, &iv, nullptr, &msaaView_));
}

// Follows the same steps as createMsaaTarget: image, memory, binding, view. The sample count must
// equal that of the colour attachment because both are used in one subpass.
bool VulkanRenderer::createDepthTarget(int32_t width, int32_t height) {
    VkImageCreateInfo info = transientTargetInfo(
        depthFormat_, sampleCount_, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, width, height);
    if (!LUMETRA_VK_CHECK(vkCreateImage(device_, &info, nullptr, &depthImage_))) return false;
    VkMemoryAllocateInfo alloc = targetAllocation(depthImage_);
    if (!LUMETRA_VK_CHECK(vkAllocateMemory(device_, &alloc, nullptr, &depthMemory_)) ||
        !LUMETRA_VK_CHECK(vkBindImageMemory(device_, depthImage_, depthMemory_, 0))) {
        return false;
    }
    const VkImageViewCreateInfo iv =
        imageViewInfo(depthImage_, depthFormat_, VK_IMAGE_ASPECT_DEPTH_BIT, 1);
    return LUMETRA_VK_CHECK(vkCreateImageView(device_, &iv, nullptr, &depthView_));
}

// Makes one view and one framebuffer for each swapchain image of each eye. The swapchain images
// themselves are not created here, and destroyViewTargets destroys only what was built on top of
// them.
bool VulkanRenderer::createViewTargets(const std::vector<ViewSwapchain>& swapchains) {
    viewTargets_.resize(swapchains.size());
    for (size_t eye = 0; eye < swapchains.size(); ++eye) {
        const ViewSwapchain& sc = swapchains[eye];
        ViewTargets& vt = viewTargets_[eye];
        vt.width = sc.width;
        vt.height = sc.height;
        // Filling with null handles first means that a failure half way leaves arrays
        // destroyViewTargets can walk in full.
        vt.imageViews.assign(sc.images.size(), VK_NULL_HANDLE);
        vt.framebuffers.assign(sc.images.size(), VK_NULL_HANDLE);
        for (size_t i = 0; i < sc.images.size(); ++i) {
            VkImageViewCreateInfo ivInfo =
                imageViewInfo(sc.images[i].image, colorFormat_, VK_IMAGE_ASPECT_COLOR_BIT, 1);
            if (!LUMETRA_VK_CHECK(
                    vkCreateImageView(device_, &ivInfo, nullptr, &vt.imageViews[i]))) {
                return false;
            }
            // The order is that of the render pass attachments: multisampled colour, swapchain
            // image, depth, or just the last two without multisampling. All framebuffers share
            // msaaView_ and depthView_, which works because renderView finishes one eye before it
            // starts another.
            std::vector<VkImageView> attachments;
            if (sampleCount_ != VK_SAMPLE_COUNT_1_BIT) attachments.push_back(msaaView_);
            attachments.push_back(vt.imageViews[i]);
            attachments.push_back(depthView_);
            auto fbInfo =
                vkInfo<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
            fbInfo.renderPass = renderPass_;
            fbInfo.attachmentCount = static_cast<uint32_t>(attachments.size());
            fbInfo.pAttachments = attachments.data();
            // This is the eye's own size. The shared targets may be larger, since Vulkan only
            // requires attachments to be at least as big as the framebuffer.
            fbInfo.width = static_cast<uint32_t>(vt.width);
            fbInfo.height = static_cast<uint32_t>(vt.height);
            fbInfo.layers = 1;
            if (!LUMETRA_VK_CHECK(
                    vkCreateFramebuffer(device_, &fbInfo, nullptr, &vt.framebuffers[i]))) {
                return false;
            }
        }
    }
    return true;
}

void VulkanRenderer::destroyViewTargets() {
    for (ViewTargets& vt : viewTargets_) {
        for (VkFramebuffer fb : vt.framebuffers) vkDestroyFramebuffer(device_, fb, nullptr);
        for (VkImageView view : vt.imageViews) vkDestroyImageView(device_, view, nullptr);
    }
    // With the list empty, renderView returns early for every index instead of using destroyed
    // handles.
    viewTargets_.clear();
}

// ---- One eye ----

void VulkanRenderer::renderView(uint32_t viewIndex, uint32_t imageIndex, const XrView& view,
                                const ViewSwapchain& /*swapchain*/) {
    // The eye is checked first, as the second test indexes viewTargets_ with it.
    if (viewIndex >= viewTargets_.size() ||
        imageIndex >= viewTargets_[viewIndex].framebuffers.size()) {
        return;  // not an eye or image the targets were made for
    }
    const ViewTargets& vt = viewTargets_[viewIndex];
    // Resetting is allowed only once the GPU has finished with the buffer; the fence wait at the
    // end of the previous call takes care of that.
    vkResetCommandBuffer(commandBuffer_, 0);
    auto begin = vkInfo<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(commandBuffer_, &begin) != VK_SUCCESS) {
        log::writef(log::Level::Warn, "vkBeginCommandBuffer failed");
        return;
    }

    VkClearValue color{};
    std::memcpy(color.color.float32, clearColor_, sizeof clearColor_);
    VkClearValue depth{};
    // 1.0 is the far end of the viewport's 0 to 1 depth range, so a cleared pixel counts as
    // farthest away.
    depth.depthStencil = {1.0f, 0};
    // Clear values are matched to attachments by number, not by which ones are cleared. With
    // multisampling the list is colour, colour, depth; without the middle entry depth would read
    // its value from the wrong place.
    std::vector<VkClearValue> clears{color};
    if (sampleCount_ != VK_SAMPLE_COUNT_1_BIT) clears.push_back(color);  // resolve: not loaded
    clears.push_back(depth);

    const VkExtent2D extent{static_cast<uint32_t>(vt.width), static_cast<uint32_t>(vt.height)};
    auto pass = vkInfo<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    pass.renderPass = renderPass_;
    pass.framebuffer = vt.framebuffers[imageIndex];
    pass.renderArea = {{0, 0}, extent};
    pass.clearValueCount = static_cast<uint32_t>(clears.size());
    pass.pClearValues = clears.data();
    vkCmdBeginRenderPass(commandBuffer_, &pass, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport viewport{
        0.0f, 0.0f, static_cast<float>(vt.width), static_cast<float>(vt.height), 0.0f, 1.0f};
    // Set on every call because the eyes may differ in size. The viewport height is positive, so
    // Vulkan's downward y axis in clip space applies to what drawScene records.
    vkCmdSetViewport(commandBuffer_, 0, 1, &viewport);
    const VkRect2D scissor{{0, 0}, extent};
    vkCmdSetScissor(commandBuffer_, 0, 1, &scissor);

    // Runs inside the render pass, where copies and blits are not allowed, so texture uploads and
    // mip chains have to be recorded elsewhere.
    drawScene(viewIndex, view);

    vkCmdEndRenderPass(commandBuffer_);
    if (vkEndCommandBuffer(commandBuffer_) != VK_SUCCESS) {
        log::writef(log::Level::Warn, "vkEndCommandBuffer failed");
        return;
    }
    auto submit = vkInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commandBuffer_;
    // The fence will not be signalled if the submit fails, so the return skips the wait, which has
    // no time limit and would hang.
    if (vkQueueSubmit(queue_, 1, &submit, fence_) != VK_SUCCESS) {
        log::writef(log::Level::Warn, "vkQueueSubmit failed");
        return;
    }
    // Blocks the CPU until this eye is finished. One command buffer, one fence and one set of
    // shared targets are enough for all eyes because of this wait; letting frames overlap would
    // need copies of each.
    vkWaitForFences(device_, 1, &fence_, VK_TRUE, UINT64_MAX);
    // Must follow the wait, so that the fence is unsignalled again for the next submit.
    vkResetFences(device_, 1, &fence_);
}

}  // namespace lumetra
