// VulkanRenderer: the overlay panels, drawn in the panel frame from the state App sets
// every frame: the playback bar below the screen.
#include "gfx/vulkan_renderer.h"

#include "util/math.h"

#include <algorithm>
#include <cstring>

namespace lumetra {

namespace {

// The playback bar, in panel units: a track just below the flat screen's bottom edge.
constexpr float kBarY = -1.05f;
constexpr float kBarHalfWidth = 0.54f;
constexpr float kTrackHalfHeight = 0.012f;
constexpr float kFillHalfHeight = 0.0096f;
constexpr float kThumbHalfSize = 0.016f;
// At the very start the bare track shows: no sliver of a played part, no thumb.
constexpr float kMinShownProgress = 0.005f;

}  // namespace

void VulkanRenderer::setTransport(bool visible, float progress, bool paused, double elapsed,
                                  double duration) {
    transportVisible_ = visible;
    transportProgress_ = progress;
    transportPaused_ = paused;
    transportElapsed_ = elapsed;
    transportDuration_ = duration;
}

void VulkanRenderer::drawUiElement(const math::Mat4& vp, float cx, float cy, float hw, float hh,
                                   UiShape shape, const UiColor& col, float radius,
                                   float borderWidth, const UiColor& borderCol) {
    UiPush push{};
    const math::Mat4 mvp = math::multiply(math::multiply(vp, math::translation({cx, cy, 0.0f})),
                                          math::scaling({hw, hh, 1.0f}));
    std::memcpy(push.mvp, mvp.m, sizeof push.mvp);
    std::memcpy(push.color, col.data(), sizeof push.color);
    push.params[0] = static_cast<float>(shape);
    push.params[1] = radius;
    push.params[2] = borderWidth;
    std::memcpy(push.borderColor, borderCol.data(), sizeof push.borderColor);
    vkCmdPushConstants(commandBuffer_, uiPipelineLayout_,
                       VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push,
                       &push);
    vkCmdDraw(commandBuffer_, 6, 1, 0, 0);
}

// Track, played part and thumb. The time texts beside it belong to the control bar.
void VulkanRenderer::drawTransport(const math::Mat4& vpPanel) {
    constexpr UiColor trackBg{0.04f, 0.05f, 0.07f, 0.85f};
    constexpr UiColor trackBorder{0.2f, 0.25f, 0.38f, 0.6f};
    constexpr UiColor fillCol{0.2f, 0.6f, 1.0f, 0.95f};
    constexpr UiColor thumbCol{1.0f, 1.0f, 1.0f, 1.0f};

    vkCmdBindPipeline(commandBuffer_, VK_PIPELINE_BIND_POINT_GRAPHICS, uiPipeline_);
    drawUiElement(vpPanel, 0.0f, kBarY, kBarHalfWidth, kTrackHalfHeight, UiShape::RoundedBox,
                  trackBg, 0.5f, 0.04f, trackBorder);
    const float p = std::clamp(transportProgress_, 0.0f, 1.0f);
    if (!(p > kMinShownProgress)) return;  // also a NaN progress: track only
    const float played = 2.0f * kBarHalfWidth * p;  // from the track's left end
    drawUiElement(vpPanel, played / 2.0f - kBarHalfWidth, kBarY, played / 2.0f, kFillHalfHeight,
                  UiShape::RoundedBox, fillCol, 0.5f, 0.0f);
    drawUiElement(vpPanel, played - kBarHalfWidth, kBarY, kThumbHalfSize, kThumbHalfSize,
                  UiShape::RoundedBox, thumbCol, 1.0f, 0.0f);
}

}  // namespace lumetra
