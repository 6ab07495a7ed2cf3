// XR_KHR_vulkan_enable2: the application's Vulkan instance and device are created
// through the runtime, which passes the application's create infos on unchanged.
#include "api.h"
#include "api_common.h"

namespace lumetra::headset::api {
namespace {

// Resolves the query through the caller's loader function and copies the fixed-size name out of
// the local struct into a string. When the lookup gives null the text is "unknown", so a missing
// function only changes what xrCreateVulkanDeviceKHR writes to the log.
std::string deviceName(PFN_vkGetInstanceProcAddr gipa, VkInstance instance, VkPhysicalDevice device) {
    auto getProperties =
        reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(gipa(instance, "vkGetPhysicalDeviceProperties"));
    if (getProperties == nullptr) return "unknown";
    VkPhysicalDeviceProperties props{};
    getProperties(device, &props);
    return props.deviceName;
}

// Checks the common parts of the interop calls.
XrResult checkInterop(Runtime& rt, XrInstance instance, XrSystemId systemId) {
    // The first two refusals return their code directly; a wrong system id also goes through
    // rt.fail with a message. The order decides which error wins: a bad handle hides a disabled
    // extension.
    if (!validInstance(rt, instance)) return XR_ERROR_HANDLE_INVALID;
    if (!rt.extensionEnabled(XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME)) return XR_ERROR_FUNCTION_UNSUPPORTED;
    if (systemId != kSystemId) return rt.fail(XR_ERROR_SYSTEM_INVALID, "unknown system");
    return XR_SUCCESS;
}

}  // namespace

// Must succeed before xrCreateVulkanInstanceKHR, which tests the flag set here. The flag is set
// after the checks, so a refused query does not count. The range reported is 1.0.0 to 1.3.0.
XrResult XRAPI_CALL xrGetVulkanGraphicsRequirements2KHR(XrInstance instance, XrSystemId systemId,
                                                        XrGraphicsRequirementsVulkanKHR* requirements) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (XrResult r = checkInterop(rt, instance, systemId); r != XR_SUCCESS)
        return r;
    if (!typed(requirements, XR_TYPE_GRAPHICS_REQUIREMENTS_VULKAN2_KHR)) return XR_ERROR_VALIDATION_FAILURE;
    requirements->minApiVersionSupported = XR_MAKE_VERSION(1, 0, 0);
    requirements->maxApiVersionSupported = XR_MAKE_VERSION(1, 3, 0);
    rt.vulkan.requirementsQueried = true;
    return XR_SUCCESS;
}

// Two results come back: the XrResult says whether the interop call itself was valid, and
// vulkanResult holds what vkCreateInstance answered. If Vulkan refuses with
// VK_ERROR_INCOMPATIBLE_DRIVER (-9), the caller gets XR_SUCCESS, and -9 appears both in
// *vulkanResult and in the log, so callers have to look at both.
XrResult XRAPI_CALL xrCreateVulkanInstanceKHR(XrInstance instance, const XrVulkanInstanceCreateInfoKHR* info,
                                              VkInstance* vulkanInstance, VkResult* vulkanResult) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!typed(info, XR_TYPE_VULKAN_INSTANCE_CREATE_INFO_KHR) || vulkanInstance == nullptr || vulkanResult == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    if (XrResult r = checkInterop(rt, instance, info->systemId); r != XR_SUCCESS) return r;
    if (!rt.vulkan.requirementsQueried)
        return rt.fail(XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING,
                       "xrGetVulkanGraphicsRequirements2KHR was not called");
    if (info->pfnGetInstanceProcAddr == nullptr || info->vulkanCreateInfo == nullptr)
        return rt.fail(XR_ERROR_VALIDATION_FAILURE, "no vkGetInstanceProcAddr or create info");
    // vkCreateInstance is a global command, so it is looked up with a null instance; no instance
    // exists yet.
    auto create = reinterpret_cast<PFN_vkCreateInstance>(info->pfnGetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateInstance"));
    if (create == nullptr) return rt.fail(XR_ERROR_RUNTIME_FAILURE, "no vkCreateInstance");
    *vulkanResult = create(info->vulkanCreateInfo, info->vulkanAllocator, vulkanInstance);
    // Both values are stored together and only on success. The two calls below depend on them, and
    // after a refusal *vulkanInstance holds nothing usable.
    if (*vulkanResult == VK_SUCCESS) {
        rt.vulkan.getInstanceProcAddr = info->pfnGetInstanceProcAddr;
        rt.vulkan.instance = *vulkanInstance;
    }
    rt.write("vulkan-instance-create", Fields().add("vkresult", int32_t(*vulkanResult)));
    return XR_SUCCESS;
}

// Chooses the physical device by its position in Vulkan's enumeration, as set in the
// configuration. It needs the instance that xrCreateVulkanInstanceKHR stored.
XrResult XRAPI_CALL xrGetVulkanGraphicsDevice2KHR(XrInstance instance, const XrVulkanGraphicsDeviceGetInfoKHR* info,
                                                  VkPhysicalDevice* physicalDevice) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!typed(info, XR_TYPE_VULKAN_GRAPHICS_DEVICE_GET_INFO_KHR) || physicalDevice == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    if (XrResult r = checkInterop(rt, instance, info->systemId); r != XR_SUCCESS)
        return r;
    // Null is refused separately because it would equal a stored instance that is still null.
    // Passing this check also means the loader function used next has been stored.
    if (info->vulkanInstance == VK_NULL_HANDLE || info->vulkanInstance != rt.vulkan.instance)
        return rt.fail(XR_ERROR_VALIDATION_FAILURE,
                       "not the instance made by xrCreateVulkanInstanceKHR");
    auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
        rt.vulkan.getInstanceProcAddr(rt.vulkan.instance, "vkEnumeratePhysicalDevices"));
    // The first call asks for the number of devices, the second fills the array and may lower
    // count. A list that grew in between gives VK_INCOMPLETE, which is treated as a failure here.
    uint32_t count = 0;
    if (enumerate == nullptr || enumerate(rt.vulkan.instance, &count, nullptr) != VK_SUCCESS)
        return rt.fail(XR_ERROR_RUNTIME_FAILURE, "vkEnumeratePhysicalDevices failed");
    std::vector<VkPhysicalDevice> devices(count);
    if (enumerate(rt.vulkan.instance, &count, devices.data()) != VK_SUCCESS)
        return rt.fail(XR_ERROR_RUNTIME_FAILURE, "vkEnumeratePhysicalDevices failed");
    // The index starts at zero: with two devices 0 and 1 are accepted and 2 fails. With no devices
    // even 0 fails, so devices[wanted] is not read out of range.
    const uint32_t wanted = rt.config->settings.physicalDevice;
    if (wanted >= count)
        return rt.fail(XR_ERROR_RUNTIME_FAILURE,
                       "physical-device " + std::to_string(wanted) + " does not exist");
    *physicalDevice = devices[wanted];
    return XR_SUCCESS;
}

// Reports through two results as xrCreateVulkanInstanceKHR does. The new VkDevice goes to the
// application and is not kept in rt.vulkan.
XrResult XRAPI_CALL xrCreateVulkanDeviceKHR(XrInstance instance, const XrVulkanDeviceCreateInfoKHR* info,
                                            VkDevice* vulkanDevice, VkResult* vulkanResult) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!typed(info, XR_TYPE_VULKAN_DEVICE_CREATE_INFO_KHR) || vulkanDevice == nullptr || vulkanResult == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    if (XrResult r = checkInterop(rt, instance, info->systemId); r != XR_SUCCESS) return r;
    if (rt.vulkan.instance == VK_NULL_HANDLE || info->pfnGetInstanceProcAddr == nullptr ||
        info->vulkanCreateInfo == nullptr || info->vulkanPhysicalDevice == VK_NULL_HANDLE)
        return rt.fail(XR_ERROR_VALIDATION_FAILURE,
                       "needs the interop instance, a physical device and a create info");
    // Unlike vkCreateInstance, this command belongs to an instance, so the lookup needs the stored
    // one rather than null.
    auto create = reinterpret_cast<PFN_vkCreateDevice>(info->pfnGetInstanceProcAddr(rt.vulkan.instance, "vkCreateDevice"));
    if (create == nullptr) return rt.fail(XR_ERROR_RUNTIME_FAILURE, "no vkCreateDevice");
    *vulkanResult = create(info->vulkanPhysicalDevice, info->vulkanCreateInfo, info->vulkanAllocator, vulkanDevice);
    // Written for refused creations too. The name is read from the physical device, so it is
    // available even when no VkDevice was made.
    rt.write("vulkan-device-create",
             Fields()
                 .add("vkresult", int32_t(*vulkanResult))
                 .quoted("device", deviceName(info->pfnGetInstanceProcAddr, rt.vulkan.instance, info->vulkanPhysicalDevice)));
    return XR_SUCCESS;
}

}  // namespace lumetra::headset::api
