/*
 * Translates OpenXR results, structure types and session states into text, and result names back
 * into values. The result and structure type tables are generated from the SDK's reflection lists
 * and extended by hand with constants from xr_ext.h. Lookups of an unknown result or structure
 * type give null, which resultText turns into a numbered fallback, while sessionStateName has a
 * text for each input.
 */
#include "xr_names.h"

#include "xr_ext.h"

#include <openxr/openxr_reflection.h>

namespace lumetra::headset {

// The reflection lists call this once per enumerant with its name and number. The pair
// (XR_TIMEOUT_EXPIRED, 1) becomes case 1, returning "XR_TIMEOUT_EXPIRED".
#define LUMETRA_ENUM_CASE(name, value) \
    case value:                        \
        return #name;

const char* resultName(XrResult result) {
    // The switch works on int because the list supplies plain numbers and the added constants are
    // not enumerators of XrResult. A value may occur only once: a case written by hand must not
    // also be in the SDK's list, or the switch does not compile.
    switch (int(result)) {
        XR_LIST_ENUM_XrResult(LUMETRA_ENUM_CASE)
    case XR_ERROR_RENDER_MODEL_ID_INVALID_EXT: return "XR_ERROR_RENDER_MODEL_ID_INVALID_EXT";
    case XR_ERROR_RENDER_MODEL_ASSET_UNAVAILABLE_EXT: return "XR_ERROR_RENDER_MODEL_ASSET_UNAVAILABLE_EXT";
    case XR_ERROR_RENDER_MODEL_GLTF_EXTENSION_REQUIRED_EXT: return "XR_ERROR_RENDER_MODEL_GLTF_EXTENSION_REQUIRED_EXT";
    case XR_ERROR_NOT_INTERACTION_RENDER_MODEL_EXT: return "XR_ERROR_NOT_INTERACTION_RENDER_MODEL_EXT";
    default: return nullptr;
    }
}

// Built like resultName, and likewise returns null for an unknown value, so check before making a
// string of it. The pointers refer to literals and stay valid for the life of the program.
const char* structureTypeName(XrStructureType type) {
    switch (int(type)) {
        XR_LIST_ENUM_XrStructureType(LUMETRA_ENUM_CASE)
    case XR_TYPE_RENDER_MODEL_CREATE_INFO_EXT: return "XR_TYPE_RENDER_MODEL_CREATE_INFO_EXT";
    case XR_TYPE_RENDER_MODEL_PROPERTIES_GET_INFO_EXT: return "XR_TYPE_RENDER_MODEL_PROPERTIES_GET_INFO_EXT";
    case XR_TYPE_RENDER_MODEL_PROPERTIES_EXT: return "XR_TYPE_RENDER_MODEL_PROPERTIES_EXT";
    case XR_TYPE_RENDER_MODEL_SPACE_CREATE_INFO_EXT: return "XR_TYPE_RENDER_MODEL_SPACE_CREATE_INFO_EXT";
    case XR_TYPE_RENDER_MODEL_STATE_GET_INFO_EXT: return "XR_TYPE_RENDER_MODEL_STATE_GET_INFO_EXT";
    case XR_TYPE_RENDER_MODEL_STATE_EXT: return "XR_TYPE_RENDER_MODEL_STATE_EXT";
    case XR_TYPE_RENDER_MODEL_ASSET_CREATE_INFO_EXT: return "XR_TYPE_RENDER_MODEL_ASSET_CREATE_INFO_EXT";
    case XR_TYPE_RENDER_MODEL_ASSET_DATA_GET_INFO_EXT: return "XR_TYPE_RENDER_MODEL_ASSET_DATA_GET_INFO_EXT";
    case XR_TYPE_RENDER_MODEL_ASSET_DATA_EXT: return "XR_TYPE_RENDER_MODEL_ASSET_DATA_EXT";
    case XR_TYPE_RENDER_MODEL_ASSET_PROPERTIES_GET_INFO_EXT: return "XR_TYPE_RENDER_MODEL_ASSET_PROPERTIES_GET_INFO_EXT";
    case XR_TYPE_RENDER_MODEL_ASSET_PROPERTIES_EXT: return "XR_TYPE_RENDER_MODEL_ASSET_PROPERTIES_EXT";
    case XR_TYPE_INTERACTION_RENDER_MODEL_IDS_ENUMERATE_INFO_EXT: return "XR_TYPE_INTERACTION_RENDER_MODEL_IDS_ENUMERATE_INFO_EXT";
    case XR_TYPE_INTERACTION_RENDER_MODEL_SUBACTION_PATH_INFO_EXT: return "XR_TYPE_INTERACTION_RENDER_MODEL_SUBACTION_PATH_INFO_EXT";
    case XR_TYPE_EVENT_DATA_INTERACTION_RENDER_MODELS_CHANGED_EXT: return "XR_TYPE_EVENT_DATA_INTERACTION_RENDER_MODELS_CHANGED_EXT";
    case XR_TYPE_INTERACTION_RENDER_MODEL_TOP_LEVEL_USER_PATH_GET_INFO_EXT: return "XR_TYPE_INTERACTION_RENDER_MODEL_TOP_LEVEL_USER_PATH_GET_INFO_EXT";
    default: return nullptr;
    }
}

#undef LUMETRA_ENUM_CASE

// Expands to one comparison for each name in the SDK's list, so the match is exact and
// case-sensitive, and the full name with its XR_ prefix is needed.
std::optional<XrResult> resultFromName(const std::string& name) {
#define LUMETRA_ENUM_MATCH(n, value) \
    if (name == #n) return XrResult(value);
    XR_LIST_ENUM_XrResult(LUMETRA_ENUM_MATCH)
#undef LUMETRA_ENUM_MATCH
    return std::nullopt;
}

// Drops the XR_SESSION_STATE_ prefix. The default branch covers both XR_SESSION_STATE_UNKNOWN and
// numbers outside the enum, so the result is never null.
const char* sessionStateName(XrSessionState state) {
    switch (state) {
    case XR_SESSION_STATE_IDLE: return "IDLE";
    case XR_SESSION_STATE_READY: return "READY";
    case XR_SESSION_STATE_SYNCHRONIZED: return "SYNCHRONIZED";
    case XR_SESSION_STATE_VISIBLE: return "VISIBLE";
    case XR_SESSION_STATE_FOCUSED: return "FOCUSED";
    case XR_SESSION_STATE_STOPPING: return "STOPPING";
    case XR_SESSION_STATE_LOSS_PENDING: return "LOSS_PENDING";
    case XR_SESSION_STATE_EXITING: return "EXITING";
    default: return "UNKNOWN";
    }
}

// Zero and positive results count as successes. The sign stays in the number: 12345 gives
// "XR_UNKNOWN_SUCCESS_12345" and -12345 gives "XR_UNKNOWN_FAILURE_-12345".
std::string resultText(XrResult result) {
    if (const char* name = resultName(result)) return name;
    return std::string(result >= 0 ? "XR_UNKNOWN_SUCCESS_" : "XR_UNKNOWN_FAILURE_") + std::to_string(int(result));
}

}  // namespace lumetra::headset
