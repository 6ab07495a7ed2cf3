// XrContext: instance extensions, instance, system, view configuration and the
// XR_KHR_vulkan_enable2 bridge through which the renderer creates its Vulkan objects.
#include "xr/xr_context.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "util/logging.h"
#include "xr/xr_check.h"

namespace lumetra {

namespace {

using log::Level;
using log::writef;

// Optional extensions this SDK's headers do not name.
constexpr const char* kUuidExtension = "XR_EXT_uuid";
constexpr const char* kRenderModelExtension = "XR_EXT_render_model";
constexpr const char* kInteractionRenderModelExtension = "XR_EXT_interaction_render_model";
constexpr const char* kFrameControllerExtension = "XR_VALVE_frame_controller_interaction";

// Compares whole names, since one extension's name may be a prefix of another's.
bool offers(const std::vector<XrExtensionProperties>& extensions, std::string_view name) {
    return std::any_of(extensions.begin(), extensions.end(),
                       [name](const XrExtensionProperties& e) { return name == e.extensionName; });
}

}  // namespace

XrContext::XrContext() = default;

// Tears down children before their parents, with the instance last. Null handles are skipped, so
// this also cleans up after a setup that stopped partway.
XrContext::~XrContext() {
    // Action spaces and actions go with their session and action set.
    for (const ViewSwapchain& sc : swapchains_) {
        if (sc.handle != XR_NULL_HANDLE) xrDestroySwapchain(sc.handle);
    }
    if (appSpace_ != XR_NULL_HANDLE) xrDestroySpace(appSpace_);
    if (actionSet_ != XR_NULL_HANDLE) xrDestroyActionSet(actionSet_);
    if (session_ != XR_NULL_HANDLE) xrDestroySession(session_);
    if (instance_ != XR_NULL_HANDLE) xrDestroyInstance(instance_);
}

// Runs in dependency order: choose extensions, create the instance, find the headset system,
// resolve the Vulkan entry points, then read the view configuration. Each required step returns
// false on failure and leaves the handles already obtained for the destructor to release. The
// extension flags are set before the instance exists, so they describe enabled features only once
// this has returned true.
bool XrContext::createInstanceAndSystem(const char* appName) {
    // OpenXR's two-call pattern: a capacity of 0 asks only for the count, and the second call
    // fills an array of that size. instance_ is still null here, so XR_CHECK logs a failure as a
    // number.
    uint32_t extCount = 0;
    if (!XR_CHECK(xrEnumerateInstanceExtensionProperties(nullptr, 0, &extCount, nullptr))) {
        return false;
    }
    std::vector<XrExtensionProperties> extProps(
        extCount, xrTyped<XrExtensionProperties>(XR_TYPE_EXTENSION_PROPERTIES));
    if (!XR_CHECK(xrEnumerateInstanceExtensionProperties(nullptr, extCount, &extCount,
                                                         extProps.data()))) {
        return false;
    }
    // The second call rewrites extCount with the number actually written; shrinking to it drops
    // entries that were never filled. If the list had grown in between, that call would have
    // failed for lack of capacity.
    extProps.resize(extCount);

    if (!offers(extProps, XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME)) {
        writef(Level::Error, "Runtime lacks required extension %s",
               XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME);
        return false;
    }
    std::vector<const char*> enabled{XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME};
    // The render-model extensions only work together, so it is all three or none.
    if (offers(extProps, kRenderModelExtension) &&
        offers(extProps, kInteractionRenderModelExtension) && offers(extProps, kUuidExtension)) {
        enabled.insert(enabled.end(),
                       {kUuidExtension, kRenderModelExtension, kInteractionRenderModelExtension});
        renderModelEnabled_ = true;
        writef(Level::Info, "Render-model extensions enabled");
    }
    // Optional: without it startup continues and frameControllerProfile_ is not set here.
    if (offers(extProps, kFrameControllerExtension)) {
        enabled.push_back(kFrameControllerExtension);
        frameControllerProfile_ = true;
        writef(Level::Info, "Steam Frame controller profile extension enabled");
    } else {
        writef(Level::Warn, "%s unavailable", kFrameControllerExtension);
    }

    auto createInfo = xrTyped<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
    // Copies at most 127 of the field's 128 bytes. createInfo was zeroed, so the last byte stays
    // as the terminator even when strncpy truncates a long name and writes none itself.
    std::strncpy(createInfo.applicationInfo.applicationName, appName,
                 XR_MAX_APPLICATION_NAME_SIZE - 1);
    createInfo.applicationInfo.applicationVersion = 1;
    std::strcpy(createInfo.applicationInfo.engineName, "Lumetra");
    createInfo.applicationInfo.engineVersion = 1;
    // Requests core OpenXR 1.0, so functionality beyond that has to come from the extensions
    // enabled below.
    createInfo.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    createInfo.enabledExtensionCount = static_cast<uint32_t>(enabled.size());
    // Taken after the last insertion into `enabled`, because growing the vector could move its
    // storage and leave this pointer dangling. The names themselves are string literals and
    // outlive the call.
    createInfo.enabledExtensionNames = enabled.data();
    if (!XR_CHECK(xrCreateInstance(&createInfo, &instance_))) return false;

    auto properties = xrTyped<XrInstanceProperties>(XR_TYPE_INSTANCE_PROPERTIES);
    // The runtime name and version are only for the log, so a failure here is ignored rather than
    // ending startup.
    if (XR_SUCCEEDED(xrGetInstanceProperties(instance_, &properties))) {
        writef(Level::Info, "OpenXR runtime: %s (%u.%u.%u)", properties.runtimeName,
               static_cast<unsigned>(XR_VERSION_MAJOR(properties.runtimeVersion)),
               static_cast<unsigned>(XR_VERSION_MINOR(properties.runtimeVersion)),
               static_cast<unsigned>(XR_VERSION_PATCH(properties.runtimeVersion)));
    }

    auto systemInfo = xrTyped<XrSystemGetInfo>(XR_TYPE_SYSTEM_GET_INFO);
    systemInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    // Fails when no headset is currently available as well as on real errors; either way startup
    // stops here.
    if (!XR_CHECK(xrGetSystem(instance_, &systemInfo, &systemId_))) return false;

    if (!resolveVulkanFunctions()) return false;

    uint32_t viewCount = 0;
    if (!XR_CHECK(xrEnumerateViewConfigurationViews(instance_, systemId_, kViewConfigType, 0,
                                                    &viewCount, nullptr))) {
        return false;
    }
    // Every element needs its `type` set before the runtime fills the array, so assign copies a
    // typed prototype into each slot.
    configViews_.assign(viewCount,
                        xrTyped<XrViewConfigurationView>(XR_TYPE_VIEW_CONFIGURATION_VIEW));
    if (!XR_CHECK(xrEnumerateViewConfigurationViews(instance_, systemId_, kViewConfigType,
                                                    viewCount, &viewCount, configViews_.data()))) {
        return false;
    }
    configViews_.resize(viewCount);
    // xrLocateViews needs its output entries typed; they are reused every frame.
    views_.assign(viewCount, xrTyped<XrView>(XR_TYPE_VIEW));

    // The size comes from view 0 alone; the zero checks keep an empty view list from being
    // indexed.
    writef(Level::Info, "System ready: %u views, %ux%u per eye", viewCount,
           viewCount > 0 ? configViews_[0].recommendedImageRectWidth : 0,
           viewCount > 0 ? configViews_[0].recommendedImageRectHeight : 0);
    return true;
}

// Extension functions are not exported by the loader as ordinary symbols, so they are looked up
// through the instance. This must succeed before any of the four Vulkan methods below is called,
// as they use the pointers without checking them.
bool XrContext::resolveVulkanFunctions() {
    // Pairs each name with the address of the member that receives it; the casts let one loop fill
    // pointers of four different function types.
    const struct {
        const char* name;
        PFN_xrVoidFunction* target;
    } functions[] = {
        {"xrGetVulkanGraphicsRequirements2KHR",
         reinterpret_cast<PFN_xrVoidFunction*>(&pfnGetVulkanGraphicsRequirements2_)},
        {"xrCreateVulkanInstanceKHR",
         reinterpret_cast<PFN_xrVoidFunction*>(&pfnCreateVulkanInstance_)},
        {"xrGetVulkanGraphicsDevice2KHR",
         reinterpret_cast<PFN_xrVoidFunction*>(&pfnGetVulkanGraphicsDevice2_)},
        {"xrCreateVulkanDeviceKHR", reinterpret_cast<PFN_xrVoidFunction*>(&pfnCreateVulkanDevice_)},
    };
    for (const auto& f : functions) {
        // Tests the pointer as well as the result, so a lookup that reports success but yields
        // null still counts as a failure.
        if (XR_FAILED(xrGetInstanceProcAddr(instance_, f.name, f.target)) || *f.target == nullptr) {
            writef(Level::Error, "Failed to resolve OpenXR function: %s", f.name);
            return false;
        }
    }
    return true;
}

// OpenXR requires this query before a session is created with a Vulkan binding. `out` is reset
// first, so old contents never reach the runtime.
bool XrContext::vulkanGraphicsRequirements(XrGraphicsRequirementsVulkan2KHR& out) {
    out = xrTyped<XrGraphicsRequirementsVulkan2KHR>(XR_TYPE_GRAPHICS_REQUIREMENTS_VULKAN2_KHR);
    return XR_CHECK(pfnGetVulkanGraphicsRequirements2_(instance_, systemId_, &out));
}

// The runtime creates the Vulkan instance itself, which lets it add the Vulkan extensions it needs
// to those in `createInfo`. Two results come back: the XrResult covers the OpenXR call, and
// outVkResult covers the Vulkan creation inside it. True means both succeeded.
bool XrContext::createVulkanInstance(const VkInstanceCreateInfo& createInfo,
                                     VkInstance& outInstance, VkResult& outVkResult) {
    auto info = xrTyped<XrVulkanInstanceCreateInfoKHR>(XR_TYPE_VULKAN_INSTANCE_CREATE_INFO_KHR);
    info.systemId = systemId_;
    info.createFlags = 0;
    // Gives the runtime the loader entry point through which it finds the Vulkan functions it
    // calls.
    info.pfnGetInstanceProcAddr = &vkGetInstanceProcAddr;
    info.vulkanCreateInfo = &createInfo;
    info.vulkanAllocator = nullptr;
    // A Vulkan-side failure is the caller's to report, with its VkResult.
    return XR_CHECK(pfnCreateVulkanInstance_(instance_, &info, &outInstance, &outVkResult)) &&
           outVkResult == VK_SUCCESS;
}

// The runtime picks the GPU, since it must be the one driving the headset. `instance` should be
// the one made by createVulkanInstance, and the result is what createVulkanDevice expects.
bool XrContext::vulkanPhysicalDevice(VkInstance instance, VkPhysicalDevice& out) {
    auto info =
        xrTyped<XrVulkanGraphicsDeviceGetInfoKHR>(XR_TYPE_VULKAN_GRAPHICS_DEVICE_GET_INFO_KHR);
    info.systemId = systemId_;
    info.vulkanInstance = instance;
    return XR_CHECK(pfnGetVulkanGraphicsDevice2_(instance_, &info, &out));
}

// Device counterpart of createVulkanInstance, with the same split between OpenXR and Vulkan
// results.
bool XrContext::createVulkanDevice(VkPhysicalDevice physicalDevice,
                                   const VkDeviceCreateInfo& createInfo, VkDevice& outDevice,
                                   VkResult& outVkResult) {
    auto info = xrTyped<XrVulkanDeviceCreateInfoKHR>(XR_TYPE_VULKAN_DEVICE_CREATE_INFO_KHR);
    info.systemId = systemId_;
    info.createFlags = 0;
    info.pfnGetInstanceProcAddr = &vkGetInstanceProcAddr;
    info.vulkanPhysicalDevice = physicalDevice;
    info.vulkanCreateInfo = &createInfo;
    info.vulkanAllocator = nullptr;
    // The && reads outVkResult only after the OpenXR call succeeded. A Vulkan failure under a
    // successful XrResult therefore returns false without a log line from XR_CHECK.
    return XR_CHECK(pfnCreateVulkanDevice_(instance_, &info, &outDevice, &outVkResult)) &&
           outVkResult == VK_SUCCESS;
}

}  // namespace lumetra
