// Failure reporting shared by the renderer's files: a failing Vulkan creation call is
// logged as "<call text> failed: VkResult(<n>)", the text taken from the call itself.
#pragma once

#include <vulkan/vulkan.h>

namespace lumetra {

// True when `result` is VK_SUCCESS; otherwise logs `callText` with the result at Error.
bool vkSucceeded(VkResult result, const char* callText);

}  // namespace lumetra

#define LUMETRA_VK_CHECK(call) ::lumetra::vkSucceeded((call), #call)

namespace lumetra {

// A zeroed Vulkan info struct of the given type: `auto info = vkInfo<VkFooInfo>(VK_...)`.
template <typename T>
T vkInfo(VkStructureType type) {
    T info{};
    info.sType = type;
    return info;
}

}  // namespace lumetra
