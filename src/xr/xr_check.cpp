/*
 * Turns an XrResult into a bool and logs failures; qualified success codes are non-negative, so
 * they pass silently.
 */
#include "xr/xr_check.h"

#include "util/logging.h"
#include "xr/xr_result.h"

namespace lumetra {

bool xrSucceeded(XrInstance instance, XrResult result, const char* callText) {
    if (XR_SUCCEEDED(result)) return true;
    char text[64];
    log::writef(log::Level::Error, "%s failed: %s", callText,
                xr_result_string(instance, result, text));
    return false;
}

}  // namespace lumetra
