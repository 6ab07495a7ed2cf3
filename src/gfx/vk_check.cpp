/*
 * Logs failed Vulkan calls; any result other than VK_SUCCESS, even a positive status code, counts
 * as failure.
 */
#include "gfx/vk_check.h"

#include "util/logging.h"

namespace lumetra {

bool vkSucceeded(VkResult result, const char* callText) {
    if (result == VK_SUCCESS) return true;
    log::writef(log::Level::Error, "%s failed: VkResult(%d)", callText, static_cast<int>(result));
    return false;
}

}  // namespace lumetra
