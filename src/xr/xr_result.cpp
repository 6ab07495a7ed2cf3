/*
 * Names an OpenXR result through the runtime, or by its number when that fails.
 */
#include "xr/xr_result.h"

#include <cstdio>

namespace lumetra {

const char* xr_result_string(XrInstance instance, XrResult result, char (&buffer)[64]) {
    static_assert(sizeof buffer >= XR_MAX_RESULT_STRING_SIZE);
    // Short-circuiting keeps a null instance out of the runtime call.
    if (instance == XR_NULL_HANDLE || XR_FAILED(xrResultToString(instance, result, buffer))) {
        std::snprintf(buffer, sizeof buffer, "XrResult(%d)", static_cast<int>(result));
    }
    return buffer;
}

}  // namespace lumetra
