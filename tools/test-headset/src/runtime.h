// The runtime's state: one instance and at most one session at a time, shared by the
// entry points in the *_api.cpp files. Every entry point holds `mutex` while it runs.
#pragma once

#include "config.h"
#include "event_log.h"
#include "frame_loop.h"
#include "handles.h"
#include "input.h"
#include "paths.h"
#include "profiles.h"
#include "render_model.h"
#include "script.h"
#include "session.h"
#include "swapchain.h"
#include "vulkan_device.h"
#include "xr_ext.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::headset {

constexpr XrSystemId kSystemId = 1;
constexpr uint32_t kMaxLayers = 16;
constexpr uint32_t kMaxSwapchainSize = 4096;

struct SpaceRecord {
    enum class Kind { Reference, Action, RenderModel };
    Kind kind = Kind::Reference;
    XrReferenceSpaceType referenceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
    XrAction action = XR_NULL_HANDLE;
    XrPath subactionPath = XR_NULL_PATH;
    XrRenderModelEXT model = XR_NULL_HANDLE;
    XrPosef offset{{0, 0, 0, 1}, {0, 0, 0}};  // pose within the reference / action / model space
};

struct SessionRecord {
    explicit SessionRecord(double rate, SessionStateMachine::OnChange onChange)
        : states(std::move(onChange)), pacer(rate) {}

    XrSession handle = XR_NULL_HANDLE;
    VulkanDevice vulkan;
    SessionStateMachine states;
    FrameSequencer frames;
    FramePacer pacer;
    FrameHistory history;
    XrTime lastDisplayTime = 0;
    HandleMap<Swapchain> swapchains;
    HandleMap<SpaceRecord> spaces;
};

// The Vulkan objects the application made through XR_KHR_vulkan_enable2.
struct VulkanInterop {
    bool requirementsQueried = false;
    PFN_vkGetInstanceProcAddr getInstanceProcAddr = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
};

struct Runtime {
    std::mutex mutex;

    // Instance (valid while `instance` is non-null).
    XrInstance instance = XR_NULL_HANDLE;
    std::vector<std::string> enabledExtensions;
    std::unique_ptr<Config> config;
    std::unique_ptr<Script> script;
    std::unique_ptr<ProfileTable> profiles;
    PathTable paths;
    EventLog log;
    EventQueue events;
    std::unique_ptr<InputSystem> input;
    RenderModelServer renderModels;
    VulkanInterop vulkan;

    std::unique_ptr<SessionRecord> session;
    std::string failureReason;  // of the call in progress, empty when unknown

    bool extensionEnabled(const std::string& name) const;
    // The frame the application is in: the last one xrWaitFrame handed out, 0 before.
    FrameNumber frame() const;
    // Notes why the current call fails and returns its result; the entry point wrapper
    // logs the "error" line with the call's name.
    XrResult fail(XrResult result, const std::string& reason);
    void write(const char* event, const Fields& fields = Fields()) { log.write(frame(), event, fields); }
    void queueSessionState(XrSessionState state);
    void queueEvent(const void* event, size_t size);
    // Whether `session` is the live session.
    bool validSession(XrSession session) const { return this->session && this->session->handle == session; }
    // The space's pose in LOCAL at `frame`, with its validity.
    ScriptedPose spacePose(const SpaceRecord& space, FrameNumber frame) const;
    // A name for log lines: LOCAL, action:aim_pose/user/hand/left, render-model:1.
    std::string spaceName(XrSpace space) const;
};

Runtime& runtime();

}  // namespace lumetra::headset
