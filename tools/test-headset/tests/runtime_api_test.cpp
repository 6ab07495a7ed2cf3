// The runtime as an application sees it: through the Khronos loader, with a real Vulkan
// device (lavapipe here). Covers what hello_xr does not: injected events, the frame-end
// checks, input through the API, render models and the configurable extension set.
#define XR_USE_GRAPHICS_API_VULKAN
#include <vulkan/vulkan.h>
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include "xr_ext.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lumetra::headset {
namespace {

namespace fs = std::filesystem;

// Exercises the runtime through the public OpenXR entry points and checks three outputs: result
// codes, polled events and the log file. The fixture points the loader at the built runtime, and
// each test writes its configuration before its first OpenXR call. A session test then creates the
// instance, the Vulkan objects and the session, begins it and runs frames of wait, begin and end.
// Script lines refer to frames, so the number of waits decides when a scripted change shows.
// Teardown destroys whatever handles the test got as far as creating.
const std::vector<std::string> kAllExtensions = {
    XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME, XR_EXT_UUID_EXTENSION_NAME, XR_EXT_RENDER_MODEL_EXTENSION_NAME,
    XR_EXT_INTERACTION_RENDER_MODEL_EXTENSION_NAME, XR_VALVE_FRAME_CONTROLLER_INTERACTION_EXTENSION_NAME};

// Extension functions are not exported by the loader and have to be looked up per instance. The
// cast is unchecked, so `Fn` must match the signature of the named function, and the extension
// must have been enabled at instance creation.
template <class Fn>
Fn resolve(XrInstance instance, const char* name) {
    PFN_xrVoidFunction f = nullptr;
    EXPECT_EQ(xrGetInstanceProcAddr(instance, name, &f), XR_SUCCESS) << name;
    return reinterpret_cast<Fn>(f);
}

class RuntimeApi : public ::testing::Test {
protected:
    // The environment has to be in place before the test's first OpenXR call, since it selects the
    // runtime and its configuration. setenv copies the text, so the temporary path string may go
    // away afterwards. The process id keeps test processes running side by side in separate
    // directories.
    void SetUp() override {
        work_ = fs::temp_directory_path() / ("headset-api-" + std::to_string(getpid()));
        fs::create_directories(work_);
        setenv("XR_RUNTIME_JSON", HEADSET_BUILD_DIR "/tools/test-headset/lumetra_test_headset.json", 1);
        setenv("LUMETRA_HEADSET_CONFIG", (work_ / "headset.conf").c_str(), 1);
    }

    // The session goes before the device it is bound to, and the device before its Vulkan
    // instance. The null checks let tests that stop early, such as the bad configuration one, pass
    // through. The directory is removed last because the log lies in it, and the next test in this
    // process uses the same path.
    void TearDown() override {
        if (session_ != XR_NULL_HANDLE) xrDestroySession(session_);
        if (instance_ != XR_NULL_HANDLE) xrDestroyInstance(instance_);
        if (device_ != VK_NULL_HANDLE) vkDestroyDevice(device_, nullptr);
        if (vkInstance_ != VK_NULL_HANDLE) vkDestroyInstance(vkInstance_, nullptr);
        fs::remove_all(work_);
    }

    // Writes the configuration (with a log) the next instance reads.
    void configure(const std::string& text) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the runtime reads it. A second call replaces the earlier
        // configuration. The test's own text follows the common lines and needs its own newlines.
        std::ofstream(work_ / "headset.conf") << "rate 0\nlog " << (work_ / "headset.log").string() << "\n" << text;
    }

    // Reads the file afresh on each call. Tests call this while the session is still open, so they
    // depend on the runtime getting each line to the file as it logs it.
    std::string log() const {
        std::ifstream in(work_ / "headset.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Returns the first failing result so that tests can compare it, with the system lookup
    // skipped if the instance was refused. `extensions` owns the strings that `names` points into
    // and outlives the call.
    XrResult createInstance(const std::vector<std::string>& extensions = kAllExtensions) {
        std::vector<const char*> names;
        for (const std::string& e : extensions) names.push_back(e.c_str());
        auto info = xrStruct<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
        std::strcpy(info.applicationInfo.applicationName, "runtime_api_test");
        info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
        info.enabledExtensionCount = uint32_t(names.size());
        info.enabledExtensionNames = names.data();
        const XrResult r = xrCreateInstance(&info, &instance_);
        if (r != XR_SUCCESS) return r;
        auto systemInfo = xrStruct<XrSystemGetInfo>(XR_TYPE_SYSTEM_GET_INFO);
        systemInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
        // `system_` is filled in here and used by each later step of createSession(), so the
        // instance has to be created first.
        return xrGetSystem(instance_, &systemInfo, &system_);
    }

    // Creates the Vulkan instance and device through the runtime, then the session.
    void createSession() {
        // OpenXR requires this query before a session is created, even though the returned version
        // range is not looked at here.
        auto requirements = xrStruct<XrGraphicsRequirementsVulkan2KHR>(XR_TYPE_GRAPHICS_REQUIREMENTS_VULKAN2_KHR);
        ASSERT_EQ(resolve<PFN_xrGetVulkanGraphicsRequirements2KHR>(instance_, "xrGetVulkanGraphicsRequirements2KHR")(
                      instance_, system_, &requirements),
                  XR_SUCCESS);
        auto appInfo = vkStruct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
        appInfo.apiVersion = VK_API_VERSION_1_1;
        auto vkInfo = vkStruct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
        vkInfo.pApplicationInfo = &appInfo;
        auto xrVkInfo = xrStruct<XrVulkanInstanceCreateInfoKHR>(XR_TYPE_VULKAN_INSTANCE_CREATE_INFO_KHR);
        xrVkInfo.systemId = system_;
        xrVkInfo.pfnGetInstanceProcAddr = vkGetInstanceProcAddr;
        xrVkInfo.vulkanCreateInfo = &vkInfo;
        // Starts as an error so the check below fails if the runtime returns XR_SUCCESS without
        // writing the Vulkan result. The call reports on two levels: its return value covers
        // OpenXR, `vr` covers Vulkan.
        VkResult vr = VK_ERROR_UNKNOWN;
        ASSERT_EQ(resolve<PFN_xrCreateVulkanInstanceKHR>(instance_, "xrCreateVulkanInstanceKHR")(instance_, &xrVkInfo,
                                                                                                  &vkInstance_, &vr),
                  XR_SUCCESS);
        ASSERT_EQ(vr, VK_SUCCESS);
        auto deviceGet = xrStruct<XrVulkanGraphicsDeviceGetInfoKHR>(XR_TYPE_VULKAN_GRAPHICS_DEVICE_GET_INFO_KHR);
        deviceGet.systemId = system_;
        deviceGet.vulkanInstance = vkInstance_;
        const XrResult deviceResult = resolve<PFN_xrGetVulkanGraphicsDevice2KHR>(
            instance_, "xrGetVulkanGraphicsDevice2KHR")(instance_, &deviceGet, &physical_);
        if (deviceResult != XR_SUCCESS) GTEST_SKIP() << "no Vulkan device (mesa-vulkan-drivers provides lavapipe)";

        const float priority = 1.0f;
        // No family index is assigned here, and the session binding below sets no queue family or
        // queue index either. Change them together, or the session would name a queue the device
        // was not created with. `priority` has to stay alive until the device is created.
        auto queueInfo = vkStruct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
        queueInfo.queueCount = 1;
        queueInfo.pQueuePriorities = &priority;
        auto deviceInfo = vkStruct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
        deviceInfo.queueCreateInfoCount = 1;
        deviceInfo.pQueueCreateInfos = &queueInfo;
        auto xrDeviceInfo = xrStruct<XrVulkanDeviceCreateInfoKHR>(XR_TYPE_VULKAN_DEVICE_CREATE_INFO_KHR);
        xrDeviceInfo.systemId = system_;
        xrDeviceInfo.pfnGetInstanceProcAddr = vkGetInstanceProcAddr;
        xrDeviceInfo.vulkanPhysicalDevice = physical_;
        xrDeviceInfo.vulkanCreateInfo = &deviceInfo;
        ASSERT_EQ(resolve<PFN_xrCreateVulkanDeviceKHR>(instance_, "xrCreateVulkanDeviceKHR")(instance_, &xrDeviceInfo,
                                                                                              &device_, &vr),
                  XR_SUCCESS);
        ASSERT_EQ(vr, VK_SUCCESS);

        // Must name the same instance, physical device and device that came out of the calls
        // above. It reaches the runtime through the `next` chain of the session info.
        auto binding = xrStruct<XrGraphicsBindingVulkan2KHR>(XR_TYPE_GRAPHICS_BINDING_VULKAN2_KHR);
        binding.instance = vkInstance_;
        binding.physicalDevice = physical_;
        binding.device = device_;
        auto sessionInfo = xrStruct<XrSessionCreateInfo>(XR_TYPE_SESSION_CREATE_INFO);
        sessionInfo.next = &binding;
        sessionInfo.systemId = system_;
        ASSERT_EQ(xrCreateSession(instance_, &sessionInfo, &session_), XR_SUCCESS);
        auto spaceInfo = xrStruct<XrReferenceSpaceCreateInfo>(XR_TYPE_REFERENCE_SPACE_CREATE_INFO);
        spaceInfo.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
        // w = 1 with the rest zero is the identity rotation. A quaternion of zeros is not of unit
        // length, and OpenXR refuses it as an invalid pose.
        spaceInfo.poseInReferenceSpace.orientation.w = 1;
        ASSERT_EQ(xrCreateReferenceSpace(session_, &spaceInfo, &local_), XR_SUCCESS);
    }

    // Every session state queued since the last call, plus the other event types seen.
    std::vector<XrSessionState> pollStates(std::vector<XrStructureType>* others = nullptr) {
        // Drains the queue until xrPollEvent returns something other than XR_SUCCESS, so a call
        // whose result is dropped still serves to clear old events. `others` is appended to and
        // not cleared, and without it events of other types are discarded.
        std::vector<XrSessionState> states;
        auto event = xrStruct<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
        while (xrPollEvent(instance_, &event) == XR_SUCCESS) {
            if (event.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED)
                states.push_back(reinterpret_cast<XrEventDataSessionStateChanged&>(event).state);
            else if (others)
                others->push_back(event.type);
            // The runtime has overwritten the buffer with an event of its own type. OpenXR wants
            // the type to be the generic buffer again before the next poll.
            event = xrStruct<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
        }
        return states;
    }

    // Does not wait for the READY event, but expects the session to be ready already. Tests that
    // want the begin to fail call xrBeginSession themselves.
    void beginSession() {
        auto begin = xrStruct<XrSessionBeginInfo>(XR_TYPE_SESSION_BEGIN_INFO);
        begin.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        ASSERT_EQ(xrBeginSession(session_, &begin), XR_SUCCESS);
    }

    // Returns the wait's code when both calls succeed, so a success code with a message, such as
    // XR_SESSION_LOSS_PENDING, reaches the test. A failed begin takes precedence, and a failed
    // wait skips the begin. `state` is reset first because callers pass it uninitialized or reuse
    // it.
    XrResult waitAndBegin(XrFrameState& state) {
        state = xrStruct<XrFrameState>(XR_TYPE_FRAME_STATE);
        const XrResult r = xrWaitFrame(session_, nullptr, &state);
        if (XR_FAILED(r)) return r;
        const XrResult b = xrBeginFrame(session_, nullptr);
        return XR_FAILED(b) ? b : r;
    }

    // Uses the predicted time of the frame it closes, which the runtime compares. With no layers
    // the count is zero, a valid frame that shows nothing.
    XrResult endFrame(const XrFrameState& state, std::vector<const XrCompositionLayerBaseHeader*> layers = {}) {
        auto end = xrStruct<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
        end.displayTime = state.predictedDisplayTime;
        end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        end.layerCount = uint32_t(layers.size());
        end.layers = layers.data();
        return xrEndFrame(session_, &end);
    }

    // One complete frame without layers, for tests that just need the script to move on by a
    // frame.
    XrResult emptyFrame() {
        XrFrameState state;
        const XrResult r = waitAndBegin(state);
        return XR_FAILED(r) ? r : endFrame(state);
    }

    // A square, single-sample image with one layer and one mip level. On failure the test is
    // marked failed and the null handle is returned. The test does not destroy it; it goes away
    // with the session.
    XrSwapchain createSwapchain(uint32_t size) {
        auto info = xrStruct<XrSwapchainCreateInfo>(XR_TYPE_SWAPCHAIN_CREATE_INFO);
        info.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT;
        info.format = VK_FORMAT_R8G8B8A8_UNORM;
        info.sampleCount = info.faceCount = info.arraySize = info.mipCount = 1;
        info.width = info.height = size;
        XrSwapchain swapchain = XR_NULL_HANDLE;
        EXPECT_EQ(xrCreateSwapchain(session_, &info, &swapchain), XR_SUCCESS);
        return swapchain;
    }

    // Acquire, wait and release have to come in this order. Nothing is drawn; the point is that
    // the swapchain then has a released image, without which a layer that uses it is refused.
    void cycleImage(XrSwapchain swapchain) {
        uint32_t index = 0;
        ASSERT_EQ(xrAcquireSwapchainImage(swapchain, nullptr, &index), XR_SUCCESS);
        auto wait = xrStruct<XrSwapchainImageWaitInfo>(XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO);
        wait.timeout = XR_INFINITE_DURATION;
        ASSERT_EQ(xrWaitSwapchainImage(swapchain, &wait), XR_SUCCESS);
        ASSERT_EQ(xrReleaseSwapchainImage(swapchain, nullptr), XR_SUCCESS);
    }

    XrPath path(const char* p) {
        XrPath out = XR_NULL_PATH;
        EXPECT_EQ(xrStringToPath(instance_, p, &out), XR_SUCCESS) << p;
        return out;
    }

    // Holds the configuration, the log and, for the render model tests, the model file.
    fs::path work_;
    // Null means not created yet, and TearDown() relies on that to know what to destroy.
    XrInstance instance_ = XR_NULL_HANDLE;
    XrSystemId system_ = XR_NULL_SYSTEM_ID;
    XrSession session_ = XR_NULL_HANDLE;
    // Base space for the views, layers and locations below. It is not destroyed explicitly, as
    // OpenXR destroys a session's spaces with the session.
    XrSpace local_ = XR_NULL_HANDLE;
    VkInstance vkInstance_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
};

using States = std::vector<XrSessionState>;

TEST_F(RuntimeApi, FrameBudgetEndsTheSessionThroughStoppingAndExiting) {
    configure("frames 3\n");
    ASSERT_EQ(createInstance(), XR_SUCCESS);
    createSession();
    // Empties the queue, so that the next comparison starts with the events caused by the frames.
    EXPECT_EQ(pollStates(), (States{XR_SESSION_STATE_IDLE, XR_SESSION_STATE_READY}));
    beginSession();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(emptyFrame(), XR_SUCCESS);
    // The whole life of the session arrives in one list: three steps up to FOCUSED, then, once the
    // budget of three frames is used, back down through the same states to STOPPING.
    EXPECT_EQ(pollStates(), (States{XR_SESSION_STATE_SYNCHRONIZED, XR_SESSION_STATE_VISIBLE, XR_SESSION_STATE_FOCUSED,
                                    XR_SESSION_STATE_VISIBLE, XR_SESSION_STATE_SYNCHRONIZED, XR_SESSION_STATE_STOPPING}));
    ASSERT_EQ(xrEndSession(session_), XR_SUCCESS);
    // Ending the session gives IDLE and then EXITING, which tells the application to quit instead
    // of waiting for another READY.
    EXPECT_EQ(pollStates(), (States{XR_SESSION_STATE_IDLE, XR_SESSION_STATE_EXITING}));
    const std::string text = log();
    // The needle spans two neighbouring log lines, each starting with its frame number. It shows
    // that the way down begins directly after the end of frame 3, with nothing logged in between.
    EXPECT_NE(text.find("3 frame-end layers=0\n3 session-state state=VISIBLE"), std::string::npos) << text;
    EXPECT_NE(text.find("3 session-end\n"), std::string::npos) << text;
}

TEST_F(RuntimeApi, FrameCallsBeforeBeginAreRefused) {
    configure("");
    ASSERT_EQ(createInstance(), XR_SUCCESS);
    createSession();
    XrFrameState state = xrStruct<XrFrameState>(XR_TYPE_FRAME_STATE);
    // Before the session begins, frame calls and xrEndSession are refused because it is not
    // running. After beginSession() the same xrEndSession fails for a different reason: the
    // session runs but has not reached STOPPING.
    EXPECT_EQ(xrWaitFrame(session_, nullptr, &state), XR_ERROR_SESSION_NOT_RUNNING);
    EXPECT_EQ(xrEndSession(session_), XR_ERROR_SESSION_NOT_RUNNING);
    beginSession();
    EXPECT_EQ(xrEndSession(session_), XR_ERROR_SESSION_NOT_STOPPING);
    // The session is running here, but no xrWaitFrame came first, so this is an error of call
    // order.
    EXPECT_EQ(xrBeginFrame(session_, nullptr), XR_ERROR_CALL_ORDER_INVALID);
    EXPECT_NE(log().find("error call=xrBeginFrame result=XR_ERROR_CALL_ORDER_INVALID"), std::string::npos);
}

TEST_F(RuntimeApi, NeverReadySessionStaysIdle) {
    configure("session never-ready\n");
    ASSERT_EQ(createInstance(), XR_SUCCESS);
    createSession();
    // READY must be missing from the list. The begin below is called directly since the helper
    // asserts success.
    EXPECT_EQ(pollStates(), (States{XR_SESSION_STATE_IDLE}));
    auto begin = xrStruct<XrSessionBeginInfo>(XR_TYPE_SESSION_BEGIN_INFO);
    begin.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    EXPECT_EQ(xrBeginSession(session_, &begin), XR_ERROR_SESSION_NOT_READY);
}

TEST_F(RuntimeApi, InjectedEventsArriveAtTheirFrames) {
    configure("at 2 event instance-loss-pending\nat 3 event session-loss-pending\n");
    ASSERT_EQ(createInstance(), XR_SUCCESS);
    createSession();
    beginSession();
    // Drops IDLE and READY, so that the count after the first frame covers just the states that
    // frame caused.
    pollStates();
    std::vector<XrStructureType> others;
    ASSERT_EQ(emptyFrame(), XR_SUCCESS);
    // The three states are the climb to FOCUSED. No other event may appear yet, as the first one
    // is scripted for frame 2.
    EXPECT_TRUE(pollStates(&others).size() == 3 && others.empty());
    ASSERT_EQ(emptyFrame(), XR_SUCCESS);
    pollStates(&others);
    EXPECT_EQ(others, std::vector<XrStructureType>{XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING});
    XrFrameState state;
    // XR_SESSION_LOSS_PENDING is a success code, so the helper goes on to begin the frame and then
    // passes the wait's code through. The frame must still be ended, and xrEndFrame reports the
    // same code.
    EXPECT_EQ(waitAndBegin(state), XR_SESSION_LOSS_PENDING);
    EXPECT_EQ(pollStates(), (States{XR_SESSION_STATE_LOSS_PENDING}));
    EXPECT_EQ(endFrame(state), XR_SESSION_LOSS_PENDING);
}

TEST_F(RuntimeApi, ShouldRenderAndHeadPoseFollowTheScript) {
    configure("at 2 should-render no\nat 3 head position 0 1.5 0\nat 3 head valid orientation\n");
    ASSERT_EQ(createInstance(), XR_SUCCESS);
    createSession();
    beginSession();
    std::vector<XrFrameState> frames(3);
    std::vector<XrViewState> viewStates(3, xrStruct<XrViewState>(XR_TYPE_VIEW_STATE));
    std::vector<XrView> views(2, xrStruct<XrView>(XR_TYPE_VIEW));
    // Views are located between begin and end at the frame's own display time, so each entry
    // reflects the script at frame i + 1. States and flags are kept per frame and compared after
    // the loop, while `views` is simply overwritten.
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(waitAndBegin(frames[i]), XR_SUCCESS);
        auto locate = xrStruct<XrViewLocateInfo>(XR_TYPE_VIEW_LOCATE_INFO);
        locate.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        locate.displayTime = frames[i].predictedDisplayTime;
        locate.space = local_;
        uint32_t count = 0;
        ASSERT_EQ(xrLocateViews(session_, &locate, &viewStates[i], 2, &count, views.data()), XR_SUCCESS);
        ASSERT_EQ(endFrame(frames[i]), XR_SUCCESS);
    }
    // A line with a single frame applies to that frame alone: rendering is refused at index 1 and
    // allowed again at index 2.
    EXPECT_TRUE(frames[0].shouldRender);
    EXPECT_FALSE(frames[1].shouldRender);
    EXPECT_TRUE(frames[2].shouldRender);
    EXPECT_GT(frames[1].predictedDisplayTime, frames[0].predictedDisplayTime);
    EXPECT_EQ(viewStates[0].viewStateFlags & XR_VIEW_STATE_POSITION_VALID_BIT, XR_VIEW_STATE_POSITION_VALID_BIT);
    // Compares the full set of flags, so both position bits must be absent, valid as well as
    // tracked. The check for the first frame masks a single bit and leaves the others open.
    EXPECT_EQ(viewStates[2].viewStateFlags, XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_ORIENTATION_TRACKED_BIT);
    // The log still shows the scripted height of 1.5, although the position is not marked valid
    // for the application.
    EXPECT_NE(log().find("3 locate-views space=LOCAL valid=orientation head=0.0000,1.5000,0.0000"), std::string::npos)
        << log();
}

TEST_F(RuntimeApi, EndFrameChecksLayersLikeACompositor) {
    configure("");
    ASSERT_EQ(createInstance(), XR_SUCCESS);
    createSession();
    beginSession();
    const XrSwapchain swapchain = createSwapchain(64);
    std::vector<XrCompositionLayerProjectionView> views(2, xrStruct<XrCompositionLayerProjectionView>(
                                                               XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW));
    for (auto& v : views) {
        v.pose.orientation.w = 1;
        // Offset 0, extent 64 by 64 and array index 0 cover the whole image, the largest rectangle
        // the 64-pixel swapchain allows. Both eyes use the same image.
        v.subImage = {swapchain, {{0, 0}, {64, 64}}, 0};
    }
    auto projection = xrStruct<XrCompositionLayerProjection>(XR_TYPE_COMPOSITION_LAYER_PROJECTION);
    projection.space = local_;
    projection.viewCount = 2;
    projection.views = views.data();
    // Points at `projection`, which in turn points at `views`. The edits between the frames below
    // therefore reach the runtime without rebuilding the layer list.
    const auto* layer = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&projection);

    XrFrameState state;
    ASSERT_EQ(waitAndBegin(state), XR_SUCCESS);
    // A refused xrEndFrame must still close the frame, as the next wait and begin are asserted to
    // succeed. This holds for the refusals that follow too.
    EXPECT_EQ(endFrame(state, {layer}), XR_ERROR_LAYER_INVALID) << "no image released yet";
    // Released once and never acquired again, so the later frames refer to the same last released
    // image.
    cycleImage(swapchain);
    ASSERT_EQ(waitAndBegin(state), XR_SUCCESS);
    // 65 is one pixel more than the image width, the smallest overrun. It is set back afterwards,
    // so that the next refusal has a single cause.
    views[1].subImage.imageRect.extent.width = 65;
    EXPECT_EQ(endFrame(state, {layer}), XR_ERROR_SWAPCHAIN_RECT_INVALID);
    views[1].subImage.imageRect.extent.width = 64;
    // The session runs in stereo, so a projection layer needs two views and one alone fails
    // validation.
    projection.viewCount = 1;
    ASSERT_EQ(waitAndBegin(state), XR_SUCCESS);
    EXPECT_EQ(endFrame(state, {layer}), XR_ERROR_VALIDATION_FAILURE);
    projection.viewCount = 2;
    ASSERT_EQ(waitAndBegin(state), XR_SUCCESS);
    auto end = xrStruct<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
    // One nanosecond off the predicted time is enough to be refused. The structure is filled in by
    // hand because endFrame() copies the right time.
    end.displayTime = state.predictedDisplayTime + 1;
    end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    EXPECT_EQ(xrEndFrame(session_, &end), XR_ERROR_TIME_INVALID);
    ASSERT_EQ(waitAndBegin(state), XR_SUCCESS);
    EXPECT_EQ(endFrame(state, {layer}), XR_SUCCESS);
    // This is the fifth wait of the test: four frames were refused and still counted. The layer
    // line directly precedes the frame-end line of the same frame.
    EXPECT_NE(log().find("5 layer index=0 type=projection views=2 space=LOCAL\n5 frame-end layers=1"), std::string::npos);
}

TEST_F(RuntimeApi, ScriptedFailuresHitTheNamedCallAtTheirFrames) {
    // The failure names one call and one frame, so frames 1 and 3 serve as controls that the call
    // works before and after it.
    configure("at 2 fail xrAcquireSwapchainImage XR_ERROR_SESSION_LOST\n");
    ASSERT_EQ(createInstance(), XR_SUCCESS);
    createSession();
    beginSession();
    const XrSwapchain swapchain = createSwapchain(16);
    std::vector<XrResult> results;
    for (int frame = 1; frame <= 3; ++frame) {
        XrFrameState state;
        ASSERT_EQ(waitAndBegin(state), XR_SUCCESS);
        uint32_t index = 0;
        results.push_back(xrAcquireSwapchainImage(swapchain, nullptr, &index));
        // After the scripted failure no image is held, so waiting or releasing would be out of
        // order. In the good frames the image is given back, which leaves the swapchain ready for
        // the next acquire.
        if (results.back() == XR_SUCCESS) {
            auto wait = xrStruct<XrSwapchainImageWaitInfo>(XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO);
            wait.timeout = XR_INFINITE_DURATION;
            ASSERT_EQ(xrWaitSwapchainImage(swapchain, &wait), XR_SUCCESS);
            ASSERT_EQ(xrReleaseSwapchainImage(swapchain, nullptr), XR_SUCCESS);
        }
        // The frame has to end normally even in frame 2, which shows that the failure stays with
        // the named call although its code speaks of a lost session.
        ASSERT_EQ(endFrame(state), XR_SUCCESS);
    }
    // Comparing the collected results shows in one place both that the failure came and that it
    // did not last.
    EXPECT_EQ(results, (std::vector<XrResult>{XR_SUCCESS, XR_ERROR_SESSION_LOST, XR_SUCCESS}));
    EXPECT_NE(log().find("2 error call=xrAcquireSwapchainImage result=XR_ERROR_SESSION_LOST reason=\"scripted failure\""),
              std::string::npos)
        << log();
}

TEST_F(RuntimeApi, FrameControllerInputThroughTheApi) {
    // The left controller is off for the entire run, the right one holds a steady aim pose and
    // presses `b/click` at frame 2. The last line takes one path away from the left hand, so that
    // a refusal can be tested.
    configure(
        "right profile valve/frame_controller\nleft profile none\n"
        "right aim position 0.25 0 -0.5\nat 2 right input b/click yes\n"
        "reject-path valve/frame_controller /user/hand/left/input/view/click\n");
    ASSERT_EQ(createInstance(), XR_SUCCESS);
    createSession();
    auto setInfo = xrStruct<XrActionSetCreateInfo>(XR_TYPE_ACTION_SET_CREATE_INFO);
    std::strcpy(setInfo.actionSetName, "gameplay");
    std::strcpy(setInfo.localizedActionSetName, "Gameplay");
    XrActionSet set = XR_NULL_HANDLE;
    ASSERT_EQ(xrCreateActionSet(instance_, &setInfo, &set), XR_SUCCESS);
    // Index 0 is left and 1 is right. The array is declared before the lambda that captures it by
    // reference, and is used again for the space and the profile queries.
    const XrPath hands[2] = {path("/user/hand/left"), path("/user/hand/right")};
    auto makeAction = [&](const char* name, XrActionType type, bool perHand) {
        auto info = xrStruct<XrActionCreateInfo>(XR_TYPE_ACTION_CREATE_INFO);
        std::strcpy(info.actionName, name);
        std::strcpy(info.localizedActionName, name);
        info.actionType = type;
        // With a count of zero the path pointer is not read, so it can be set in either case.
        info.countSubactionPaths = perHand ? 2 : 0;
        info.subactionPaths = hands;
        XrAction action = XR_NULL_HANDLE;
        EXPECT_EQ(xrCreateAction(set, &info, &action), XR_SUCCESS);
        return action;
    };
    const XrAction menu = makeAction("browser", XR_ACTION_TYPE_BOOLEAN_INPUT, false);
    const XrAction aim = makeAction("aim_pose", XR_ACTION_TYPE_POSE_INPUT, true);
    auto suggest = [&](std::vector<XrActionSuggestedBinding> bindings) {
        auto s = xrStruct<XrInteractionProfileSuggestedBinding>(XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING);
        s.interactionProfile = path("/interaction_profiles/valve/frame_controller");
        s.countSuggestedBindings = uint32_t(bindings.size());
        s.suggestedBindings = bindings.data();
        return xrSuggestInteractionProfileBindings(instance_, &s);
    };
    // Refused because of the `reject-path` line. The log check at the end expects this refusal
    // with the profile, the action name and the path.
    EXPECT_EQ(suggest({{menu, path("/user/hand/left/input/view/click")}}), XR_ERROR_PATH_UNSUPPORTED);
    // Both bindings go into one suggestion, because another one for the same profile would replace
    // the first and lose its binding.
    ASSERT_EQ(suggest({{menu, path("/user/hand/right/input/b/click")}, {aim, path("/user/hand/right/input/aim/pose")}}),
              XR_SUCCESS);
    auto attach = xrStruct<XrSessionActionSetsAttachInfo>(XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO);
    attach.countActionSets = 1;
    attach.actionSets = &set;
    ASSERT_EQ(xrAttachSessionActionSets(session_, &attach), XR_SUCCESS);
    auto spaceInfo = xrStruct<XrActionSpaceCreateInfo>(XR_TYPE_ACTION_SPACE_CREATE_INFO);
    spaceInfo.action = aim;
    // Ties the space to the right hand's aim. The action covers both hands, and the left one has
    // no binding and no controller.
    spaceInfo.subactionPath = hands[1];
    spaceInfo.poseInActionSpace.orientation.w = 1;
    XrSpace aimSpace = XR_NULL_HANDLE;
    ASSERT_EQ(xrCreateActionSpace(session_, &spaceInfo, &aimSpace), XR_SUCCESS);
    beginSession();

    std::string presses;
    XrFrameState state;
    for (int frame = 1; frame <= 3; ++frame) {
        ASSERT_EQ(waitAndBegin(state), XR_SUCCESS);
        XrActiveActionSet active{set, XR_NULL_PATH};
        auto sync = xrStruct<XrActionsSyncInfo>(XR_TYPE_ACTIONS_SYNC_INFO);
        sync.countActiveActionSets = 1;
        sync.activeActionSets = &active;
        // Sync comes after the wait, so it sees the inputs of the frame just started. Without it
        // the state read below would stay that of the previous sync.
        ASSERT_EQ(xrSyncActions(session_, &sync), XR_SUCCESS);
        auto get = xrStruct<XrActionStateGetInfo>(XR_TYPE_ACTION_STATE_GET_INFO);
        get.action = menu;
        auto pressed = xrStruct<XrActionStateBoolean>(XR_TYPE_ACTION_STATE_BOOLEAN);
        ASSERT_EQ(xrGetActionStateBoolean(session_, &get, &pressed), XR_SUCCESS);
        // Counts a press just when it begins. Frame 2 changes to pressed and gives '1'; frame 3
        // changes back, but is not pressed, and gives '0'. The three frames together read `010`.
        presses += pressed.changedSinceLastSync && pressed.currentState ? '1' : '0';
        ASSERT_EQ(endFrame(state), XR_SUCCESS);
    }
    EXPECT_EQ(presses, "010");

    auto location = xrStruct<XrSpaceLocation>(XR_TYPE_SPACE_LOCATION);
    // `state` still holds the last frame, so the pose is asked for at frame 3. The aim line has no
    // frame range and applies there too. The base space has an identity pose, so the scripted
    // numbers are expected unchanged.
    ASSERT_EQ(xrLocateSpace(aimSpace, local_, state.predictedDisplayTime, &location), XR_SUCCESS);
    EXPECT_TRUE(location.locationFlags & XR_SPACE_LOCATION_POSITION_VALID_BIT);
    EXPECT_FLOAT_EQ(location.pose.position.x, 0.25f);
    EXPECT_FLOAT_EQ(location.pose.position.z, -0.5f);
    auto profile = xrStruct<XrInteractionProfileState>(XR_TYPE_INTERACTION_PROFILE_STATE);
    ASSERT_EQ(xrGetCurrentInteractionProfile(session_, hands[1], &profile), XR_SUCCESS);
    EXPECT_EQ(profile.interactionProfile, path("/interaction_profiles/valve/frame_controller"));
    // The structure is used a second time, so the null path must have been written by this call
    // and not left over from before.
    ASSERT_EQ(xrGetCurrentInteractionProfile(session_, hands[0], &profile), XR_SUCCESS);
    EXPECT_EQ(profile.interactionProfile, XR_NULL_PATH) << "the left controller is off";
    const std::string text = log();
    EXPECT_NE(text.find("binding-rejected profile=/interaction_profiles/valve/frame_controller action=browser "
                        "path=/user/hand/left/input/view/click"),
              std::string::npos);
    // The logged space name joins the action name and the hand path, so the line shows which
    // action space was located.
    EXPECT_NE(text.find("locate-space space=action:aim_pose/user/hand/right base=LOCAL valid=orientation,position "
                        "pos=0.2500,0.0000,-0.5000"),
              std::string::npos)
        << text;
}

TEST_F(RuntimeApi, OfferedExtensionsAreConfigurable) {
    configure("extensions XR_KHR_vulkan_enable2 XR_EXT_uuid\n");
    uint32_t count = 0;
    // Works without an instance, so the configuration has to be written before it. The first call
    // asks for the count, the second fills that many entries.
    ASSERT_EQ(xrEnumerateInstanceExtensionProperties(nullptr, 0, &count, nullptr), XR_SUCCESS);
    std::vector<XrExtensionProperties> props(count, xrStruct<XrExtensionProperties>(XR_TYPE_EXTENSION_PROPERTIES));
    ASSERT_EQ(xrEnumerateInstanceExtensionProperties(nullptr, count, &count, props.data()), XR_SUCCESS);
    std::vector<std::string> names;
    // The loader adds the debug utils extension to the list on its own, so it is taken out before
    // the comparison. The rest must match the configuration in number and order.
    for (const auto& p : props)
        if (std::string(p.extensionName) != XR_EXT_DEBUG_UTILS_EXTENSION_NAME) names.push_back(p.extensionName);
    EXPECT_EQ(names, (std::vector<std::string>{XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME, XR_EXT_UUID_EXTENSION_NAME}))
        << "besides the loader's own debug utils";
    // The render model extension is a known one, but this configuration does not offer it. Asking
    // for it must fail the whole creation, and the next call shows that a fresh attempt still
    // works.
    EXPECT_EQ(createInstance({XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME, XR_EXT_RENDER_MODEL_EXTENSION_NAME}),
              XR_ERROR_EXTENSION_NOT_PRESENT);
    ASSERT_EQ(createInstance({XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME}), XR_SUCCESS);
    auto instanceProps = xrStruct<XrInstanceProperties>(XR_TYPE_INSTANCE_PROPERTIES);
    ASSERT_EQ(xrGetInstanceProperties(instance_, &instanceProps), XR_SUCCESS);
    EXPECT_STREQ(instanceProps.runtimeName, "Lumetra Test Headset");
    EXPECT_EQ(instanceProps.runtimeVersion, XR_MAKE_VERSION(0, 1, 0));
    PFN_xrVoidFunction f = nullptr;
    // The extension is not enabled on this instance, so its function must not be found. resolve()
    // is not used because it expects success.
    EXPECT_EQ(xrGetInstanceProcAddr(instance_, "xrCreateRenderModelEXT", &f), XR_ERROR_FUNCTION_UNSUPPORTED);
}

TEST_F(RuntimeApi, BadConfigurationFailsInstanceCreation) {
    configure("headset explode\n");
    // The text is not valid configuration, and the application learns of it as a failed instance
    // creation. No handle is created, so the teardown has just the directory to remove.
    EXPECT_EQ(createInstance(), XR_ERROR_INITIALIZATION_FAILED);
}

// Render models: the configured file is served for each connected hand.
class RenderModels : public RuntimeApi {
protected:
    // The base class has to run first, as it creates the directory and sets the environment. The
    // model file is written and closed before the instance is created, and the instance, session
    // and attached actions are in place when the test body starts.
    void SetUp() override {
        RuntimeApi::SetUp();
        gltf_ = "glTF\x02\x00\x00\x00 pretend binary glTF bytes";
        std::ofstream(work_ / "controller.glb", std::ios::binary) << gltf_;
        // The node list names two nodes in a fixed order. The trigger is hidden at frame 2, the
        // thumbstick is raised by 0.01 throughout, and the left grip gets a position of its own by
        // which the left model can be recognised.
        configure("render-model " + (work_ / "controller.glb").string() +
                  "\nrender-model-nodes trigger thumbstick\nat 2 node trigger visible no\n"
                  "node thumbstick position 0 0.01 0\nleft grip position 0 -0.1 -0.3\n");
        ASSERT_EQ(createInstance(), XR_SUCCESS);
        createSession();
        attachNothing();
    }

    // Interaction profiles (and so models) are known once action sets are attached.
    void attachNothing() {
        auto setInfo = xrStruct<XrActionSetCreateInfo>(XR_TYPE_ACTION_SET_CREATE_INFO);
        std::strcpy(setInfo.actionSetName, "models");
        std::strcpy(setInfo.localizedActionSetName, "Models");
        XrActionSet set = XR_NULL_HANDLE;
        ASSERT_EQ(xrCreateActionSet(instance_, &setInfo, &set), XR_SUCCESS);
        auto info = xrStruct<XrActionCreateInfo>(XR_TYPE_ACTION_CREATE_INFO);
        std::strcpy(info.actionName, "grip");
        std::strcpy(info.localizedActionName, "Grip");
        info.actionType = XR_ACTION_TYPE_POSE_INPUT;
        XrAction action = XR_NULL_HANDLE;
        ASSERT_EQ(xrCreateAction(set, &info, &action), XR_SUCCESS);
        // The action is bound on both hands of the touch profile, the default controller. A
        // profile with no suggested bindings does not become current, and the controllers would
        // then have no models to offer. The action itself is never synced or read.
        XrActionSuggestedBinding bindings[2] = {{action, path("/user/hand/left/input/grip/pose")},
                                                {action, path("/user/hand/right/input/grip/pose")}};
        auto s = xrStruct<XrInteractionProfileSuggestedBinding>(XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING);
        s.interactionProfile = path("/interaction_profiles/oculus/touch_controller");
        s.countSuggestedBindings = 2;
        s.suggestedBindings = bindings;
        ASSERT_EQ(xrSuggestInteractionProfileBindings(instance_, &s), XR_SUCCESS);
        auto attach = xrStruct<XrSessionActionSetsAttachInfo>(XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO);
        attach.countActionSets = 1;
        attach.actionSets = &set;
        // Comes last, since suggestions are refused once the sets are attached.
        ASSERT_EQ(xrAttachSessionActionSets(session_, &attach), XR_SUCCESS);
    }

    // Saves passing the instance for the render model functions, whose types are spelled out
    // below.
    template <class Fn>
    Fn fn(const char* name) {
        return resolve<Fn>(instance_, name);
    }

    // Kept so that the size and the bytes the runtime returns can be compared with what was
    // written to the file.
    std::string gltf_;
};

using PFN_EnumerateIds = XrResult(XRAPI_PTR*)(XrSession, const XrInteractionRenderModelIdsEnumerateInfoEXT*, uint32_t,
                                              uint32_t*, XrRenderModelIdEXT*);
using PFN_CreateModel = XrResult(XRAPI_PTR*)(XrSession, const XrRenderModelCreateInfoEXT*, XrRenderModelEXT*);
using PFN_ModelProperties = XrResult(XRAPI_PTR*)(XrRenderModelEXT, const XrRenderModelPropertiesGetInfoEXT*,
                                                 XrRenderModelPropertiesEXT*);
using PFN_CreateAsset = XrResult(XRAPI_PTR*)(XrSession, const XrRenderModelAssetCreateInfoEXT*, XrRenderModelAssetEXT*);
using PFN_AssetData = XrResult(XRAPI_PTR*)(XrRenderModelAssetEXT, const XrRenderModelAssetDataGetInfoEXT*,
                                           XrRenderModelAssetDataEXT*);
using PFN_AssetProperties = XrResult(XRAPI_PTR*)(XrRenderModelAssetEXT, const XrRenderModelAssetPropertiesGetInfoEXT*,
                                                 XrRenderModelAssetPropertiesEXT*);
using PFN_ModelState = XrResult(XRAPI_PTR*)(XrRenderModelEXT, const XrRenderModelStateGetInfoEXT*,
                                            XrRenderModelStateEXT*);
using PFN_ModelSpace = XrResult(XRAPI_PTR*)(XrSession, const XrRenderModelSpaceCreateInfoEXT*, XrSpace*);

TEST_F(RenderModels, ServesTheConfiguredFileWithItsNodes) {
    auto idsInfo = xrStruct<XrInteractionRenderModelIdsEnumerateInfoEXT>(XR_TYPE_INTERACTION_RENDER_MODEL_IDS_ENUMERATE_INFO_EXT);
    uint32_t count = 0;
    auto enumerate = fn<PFN_EnumerateIds>("xrEnumerateInteractionRenderModelIdsEXT");
    // First call with capacity 0 to learn the count, second call to fill the list. Both hands have
    // a controller by default, hence two ids.
    ASSERT_EQ(enumerate(session_, &idsInfo, 0, &count, nullptr), XR_SUCCESS);
    ASSERT_EQ(count, 2u);
    std::vector<XrRenderModelIdEXT> ids(count);
    ASSERT_EQ(enumerate(session_, &idsInfo, count, &count, ids.data()), XR_SUCCESS);
    EXPECT_EQ(ids, (std::vector<XrRenderModelIdEXT>{1, 2}));

    auto createInfo = xrStruct<XrRenderModelCreateInfoEXT>(XR_TYPE_RENDER_MODEL_CREATE_INFO_EXT);
    // The first id belongs to the left hand, which the located position at the end of the test
    // confirms.
    createInfo.renderModelId = ids[0];
    XrRenderModelEXT model = XR_NULL_HANDLE;
    ASSERT_EQ(fn<PFN_CreateModel>("xrCreateRenderModelEXT")(session_, &createInfo, &model), XR_SUCCESS);
    auto getProps = xrStruct<XrRenderModelPropertiesGetInfoEXT>(XR_TYPE_RENDER_MODEL_PROPERTIES_GET_INFO_EXT);
    auto props = xrStruct<XrRenderModelPropertiesEXT>(XR_TYPE_RENDER_MODEL_PROPERTIES_EXT);
    ASSERT_EQ(fn<PFN_ModelProperties>("xrGetRenderModelPropertiesEXT")(model, &getProps, &props), XR_SUCCESS);
    // The two nodes listed in the configuration. This number also sets the size of the state array
    // further down.
    EXPECT_EQ(props.animatableNodeCount, 2u);

    auto assetInfo = xrStruct<XrRenderModelAssetCreateInfoEXT>(XR_TYPE_RENDER_MODEL_ASSET_CREATE_INFO_EXT);
    // The asset is not reached through the model handle; the cache id from the model's properties
    // links the two.
    assetInfo.cacheId = props.cacheId;
    XrRenderModelAssetEXT asset = XR_NULL_HANDLE;
    ASSERT_EQ(fn<PFN_CreateAsset>("xrCreateRenderModelAssetEXT")(session_, &assetInfo, &asset), XR_SUCCESS);
    auto dataInfo = xrStruct<XrRenderModelAssetDataGetInfoEXT>(XR_TYPE_RENDER_MODEL_ASSET_DATA_GET_INFO_EXT);
    auto data = xrStruct<XrRenderModelAssetDataEXT>(XR_TYPE_RENDER_MODEL_ASSET_DATA_EXT);
    auto getData = fn<PFN_AssetData>("xrGetRenderModelAssetDataEXT");
    // With no buffer given, this call just reports the size. The same structure is then given a
    // buffer of exactly that size and passed again.
    ASSERT_EQ(getData(asset, &dataInfo, &data), XR_SUCCESS);
    ASSERT_EQ(data.bufferCountOutput, gltf_.size());
    std::vector<uint8_t> bytes(data.bufferCountOutput);
    data.bufferCapacityInput = uint32_t(bytes.size());
    data.buffer = bytes.data();
    ASSERT_EQ(getData(asset, &dataInfo, &data), XR_SUCCESS);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), gltf_);

    auto nodeInfo = xrStruct<XrRenderModelAssetPropertiesGetInfoEXT>(XR_TYPE_RENDER_MODEL_ASSET_PROPERTIES_GET_INFO_EXT);
    auto nodes = xrStruct<XrRenderModelAssetPropertiesEXT>(XR_TYPE_RENDER_MODEL_ASSET_PROPERTIES_EXT);
    auto getNodes = fn<PFN_AssetProperties>("xrGetRenderModelAssetPropertiesEXT");
    ASSERT_EQ(getNodes(asset, &nodeInfo, &nodes), XR_SUCCESS);
    ASSERT_EQ(nodes.nodePropertyCount, 2u);
    std::vector<XrRenderModelAssetNodePropertiesEXT> names(2);
    // The count from the first call stays in the structure and now serves as the size of the
    // array.
    nodes.nodeProperties = names.data();
    ASSERT_EQ(getNodes(asset, &nodeInfo, &nodes), XR_SUCCESS);
    // Names come back in the order of the configuration. The node states below use the same
    // indices: 0 is the trigger, 1 the thumbstick.
    EXPECT_STREQ(names[0].uniqueName, "trigger");
    EXPECT_STREQ(names[1].uniqueName, "thumbstick");

    beginSession();
    // Both frames run to the end before any state is read, and their display times are kept. The
    // queries therefore ask about chosen moments, not about the current frame.
    std::vector<XrFrameState> frames(2);
    for (auto& f : frames) {
        ASSERT_EQ(waitAndBegin(f), XR_SUCCESS);
        ASSERT_EQ(endFrame(f), XR_SUCCESS);
    }
    std::vector<XrRenderModelNodeStateEXT> nodeStates(2);
    auto stateInfo = xrStruct<XrRenderModelStateGetInfoEXT>(XR_TYPE_RENDER_MODEL_STATE_GET_INFO_EXT);
    auto state = xrStruct<XrRenderModelStateEXT>(XR_TYPE_RENDER_MODEL_STATE_EXT);
    // Set by the caller to match `animatableNodeCount`; the runtime writes into the array supplied
    // here.
    state.nodeStateCount = 2;
    state.nodeStates = nodeStates.data();
    auto getState = fn<PFN_ModelState>("xrGetRenderModelStateEXT");
    // Frame 1 is asked for although frame 2 has already run. The trigger must still be visible,
    // which shows that the state follows the requested time.
    stateInfo.displayTime = frames[0].predictedDisplayTime;
    ASSERT_EQ(getState(model, &stateInfo, &state), XR_SUCCESS);
    EXPECT_TRUE(nodeStates[0].isVisible);
    EXPECT_FLOAT_EQ(nodeStates[1].nodePose.position.y, 0.01f);
    stateInfo.displayTime = frames[1].predictedDisplayTime;
    ASSERT_EQ(getState(model, &stateInfo, &state), XR_SUCCESS);
    EXPECT_FALSE(nodeStates[0].isVisible) << "hidden at frame 2";

    auto spaceInfo = xrStruct<XrRenderModelSpaceCreateInfoEXT>(XR_TYPE_RENDER_MODEL_SPACE_CREATE_INFO_EXT);
    spaceInfo.renderModel = model;
    XrSpace modelSpace = XR_NULL_HANDLE;
    ASSERT_EQ(fn<PFN_ModelSpace>("xrCreateRenderModelSpaceEXT")(session_, &spaceInfo, &modelSpace), XR_SUCCESS);
    auto location = xrStruct<XrSpaceLocation>(XR_TYPE_SPACE_LOCATION);
    ASSERT_EQ(xrLocateSpace(modelSpace, local_, frames[1].predictedDisplayTime, &location), XR_SUCCESS);
    // Just the left grip has a scripted position, so a height of -0.1 shows both that the model
    // follows its grip and that the first id is the left hand's.
    EXPECT_FLOAT_EQ(location.pose.position.y, -0.1f) << "the left model sits at the left grip";
    EXPECT_NE(log().find("render-model-asset bytes=" + std::to_string(gltf_.size())), std::string::npos);
}

}  // namespace
}  // namespace lumetra::headset
