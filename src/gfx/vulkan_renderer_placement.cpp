// VulkanRenderer: where the video is shown to each eye (flat screen or sphere), the
// recentering of the placement frame on the head, and the drawing order of one eye.
#include "gfx/vulkan_renderer.h"

#include "util/math.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumetra {

namespace {

// Clip range for the flat screen and the panels. The sphere is drawn without this projection, so
// neither limit touches it.
constexpr float kNearZ = 0.05f;  // metres
constexpr float kFarZ = 100.0f;
constexpr float kScreenAspect = 16.0f / 9.0f;  // the quad's own proportions
constexpr float kDefaultDistance = 3.0f;
constexpr float kMinDistance = 1.0f, kMaxDistance = 10.0f;
constexpr float kMinZoom = 0.5f, kMaxZoom = 2.5f;
// In radians, about 34 degrees up or down.
constexpr float kMaxSpherePitch = 0.6f;
// A delta of 0.5 changes the value by 0.3. The screen distance does not use this rate.
constexpr float kStickRate = 0.6f;  // zoom and pitch change per unit of stick delta
// Full-width side-by-side and full-height top-bottom frames hold two pictures.
constexpr float kFullWidthSbsAspect = 2.6f;
// Two 16:9 pictures stacked at full height give 1920x2160, an aspect of 0.89, well below this
// limit. A squeezed pair in a 1920x1080 frame has 1.78 and stays above it.
constexpr float kFullHeightTbAspect = 1.2f;
// In the sphere modes the panels float closer than any flat screen, tilted back (radians)
// so that they face slightly upward.
constexpr float kSpherePanelDistance = 1.6f;
constexpr float kSpherePanelTilt = 0.25f;

// Hamilton product: the result applies b first, then a. Swapping the arguments gives a different
// rotation.
math::Quat multiply(math::Quat a, math::Quat b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Elements are stored column by column. A positive angle turns the forward axis -Z towards -X. The
// elements not set here keep Mat4's defaults.
math::Mat4 rotationY(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    math::Mat4 r;
    r.m[0] = c;
    r.m[2] = -s;
    r.m[8] = s;
    r.m[10] = c;
    return r;
}

// Decides in videoColor whether the shader is told that the target encodes to sRGB by itself. An
// sRGB format that is not listed here would be treated like a UNORM one.
bool isSrgbFormat(VkFormat format) {
    switch (format) {
        case VK_FORMAT_R8G8B8A8_SRGB:
        case VK_FORMAT_B8G8R8A8_SRGB:
        case VK_FORMAT_A8B8G8R8_SRGB_PACK32:
        case VK_FORMAT_R8G8B8_SRGB:
        case VK_FORMAT_B8G8R8_SRGB:
            return true;
        default:
            return false;
    }
}

math::Vec3 toVec3(const float* v) { return {v[0], v[1], v[2]}; }

}  // namespace

// Pitch is applied first, about the X axis, and yaw then turns the result about the vertical. In
// this order the frame's horizontal axis stays level, so the screen does not roll.
math::Mat4 orientFromYawPitch(float yaw, float pitch) {
    const math::Quat qy{0.0f, std::sin(yaw * 0.5f), 0.0f, std::cos(yaw * 0.5f)};
    const math::Quat qx{std::sin(pitch * 0.5f), 0.0f, 0.0f, std::cos(pitch * 0.5f)};
    return math::fromQuat(multiply(qy, qx));
}

// The aspect of the picture one eye sees. Side by side, 3840x1080 has 3.56 and becomes 1.78 for
// each eye. 1920x1080 has 1.78 and is kept, because its two halves are squeezed and get stretched
// back to the full width.
float eyeAspect(float videoAspect, VulkanRenderer::StereoMode stereo) {
    if (stereo == VulkanRenderer::StereoMode::SideBySide && videoAspect >= kFullWidthSbsAspect) {
        return videoAspect * 0.5f;
    }
    if (stereo == VulkanRenderer::StereoMode::TopBottom && videoAspect <= kFullHeightTbAspect) {
        return videoAspect * 2.0f;
    }
    return videoAspect;
}

EyeMatrices eyeMatrices(const XrView& view) {
    const XrQuaternionf& q = view.pose.orientation;
    const XrVector3f& p = view.pose.position;
    EyeMatrices eye;
    // The pose places the eye in the tracking space; drawing needs the opposite step, from that
    // space to the eye, hence the inverse.
    eye.view = math::rigidInverse(math::rigidTransform({q.x, q.y, q.z, q.w}, {p.x, p.y, p.z}));
    eye.projection = math::perspectiveVulkan(view.fov, kNearZ, kFarZ);
    return eye;
}

// Moves the flat screen, the panels and the sphere's centre to where the head is looking.
// headForward need not have unit length. The screen distance returns to its default, while
// sphereZoom_ and spherePitch_ keep the user's settings.
void VulkanRenderer::recenterScreen(const float* headPos, const float* headForward) {
    math::Vec3 f = toVec3(headForward);
    const float n = math::length(f);
    std::memcpy(screenPivot_, headPos, sizeof screenPivot_);
    // A vector this short has no usable direction, and dividing by its length would blow up.
    // Straight ahead and level is taken instead, which also brings both yaws to zero.
    if (n < 0.0001f) {
        f = {0.0f, 0.0f, -1.0f};
        recenterPitch_ = 0.0f;
    } else {
        f = f * (1.0f / n);
        // Rounding can push a unit vector's y slightly past 1, where asin would return NaN and
        // spoil every matrix built from the pitch.
        recenterPitch_ = std::asin(std::clamp(f.y, -1.0f, 1.0f));
    }
    screenForward_[0] = f.x;
    screenForward_[1] = f.y;
    screenForward_[2] = f.z;
    screenDistance_ = kDefaultDistance;
    // Looking straight up or down leaves no heading: the yaws keep their old values.
    if (std::sqrt(f.x * f.x + f.z * f.z) <= 0.001f) return;
    // The signs differ on purpose. screenYaw_ turns the screen towards the gaze, while sphereYaw_
    // turns view rays back to the sphere's centre. For a gaze along +X they are -90 and +90
    // degrees.
    screenYaw_ = std::atan2(-f.x, -f.z);
    sphereYaw_ = std::atan2(f.x, -f.z);
}

void VulkanRenderer::adjustScreenDistance(float delta) {
    screenDistance_ = std::clamp(screenDistance_ + delta, kMinDistance, kMaxDistance);
}

void VulkanRenderer::adjustSphereZoom(float delta) {
    sphereZoom_ = std::clamp(sphereZoom_ + delta * kStickRate, kMinZoom, kMaxZoom);
}

void VulkanRenderer::adjustSpherePitch(float delta) {
    spherePitch_ = std::clamp(spherePitch_ + delta * kStickRate, -kMaxSpherePitch, kMaxSpherePitch);
}

// `distance` along the recentered gaze, facing back along it.
math::Mat4 VulkanRenderer::placedFrame(float distance) const {
    // screenForward_ has unit length, so `distance` is in metres. From a pivot of (0, 1.6, 0)
    // looking along -Z, a distance of 3 gives (0, 1.6, -3).
    const math::Vec3 centre = toVec3(screenPivot_) + distance * toVec3(screenForward_);
    return math::multiply(math::translation(centre),
                          orientFromYawPitch(screenYaw_, recenterPitch_));
}

// The height stays fixed and the width follows the picture: an aspect of 2.4 is scaled by 2.4 /
// 1.78 = 1.35. panelBase leaves this scaling out, so the playback bar keeps its size for every
// video.
math::Mat4 VulkanRenderer::screenModel() const {
    const float aspect = eyeAspect(videoAspect_, stereoMode_);
    return math::multiply(placedFrame(screenDistance_),
                          math::scaling({aspect / kScreenAspect, 1.0f, 1.0f}));
}

// The frame the panels lie in: the flat screen's own, or one in front of the sphere's
// recentered gaze.
math::Mat4 VulkanRenderer::panelBase() const {
    if (projectionMode_ == ProjectionMode::Flat) return placedFrame(screenDistance_);
    return math::multiply(placedFrame(kSpherePanelDistance), math::rotationX(-kSpherePanelTilt));
}

VulkanRenderer::VideoBinding VulkanRenderer::videoBinding(bool sphere) const {
    // The zero-copy pictures are drawn from their resolved image once that path is complete.
    if (usingDmabuf_ && resolveImage_ != VK_NULL_HANDLE && ycbcrQuadPipeline_ != VK_NULL_HANDLE &&
        ycbcrSpherePipeline_ != VK_NULL_HANDLE) {
        return sphere ? VideoBinding{ycbcrSpherePipeline_, ycbcrSphereLayout_, resolveSet_, true}
                      : VideoBinding{ycbcrQuadPipeline_, ycbcrQuadLayout_, resolveSet_, true};
    }
    return sphere ? VideoBinding{spherePipeline_, spherePipelineLayout_, descriptorSet_, false}
                  : VideoBinding{pipeline_, pipelineLayout_, descriptorSet_, false};
}

void VulkanRenderer::videoColor(bool zeroCopy, float conversion[4], float range[4]) const {
    // Sized by the member, because an array parameter is only a pointer and its sizeof would be
    // wrong.
    std::memcpy(conversion, conversion_, sizeof conversion_);
    if (zeroCopy) {
        // For zero-copy pictures the first two slots carry the texture scale instead of colour
        // coefficients, so the two kinds of pipeline read this block differently.
        conversion[0] = drmUvScaleX_;
        conversion[1] = drmUvScaleY_;
    }
    std::memcpy(range, range_, sizeof range_);
    // A UNORM attachment takes the video's encoded values as they are.
    range[3] = isSrgbFormat(colorFormat_) ? 0.0f : 1.0f;
}

// `push` must be the block that binding.layout was created for, with its exact size. The pipeline,
// layout and set come from one VideoBinding so that they cannot be mixed up.
void VulkanRenderer::bindAndDraw(const VideoBinding& binding, const void* push, uint32_t size,
                                 uint32_t vertices) {
    vkCmdBindPipeline(commandBuffer_, VK_PIPELINE_BIND_POINT_GRAPHICS, binding.pipeline);
    vkCmdBindDescriptorSets(commandBuffer_, VK_PIPELINE_BIND_POINT_GRAPHICS, binding.layout, 0, 1,
                            &binding.set, 0, nullptr);
    vkCmdPushConstants(commandBuffer_, binding.layout,
                       VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, size, push);
    vkCmdDraw(commandBuffer_, vertices, 1, 0, 0);
}

void VulkanRenderer::drawFlatVideo(uint32_t viewIndex, const EyeMatrices& eye) {
    const VideoBinding binding = videoBinding(false);
    PushConstants push{};
    // Read from right to left: the screen's own units to the tracking space, then to the eye, then
    // to clip space.
    const math::Mat4 mvp = math::multiply(math::multiply(eye.projection, eye.view), screenModel());
    std::memcpy(push.mvp, mvp.m, sizeof push.mvp);
    videoColor(binding.zeroCopy, push.conversion, push.range);
    push.stereo[0] = static_cast<float>(stereoMode_);
    push.stereo[1] = static_cast<float>(viewIndex);
    push.stereo[2] = swapEyes_ ? 1.0f : 0.0f;
    bindAndDraw(binding, &push, sizeof push, 6);
}

void VulkanRenderer::drawSphereVideo(uint32_t viewIndex, const XrView& view) {
    const VideoBinding binding = videoBinding(true);
    SpherePush push{};
    const XrQuaternionf& q = view.pose.orientation;
    // Rotation only: the sphere is infinitely far away and ignores the head's position.
    const math::Mat4 rotation = math::multiply(
        math::multiply(math::rotationX(spherePitch_ - recenterPitch_), rotationY(sphereYaw_)),
        math::fromQuat({q.x, q.y, q.z, q.w}));
    // The head's rotation takes a view ray into the tracking space, then yaw and pitch undo the
    // recentered gaze. Right after recentering, the middle of the view therefore falls on the
    // sphere's centre, shifted only by spherePitch_.
    std::memcpy(push.viewRotation, rotation.m, sizeof push.viewRotation);
    // The zoom scales the tangents, not the angles. Above 1 the rays spread wider and the picture
    // looks smaller; below 1 it is magnified.
    push.fov[0] = std::tan(view.fov.angleLeft) * sphereZoom_;
    push.fov[1] = std::tan(view.fov.angleRight) * sphereZoom_;
    push.fov[2] = std::tan(view.fov.angleUp) * sphereZoom_;
    push.fov[3] = std::tan(view.fov.angleDown) * sphereZoom_;
    // Every mode other than 180 degrees is sent as 1; the flat mode does not get here, as
    // drawScene sends it to drawFlatVideo.
    push.mode[0] = projectionMode_ == ProjectionMode::Equirect180 ? 2.0f : 1.0f;
    push.mode[1] = static_cast<float>(stereoMode_);
    push.mode[2] = static_cast<float>(viewIndex);
    push.mode[3] = swapEyes_ ? 1.0f : 0.0f;
    videoColor(binding.zeroCopy, push.conversion, push.range);
    bindAndDraw(binding, &push, sizeof push, 3);
}

// Draws one eye. The video has to come first, since no depth test orders the layers and the panels
// blend over what is already there. Without a video the playback bar can still be shown.
void VulkanRenderer::drawScene(uint32_t viewIndex, const XrView& view) {
    const EyeMatrices eye = eyeMatrices(view);
    if (hasVideo_) {
        if (projectionMode_ == ProjectionMode::Flat) {
            drawFlatVideo(viewIndex, eye);
        } else {
            drawSphereVideo(viewIndex, view);
        }
    }
    // Unlike the sphere, the panels use the eye's full view matrix, so they have a real distance
    // and shift when the head moves.
    const math::Mat4 vpPanel =
        math::multiply(math::multiply(eye.projection, eye.view), panelBase());
    if (transportVisible_) drawTransport(vpPanel);
}

}  // namespace lumetra
