// Names of OpenXR enumerants, including those of the extensions the SDK lacks.
#pragma once

#include <openxr/openxr.h>

#include <string>

namespace lumetra::headset {

// "XR_ERROR_PATH_UNSUPPORTED"; null when the value is unknown.
const char* resultName(XrResult result);
const char* structureTypeName(XrStructureType type);
// "FOCUSED"
const char* sessionStateName(XrSessionState state);
// resultName, or "XR_UNKNOWN_SUCCESS_n" / "XR_UNKNOWN_FAILURE_n" as xrResultToString gives.
std::string resultText(XrResult result);

}  // namespace lumetra::headset
