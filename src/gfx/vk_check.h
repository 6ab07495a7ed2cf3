// Failure reporting shared by the renderer's files: a failing Vulkan creation call is
// logged as "<call text> failed: VkResult(<n>)", the text taken from the call itself.
// Also the info-struct builders every file uses.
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

// The shaders' push-constant blocks are read by both stages.
constexpr VkShaderStageFlags kPushStages =
    VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;

// A pipeline layout of one push-constant range and one descriptor set layout, or none when
// `setLayout` is null; what both point at must outlive the info.
inline VkPipelineLayoutCreateInfo pushLayoutInfo(const VkDescriptorSetLayout* setLayout,
                                                 const VkPushConstantRange& push) {
    auto info = vkInfo<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    info.setLayoutCount = setLayout != nullptr ? 1 : 0;
    info.pSetLayouts = setLayout;
    info.pushConstantRangeCount = 1;
    info.pPushConstantRanges = &push;
    return info;
}

}  // namespace lumetra
