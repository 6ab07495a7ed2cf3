// Reading released swapchain images back and writing them as one PNG.
#pragma once

#include "swapchain.h"

#include <string>
#include <vector>

namespace lumetra::headset {

struct CaptureSource {
    const Swapchain* swapchain = nullptr;
    uint32_t image = 0;
    XrRect2Di rect{};
    uint32_t arrayIndex = 0;
};

// Whether captures can read this format (8-bit RGBA or BGRA, stored byte for byte).
bool capturableFormat(int64_t format);

// Copies every source's rectangle and writes them side by side, the first on the left,
// as an 8-bit RGBA PNG at `path`. Returns false with `error` set on failure.
bool writeCapture(VulkanDevice& device, const std::vector<CaptureSource>& sources, const std::string& path,
                  uint32_t& width, uint32_t& height, std::string& error);

}  // namespace lumetra::headset
