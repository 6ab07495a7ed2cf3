// Action entry points; the logic lives in InputSystem.
#include "api.h"
#include "api_common.h"

namespace lumetra::headset::api {
// Forwards to InputSystem once the instance and structs pass. The lock is held for the whole call,
// as in each entry point here, so checks and the work they guard see the same runtime state.
XrResult XRAPI_CALL xrCreateActionSet(XrInstance instance, const XrActionSetCreateInfo* info, XrActionSet* out) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    // Also covers the use of rt.input below: xrCreateInstance builds it before it sets
    // rt.instance, and xrDestroyInstance drops it before clearing the handle, both under this
    // lock.
    if (!validInstance(rt, instance)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(info, XR_TYPE_ACTION_SET_CREATE_INFO) || out == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    return rt.input->createActionSet(*info, out);
}

// Takes no instance or session to check, so the presence of rt.input stands in for a live
// instance. Whether the handle names a real action set is left to InputSystem.
XrResult XRAPI_CALL xrDestroyActionSet(XrActionSet actionSet) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    // rt.input is null before the first instance and between instances, when no action set handle
    // can be valid.
    if (!rt.input) return XR_ERROR_HANDLE_INVALID;
    return rt.input->destroyActionSet(actionSet);
}

XrResult XRAPI_CALL xrCreateAction(XrActionSet actionSet, const XrActionCreateInfo* info, XrAction* out) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.input) return XR_ERROR_HANDLE_INVALID;
    // Must come before the call below, which dereferences info.
    if (!typed(info, XR_TYPE_ACTION_CREATE_INFO) || out == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    return rt.input->createAction(actionSet, *info, out);
}

// Uses the same rt.input test as xrDestroyActionSet, since an action handle alone says nothing
// about the instance.
XrResult XRAPI_CALL xrDestroyAction(XrAction action) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.input) return XR_ERROR_HANDLE_INVALID;
    return rt.input->destroyAction(action);
}

// Hands over the current frame along with the suggestion.
XrResult XRAPI_CALL xrSuggestInteractionProfileBindings(XrInstance instance,
                                                        const XrInteractionProfileSuggestedBinding* suggested) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!validInstance(rt, instance)) return XR_ERROR_HANDLE_INVALID;
    // A null binding array is accepted only with a count of 0. With a count of 3 and a null array
    // the call stops here, before InputSystem can walk the array.
    if (!typed(suggested, XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING) ||
        (suggested->countSuggestedBindings > 0 && suggested->suggestedBindings == nullptr))
        return XR_ERROR_VALIDATION_FAILURE;
    return rt.input->suggest(*suggested, rt.frame());
}

// Works on the session, yet the action sets live in rt.input, which belongs to the instance. The
// session check comes first, so a bad session is reported ahead of a bad struct.
XrResult XRAPI_CALL xrAttachSessionActionSets(XrSession session, const XrSessionActionSetsAttachInfo* info) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(info, XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO)) return XR_ERROR_VALIDATION_FAILURE;
    return rt.input->attach(*info, rt.frame());
}

// The path atom is passed on without a check here, so judging topLevelUserPath falls to
// InputSystem.
XrResult XRAPI_CALL xrGetCurrentInteractionProfile(XrSession session, XrPath topLevelUserPath,
                                                   XrInteractionProfileState* state) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(state, XR_TYPE_INTERACTION_PROFILE_STATE)) return XR_ERROR_VALIDATION_FAILURE;
    return rt.input->currentProfile(topLevelUserPath, state);
}

// The four state getters share one order: session, then both struct types, then the InputSystem
// query for that type. Keep them in step when changing one.
XrResult XRAPI_CALL xrGetActionStateBoolean(XrSession session, const XrActionStateGetInfo* info,
                                            XrActionStateBoolean* state) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    // Both structs are checked before the query, so a float state passed here by mistake is
    // refused before anything is written to it.
    if (!typed(info, XR_TYPE_ACTION_STATE_GET_INFO) || !typed(state, XR_TYPE_ACTION_STATE_BOOLEAN))
        return XR_ERROR_VALIDATION_FAILURE;
    return rt.input->stateBoolean(*info, state);
}

XrResult XRAPI_CALL xrGetActionStateFloat(XrSession session, const XrActionStateGetInfo* info,
                                          XrActionStateFloat* state) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(info, XR_TYPE_ACTION_STATE_GET_INFO) || !typed(state, XR_TYPE_ACTION_STATE_FLOAT))
        return XR_ERROR_VALIDATION_FAILURE;
    return rt.input->stateFloat(*info, state);
}

// Expects the two-axis state struct; the x and y values travel together in one result.
XrResult XRAPI_CALL xrGetActionStateVector2f(XrSession session, const XrActionStateGetInfo* info,
                                             XrActionStateVector2f* state) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(info, XR_TYPE_ACTION_STATE_GET_INFO) || !typed(state, XR_TYPE_ACTION_STATE_VECTOR2F))
        return XR_ERROR_VALIDATION_FAILURE;
    return rt.input->stateVector2(*info, state);
}

// Fills only the pose action's state struct; no space or time is passed, so no location is worked
// out in this call.
XrResult XRAPI_CALL xrGetActionStatePose(XrSession session, const XrActionStateGetInfo* info,
                                         XrActionStatePose* state) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(info, XR_TYPE_ACTION_STATE_GET_INFO) || !typed(state, XR_TYPE_ACTION_STATE_POSE))
        return XR_ERROR_VALIDATION_FAILURE;
    return rt.input->statePose(*info, state);
}

// Gathers what InputSystem needs from the session: whether it is focused and its last display
// time. Both are read under the same lock as the sync, so they belong to one moment.
XrResult XRAPI_CALL xrSyncActions(XrSession session, const XrActionsSyncInfo* info) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    // Zero active sets with a null array is allowed; a positive count needs the array.
    if (!typed(info, XR_TYPE_ACTIONS_SYNC_INFO) || (info->countActiveActionSets > 0 && info->activeActionSets == nullptr))
        return XR_ERROR_VALIDATION_FAILURE;
    return rt.input->sync(*info, rt.frame(), rt.session->states.focused(), rt.session->lastDisplayTime);
}

// Only count is required here. Capacity and sources go on as given, so a size query with capacity
// 0 and null sources gets past these checks.
XrResult XRAPI_CALL xrEnumerateBoundSourcesForAction(XrSession session, const XrBoundSourcesForActionEnumerateInfo* info,
                                                     uint32_t capacity, uint32_t* count, XrPath* sources) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(info, XR_TYPE_BOUND_SOURCES_FOR_ACTION_ENUMERATE_INFO) || count == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    return rt.input->boundSources(*info, capacity, count, sources);
}

// Answers from the path table alone, without asking InputSystem. The components requested in info
// are not consulted, so the full path text comes back whatever they are.
XrResult XRAPI_CALL xrGetInputSourceLocalizedName(XrSession session, const XrInputSourceLocalizedNameGetInfo* info,
                                                  uint32_t capacity, uint32_t* count, char* buffer) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(info, XR_TYPE_INPUT_SOURCE_LOCALIZED_NAME_GET_INFO)) return XR_ERROR_VALIDATION_FAILURE;
    const std::string* path = rt.paths.text(info->sourcePath);
    // text() gives null for XR_NULL_PATH and for atoms beyond the table, so this test must precede
    // the dereference below.
    if (path == nullptr) return XR_ERROR_PATH_INVALID;
    return fillString(*path, capacity, count, buffer);  // the path is the most precise name we have
}

// Shares InputSystem::haptic with xrStopHapticFeedback; the false flag marks a start.
XrResult XRAPI_CALL xrApplyHapticFeedback(XrSession session, const XrHapticActionInfo* info,
                                          const XrHapticBaseHeader* feedback) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(info, XR_TYPE_HAPTIC_ACTION_INFO)) return XR_ERROR_VALIDATION_FAILURE;
    return rt.input->haptic(*info, feedback, false, rt.frame());
}

// The true flag marks a stop, which is why feedback can be null here.
XrResult XRAPI_CALL xrStopHapticFeedback(XrSession session, const XrHapticActionInfo* info) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(info, XR_TYPE_HAPTIC_ACTION_INFO)) return XR_ERROR_VALIDATION_FAILURE;
    return rt.input->haptic(*info, nullptr, true, rt.frame());
}

}  // namespace lumetra::headset::api
