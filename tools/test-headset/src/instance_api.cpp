// Instance, system, view configuration, path and event entry points.
#include "api.h"
#include "api_common.h"
#include "xr_names.h"

#include <cstdio>
#include <cstdlib>

namespace lumetra::headset::api {
namespace {

// Read again on each loadConfig call, so a change to the variable takes effect at the next
// extension query or instance creation.
constexpr const char* kConfigVariable = "LUMETRA_HEADSET_CONFIG";
constexpr const char* kSystemName = "Lumetra Test Headset HMD";
constexpr uint32_t kVendorId = 0x4C55;

// Reports 1 for every extension other than XR_KHR_vulkan_enable2, whose version comes from the
// OpenXR headers.
uint32_t specVersion(const std::string& extension) {
    return extension == XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME ? XR_KHR_vulkan_enable2_SPEC_VERSION : 1;
}

// The configuration named by the environment, or the defaults without one.
bool loadConfig(Config& out, std::string& error) {
    // An empty variable counts as unset. In both cases out is left untouched, so the caller must
    // pass a default-constructed Config to get the defaults.
    const char* path = std::getenv(kConfigVariable);
    if (path == nullptr || *path == '\0') return true;
    return parseConfigFile(path, out, error);
}

// Which extension an enabled one needs alongside (XR_EXT_render_model on OpenXR 1.0).
const char* dependencyOf(const std::string& extension) {
    // The two rules form a chain: the interaction render model needs the render model, which needs
    // the uuid extension. Only the direct need is returned; xrCreateInstance asks for each enabled
    // name, which covers the whole chain.
    if (extension == XR_EXT_RENDER_MODEL_EXTENSION_NAME) return XR_EXT_UUID_EXTENSION_NAME;
    if (extension == XR_EXT_INTERACTION_RENDER_MODEL_EXTENSION_NAME) return XR_EXT_RENDER_MODEL_EXTENSION_NAME;
    return nullptr;
}

// Writes to stderr because a bad configuration or an unwritable log leaves no log to report to.
XrResult initFailed(const std::string& why) {
    std::fprintf(stderr, "test-headset: %s\n", why.c_str());
    return XR_ERROR_INITIALIZATION_FAILED;
}

// Callers test the instance first, so a false result there can only mean a wrong system id and
// they can return XR_ERROR_SYSTEM_INVALID.
bool validSystem(const Runtime& rt, XrInstance instance, XrSystemId system) {
    return validInstance(rt, instance) && system == kSystemId;
}

// Comma-separated without spaces: {"A", "B"} gives "A,B", and an empty list gives "none" so that
// the log field is never blank.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : ",") + w;
    return out.empty() ? "none" : out;
}

// A hand's controller changed: its interaction profile, and so its render model.
void queueProfileChange(Runtime& rt) {
    auto e = xrStruct<XrEventDataInteractionProfileChanged>(XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED);
    // The session is looked up when the change happens, not when the callback is set up, because
    // InputSystem is created before any session. Without a session the event carries a null
    // handle.
    e.session = rt.session ? rt.session->handle : XR_NULL_HANDLE;
    rt.queueEvent(&e, sizeof e);
    // The second event goes only to applications that enabled the extension defining it.
    if (rt.extensionEnabled(XR_EXT_INTERACTION_RENDER_MODEL_EXTENSION_NAME)) {
        auto models = xrStruct<XrEventDataInteractionRenderModelsChangedEXT>(
            XR_TYPE_EVENT_DATA_INTERACTION_RENDER_MODELS_CHANGED_EXT);
        rt.queueEvent(&models, sizeof models);
    }
}

}  // namespace

// Needs no instance and does not touch the runtime or its lock; the list is built afresh from the
// configuration on each call.
XrResult XRAPI_CALL xrEnumerateInstanceExtensionProperties(const char* layerName, uint32_t capacity, uint32_t* count,
                                                           XrExtensionProperties* properties) {
    if (layerName != nullptr) return XR_ERROR_API_LAYER_NOT_PRESENT;
    Config config;
    std::string error;
    if (!loadConfig(config, error)) config = Config();  // xrCreateInstance reports the error
    std::vector<XrExtensionProperties> list;
    for (const std::string& name : config.settings.extensions) {
        auto p = xrStruct<XrExtensionProperties>(XR_TYPE_EXTENSION_PROPERTIES);
        copyName(p.extensionName, name);
        p.extensionVersion = specVersion(name);
        list.push_back(p);
    }
    if (count == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    *count = uint32_t(list.size());
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < list.size()) return XR_ERROR_SIZE_INSUFFICIENT;
    for (size_t i = 0; i < list.size(); ++i) {
        if (properties[i].type != XR_TYPE_EXTENSION_PROPERTIES) return XR_ERROR_VALIDATION_FAILURE;
        // The struct assignment below overwrites every member, so the caller's next pointer is
        // saved first and put back afterwards.
        void* next = properties[i].next;
        properties[i] = list[i];
        properties[i].next = next;
    }
    return XR_SUCCESS;
}

// Checks and loads first, then fills the runtime, and sets rt.instance last. A failed attempt
// therefore leaves the instance handle null and a later call may try again.
XrResult XRAPI_CALL xrCreateInstance(const XrInstanceCreateInfo* info, XrInstance* out) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!typed(info, XR_TYPE_INSTANCE_CREATE_INFO) || out == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    // One instance at a time; it must be destroyed before another can be created.
    if (rt.instance != XR_NULL_HANDLE) return XR_ERROR_LIMIT_REACHED;
    const XrVersion api = info->applicationInfo.apiVersion;
    // Only the major and minor numbers count: any 1.0 patch level passes, while 1.1 and 2.0 are
    // refused.
    if (XR_VERSION_MAJOR(api) != 1 || XR_VERSION_MINOR(api) != 0) return XR_ERROR_API_VERSION_UNSUPPORTED;

    // Kept in a local until all checks pass, so an early return does not replace rt.config.
    auto config = std::make_unique<Config>();
    std::string error;
    if (!loadConfig(*config, error)) return initFailed(error);
    std::vector<std::string> enabled;
    for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
        const std::string name = info->enabledExtensionNames[i];
        const auto& offered = config->settings.extensions;
        // Checked against the configured list, the same one xrEnumerateInstanceExtensionProperties
        // reports.
        if (std::find(offered.begin(), offered.end(), name) == offered.end()) return XR_ERROR_EXTENSION_NOT_PRESENT;
        enabled.push_back(name);
    }
    // Runs after the whole list is collected, so the order in which the application names
    // extensions does not matter. Enabling the render model extension without the uuid one fails
    // here.
    for (const std::string& name : enabled) {
        const char* needed = dependencyOf(name);
        if (needed && std::find(enabled.begin(), enabled.end(), needed) == enabled.end()) return XR_ERROR_VALIDATION_FAILURE;
    }
    // Has to precede the rt.write at the end, which records the new instance.
    if (!rt.log.open(config->settings.logFile)) return initFailed("cannot write the log " + config->settings.logFile);
    if (!rt.renderModels.load(config->settings, error)) return initFailed(error);

    rt.config = std::move(config);
    rt.enabledExtensions = enabled;
    // Built from *rt.config, so it must follow the move above; the local config is null by now.
    rt.script = std::make_unique<Script>(*rt.config);
    rt.profiles = std::make_unique<ProfileTable>(rt.config->settings.rejectedPaths);
    // A fresh table starts numbering again at 1, so atoms from an earlier instance must not be
    // carried over.
    rt.paths = PathTable();
    rt.events.clear();
    rt.vulkan = VulkanInterop();
    // Comes after the script, profiles and paths because it is handed all three. No older
    // InputSystem can still be using the replaced ones: rt.instance was null, and
    // xrDestroyInstance drops rt.input before it clears that handle.
    rt.input = std::make_unique<InputSystem>(
        *rt.script, *rt.profiles, rt.paths, rt.log, [&rt](const std::string& ext) { return rt.extensionEnabled(ext); },
        [&rt] { queueProfileChange(rt); }, [&rt](const std::string& why) { rt.failureReason = why; });
    rt.instance = toHandle<XrInstance>(newHandleValue());
    *out = rt.instance;
    rt.write("instance-create", Fields().quoted("app", info->applicationInfo.applicationName).add("extensions", joined(enabled)));
    return XR_SUCCESS;
}

// Tears down in the reverse sense of creation: the session goes first, then the instance's own
// state, and the handle is cleared last.
XrResult XRAPI_CALL xrDestroyInstance(XrInstance instance) {
    Runtime& rt = runtime();
    {
        // The lock is confined to this scope so that it is released before xrDestroySession, an
        // entry point in its own right, is called.
        RuntimeLock lock(rt.mutex);
        if (!validInstance(rt, instance)) return XR_ERROR_HANDLE_INVALID;
    }
    if (rt.session) api::xrDestroySession(rt.session->handle);
    RuntimeLock lock(rt.mutex);
    // Must be written before the log is closed below.
    rt.write("instance-destroy");
    // Only the input system is dropped; the config, script and profiles stay until the next
    // xrCreateInstance replaces them.
    rt.input.reset();
    rt.renderModels.clearHandles();
    rt.log.close();
    rt.instance = XR_NULL_HANDLE;
    return XR_SUCCESS;
}

// Both values come from the configuration, so a test can choose the runtime name and version the
// application sees.
XrResult XRAPI_CALL xrGetInstanceProperties(XrInstance instance, XrInstanceProperties* properties) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!validInstance(rt, instance)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(properties, XR_TYPE_INSTANCE_PROPERTIES)) return XR_ERROR_VALIDATION_FAILURE;
    properties->runtimeVersion = rt.config->settings.runtimeVersion;
    copyName(properties->runtimeName, rt.config->settings.runtimeName);
    return XR_SUCCESS;
}

// XR_EVENT_UNAVAILABLE is a success code in OpenXR, so an empty queue does not count as an error.
XrResult XRAPI_CALL xrPollEvent(XrInstance instance, XrEventDataBuffer* eventData) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!validInstance(rt, instance)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(eventData, XR_TYPE_EVENT_DATA_BUFFER)) return XR_ERROR_VALIDATION_FAILURE;
    return rt.events.pop(*eventData) ? XR_SUCCESS : XR_EVENT_UNAVAILABLE;
}

XrResult XRAPI_CALL xrResultToString(XrInstance instance, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE]) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!validInstance(rt, instance)) return XR_ERROR_HANDLE_INVALID;
    const std::string text = resultText(value);
    // snprintf cuts an overlong text to the buffer size and still terminates it.
    std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "%s", text.c_str());
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrStructureTypeToString(XrInstance instance, XrStructureType value,
                                            char buffer[XR_MAX_STRUCTURE_NAME_SIZE]) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!validInstance(rt, instance)) return XR_ERROR_HANDLE_INVALID;
    // Null means the value has no known name. The number is then put in the text: 12345 gives
    // "XR_UNKNOWN_STRUCTURE_TYPE_12345".
    const char* name = structureTypeName(value);
    if (name) std::snprintf(buffer, XR_MAX_STRUCTURE_NAME_SIZE, "%s", name);
    else std::snprintf(buffer, XR_MAX_STRUCTURE_NAME_SIZE, "XR_UNKNOWN_STRUCTURE_TYPE_%d", int(value));
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrGetSystem(XrInstance instance, const XrSystemGetInfo* getInfo, XrSystemId* systemId) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!validInstance(rt, instance)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(getInfo, XR_TYPE_SYSTEM_GET_INFO) || systemId == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    // The reason text passed to rt.fail records why the request was refused, which the bare result
    // code does not say.
    if (getInfo->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY)
        return rt.fail(XR_ERROR_FORM_FACTOR_UNSUPPORTED, "only head-mounted displays");
    *systemId = kSystemId;
    return XR_SUCCESS;
}

// Reports fixed values that do not depend on the configuration. Structs chained on next are not
// filled.
XrResult XRAPI_CALL xrGetSystemProperties(XrInstance instance, XrSystemId systemId, XrSystemProperties* p) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!validInstance(rt, instance)) return XR_ERROR_HANDLE_INVALID;
    if (systemId != kSystemId) return XR_ERROR_SYSTEM_INVALID;
    if (!typed(p, XR_TYPE_SYSTEM_PROPERTIES)) return XR_ERROR_VALIDATION_FAILURE;
    p->systemId = kSystemId;
    p->vendorId = kVendorId;
    copyName(p->systemName, kSystemName);
    // The maximum height and width are the same constant, so their order in the struct makes no
    // difference.
    p->graphicsProperties = {kMaxSwapchainSize, kMaxSwapchainSize, kMaxLayers};
    p->trackingProperties = {XR_TRUE, XR_TRUE};
    return XR_SUCCESS;
}

// Opaque is the only blend mode, and stereo the only view configuration it can be asked for.
XrResult XRAPI_CALL xrEnumerateEnvironmentBlendModes(XrInstance instance, XrSystemId systemId,
                                                     XrViewConfigurationType type, uint32_t capacity, uint32_t* count,
                                                     XrEnvironmentBlendMode* modes) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!validInstance(rt, instance)) return XR_ERROR_HANDLE_INVALID;
    if (!validSystem(rt, instance, systemId)) return XR_ERROR_SYSTEM_INVALID;
    if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
    return fillArray(std::vector<XrEnvironmentBlendMode>{XR_ENVIRONMENT_BLEND_MODE_OPAQUE}, capacity, count, modes);
}

// The single type listed here is the one the other view configuration calls accept; adding another
// means changing their type checks too.
XrResult XRAPI_CALL xrEnumerateViewConfigurations(XrInstance instance, XrSystemId systemId, uint32_t capacity,
                                                  uint32_t* count, XrViewConfigurationType* types) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!validInstance(rt, instance)) return XR_ERROR_HANDLE_INVALID;
    if (!validSystem(rt, instance, systemId)) return XR_ERROR_SYSTEM_INVALID;
    return fillArray(std::vector<XrViewConfigurationType>{XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO}, capacity, count,
                     types);
}

XrResult XRAPI_CALL xrGetViewConfigurationProperties(XrInstance instance, XrSystemId systemId,
                                                     XrViewConfigurationType type, XrViewConfigurationProperties* p) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!validInstance(rt, instance)) return XR_ERROR_HANDLE_INVALID;
    if (!validSystem(rt, instance, systemId)) return XR_ERROR_SYSTEM_INVALID;
    if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
    if (!typed(p, XR_TYPE_VIEW_CONFIGURATION_PROPERTIES)) return XR_ERROR_VALIDATION_FAILURE;
    p->viewConfigurationType = type;
    // Tells the application that it cannot change the field of view.
    p->fovMutable = XR_FALSE;
    return XR_SUCCESS;
}

// View count and recommended size come from the configuration, while the maximum size is a
// constant shared with xrGetSystemProperties.
XrResult XRAPI_CALL xrEnumerateViewConfigurationViews(XrInstance instance, XrSystemId systemId,
                                                      XrViewConfigurationType type, uint32_t capacity, uint32_t* count,
                                                      XrViewConfigurationView* views) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!validInstance(rt, instance)) return XR_ERROR_HANDLE_INVALID;
    if (!validSystem(rt, instance, systemId)) return XR_ERROR_SYSTEM_INVALID;
    if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
    const Settings& s = rt.config->settings;
    if (count == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    *count = s.views;
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < s.views) return XR_ERROR_SIZE_INSUFFICIENT;
    for (uint32_t i = 0; i < s.views; ++i) {
        // The caller must set the type of each element it passes in; type and next are left as
        // they were.
        if (views[i].type != XR_TYPE_VIEW_CONFIGURATION_VIEW) return XR_ERROR_VALIDATION_FAILURE;
        views[i].recommendedImageRectWidth = s.viewWidth;
        views[i].recommendedImageRectHeight = s.viewHeight;
        views[i].maxImageRectWidth = kMaxSwapchainSize;
        views[i].maxImageRectHeight = kMaxSwapchainSize;
        // Recommended and maximum are both 1, so multisampled swapchains are not on offer.
        views[i].recommendedSwapchainSampleCount = 1;
        views[i].maxSwapchainSampleCount = 1;
    }
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrStringToPath(XrInstance instance, const char* pathString, XrPath* path) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!validInstance(rt, instance)) return XR_ERROR_HANDLE_INVALID;
    if (pathString == nullptr || path == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    // Runs before intern() so that only well-formed strings enter the table. "/user//hand",
    // "/user/" and "/User" are all refused, for an empty segment, a trailing slash and a capital
    // letter.
    if (!PathTable::wellFormed(pathString))
        return rt.fail(XR_ERROR_PATH_FORMAT_INVALID, std::string("bad path ") + pathString);
    *path = rt.paths.intern(pathString);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrPathToString(XrInstance instance, XrPath path, uint32_t capacity, uint32_t* count,
                                   char* buffer) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!validInstance(rt, instance)) return XR_ERROR_HANDLE_INVALID;
    const std::string* text = rt.paths.text(path);
    // Covers XR_NULL_PATH as well as numbers the table has not handed out.
    if (text == nullptr) return rt.fail(XR_ERROR_PATH_INVALID, "unknown path atom");
    return fillString(*text, capacity, count, buffer);
}

}  // namespace lumetra::headset::api
