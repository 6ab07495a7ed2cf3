/*
 * Gives tests a real Vulkan device under the validation layer and lets them check rendered pixels
 * on the CPU. SetUp builds an instance and device, then hands the device to the renderer; where
 * the layer or a device is absent the test is skipped. A test calls createTargets, draws with
 * renderEye and looks up texels in the returned bytes with pixel. Validation errors gather through
 * onMessage during the whole run, and TearDown turns them into test failures. Images made here
 * stay owned by the fixture until TearDown, which frees them while the device is still alive.
 */
#include "gpu_fixture.h"

#include <cmath>
#include <cstring>

#include "gfx/vk_check.h"

namespace lumetra {

namespace {

// SetUp looks for this name before createInstance enables it, because vkCreateInstance fails
// outright when a requested layer is missing.
constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

// Uses the usual two calls, the first for the count and the second for the data. With no layers
// installed the loop has nothing to visit and the answer is false.
bool layerInstalled(const char* name) {
    uint32_t count = 0;
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> layers(count);
    vkEnumerateInstanceLayerProperties(&count, layers.data());
    for (const VkLayerProperties& layer : layers) {
        if (std::strcmp(layer.layerName, name) == 0) return true;
    }
    return false;
}

}  // namespace

// Builds a symmetric view at the origin from half the opening angle. For 45 degrees a is about
// 0.785 radians, so left and down are -0.785 and right and up are +0.785, 90 degrees across in
// total.
XrView straightView(float halfFovDegrees) {
    const float a = halfFovDegrees * 3.14159265f / 180.0f;
    XrView view{};
    view.type = XR_TYPE_VIEW;
    // The identity rotation. The zeroed quaternion left by the initialiser would not be a valid
    // orientation.
    view.pose.orientation.w = 1.0f;
    view.fov = {-a, a, a, -a};
    return view;
}

// Vulkan calls this as a plain function, so the fixture arrives through pUserData as self.
// Messages without the error bit are dropped, although the messenger also subscribes to warnings.
VKAPI_ATTR VkBool32 VKAPI_CALL GpuTest::onMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                  VkDebugUtilsMessageTypeFlagsEXT /*types*/,
                                                  const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                  void* self) {
    if ((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0) {
        static_cast<GpuTest*>(self)->validationErrors_.push_back(data->pMessage);
    }
    // VK_FALSE lets the Vulkan call that raised the message carry on; VK_TRUE would abort it.
    return VK_FALSE;
}

// A skip or a failed assertion returns from here at once, yet gtest still runs TearDown, which is
// why that method tests its handles before using them.
void GpuTest::SetUp() {
    if (!layerInstalled(kValidationLayer)) GTEST_SKIP() << "validation layer not installed";
    ASSERT_TRUE(createInstance());
    // createInstance reports success even when it finds no device, so that a machine without one
    // skips the test rather than failing it.
    if (physicalDevice_ == VK_NULL_HANDLE) GTEST_SKIP() << "no Vulkan device on this machine";
    ASSERT_TRUE(createDevice());
    renderer_.emplace();
    // Has to follow createDevice, which fills in the device, the queue family and the dma-buf
    // flags used here.
    peer().adoptDevice(physicalDevice_, device_, queueFamily_);
    if (dmabufEnabled_) peer().enableDmabuf(dmabufForeign_);
}

// Releases things in reverse order of dependence: device children first, then the device through
// the renderer, then the messenger, then the instance.
void GpuTest::TearDown() {
    if (device_ != VK_NULL_HANDLE) {
        // Command pools and images must not be destroyed while submitted work may still use them.
        vkDeviceWaitIdle(device_);
        vkDestroyCommandPool(device_, pool_, nullptr);
        // The runtime, too, destroys its swapchain images before the renderer goes.
        for (const OwnedImage& owned : images_) {
            vkDestroyImage(device_, owned.image, nullptr);
            vkFreeMemory(device_, owned.memory, nullptr);
        }
    }
    renderer_.reset();  // destroys the device
    if (messenger_ != VK_NULL_HANDLE) {
        // Extension functions are looked up through the instance, so this has to happen before
        // vkDestroyInstance.
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance_, "vkDestroyDebugUtilsMessengerEXT"));
        destroy(instance_, messenger_, nullptr);
    }
    if (instance_ != VK_NULL_HANDLE) vkDestroyInstance(instance_, nullptr);
    // Reported last so that errors raised by the destruction calls above are included.
    for (const std::string& error : validationErrors_) ADD_FAILURE() << "validation: " << error;
}

// Returns false when the instance or the messenger cannot be made. Finding no physical device is
// not a failure: physicalDevice_ stays null and SetUp decides.
bool GpuTest::createInstance() {
    auto messengerInfo = vkInfo<VkDebugUtilsMessengerCreateInfoEXT>(
        VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    messengerInfo.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT |
                                    VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messengerInfo.pfnUserCallback = &GpuTest::onMessage;
    // The pointer stays valid because TearDown destroys the messenger and the instance while the
    // fixture still exists.
    messengerInfo.pUserData = this;

    auto app = vkInfo<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.apiVersion = VK_API_VERSION_1_1;
    const char* layers[] = {kValidationLayer};
    const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
    auto create = vkInfo<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    create.pNext = &messengerInfo;  // also covers instance creation and destruction
    create.pApplicationInfo = &app;
    create.enabledLayerCount = 1;
    create.ppEnabledLayerNames = layers;
    create.enabledExtensionCount = 1;
    create.ppEnabledExtensionNames = extensions;
    if (vkCreateInstance(&create, nullptr, &instance_) != VK_SUCCESS) return false;
    auto createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance_, "vkCreateDebugUtilsMessengerEXT"));
    if (createMessenger(instance_, &messengerInfo, nullptr, &messenger_) != VK_SUCCESS) {
        return false;
    }
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance_, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance_, &count, devices.data());
    // Prefer the CPU rasteriser: the same device on every machine.
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(device, &properties);
        if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) physicalDevice_ = device;
    }
    // Without a CPU device the first one listed is taken. An empty list leaves the handle null.
    if (physicalDevice_ == VK_NULL_HANDLE && !devices.empty()) physicalDevice_ = devices.front();
    return true;
}

// Opens a device with one graphics queue and makes the command pool that readImage allocates from.
// Returns false if there is no graphics family or a creation call fails.
bool GpuTest::createDevice() {
    uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice_, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice_, &count, families.data());
    const std::optional<uint32_t> family = findGraphicsQueueFamily(families);
    if (!family) return false;
    queueFamily_ = *family;
    const float priority = 1.0f;
    auto queueInfo = vkInfo<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queueInfo.queueFamilyIndex = queueFamily_;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    VkPhysicalDeviceFeatures supported;
    vkGetPhysicalDeviceFeatures(physicalDevice_, &supported);
    VkPhysicalDeviceFeatures features{};
    // Copied from what the device supports, since vkCreateDevice fails if an unsupported feature
    // is requested.
    features.samplerAnisotropy = supported.samplerAnisotropy;
    auto create = vkInfo<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    create.queueCreateInfoCount = 1;
    create.pQueueCreateInfos = &queueInfo;
    create.pEnabledFeatures = &features;

    // The same choice createDevice makes under LUMETRA_DRM_PRIME.
    uint32_t extensionCount = 0;
    vkEnumerateDeviceExtensionProperties(physicalDevice_, nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> offered(extensionCount);
    vkEnumerateDeviceExtensionProperties(physicalDevice_, nullptr, &extensionCount, offered.data());
    const DmabufExtensionChoice dmabuf = chooseDmabufExtensions(offered);
    // Declared outside the branch below because create.pNext may point at it until vkCreateDevice
    // returns.
    auto ycbcr = vkInfo<VkPhysicalDeviceSamplerYcbcrConversionFeatures>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLER_YCBCR_CONVERSION_FEATURES);
    ycbcr.samplerYcbcrConversion = VK_TRUE;
    // Needs both the test's wish and a capable device. Otherwise a plain device is made and
    // dmabufEnabled_ is left as it was, so wantDmabuf_ must be set before SetUp runs.
    if (wantDmabuf_ && dmabuf.capable) {
        create.pNext = &ycbcr;
        create.enabledExtensionCount = static_cast<uint32_t>(dmabuf.extensions.size());
        create.ppEnabledExtensionNames = dmabuf.extensions.data();
        dmabufEnabled_ = true;
        dmabufForeign_ = dmabuf.queueFamilyForeign;
    }
    if (vkCreateDevice(physicalDevice_, &create, nullptr, &device_) != VK_SUCCESS) return false;
    vkGetDeviceQueue(device_, queueFamily_, 0, &queue_);
    auto poolInfo = vkInfo<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.queueFamilyIndex = queueFamily_;
    return vkCreateCommandPool(device_, &poolInfo, nullptr, &pool_) == VK_SUCCESS;
}

// Returns the first type whose bit is set in typeBits and which has every flag in props. With
// typeBits 0b1010, type 1 lacking a flag and type 3 having them all, the result is 3. If none
// fits, the test is marked failed and 0 is returned, so the caller carries on.
uint32_t GpuTest::memoryType(uint32_t typeBits, VkMemoryPropertyFlags props) const {
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice_, &memory);
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        if ((typeBits & (1u << i)) != 0 && (memory.memoryTypes[i].propertyFlags & props) == props) {
            return i;
        }
    }
    ADD_FAILURE() << "no memory type";
    return 0;
}

// Stands in for a runtime swapchain with ordinary device-local images. The EXPECT checks record a
// failure without stopping the loop.
ViewSwapchain GpuTest::makeSwapchain(int32_t width, int32_t height, uint32_t imageCount,
                                     VkFormat format) {
    ViewSwapchain sc;
    sc.width = width;
    sc.height = height;
    sc.format = format;
    for (uint32_t i = 0; i < imageCount; ++i) {
        auto create = vkInfo<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
        create.imageType = VK_IMAGE_TYPE_2D;
        create.format = format;
        create.extent = {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
        create.mipLevels = 1;
        create.arrayLayers = 1;
        create.samples = VK_SAMPLE_COUNT_1_BIT;
        create.tiling = VK_IMAGE_TILING_OPTIMAL;
        // Transfer source usage is what allows readImage to copy from these images.
        create.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                       VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        OwnedImage owned;
        EXPECT_EQ(vkCreateImage(device_, &create, nullptr, &owned.image), VK_SUCCESS);
        VkMemoryRequirements req;
        vkGetImageMemoryRequirements(device_, owned.image, &req);
        auto alloc = vkInfo<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        alloc.allocationSize = req.size;
        alloc.memoryTypeIndex = memoryType(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        EXPECT_EQ(vkAllocateMemory(device_, &alloc, nullptr, &owned.memory), VK_SUCCESS);
        EXPECT_EQ(vkBindImageMemory(device_, owned.image, owned.memory, 0), VK_SUCCESS);
        // images_ keeps the image and its memory for TearDown; the returned swapchain carries just
        // the handle and frees nothing.
        images_.push_back(owned);
        sc.images.push_back({XR_TYPE_SWAPCHAIN_IMAGE_VULKAN2_KHR, nullptr, owned.image});
    }
    return sc;
}

// The position in eyes becomes the eye index that renderEye and pixel expect. Calling it again
// replaces the swapchains, but the earlier images remain in images_ until TearDown.
bool GpuTest::createTargets(const std::vector<VkExtent2D>& eyes, VkFormat format) {
    swapchains_.clear();
    for (const VkExtent2D& eye : eyes) {
        swapchains_.push_back(makeSwapchain(static_cast<int32_t>(eye.width),
                                            static_cast<int32_t>(eye.height), 2, format));
    }
    return renderer().createRenderResources(swapchains_);
}

// Needs createTargets first, and eye must be below the number of extents given there. The bytes
// come from image 0 of that eye's swapchain.
std::vector<uint8_t> GpuTest::renderEye(uint32_t eye, const XrView& view) {
    renderer().renderView(eye, 0, view, swapchains_[eye]);
    return readBack(swapchains_[eye], 0);
}

// Expects the image to be in the colour attachment layout and its format to take 4 bytes per
// texel.
std::vector<uint8_t> GpuTest::readBack(const ViewSwapchain& sc, uint32_t image) {
    return readImage(sc.images[image].image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                     static_cast<uint32_t>(sc.width), static_cast<uint32_t>(sc.height), 0, 4);
}

// Copies one mip level into a temporary buffer and returns its rows tightly packed. Width and
// height are those of the level, not of the base image: level 2 of a 256x128 image is 64x32, which
// at 4 bytes per texel gives 8192 bytes.
std::vector<uint8_t> GpuTest::readImage(VkImage image, VkImageLayout layout, uint32_t width,
                                        uint32_t height, uint32_t level, uint32_t texelBytes) {
    // Widened before multiplying, since 32768 x 32768 x 4 is 2^32 and would wrap to 0 in 32 bits.
    const VkDeviceSize size = static_cast<VkDeviceSize>(width) * height * texelBytes;
    auto bufferInfo = vkInfo<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bufferInfo.size = size;
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    vkCreateBuffer(device_, &bufferInfo, nullptr, &buffer);
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device_, buffer, &req);
    auto alloc = vkInfo<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    alloc.allocationSize = req.size;
    // Host-visible memory can be mapped, and coherent memory needs no
    // vkInvalidateMappedMemoryRanges before it is read.
    alloc.memoryTypeIndex =
        memoryType(req.memoryTypeBits,
                   VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    vkAllocateMemory(device_, &alloc, nullptr, &memory);
    vkBindBufferMemory(device_, buffer, memory, 0);

    auto cmdInfo =
        vkInfo<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    cmdInfo.commandPool = pool_;
    cmdInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cmdInfo.commandBufferCount = 1;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    vkAllocateCommandBuffers(device_, &cmdInfo, &cmd);
    auto begin = vkInfo<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    vkBeginCommandBuffer(cmd, &begin);
    auto barrier = vkInfo<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    // The earlier writer is not known here, so the barrier waits for all commands and covers any
    // kind of memory write.
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    // Must be the layout the image is really in, because the transition keeps the contents only
    // then.
    barrier.oldLayout = layout;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, level, 1, 0, 1};
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                         0, nullptr, 0, nullptr, 1, &barrier);
    // Row length and image height stay zero, which tells Vulkan that the buffer has no padding
    // between rows. The index arithmetic in pixel depends on that.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
    region.imageExtent = {width, height, 1};
    vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
    // Back to the layout the image was found in.
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    barrier.dstAccessMask = 0;
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    barrier.newLayout = layout;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0,
                         0, nullptr, 0, nullptr, 1, &barrier);
    vkEndCommandBuffer(cmd);
    auto submit = vkInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE);
    // Waiting here means the copy has finished before the buffer is mapped, and that the command
    // buffer, buffer and memory can be released below.
    vkQueueWaitIdle(queue_);

    std::vector<uint8_t> pixels(size);
    void* mapped = nullptr;
    vkMapMemory(device_, memory, 0, size, 0, &mapped);
    std::memcpy(pixels.data(), mapped, size);
    vkUnmapMemory(device_, memory);
    vkFreeCommandBuffers(device_, pool_, 1, &cmd);
    vkDestroyBuffer(device_, buffer, nullptr);
    vkFreeMemory(device_, memory, nullptr);
    return pixels;
}

// Finds a texel in bytes from renderEye, using that eye's width as the row length. At width 64, x
// 3 and y 2 give (2 * 64 + 3) * 4 = 524. Coordinates are not checked, so they must lie inside the
// image. The four bytes come back in memory order, whatever channels the format puts there.
Rgba GpuTest::pixel(const std::vector<uint8_t>& rgba, uint32_t eye, int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * swapchains_[eye].width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

}  // namespace lumetra
