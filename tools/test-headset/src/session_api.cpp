// Session life cycle entry points.
#include "api.h"
#include "api_common.h"
#include "xr_names.h"

namespace lumetra::headset::api {
namespace {

// Walks the next chain by the type tag that starts each OpenXR structure and returns the first
// match. The result points into the caller's memory, so it is good only for the duration of the
// call.
const XrGraphicsBindingVulkan2KHR* findVulkanBinding(const void* next) {
    for (auto* s = static_cast<const XrBaseInStructure*>(next); s != nullptr; s = s->next)
        if (s->type == XR_TYPE_GRAPHICS_BINDING_VULKAN2_KHR) return reinterpret_cast<const XrGraphicsBindingVulkan2KHR*>(s);
    return nullptr;
}

// Logs the outcome of a session call that only the state machine decides.
XrResult logged(Runtime& rt, const char* event, XrResult r) {
    // XR_FAILED is true only for negative codes, so a qualified success such as
    // XR_SESSION_LOSS_PENDING is logged as the event. A refused call leaves the state unchanged,
    // so the state named here is the one that caused the refusal.
    if (XR_FAILED(r)) return rt.fail(r, std::string("session state ") + sessionStateName(rt.session->states.state()));
    rt.write(event);
    return r;
}

}  // namespace

XrResult XRAPI_CALL xrCreateSession(XrInstance instance, const XrSessionCreateInfo* info, XrSession* session) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!validInstance(rt, instance)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(info, XR_TYPE_SESSION_CREATE_INFO) || session == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    if (info->systemId != kSystemId) return rt.fail(XR_ERROR_SYSTEM_INVALID, "unknown system");
    if (rt.session) return rt.fail(XR_ERROR_LIMIT_REACHED, "one session at a time");
    // OpenXR requires the graphics requirements to be queried before a session is created, so
    // skipping that call is an error of its own.
    if (!rt.vulkan.requirementsQueried)
        return rt.fail(XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING,
                       "xrGetVulkanGraphicsRequirements2KHR was not called");
    const XrGraphicsBindingVulkan2KHR* binding = findVulkanBinding(info->next);
    if (binding == nullptr)
        return rt.fail(XR_ERROR_GRAPHICS_DEVICE_INVALID, "no XrGraphicsBindingVulkan2KHR");
    if (binding->instance != rt.vulkan.instance || binding->device == VK_NULL_HANDLE)
        return rt.fail(XR_ERROR_GRAPHICS_DEVICE_INVALID,
                       "the binding must name the instance and device made through xrCreateVulkan*KHR");

    // The record stays local until Vulkan is set up. If init fails, the unique_ptr frees it and
    // rt.session remains empty, so the application can try again. The callback keeps a reference
    // to rt, which therefore has to outlive the session.
    auto record = std::make_unique<SessionRecord>(rt.config->settings.rate,
                                                  [&rt](XrSessionState s) { rt.queueSessionState(s); });
    std::string error;
    if (!record->vulkan.init(rt.vulkan.getInstanceProcAddr, *binding, error))
        return rt.fail(XR_ERROR_GRAPHICS_DEVICE_INVALID, error);
    record->handle = toHandle<XrSession>(newHandleValue());
    rt.session = std::move(record);
    rt.input->sessionStarted();
    *session = rt.session->handle;
    rt.write("session-create");
    // Comes last because it calls the callback at once: IDLE and, unless neverReady is set, READY
    // are reported while rt.session and the caller's handle are already in place.
    rt.session->states.created(rt.config->settings.neverReady);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrDestroySession(XrSession session) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    rt.write("session-destroy");
    rt.renderModels.clearHandles();
    rt.input->sessionStarted();
    // Frees the record together with the spaces and swapchains it owns, so their handles can no
    // longer be looked up.
    rt.session.reset();
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrBeginSession(XrSession session, const XrSessionBeginInfo* info) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(info, XR_TYPE_SESSION_BEGIN_INFO)) return XR_ERROR_VALIDATION_FAILURE;
    if (info->primaryViewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
        return rt.fail(XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED, "only primary stereo");
    // Succeeds only from READY and leaves the state there; the climb to SYNCHRONIZED and beyond
    // takes a later moveTowards.
    return logged(rt, "session-begin", rt.session->states.begin());
}

XrResult XRAPI_CALL xrEndSession(XrSession session) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    // Valid only in STOPPING. On success the callback has already reported IDLE and EXITING by the
    // time the session-end line is written.
    return logged(rt, "session-end", rt.session->states.end());
}

XrResult XRAPI_CALL xrRequestExitSession(XrSession session) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    // Brings the session to STOPPING but does not end it: the application still has to call
    // xrEndSession. A repeated request while STOPPING succeeds and changes nothing.
    return logged(rt, "session-request-exit", rt.session->states.requestExit());
}

}  // namespace lumetra::headset::api
