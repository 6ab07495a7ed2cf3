#pragma once

#include <openxr/openxr.h>

namespace lumetra {

// `result` as text: the runtime's name for it when `instance` is not null and the runtime
// answers, otherwise "XrResult(%d)". Writes into `buffer` and returns it.
const char* xr_result_string(XrInstance instance, XrResult result, char (&buffer)[64]);

}  // namespace lumetra
