// Names of OpenXR enumerants, including those of the extensions the SDK lacks.
#pragma once

#include <openxr/openxr.h>

#include <optional>
#include <string>

namespace lumetra::headset {

// "XR_ERROR_PATH_UNSUPPORTED"; null when the value is unknown.
const char* resultName(XrResult result);
// The result a name stands for; nothing for unknown names.
std::optional<XrResult> resultFromName(const std::string& name);
const char* structureTypeName(XrStructureType type);
// "FOCUSED"
const char* sessionStateName(XrSessionState state);
// resultName, or "XR_UNKNOWN_SUCCESS_n" / "XR_UNKNOWN_FAILURE_n" as xrResultToString gives.
std::string resultText(XrResult result);

}  // namespace lumetra::headset
