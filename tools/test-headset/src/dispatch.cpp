// The library's one export, the loader negotiation, and xrGetInstanceProcAddr.
#include "api.h"
#include "api_common.h"

#include "xr_names.h"

#include <cstring>
#include <optional>

namespace lumetra::headset::api {
namespace {

// One row of the table that xrGetInstanceProcAddr searches by name. The function's real signature
// is erased here, so whoever receives the pointer must cast it back to the type belonging to that
// name before calling it.
struct Entry {
    const char* name;
    PFN_xrVoidFunction function;
    const char* extension;  // null for core functions
};

// Logs a failed call as an "error" line with the reason the runtime noted for it.
XrResult checked(const char* name, XrResult result) {
    // The API call is an argument of this function, so it has already run and returned by the time
    // the lock is taken here. The lock therefore guards only the reason and the log, not the call
    // itself.
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    // XR_FAILED covers negative codes only. Qualified successes such as XR_SESSION_LOSS_PENDING
    // and XR_FRAME_DISCARDED produce no error line.
    if (XR_FAILED(result)) {
        Fields fields;
        fields.add("call", name).add("result", resultText(result));
        // The reason is optional: an entry point that returns a bare code, as xrBeginFrame does
        // for an unknown session, gets a line with just the call and the result.
        if (!rt.failureReason.empty()) fields.quoted("reason", rt.failureReason);
        rt.write("error", fields);
    }
    // Cleared after successes too, so a noted reason cannot turn up beside a later failure that
    // noted none.
    rt.failureReason.clear();
    return result;
}

// A failure the script injects into entry point `name` at the current frame.
std::optional<XrResult> injected(const char* name) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    // The script is consulted only while an instance exists, so the first xrCreateInstance cannot
    // be made to fail this way.
    if (rt.instance == XR_NULL_HANDLE) return std::nullopt;
    std::optional<XrResult> r = rt.script->injectedFailure(name, rt.frame());
    // Left for `checked`, which runs next and adds it to the error line. The real entry point is
    // skipped when a failure is injected, so it changes no state.
    if (r) rt.failureReason = "scripted failure";
    return r;
}

// Every entry point but xrGetInstanceProcAddr (which the loader probes with names the
// runtime lacks) goes through `injected` and `checked`.
#define LUMETRA_EXT(name, ext)                                                                  \
    {                                                                                           \
        #name,                                                                                  \
            reinterpret_cast<PFN_xrVoidFunction>(static_cast<decltype(&api::name)>(             \
                [](auto... args) {                                                              \
                    const std::optional<XrResult> failure = injected(#name);                    \
                    return checked(#name, failure ? *failure : api::name(args...));             \
                })),                                                                            \
            ext                                                                                 \
    }
// A null extension makes xrGetInstanceProcAddr skip its extension test, so a core name resolves
// whatever is enabled.
#define LUMETRA_CORE(name) LUMETRA_EXT(name, nullptr)

// Rows tagged with one of these names are handed out only while rt.extensionEnabled accepts that
// name.
constexpr const char* kVulkan2 = XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME;
constexpr const char* kRenderModel = XR_EXT_RENDER_MODEL_EXTENSION_NAME;
constexpr const char* kInteractionModel = XR_EXT_INTERACTION_RENDER_MODEL_EXTENSION_NAME;

// A new entry point needs a row here, or lookups of its name end in XR_ERROR_FUNCTION_UNSUPPORTED.
// Each macro row holds its own lambda; having no captures, it converts to a plain function
// pointer, and the static_cast to the declared function's type fixes its parameter types. The
// first row is written out by hand because it bypasses the wrappers.
const Entry kEntries[] = {
    {"xrGetInstanceProcAddr", reinterpret_cast<PFN_xrVoidFunction>(&api::xrGetInstanceProcAddr), nullptr},
    LUMETRA_CORE(xrEnumerateInstanceExtensionProperties),
    LUMETRA_CORE(xrCreateInstance),
    LUMETRA_CORE(xrDestroyInstance),
    LUMETRA_CORE(xrGetInstanceProperties),
    LUMETRA_CORE(xrPollEvent),
    LUMETRA_CORE(xrResultToString),
    LUMETRA_CORE(xrStructureTypeToString),
    LUMETRA_CORE(xrGetSystem),
    LUMETRA_CORE(xrGetSystemProperties),
    LUMETRA_CORE(xrEnumerateEnvironmentBlendModes),
    LUMETRA_CORE(xrEnumerateViewConfigurations),
    LUMETRA_CORE(xrGetViewConfigurationProperties),
    LUMETRA_CORE(xrEnumerateViewConfigurationViews),
    LUMETRA_CORE(xrStringToPath),
    LUMETRA_CORE(xrPathToString),
    LUMETRA_CORE(xrCreateSession),
    LUMETRA_CORE(xrDestroySession),
    LUMETRA_CORE(xrBeginSession),
    LUMETRA_CORE(xrEndSession),
    LUMETRA_CORE(xrRequestExitSession),
    LUMETRA_CORE(xrWaitFrame),
    LUMETRA_CORE(xrBeginFrame),
    LUMETRA_CORE(xrEndFrame),
    LUMETRA_CORE(xrEnumerateReferenceSpaces),
    LUMETRA_CORE(xrCreateReferenceSpace),
    LUMETRA_CORE(xrGetReferenceSpaceBoundsRect),
    LUMETRA_CORE(xrCreateActionSpace),
    LUMETRA_CORE(xrLocateSpace),
    LUMETRA_CORE(xrDestroySpace),
    LUMETRA_CORE(xrLocateViews),
    LUMETRA_CORE(xrEnumerateSwapchainFormats),
    LUMETRA_CORE(xrCreateSwapchain),
    LUMETRA_CORE(xrDestroySwapchain),
    LUMETRA_CORE(xrEnumerateSwapchainImages),
    LUMETRA_CORE(xrAcquireSwapchainImage),
    LUMETRA_CORE(xrWaitSwapchainImage),
    LUMETRA_CORE(xrReleaseSwapchainImage),
    LUMETRA_CORE(xrCreateActionSet),
    LUMETRA_CORE(xrDestroyActionSet),
    LUMETRA_CORE(xrCreateAction),
    LUMETRA_CORE(xrDestroyAction),
    LUMETRA_CORE(xrSuggestInteractionProfileBindings),
    LUMETRA_CORE(xrAttachSessionActionSets),
    LUMETRA_CORE(xrGetCurrentInteractionProfile),
    LUMETRA_CORE(xrGetActionStateBoolean),
    LUMETRA_CORE(xrGetActionStateFloat),
    LUMETRA_CORE(xrGetActionStateVector2f),
    LUMETRA_CORE(xrGetActionStatePose),
    LUMETRA_CORE(xrSyncActions),
    LUMETRA_CORE(xrEnumerateBoundSourcesForAction),
    LUMETRA_CORE(xrGetInputSourceLocalizedName),
    LUMETRA_CORE(xrApplyHapticFeedback),
    LUMETRA_CORE(xrStopHapticFeedback),
    LUMETRA_EXT(xrGetVulkanGraphicsRequirements2KHR, kVulkan2),
    LUMETRA_EXT(xrCreateVulkanInstanceKHR, kVulkan2),
    LUMETRA_EXT(xrGetVulkanGraphicsDevice2KHR, kVulkan2),
    LUMETRA_EXT(xrCreateVulkanDeviceKHR, kVulkan2),
    LUMETRA_EXT(xrCreateRenderModelEXT, kRenderModel),
    LUMETRA_EXT(xrDestroyRenderModelEXT, kRenderModel),
    LUMETRA_EXT(xrGetRenderModelPropertiesEXT, kRenderModel),
    LUMETRA_EXT(xrCreateRenderModelSpaceEXT, kRenderModel),
    LUMETRA_EXT(xrCreateRenderModelAssetEXT, kRenderModel),
    LUMETRA_EXT(xrDestroyRenderModelAssetEXT, kRenderModel),
    LUMETRA_EXT(xrGetRenderModelAssetDataEXT, kRenderModel),
    LUMETRA_EXT(xrGetRenderModelAssetPropertiesEXT, kRenderModel),
    LUMETRA_EXT(xrGetRenderModelStateEXT, kRenderModel),
    LUMETRA_EXT(xrEnumerateInteractionRenderModelIdsEXT, kInteractionModel),
    LUMETRA_EXT(xrEnumerateRenderModelSubactionPathsEXT, kInteractionModel),
    LUMETRA_EXT(xrGetRenderModelPoseTopLevelUserPathEXT, kInteractionModel),
};

#undef LUMETRA_CORE
#undef LUMETRA_EXT

// The functions the loader may ask for before an instance exists.
bool instanceless(const char* name) {
    // An application needs these names to create its first instance. With a null handle, any other
    // name is refused, even one that is in the table.
    return std::strcmp(name, "xrEnumerateInstanceExtensionProperties") == 0 ||
           std::strcmp(name, "xrCreateInstance") == 0 || std::strcmp(name, "xrGetInstanceProcAddr") == 0;
}

}  // namespace

XrResult XRAPI_CALL xrGetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function) {
    // Both pointers are checked before the output is written. From then on the output is null on
    // every failing path, so a caller cannot pick up a stale pointer.
    if (name == nullptr || function == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    *function = nullptr;
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    // A null handle is judged by the name and a non-null one by the handle. For example, a null
    // handle with "xrPollEvent" gives XR_ERROR_HANDLE_INVALID, while a stale non-null handle fails
    // even with "xrCreateInstance".
    if (instance == XR_NULL_HANDLE ? !instanceless(name) : !validInstance(rt, instance)) return XR_ERROR_HANDLE_INVALID;
    for (const Entry& e : kEntries) {
        if (std::strcmp(e.name, name) != 0) continue;
        // A known function whose extension is off gets the same answer as an unknown name.
        if (e.extension != nullptr && !rt.extensionEnabled(e.extension)) return XR_ERROR_FUNCTION_UNSUPPORTED;
        *function = e.function;
        return XR_SUCCESS;
    }
    return XR_ERROR_FUNCTION_UNSUPPORTED;
}

}  // namespace lumetra::headset::api

// The loader looks this symbol up by its plain name in the shared library, hence the C linkage and
// default visibility. The request is filled in only after both structures and both version ranges
// have been accepted.
extern "C" __attribute__((visibility("default"))) XrResult XRAPI_CALL
xrNegotiateLoaderRuntimeInterface(const XrNegotiateLoaderInfo* loaderInfo, XrNegotiateRuntimeRequest* request) {
    // The null tests come first because the later operands dereference both pointers. Sizes must
    // match exactly, so a structure with a longer or shorter layout is refused.
    if (loaderInfo == nullptr || request == nullptr ||
        loaderInfo->structType != XR_LOADER_INTERFACE_STRUCT_LOADER_INFO ||
        loaderInfo->structVersion != XR_LOADER_INFO_STRUCT_VERSION ||
        loaderInfo->structSize != sizeof(XrNegotiateLoaderInfo) ||
        request->structType != XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST ||
        request->structVersion != XR_RUNTIME_INFO_STRUCT_VERSION ||
        request->structSize != sizeof(XrNegotiateRuntimeRequest))
        return XR_ERROR_INITIALIZATION_FAILED;
    // The interface version must lie within the loader's inclusive range, while the API range is
    // compared by major version only: 1.0 to 1.1 passes, a minimum of 2.0 or a maximum of 0.9
    // fails.
    if (loaderInfo->minInterfaceVersion > XR_CURRENT_LOADER_RUNTIME_VERSION ||
        loaderInfo->maxInterfaceVersion < XR_CURRENT_LOADER_RUNTIME_VERSION ||
        XR_VERSION_MAJOR(loaderInfo->minApiVersion) > 1 || XR_VERSION_MAJOR(loaderInfo->maxApiVersion) < 1)
        return XR_ERROR_INITIALIZATION_FAILED;
    request->runtimeInterfaceVersion = XR_CURRENT_LOADER_RUNTIME_VERSION;
    request->runtimeApiVersion = XR_CURRENT_API_VERSION;
    // This is the only function pointer the loader receives here; it obtains the others by calling
    // it with names from kEntries.
    request->getInstanceProcAddr = lumetra::headset::api::xrGetInstanceProcAddr;
    return XR_SUCCESS;
}
