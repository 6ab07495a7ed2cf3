// XrContext: session on the renderer's device, reference space, one swapchain per eye, the
// event pump with its session state machine, and one complete frame per renderFrame call.
#include "util/logging.h"
#include "util/math.h"
#include "xr/xr_check.h"
#include "xr/xr_context.h"
#include "xr/xr_result.h"

namespace lumetra {

namespace {

using log::Level;
using log::writef;

// Both bits must be set before a pose is used. The separate "tracked" bits are not required, so a
// pose the runtime merely infers during a short tracking loss still counts as valid.
constexpr XrSpaceLocationFlags kPoseValid =
    XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
constexpr XrViewStateFlags kViewsValid =
    XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT;

// Flattens the OpenXR structs into the float arrays of ControllerPose. The quaternion order is x,
// y, z, w, matching the identity default there. Array references make the compiler reject a buffer
// of another size.
void copyPose(const XrPosef& pose, float (&position)[3], float (&orientation)[4]) {
    position[0] = pose.position.x;
    position[1] = pose.position.y;
    position[2] = pose.position.z;
    orientation[0] = pose.orientation.x;
    orientation[1] = pose.orientation.y;
    orientation[2] = pose.orientation.z;
    orientation[3] = pose.orientation.w;
}

}  // namespace

// Requires the instance, the system and a Vulkan device made for this runtime. The binding travels
// in the next chain, which is how OpenXR learns which device and queue the application renders
// with.
bool XrContext::createSession(const XrGraphicsBindingVulkan2KHR& binding) {
    auto createInfo = xrTyped<XrSessionCreateInfo>(XR_TYPE_SESSION_CREATE_INFO);
    createInfo.next = &binding;
    createInfo.createFlags = 0;
    createInfo.systemId = systemId_;
    if (!XR_CHECK(xrCreateSession(instance_, &createInfo, &session_))) return false;
    writef(Level::Info, "OpenXR session created");
    return true;
}

// appSpace_ is the common frame of reference: views, controller poses and the submitted projection
// layer are all expressed in it, so they can be combined without conversion. The identity offset
// keeps its origin at that of the runtime's LOCAL space.
bool XrContext::createReferenceSpace() {
    auto createInfo = xrTyped<XrReferenceSpaceCreateInfo>(XR_TYPE_REFERENCE_SPACE_CREATE_INFO);
    createInfo.referenceSpaceType = kReferenceSpaceType;
    createInfo.poseInReferenceSpace = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}};
    return XR_CHECK(xrCreateReferenceSpace(session_, &createInfo, &appSpace_));
}

// First call asks for the count, second fills the array. An empty result means that either call
// failed or nothing is offered. OpenXR lists the formats in the runtime's order of preference,
// which is kept.
std::vector<int64_t> XrContext::enumerateSwapchainFormats() const {
    uint32_t count = 0;
    if (XR_FAILED(xrEnumerateSwapchainFormats(session_, 0, &count, nullptr))) return {};
    std::vector<int64_t> formats(count);
    if (XR_FAILED(xrEnumerateSwapchainFormats(session_, count, &count, formats.data()))) return {};
    formats.resize(count);
    return formats;
}

// Creates one swapchain per entry of configViews_, in the same order, because renderViews() uses
// one index for views_, swapchains_ and imageStates_. Returns false at the first failure, with the
// swapchains made so far still in the vector.
bool XrContext::createSwapchains(int64_t colorFormat) {
    swapchains_.clear();
    imageStates_.clear();
    swapchains_.reserve(configViews_.size());
    for (const XrViewConfigurationView& view : configViews_) {
        auto createInfo = xrTyped<XrSwapchainCreateInfo>(XR_TYPE_SWAPCHAIN_CREATE_INFO);
        createInfo.createFlags = 0;
        createInfo.usageFlags =
            XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT;
        createInfo.format = colorFormat;
        // Single-sampled with one layer and one mip level, so multisampling has to happen in the
        // renderer's own targets. The single layer is why renderViews() submits array index 0.
        createInfo.sampleCount = 1;
        createInfo.width = view.recommendedImageRectWidth;
        createInfo.height = view.recommendedImageRectHeight;
        createInfo.faceCount = 1;
        createInfo.arraySize = 1;
        createInfo.mipCount = 1;

        ViewSwapchain sc;
        sc.width = static_cast<int32_t>(view.recommendedImageRectWidth);
        sc.height = static_cast<int32_t>(view.recommendedImageRectHeight);
        sc.format = colorFormat;
        if (!XR_CHECK(xrCreateSwapchain(session_, &createInfo, &sc.handle))) return false;
        // Kept before the image queries so the destructor releases it on failure.
        swapchains_.push_back(sc);
        // Grows together with swapchains_, so both vectors keep equal length even if the image
        // query below fails.
        imageStates_.emplace_back();
        // The vector holds a copy of sc, so the images must be filled in through this reference;
        // writing to the local would leave the stored entry without them.
        ViewSwapchain& added = swapchains_.back();
        if (!enumerateImages(added)) return false;
    }
    writef(Level::Info, "Created %zu swapchains", swapchains_.size());
    return true;
}

bool XrContext::enumerateImages(ViewSwapchain& sc) {
    uint32_t imageCount = 0;
    if (!XR_CHECK(xrEnumerateSwapchainImages(sc.handle, 0, &imageCount, nullptr))) return false;
    // The runtime checks the type field of each element before filling it, so the elements have to
    // be initialised between the two calls and not just allocated.
    sc.images.assign(imageCount,
                     xrTyped<XrSwapchainImageVulkanKHR>(XR_TYPE_SWAPCHAIN_IMAGE_VULKAN_KHR));
    if (!XR_CHECK(xrEnumerateSwapchainImages(
            sc.handle, imageCount, &imageCount,
            reinterpret_cast<XrSwapchainImageBaseHeader*>(sc.images.data())))) {
        return false;
    }
    sc.images.resize(imageCount);
    return true;
}

// Drains the queue, so several state changes can be handled in one call. The flag exitRequested is
// only ever set here, which means the caller must initialise it to false. The return value is true
// on every path, so exitRequested is what tells the caller to stop.
bool XrContext::pollEvents(bool& exitRequested) {
    for (;;) {
        // Made anew on each pass because the runtime overwrites the type field with that of the
        // event, while xrPollEvent expects the buffer type on entry.
        auto event = xrTyped<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
        // An empty queue is reported as XR_EVENT_UNAVAILABLE, a success code different from
        // XR_SUCCESS, so this comparison is what ends the loop.
        if (xrPollEvent(instance_, &event) != XR_SUCCESS) return true;
        switch (event.type) {
            case XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING:
                exitRequested = true;
                return true;
            case XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED:
                handleSessionStateChange(
                    *reinterpret_cast<const XrEventDataSessionStateChanged*>(&event),
                    exitRequested);
                break;
            case XR_TYPE_EVENT_DATA_INTERACTION_PROFILE_CHANGED:
                // Play, Menu and Recenter come from different actions per profile.
                readActiveProfiles();
                break;
            default:
                break;
        }
    }
}

// sessionRunning_ follows begin and end, not the visible or focused states: it becomes true on
// READY and false on STOPPING. The other states are recorded in sessionState_ and otherwise need
// no action, except the two that request exit.
void XrContext::handleSessionStateChange(const XrEventDataSessionStateChanged& event,
                                         bool& exitRequested) {
    sessionState_ = event.state;
    switch (event.state) {
        // OpenXR permits xrBeginSession only in this state. If it fails, sessionRunning_ keeps its
        // value, so the session is not reported as running.
        case XR_SESSION_STATE_READY: {
            auto beginInfo = xrTyped<XrSessionBeginInfo>(XR_TYPE_SESSION_BEGIN_INFO);
            beginInfo.primaryViewConfigurationType = kViewConfigType;
            if (XR_SUCCEEDED(xrBeginSession(session_, &beginInfo))) {
                sessionRunning_ = true;
                writef(Level::Info, "Session running");
            }
            break;
        }
        case XR_SESSION_STATE_STOPPING: {
            // Cleared before the end call and regardless of its result, since no further frames
            // should be started once the runtime asks to stop.
            sessionRunning_ = false;
            const XrResult result = xrEndSession(session_);
            if (XR_FAILED(result)) {
                char text[64];
                writef(Level::Warn, "%s: %s", "xrEndSession(session_)",
                       xr_result_string(instance_, result, text));
            }
            writef(Level::Info, "Session stopped");
            break;
        }
        case XR_SESSION_STATE_EXITING:
        case XR_SESSION_STATE_LOSS_PENDING:
            exitRequested = true;
            break;
        default:
            break;
    }
}

// The size of views is the capacity offered to the runtime, so it must already match the number of
// views. The two outputs differ: the return value says whether the call worked, while shouldRender
// also needs a valid position and orientation. A successful call during tracking loss returns true
// with shouldRender false.
bool XrContext::locateViews(XrTime displayTime, std::vector<XrView>& views, bool& shouldRender) {
    auto locateInfo = xrTyped<XrViewLocateInfo>(XR_TYPE_VIEW_LOCATE_INFO);
    locateInfo.viewConfigurationType = kViewConfigType;
    locateInfo.displayTime = displayTime;
    locateInfo.space = appSpace_;
    auto viewState = xrTyped<XrViewState>(XR_TYPE_VIEW_STATE);
    uint32_t count = 0;
    if (XR_FAILED(xrLocateViews(session_, &locateInfo, &viewState,
                                static_cast<uint32_t>(views.size()), &count, views.data()))) {
        shouldRender = false;
        return false;
    }
    shouldRender = (viewState.viewStateFlags & kViewsValid) == kViewsValid;
    return true;
}

// Call only while sessionRunning() is true. xrWaitFrame blocks to pace the application and
// supplies the predicted display time, so it has to come before input and pose queries.
bool XrContext::renderFrame(const RenderViewFn& renderView) {
    auto waitInfo = xrTyped<XrFrameWaitInfo>(XR_TYPE_FRAME_WAIT_INFO);
    auto frameState = xrTyped<XrFrameState>(XR_TYPE_FRAME_STATE);
    if (!XR_CHECK(xrWaitFrame(session_, &waitInfo, &frameState))) return false;
    auto beginInfo = xrTyped<XrFrameBeginInfo>(XR_TYPE_FRAME_BEGIN_INFO);
    if (!XR_CHECK(xrBeginFrame(session_, &beginInfo))) return false;

    // One sync per frame defines what "pressed since the previous frame" means; a second sync in
    // the same frame would clear the change flags before they were used.
    syncActions();
    lastDisplayTime_ = frameState.predictedDisplayTime;

    bool viewsValid = false;
    // When the runtime asks for no rendering, viewsValid stays false. Input and controller poses
    // are still updated, the head is marked invalid, and the frame ends with zero layers.
    if (frameState.shouldRender) locateViews(lastDisplayTime_, views_, viewsValid);
    updateHead(viewsValid);
    locateControllers(lastDisplayTime_);

    std::vector<XrCompositionLayerProjectionView> projectionViews;
    if (viewsValid && !renderViews(renderView, projectionViews)) return false;

    // The layer holds a pointer into projectionViews, so that vector must not be resized or
    // destroyed before xrEndFrame returns.
    auto layer = xrTyped<XrCompositionLayerProjection>(XR_TYPE_COMPOSITION_LAYER_PROJECTION);
    layer.layerFlags = 0;
    layer.space = appSpace_;
    layer.viewCount = static_cast<uint32_t>(projectionViews.size());
    layer.views = projectionViews.data();
    const XrCompositionLayerBaseHeader* layers[] = {
        reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layer)};

    auto endInfo = xrTyped<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
    // Must be the prediction from this frame's xrWaitFrame, the same time the views were located
    // for, so the compositor can correct for head movement.
    endInfo.displayTime = frameState.predictedDisplayTime;
    endInfo.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    endInfo.layerCount = viewsValid ? 1 : 0;
    endInfo.layers = viewsValid ? layers : nullptr;
    return XR_CHECK(xrEndFrame(session_, &endInfo));
}

// The head position is the midpoint of the two eyes: x values of -0.03 and 0.03 average to 0. The
// direction comes from view 0 alone by rotating -Z, the OpenXR forward axis. When views are
// invalid the previous position and direction stay in place, so readers must check headValid.
void XrContext::updateHead(bool viewsValid) {
    if (!viewsValid || views_.size() < 2) {
        input_.headValid = false;
        return;
    }
    const XrVector3f& a = views_[0].pose.position;
    const XrVector3f& b = views_[1].pose.position;
    input_.headPos[0] = (a.x + b.x) * 0.5f;
    input_.headPos[1] = (a.y + b.y) * 0.5f;
    input_.headPos[2] = (a.z + b.z) * 0.5f;
    const XrQuaternionf& q = views_[0].pose.orientation;
    const math::Vec3 forward = math::rotate({q.x, q.y, q.z, q.w}, {0.0f, 0.0f, -1.0f});
    input_.headForward[0] = forward.x;
    input_.headForward[1] = forward.y;
    input_.headForward[2] = forward.z;
    input_.headValid = true;
}

// Aim and grip are located separately, so one can be active without the other. An inactive pose
// keeps its last position and orientation, and only the flag tells that it is stale. Using the
// frame's display time and appSpace_ keeps the controllers aligned with the rendered views.
void XrContext::locateControllers(XrTime time) {
    const auto locate = [&](XrSpace space, bool& active, float(&position)[3],
                            float(&orientation)[4]) {
        active = false;
        if (space == XR_NULL_HANDLE) return;
        auto location = xrTyped<XrSpaceLocation>(XR_TYPE_SPACE_LOCATION);
        if (XR_SUCCEEDED(xrLocateSpace(space, appSpace_, time, &location)) &&
            (location.locationFlags & kPoseValid) == kPoseValid) {
            copyPose(location.pose, position, orientation);
            active = true;
        }
    };
    for (int hand = 0; hand < 2; ++hand) {
        XrInputState::ControllerPose& c = input_.controllers[hand];
        locate(aimSpaces_[hand], c.active, c.position, c.orientation);
        locate(gripSpaces_[hand], c.gripActive, c.gripPosition, c.gripOrientation);
    }
}

// Relies on views_, swapchains_ and imageStates_ having the same length. Each eye goes through
// acquire, wait, render and release before the next one starts, and the first failure abandons the
// remaining eyes.
bool XrContext::renderViews(const RenderViewFn& renderView,
                            std::vector<XrCompositionLayerProjectionView>& projectionViews) {
    projectionViews.assign(views_.size(), xrTyped<XrCompositionLayerProjectionView>(
                                              XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW));
    for (uint32_t i = 0; i < views_.size(); ++i) {
        const ViewSwapchain& sc = swapchains_[i];
        ImageState& state = imageStates_[i];
        if (!settleImages(sc, state)) return false;
        auto acquireInfo =
            xrTyped<XrSwapchainImageAcquireInfo>(XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO);
        uint32_t imageIndex = 0;
        if (!XR_CHECK(xrAcquireSwapchainImage(sc.handle, &acquireInfo, &imageIndex))) {
            return false;
        }
        // Counted directly after the acquire so that a failed wait is remembered. In a normal pass
        // acquired goes 0, 1, 0 while waited turns true and then false, leaving nothing
        // outstanding.
        ++state.acquired;
        if (!waitImage(sc, state)) return false;
        renderView(i, imageIndex, views_[i], sc);
        // The image belongs to the runtime again from here on, so renderView must have submitted
        // its work on it before returning.
        if (!releaseImage(sc, state)) return false;

        XrCompositionLayerProjectionView& pv = projectionViews[i];
        // Has to be the same pose and field of view the image was drawn with, because the
        // compositor reprojects from these values.
        pv.pose = views_[i].pose;
        pv.fov = views_[i].fov;
        pv.subImage.swapchain = sc.handle;
        pv.subImage.imageRect.offset = {0, 0};
        pv.subImage.imageRect.extent = {sc.width, sc.height};
        pv.subImage.imageArrayIndex = 0;
    }
    return true;
}

// A failed wait or release leaves an image with the application, and the runtime then
// refuses further waits or acquires on that swapchain; handing it back first lets the
// frames after a one-off failure render again.
bool XrContext::settleImages(const ViewSwapchain& sc, ImageState& state) {
    // After a failed wait the state is acquired 1, waited false, so one pass waits and releases.
    // After a failed release it is acquired 0, waited true, so the wait is skipped and just the
    // release is repeated.
    while (state.waited || state.acquired > 0) {
        if (!state.waited && !waitImage(sc, state)) return false;
        if (!releaseImage(sc, state)) return false;
    }
    return true;
}

// Needs at least one acquired image, otherwise the unsigned counter would wrap; both callers
// ensure that. The infinite timeout matters too: an expired timeout is a success code in OpenXR,
// so with a finite limit the state would change although the image was not ready.
bool XrContext::waitImage(const ViewSwapchain& sc, ImageState& state) {
    auto waitImageInfo = xrTyped<XrSwapchainImageWaitInfo>(XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO);
    waitImageInfo.timeout = XR_INFINITE_DURATION;
    if (!XR_CHECK(xrWaitSwapchainImage(sc.handle, &waitImageInfo))) return false;
    --state.acquired;
    state.waited = true;
    return true;
}

// Clears waited only after success. A failed release therefore stays on record, and settleImages()
// tries it again before the next acquire on this swapchain.
bool XrContext::releaseImage(const ViewSwapchain& sc, ImageState& state) {
    auto releaseInfo = xrTyped<XrSwapchainImageReleaseInfo>(XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO);
    if (!XR_CHECK(xrReleaseSwapchainImage(sc.handle, &releaseInfo))) return false;
    state.waited = false;
    return true;
}

}  // namespace lumetra
