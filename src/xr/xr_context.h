// The program's only wrapper around OpenXR: instance and system, the Vulkan interop of
// XR_KHR_vulkan_enable2, the session with its swapchains and frame loop, and the actions
// that turn controller input into one snapshot per frame.
#pragma once

#include <vulkan/vulkan.h>

#define XR_USE_GRAPHICS_API_VULKAN
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace lumetra {

// One per eye: the runtime's swapchain and its Vulkan images, read by the renderer.
struct ViewSwapchain {
    XrSwapchain handle = XR_NULL_HANDLE;
    int32_t width = 0;                              // the view's recommended image width, pixels
    int32_t height = 0;                             // the view's recommended image height, pixels
    int64_t format = 0;                             // the VkFormat the swapchain was created with
    std::vector<XrSwapchainImageVulkanKHR> images;  // in the runtime's index order
};

// Controller and head snapshot of one frame. Edges are "pressed since the previous frame".
struct XrInputState {
    static constexpr int kButtonCount = 13;

    struct ControllerPose {
        bool active = false;  // aim pose located this frame
        float position[3] = {0.0f, 0.0f, 0.0f};
        float orientation[4] = {0.0f, 0.0f, 0.0f, 1.0f};  // x, y, z, w
        bool gripActive = false;
        float gripPosition[3] = {0.0f, 0.0f, 0.0f};
        float gripOrientation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    };

    bool togglePlay = false;
    bool browserToggle = false;
    bool select = false;
    bool selectHeld = false;
    bool recenter = false;
    float thumbstickX = 0.0f;  // either hand's stick
    float thumbstickY = 0.0f;
    float thumbstickLX = 0.0f;
    float thumbstickLY = 0.0f;
    float thumbstickRX = 0.0f;
    float thumbstickRY = 0.0f;
    bool headValid = false;
    float headPos[3] = {0.0f, 0.0f, 0.0f};
    float headForward[3] = {0.0f, 0.0f, -1.0f};
    ControllerPose controllers[2];       // 0 = left, 1 = right
    bool buttonDown[kButtonCount] = {};  // rising edges of the generic button actions
};

class XrContext {
public:
    // Called once per eye per frame with the acquired image of that eye's swapchain.
    using RenderViewFn = std::function<void(uint32_t viewIndex, uint32_t imageIndex,
                                            const XrView& view, const ViewSwapchain& swapchain)>;

    static constexpr XrViewConfigurationType kViewConfigType =
        XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    static constexpr XrReferenceSpaceType kReferenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;

    XrContext();
    ~XrContext();
    XrContext(const XrContext&) = delete;
    XrContext& operator=(const XrContext&) = delete;

    // Instance, system and Vulkan interop.
    bool createInstanceAndSystem(const char* appName);
    bool vulkanGraphicsRequirements(XrGraphicsRequirementsVulkan2KHR& out);
    bool createVulkanInstance(const VkInstanceCreateInfo& createInfo, VkInstance& outInstance,
                              VkResult& outVkResult);
    bool vulkanPhysicalDevice(VkInstance instance, VkPhysicalDevice& out);
    bool createVulkanDevice(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo& createInfo,
                            VkDevice& outDevice, VkResult& outVkResult);

    XrInstance instance() const { return instance_; }
    XrSystemId systemId() const { return systemId_; }
    XrSession session() const { return session_; }
    bool renderModelEnabled() const { return renderModelEnabled_; }
    const std::vector<XrViewConfigurationView>& configViews() const { return configViews_; }
    uint32_t viewCount() const { return static_cast<uint32_t>(configViews_.size()); }

    // Session, swapchains and frame loop.
    bool createSession(const XrGraphicsBindingVulkan2KHR& binding);
    bool createReferenceSpace();
    std::vector<int64_t> enumerateSwapchainFormats() const;
    bool createSwapchains(int64_t colorFormat);
    const std::vector<ViewSwapchain>& swapchains() const { return swapchains_; }
    bool pollEvents(bool& exitRequested);
    bool sessionRunning() const { return sessionRunning_; }
    XrTime displayTime() const { return lastDisplayTime_; }
    XrSpace appSpace() const { return appSpace_; }
    bool renderFrame(const RenderViewFn& renderView);

    // Actions and input.
    bool createActions();
    const XrInputState& input() const { return input_; }
    // Either hand currently runs the Steam Frame controller profile, the only one that
    // binds the generic button actions.
    bool frameControllerActive() const;

private:
    bool resolveVulkanFunctions();
    bool enumerateImages(ViewSwapchain& sc);

    bool locateViews(XrTime displayTime, std::vector<XrView>& views, bool& shouldRender);
    void handleSessionStateChange(const XrEventDataSessionStateChanged& event, bool& exitRequested);
    void updateHead(bool viewsValid);
    void locateControllers(XrTime time);
    // Images of one swapchain that the runtime handed out and has not taken back.
    struct ImageState {
        uint32_t acquired = 0;  // acquired, not yet waited
        bool waited = false;    // waited (at most one), not yet released
    };
    bool settleImages(const ViewSwapchain& sc, ImageState& state);
    bool waitImage(const ViewSwapchain& sc, ImageState& state);
    bool releaseImage(const ViewSwapchain& sc, ImageState& state);
    bool renderViews(const RenderViewFn& renderView,
                     std::vector<XrCompositionLayerProjectionView>& projectionViews);

    bool createBasicActions();
    void createPoseActions();
    void createButtonActions();
    void suggestProfileBindings();
    void suggestFrameControllerBindings();
    void createActionSpaces();
    void syncActions();
    void logInteractionProfiles();
    void readActiveProfiles();
    void readButtons();
    void readSticks();

    XrInstance instance_ = XR_NULL_HANDLE;
    XrSystemId systemId_ = XR_NULL_SYSTEM_ID;
    XrSession session_ = XR_NULL_HANDLE;
    XrSpace appSpace_ = XR_NULL_HANDLE;
    XrTime lastDisplayTime_ = 0;
    XrSessionState sessionState_ = XR_SESSION_STATE_UNKNOWN;
    bool sessionRunning_ = false;
    bool renderModelEnabled_ = false;
    bool frameControllerProfile_ = false;
    bool profileLogged_ = false;
    std::vector<XrViewConfigurationView> configViews_;
    std::vector<ViewSwapchain> swapchains_;
    std::vector<ImageState> imageStates_;  // one per swapchain, same index
    std::vector<XrView> views_;

    XrActionSet actionSet_ = XR_NULL_HANDLE;
    XrAction togglePlayAction_ = XR_NULL_HANDLE;
    XrAction recenterAction_ = XR_NULL_HANDLE;
    XrAction browserAction_ = XR_NULL_HANDLE;
    XrAction selectAction_ = XR_NULL_HANDLE;
    XrAction thumbstickAction_ = XR_NULL_HANDLE;
    XrAction thumbstickLeftAction_ = XR_NULL_HANDLE;
    XrAction thumbstickRightAction_ = XR_NULL_HANDLE;
    XrAction aimPoseAction_ = XR_NULL_HANDLE;
    XrAction gripPoseAction_ = XR_NULL_HANDLE;
    XrAction buttonActions_[XrInputState::kButtonCount] = {};
    XrPath handPaths_[2] = {XR_NULL_PATH, XR_NULL_PATH};
    XrSpace aimSpaces_[2] = {XR_NULL_HANDLE, XR_NULL_HANDLE};
    XrSpace gripSpaces_[2] = {XR_NULL_HANDLE, XR_NULL_HANDLE};
    bool actionsReady_ = false;
    // Current interaction profile per hand, refreshed when the runtime reports a change.
    XrPath activeProfiles_[2] = {XR_NULL_PATH, XR_NULL_PATH};
    XrPath frameControllerPath_ = XR_NULL_PATH;

    XrInputState input_;

    PFN_xrGetVulkanGraphicsRequirements2KHR pfnGetVulkanGraphicsRequirements2_ = nullptr;
    PFN_xrCreateVulkanInstanceKHR pfnCreateVulkanInstance_ = nullptr;
    PFN_xrGetVulkanGraphicsDevice2KHR pfnGetVulkanGraphicsDevice2_ = nullptr;
    PFN_xrCreateVulkanDeviceKHR pfnCreateVulkanDevice_ = nullptr;
};

}  // namespace lumetra
