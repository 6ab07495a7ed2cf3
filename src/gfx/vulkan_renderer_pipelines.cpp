// VulkanRenderer: shader files, the one pipeline builder, the video sampler with its
// descriptor set, and the quad, sphere and panel pipelines.
#include "gfx/vulkan_renderer.h"

#include "gfx/vk_check.h"
#include "gfx/vk_image.h"
#include "util/logging.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace lumetra {

// The shaders' push-constant blocks: a binary interface with the SPIR-V files.
static_assert(sizeof(VulkanRenderer::PushConstants) == 112);
// Vulkan guarantees only 128 bytes of push constants, so this block already fills the portable
// limit. A new field here has to replace an old one.
static_assert(sizeof(VulkanRenderer::SpherePush) == 128);
static_assert(sizeof(VulkanRenderer::UiPush) == 112);

namespace {

constexpr float kMaxVideoAnisotropy = 4.0f;
// A fixed ceiling, as the sampler is made once while the number of mip levels changes with the
// size of the video. Level 16 would be the 1x1 end of a chain that starts at 65536 pixels.
constexpr float kMaxVideoLod = 16.0f;
constexpr uint32_t kSpirvMagic = 0x07230203;
constexpr size_t kSpirvHeaderBytes = 20;  // magic, version, generator, bound, schema

// The whole file, or nothing when it cannot be opened or is empty.
std::vector<char> readWholeFile(const std::string& path) {
    // Opening at the end lets tellg() below report the file's size.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return {};
    const std::streamoff size = file.tellg();
    // tellg() gives -1 on failure, which this catches together with the empty file, before the
    // cast to size_t would turn it into a huge allocation.
    if (size <= 0) return {};
    std::vector<char> bytes(static_cast<size_t>(size));
    file.seekg(0);
    // A short read counts as no file at all, so loadShaderModule moves on to its next candidate
    // instead of using half a shader.
    if (!file.read(bytes.data(), size)) return {};
    return bytes;
}

}  // namespace

// Listed by precedence: the directory from the environment comes first, then "shaders/" under the
// working directory, then the build tree. Nothing is checked here; loadShaderModule opens the
// paths in this order, so an override that lacks one shader still gets that one from a later
// place.
std::vector<std::string> shaderCandidates(const std::string& filename) {
    std::vector<std::string> paths;
    if (const char* dir = std::getenv("LUMETRA_SHADER_DIR")) {
        paths.push_back(std::string(dir) + "/" + filename);
    }
    paths.push_back("shaders/" + filename);
    paths.push_back(std::string(LUMETRA_SHADER_BUILD_DIR) + "/" + filename);
    return paths;
}

// Returns a module that the caller must destroy, or VK_NULL_HANDLE after logging why.
// buildPipeline relies on the null to give up before it creates anything.
VkShaderModule VulkanRenderer::loadShaderModule(const std::string& filename) {
    std::vector<char> code;
    for (const std::string& path : shaderCandidates(filename)) {
        code = readWholeFile(path);
        if (!code.empty()) break;
    }
    if (code.empty()) {
        log::writef(log::Level::Error, "Shader not found: %s", filename.c_str());
        return VK_NULL_HANDLE;
    }
    // The first file with content is the one: a broken file is reported, not skipped.
    // Its bytes are copied into 32-bit words, the alignment the API asks for.
    std::vector<uint32_t> words((code.size() + 3) / 4, 0);
    // The word count is rounded up so that this copy fits whatever the file's size: 21 bytes need
    // (21 + 3) / 4 = 6 words, the last one padded with zeros. Such a size is then turned down by
    // the multiple-of-4 test below.
    std::copy(code.begin(), code.end(), reinterpret_cast<char*>(words.data()));
    auto info = vkInfo<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // Vulkan wants this size in bytes, although pCode points to 32-bit words.
    info.codeSize = code.size();
    info.pCode = words.data();
    VkShaderModule module = VK_NULL_HANDLE;
    // Drivers need not check what they are given, so a file that is not SPIR-V at all
    // never reaches them.
    const bool looksLikeSpirv =
        code.size() % 4 == 0 && code.size() >= kSpirvHeaderBytes && words[0] == kSpirvMagic;
    // The || keeps the driver call from running on rejected bytes, so both kinds of failure end in
    // the same log line.
    if (!looksLikeSpirv || vkCreateShaderModule(device_, &info, nullptr, &module) != VK_SUCCESS) {
        log::writef(log::Level::Error, "vkCreateShaderModule failed for %s", filename.c_str());
        return VK_NULL_HANDLE;
    }
    return module;
}

// Builds one graphics pipeline from two shader files for a single-subpass draw without vertex
// buffers. The shader modules live only inside this call. On success `out` belongs to the
// renderer; when a shader cannot be loaded, `out` is left as it was.
bool VulkanRenderer::buildPipeline(const std::string& vertName, const std::string& fragName,
                                   VkPipelineLayout layout, VkPipeline& out, bool blend,
                                   VkRenderPass pass, VkSampleCountFlagBits samples) {
    // Both are loaded before either is tested, so one run logs every shader that is missing.
    const VkShaderModule vert = loadShaderModule(vertName);
    const VkShaderModule frag = loadShaderModule(fragName);
    if (vert == VK_NULL_HANDLE || frag == VK_NULL_HANDLE) {
        // Destroying VK_NULL_HANDLE does nothing, so whichever of the two did load is released
        // without a separate test.
        vkDestroyShaderModule(device_, vert, nullptr);
        vkDestroyShaderModule(device_, frag, nullptr);
        return false;
    }
    // A null pass and kRendererSamples stand for the renderer's own values, read at the time of
    // the call. renderPass_ and sampleCount_ must therefore be set before a pipeline is built with
    // them.
    if (pass == VK_NULL_HANDLE) pass = renderPass_;
    if (samples == kRendererSamples) samples = sampleCount_;

    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vert;
    stages[0].pName = "main";
    // Takes over the structure type and the "main" entry point; only the stage and the module
    // differ.
    stages[1] = stages[0];
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = frag;

    // No vertex buffers: every shader here makes its geometry from the vertex index.
    auto vertexInput = vkInfo<VkPipelineVertexInputStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    auto inputAssembly = vkInfo<VkPipelineInputAssemblyStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    inputAssembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    auto viewport = vkInfo<VkPipelineViewportStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    // Both are left out of the pipeline, so the command buffer has to set a viewport and a scissor
    // before it draws. In return, another target size needs no new pipeline.
    const VkDynamicState dynamicStates[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    auto dynamic = vkInfo<VkPipelineDynamicStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamicStates;
    auto raster = vkInfo<VkPipelineRasterizationStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // With culling off, the flat screen and the panels can be seen from behind too, and the
    // shaders may emit their triangles in either winding.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0f;
    auto multisample = vkInfo<VkPipelineMultisampleStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = samples;
    // Drawing order alone decides what is in front.
    auto depth = vkInfo<VkPipelineDepthStencilStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
    depth.depthCompareOp = VK_COMPARE_OP_ALWAYS;
    VkPipelineColorBlendAttachmentState blendAttachment{};
    blendAttachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                     VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    // Colour is mixed by the fragment's own, not premultiplied, alpha: at 0.6 the result is 0.6 of
    // the new colour plus 0.4 of what was there. The alpha channel is not mixed: the fragment's
    // value replaces the stored one.
    if (blend) {
        blendAttachment.blendEnable = VK_TRUE;
        blendAttachment.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
        blendAttachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        blendAttachment.colorBlendOp = VK_BLEND_OP_ADD;
        blendAttachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        blendAttachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
        blendAttachment.alphaBlendOp = VK_BLEND_OP_ADD;
    }
    auto colorBlend = vkInfo<VkPipelineColorBlendStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    colorBlend.attachmentCount = 1;
    colorBlend.pAttachments = &blendAttachment;

    auto info =
        vkInfo<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    info.stageCount = 2;
    // The create info only points at the local structures above, so they have to stay in scope
    // until vkCreateGraphicsPipelines returns.
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &inputAssembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &colorBlend;
    info.pDynamicState = &dynamic;
    info.layout = layout;
    info.renderPass = pass;
    info.subpass = 0;
    const VkResult result =
        vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &out);
    // A finished pipeline no longer needs its modules, so they go here whether or not the creation
    // worked.
    vkDestroyShaderModule(device_, vert, nullptr);
    vkDestroyShaderModule(device_, frag, nullptr);
    if (result != VK_SUCCESS) {
        log::writef(log::Level::Error, "vkCreateGraphicsPipelines failed: VkResult(%d)",
                    static_cast<int>(result));
        out = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Has to run before createPipelines, whose quad and sphere layouts are built from
// descriptorSetLayout_. The set gets its image views later, from createVideoResources, once the
// size of a video is known.
bool VulkanRenderer::createSamplerAndDescriptors() {
    if (!createMipSampler(physicalDevice_, device_, kMaxVideoAnisotropy, kMaxVideoLod, sampler_)) {
        return false;
    }

    // Binding 0: the luma plane; binding 1: the interleaved chroma plane.
    return createSamplerSet(device_, 2, nullptr, 2, descriptorSetLayout_, descriptorPool_,
                            descriptorSet_);
}

// Stops at the first failure and leaves what was already made in the members, for destroyPipelines
// to free. Each layout comes before the pipeline that is built with it.
bool VulkanRenderer::createPipelines() {
    // VkPipelineLayoutCreateInfo holds pointers to its ranges, so these are named locals that
    // outlive the layout calls below.
    const VkPushConstantRange quadPush{kPushStages, 0, sizeof(PushConstants)};
    const VkPushConstantRange spherePush{kPushStages, 0, sizeof(SpherePush)};
    const VkPushConstantRange uiPush{kPushStages, 0, sizeof(UiPush)};
    const VkPipelineLayoutCreateInfo quadLayout = pushLayoutInfo(&descriptorSetLayout_, quadPush);
    const VkPipelineLayoutCreateInfo sphereLayout =
        pushLayoutInfo(&descriptorSetLayout_, spherePush);
    // The panels sample no image, so their layout has no descriptor set; shape, colours and
    // placement all arrive as push constants.
    const VkPipelineLayoutCreateInfo uiLayout = pushLayoutInfo(nullptr, uiPush);
    return LUMETRA_VK_CHECK(
               vkCreatePipelineLayout(device_, &quadLayout, nullptr, &pipelineLayout_)) &&
           LUMETRA_VK_CHECK(
               vkCreatePipelineLayout(device_, &sphereLayout, nullptr, &spherePipelineLayout_)) &&
           LUMETRA_VK_CHECK(
               vkCreatePipelineLayout(device_, &uiLayout, nullptr, &uiPipelineLayout_)) &&
           buildPipeline("quad.vert.spv", "quad.frag.spv", pipelineLayout_, pipeline_, false) &&
           buildPipeline("sphere.vert.spv", "sphere.frag.spv", spherePipelineLayout_,
                         spherePipeline_, false) &&
           buildPipeline("ui.vert.spv", "ui.frag.spv", uiPipelineLayout_, uiPipeline_, true);
}

// Also works after a createPipelines that stopped halfway, because Vulkan ignores null handles.
// The device must still exist and must have finished all work that uses these pipelines.
void VulkanRenderer::destroyPipelines() {
    vkDestroyPipeline(device_, pipeline_, nullptr);
    vkDestroyPipelineLayout(device_, pipelineLayout_, nullptr);
    vkDestroyPipeline(device_, spherePipeline_, nullptr);
    vkDestroyPipelineLayout(device_, spherePipelineLayout_, nullptr);
    vkDestroyPipeline(device_, uiPipeline_, nullptr);
    vkDestroyPipelineLayout(device_, uiPipelineLayout_, nullptr);
    // Cleared so that a second call destroys nothing twice.
    pipeline_ = spherePipeline_ = uiPipeline_ = VK_NULL_HANDLE;
    pipelineLayout_ = spherePipelineLayout_ = uiPipelineLayout_ = VK_NULL_HANDLE;
}

}  // namespace lumetra
