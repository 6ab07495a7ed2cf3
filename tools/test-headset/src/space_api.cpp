// Reference and action spaces, xrLocateSpace and xrLocateViews.
#include "api.h"
#include "api_common.h"
#include "pose_math.h"

#include <cmath>

namespace lumetra::headset::api {
namespace {

// Width and depth of the stage area in metres, the unit OpenXR uses for lengths.
constexpr XrExtent2Df kStageBounds{4.0f, 4.0f};
// Turns the configured angles into the radians XrFovf expects: 45 degrees becomes about 0.785.
constexpr float kDegrees = 3.14159265358979f / 180.0f;

bool knownReferenceSpace(XrReferenceSpaceType t) {
    return t == XR_REFERENCE_SPACE_TYPE_LOCAL || t == XR_REFERENCE_SPACE_TYPE_VIEW || t == XR_REFERENCE_SPACE_TYPE_STAGE;
}

// Compares the squared length with 1, which spares a square root. A w of 1.004 alone gives about
// 1.008 and passes, 1.01 gives about 1.020 and fails. An all-zero quaternion fails, and so does a
// NaN, since its comparison is false. The position is not examined.
bool validPose(const XrPosef& p) {
    const XrQuaternionf& q = p.orientation;
    return std::fabs(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w - 1.0f) < 0.01f;
}

// Translates the script's validity bits into OpenXR flags. Valid and tracked are set together, so
// a pose is never reported as valid but merely estimated.
XrSpaceLocationFlags locationFlags(uint32_t valid) {
    XrSpaceLocationFlags flags = 0;
    if (valid & kOrientationValid) flags |= XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT;
    if (valid & kPositionValid) flags |= XR_SPACE_LOCATION_POSITION_VALID_BIT | XR_SPACE_LOCATION_POSITION_TRACKED_BIT;
    return flags;
}

// Hands the record over to the session's table and gives the caller its handle. rt.session must
// exist, which both callers check first.
XrResult addSpace(Runtime& rt, std::unique_ptr<SpaceRecord> record, XrSpace* out) {
    *out = toHandle<XrSpace>(rt.session->spaces.add(std::move(record)));
    return XR_SUCCESS;
}

}  // namespace

XrResult XRAPI_CALL xrEnumerateReferenceSpaces(XrSession session, uint32_t capacity, uint32_t* count,
                                               XrReferenceSpaceType* spaces) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    return fillArray(std::vector<XrReferenceSpaceType>{XR_REFERENCE_SPACE_TYPE_VIEW, XR_REFERENCE_SPACE_TYPE_LOCAL,
                                                       XR_REFERENCE_SPACE_TYPE_STAGE},
                     capacity, count, spaces);
}

XrResult XRAPI_CALL xrCreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* info, XrSpace* space) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(info, XR_TYPE_REFERENCE_SPACE_CREATE_INFO) || space == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    if (!knownReferenceSpace(info->referenceSpaceType))
        return rt.fail(XR_ERROR_REFERENCE_SPACE_UNSUPPORTED, "LOCAL, VIEW and STAGE only");
    if (!validPose(info->poseInReferenceSpace))
        return rt.fail(XR_ERROR_POSE_INVALID, "orientation is not a unit quaternion");
    // kind is left at its default here, while xrCreateActionSpace sets it to Action.
    auto record = std::make_unique<SpaceRecord>();
    record->referenceType = info->referenceSpaceType;
    // The offset is kept in the record rather than applied now, because the space it is relative
    // to can move from frame to frame.
    record->offset = info->poseInReferenceSpace;
    return addSpace(rt, std::move(record), space);
}

XrResult XRAPI_CALL xrGetReferenceSpaceBoundsRect(XrSession session, XrReferenceSpaceType type, XrExtent2Df* bounds) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    if (!knownReferenceSpace(type) || bounds == nullptr) return XR_ERROR_REFERENCE_SPACE_UNSUPPORTED;
    // Only STAGE has bounds. The other known types get a zero extent and
    // XR_SPACE_BOUNDS_UNAVAILABLE, which is a success code, so callers must look at the exact
    // result.
    if (type != XR_REFERENCE_SPACE_TYPE_STAGE) {
        *bounds = {0, 0};
        return XR_SPACE_BOUNDS_UNAVAILABLE;
    }
    *bounds = kStageBounds;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrCreateActionSpace(XrSession session, const XrActionSpaceCreateInfo* info, XrSpace* space) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(info, XR_TYPE_ACTION_SPACE_CREATE_INFO) || space == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    const ActionRecord* action = rt.input->action(info->action);
    if (action == nullptr) return XR_ERROR_HANDLE_INVALID;
    // Only a pose action can be located; a boolean or float action has no position to build a
    // space on.
    if (action->type != XR_ACTION_TYPE_POSE_INPUT)
        return rt.fail(XR_ERROR_ACTION_TYPE_MISMATCH, action->name + " is not a pose action");
    // XR_NULL_PATH means the space is not tied to one subaction path. Any other path must be among
    // those the action was created with.
    if (info->subactionPath != XR_NULL_PATH &&
        std::count(action->subactionPaths.begin(), action->subactionPaths.end(), info->subactionPath) == 0)
        return rt.fail(XR_ERROR_PATH_UNSUPPORTED, action->name + " lacks that subaction path");
    if (!validPose(info->poseInActionSpace))
        return rt.fail(XR_ERROR_POSE_INVALID, "orientation is not a unit quaternion");
    auto record = std::make_unique<SpaceRecord>();
    record->kind = SpaceRecord::Kind::Action;
    // The action is stored as a handle, not as the pointer found above, so the record does not
    // depend on where the ActionRecord lives.
    record->action = info->action;
    record->subactionPath = info->subactionPath;
    record->offset = info->poseInActionSpace;
    return addSpace(rt, std::move(record), space);
}

XrResult XRAPI_CALL xrDestroySpace(XrSpace space) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    // remove reports whether the handle was known, so destroying the same space twice gives
    // XR_ERROR_HANDLE_INVALID the second time.
    if (!rt.session || !rt.session->spaces.remove(handleValue(space))) return XR_ERROR_HANDLE_INVALID;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrLocateSpace(XrSpace space, XrSpace baseSpace, XrTime time, XrSpaceLocation* location) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.session) return XR_ERROR_HANDLE_INVALID;
    const SpaceRecord* target = rt.session->spaces.get(handleValue(space));
    const SpaceRecord* base = rt.session->spaces.get(handleValue(baseSpace));
    if (target == nullptr || base == nullptr) return XR_ERROR_HANDLE_INVALID;
    if (!typed(location, XR_TYPE_SPACE_LOCATION)) return XR_ERROR_VALIDATION_FAILURE;
    if (time <= 0) return rt.fail(XR_ERROR_TIME_INVALID, "time must be positive");
    // Both spaces are evaluated at the same frame. Different frames would mix head or hand
    // movement into the relative pose.
    const FrameNumber frame = rt.session->history.frameAt(time);
    const ScriptedPose a = rt.spacePose(*target, frame);
    const ScriptedPose b = rt.spacePose(*base, frame);
    // A part of the result is valid only if it is valid in both spaces: a target with orientation
    // and position against a base with orientation alone yields orientation alone.
    const uint32_t valid = a.valid & b.valid;
    location->locationFlags = locationFlags(valid);
    // Undoes the base pose and then applies the target's. With unrotated spaces, a base at x = 1
    // and a target at x = 3 give x = 2. With no valid part the identity pose is stored, so the
    // caller never reads leftover memory.
    location->pose = valid ? compose(inverse(b.pose), a.pose) : identityPose();
    // A chained velocity structure gets zero flags, which tells the application that neither its
    // linear nor its angular velocity may be used.
    for (auto* s = static_cast<XrBaseOutStructure*>(location->next); s != nullptr; s = s->next)
        if (s->type == XR_TYPE_SPACE_VELOCITY) reinterpret_cast<XrSpaceVelocity*>(s)->velocityFlags = 0;
    rt.write("locate-space", Fields()
                                 .add("space", rt.spaceName(space))
                                 .add("base", rt.spaceName(baseSpace))
                                 .flags("valid", valid)
                                 .add("pos", location->pose.position));
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrLocateViews(XrSession session, const XrViewLocateInfo* info, XrViewState* viewState,
                                  uint32_t capacity, uint32_t* count, XrView* views) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(info, XR_TYPE_VIEW_LOCATE_INFO) || !typed(viewState, XR_TYPE_VIEW_STATE) || count == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    if (info->viewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
        return rt.fail(XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED, "only primary stereo");
    const SpaceRecord* base = rt.session->spaces.get(handleValue(info->space));
    if (base == nullptr) return XR_ERROR_HANDLE_INVALID;
    if (info->displayTime <= 0) return rt.fail(XR_ERROR_TIME_INVALID, "time must be positive");
    const Settings& settings = rt.config->settings;
    *count = settings.views;
    // First half of the usual two-call pattern: with capacity 0 only the count is returned, and
    // neither viewState nor views is touched. Too small a capacity also leaves the needed count
    // behind.
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < settings.views || views == nullptr) return XR_ERROR_SIZE_INSUFFICIENT;

    const FrameNumber frame = rt.session->history.frameAt(info->displayTime);
    const ScriptedPose head = rt.script->head(frame);
    const ScriptedPose b = rt.spacePose(*base, frame);
    const uint32_t valid = head.valid & b.valid;
    viewState->viewStateFlags = locationFlags(valid);  // the view-state bits have the same values
    // The head pose seen from the base space. It is worked out once, since the eyes differ only by
    // a fixed sideways offset from it.
    const XrPosef headInBase = compose(inverse(b.pose), head.pose);
    for (uint32_t i = 0; i < settings.views; ++i) {
        // The caller has to set the type of each view beforehand, as OpenXR requires for output
        // structures.
        if (views[i].type != XR_TYPE_VIEW) return XR_ERROR_VALIDATION_FAILURE;
        // Each eye sits half the ipd from the head's centre: an ipd of 0.064 gives -0.032 for view
        // 0 and +0.032 for view 1. A single view stays in the centre.
        const float eyeX = settings.views == 1 ? 0.0f : (i == 0 ? -0.5f : 0.5f) * settings.ipd;
        // The eye offset is the right-hand operand, so it is turned with the head. Swapping the
        // operands would shift the eyes along the base space's x axis however the head is turned.
        views[i].pose = valid ? compose(headInBase, XrPosef{{0, 0, 0, 1}, {eyeX, 0, 0}}) : identityPose();
        // fovDeg has to follow the member order of XrFovf: left, right, up, down. Left and down
        // are normally negative.
        views[i].fov = {settings.fovDeg[0] * kDegrees, settings.fovDeg[1] * kDegrees, settings.fovDeg[2] * kDegrees,
                        settings.fovDeg[3] * kDegrees};
    }
    // One line per call, with the head's position rather than each eye's; zeros stand in when
    // nothing is valid.
    rt.write("locate-views", Fields()
                                 .add("space", rt.spaceName(info->space))
                                 .flags("valid", valid)
                                 .add("head", valid ? headInBase.position : XrVector3f{0, 0, 0}));
    return XR_SUCCESS;
}

}  // namespace lumetra::headset::api
