// Logging of failed OpenXR calls with the exact source text of the call, and typed structs.
#pragma once

#include <openxr/openxr.h>

namespace lumetra {

// Logs "<callText> failed: <result>" at Error when `result` is a failure; returns whether
// the call succeeded. `instance` may be null (before one exists), which prints the number.
bool xrSucceeded(XrInstance instance, XrResult result, const char* callText);

// A zeroed OpenXR struct with its `type` set, as every input and output struct needs.
template <typename T>
T xrTyped(XrStructureType type) {
    T value{};
    value.type = type;
    return value;
}

}  // namespace lumetra

// Evaluates an OpenXR call inside an XrContext member and logs it when it fails.
#define XR_CHECK(call) ::lumetra::xrSucceeded(instance_, (call), #call)
