/*
 * Holds the state shared by the entry points and answers questions that span several parts of it,
 * such as where a space is at a frame. Scripted poses, input actions and render models meet in
 * spacePose(), while events and log lines are built from the live session. Nothing here locks, so
 * callers must already hold the mutex.
 */
#include "runtime.h"

#include "pose_math.h"
#include "xr_names.h"

#include <algorithm>
#include <cstring>

namespace lumetra::headset {

Runtime& runtime() {
    // Built on the first call; the language makes that initialisation happen once even if threads
    // race to it.
    static Runtime instance;
    return instance;
}

bool Runtime::extensionEnabled(const std::string& name) const {
    return std::find(enabledExtensions.begin(), enabledExtensions.end(), name) != enabledExtensions.end();
}

FrameNumber Runtime::frame() const { return session ? session->frames.current() : 0; }

XrResult Runtime::fail(XrResult result, const std::string& reason) {
    failureReason = reason;
    return result;
}

void Runtime::queueEvent(const void* event, size_t size) {
    // The buffer is zeroed because most event structures are shorter than it; the copy is capped
    // at the buffer's size.
    XrEventDataBuffer buffer{};
    std::memcpy(&buffer, event, std::min(size, sizeof buffer));
    events.push(buffer);
}

// Needs a live session, since its handle and last display time go into the event.
void Runtime::queueSessionState(XrSessionState state) {
    auto e = xrStruct<XrEventDataSessionStateChanged>(XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED);
    e.session = session->handle;
    e.state = state;
    e.time = session->lastDisplayTime;
    queueEvent(&e, sizeof e);
    write("session-state", Fields().add("state", sessionStateName(state)));
}

ScriptedPose Runtime::spacePose(const SpaceRecord& space, FrameNumber frame) const {
    ScriptedPose base;  // LOCAL: the identity, always valid
    switch (space.kind) {
    case SpaceRecord::Kind::Reference:
        if (space.referenceType == XR_REFERENCE_SPACE_TYPE_VIEW) base = script->head(frame);
        if (space.referenceType == XR_REFERENCE_SPACE_TYPE_STAGE) base.pose.position = config->settings.stageOffset;
        break;
    case SpaceRecord::Kind::Action:
        // An action without a pose keeps the identity pose but loses its valid bits.
        if (auto pose = input->actionPose(space.action, space.subactionPath, frame)) base = *pose;
        else base.valid = 0;
        break;
    case SpaceRecord::Kind::RenderModel:
        // The model must still exist and its hand be connected. The true asks for the grip pose
        // rather than the aim pose.
        if (const RenderModelRecord* m = renderModels.model(space.model); m && input->handConnected(m->hand))
            base = script->handPose(m->hand, true, frame);
        else
            base.valid = 0;
        break;
    }
    // The offset is applied inside the base space, so it turns and moves with a hand or the head.
    base.pose = compose(base.pose, space.offset);
    return base;
}

std::string Runtime::spaceName(XrSpace handle) const {
    const SpaceRecord* s = session ? session->spaces.get(handleValue(handle)) : nullptr;
    if (s == nullptr) return "invalid";
    switch (s->kind) {
    case SpaceRecord::Kind::Reference:
        return s->referenceType == XR_REFERENCE_SPACE_TYPE_VIEW    ? "VIEW"
               : s->referenceType == XR_REFERENCE_SPACE_TYPE_STAGE ? "STAGE"
                                                                   : "LOCAL";
    case SpaceRecord::Kind::Action: {
        // The action may be gone while its space lives on, which gives "action:destroyed" followed
        // by any subaction path.
        const ActionRecord* a = input->action(s->action);
        const std::string sub = s->subactionPath == XR_NULL_PATH ? "" : paths.name(s->subactionPath);
        return "action:" + (a ? a->name : std::string("destroyed")) + sub;
    }
    case SpaceRecord::Kind::RenderModel: {
        const RenderModelRecord* m = renderModels.model(s->model);
        return "render-model:" + (m ? std::to_string(RenderModelServer::idOf(m->hand)) : std::string("destroyed"));
    }
    }
    return "invalid";
}

}  // namespace lumetra::headset
