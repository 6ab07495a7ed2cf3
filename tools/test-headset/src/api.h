// The runtime's OpenXR entry points. They carry the API's own names inside this
// namespace and are reached only through xrGetInstanceProcAddr (nothing but the
// negotiation function is exported from the library).
#pragma once

#include "xr_ext.h"

namespace lumetra::headset::api {

// Instance, system, paths, events (instance_api.cpp)
XrResult XRAPI_CALL xrGetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function);
// Takes no instance because it is asked before one exists. The capacity and count pairs in this
// header follow the API's two-call pattern: capacity 0 asks for the needed count, and a second
// call with an array of that size fills it. A capacity that is too small but not 0 is an error.
XrResult XRAPI_CALL xrEnumerateInstanceExtensionProperties(const char* layerName, uint32_t capacity, uint32_t* count,
                                                           XrExtensionProperties* properties);
XrResult XRAPI_CALL xrCreateInstance(const XrInstanceCreateInfo* createInfo, XrInstance* instance);
// By the API's ownership rules the children of an instance go with it, so session and action set
// handles must not be used afterwards.
XrResult XRAPI_CALL xrDestroyInstance(XrInstance instance);
XrResult XRAPI_CALL xrGetInstanceProperties(XrInstance instance, XrInstanceProperties* properties);
// Delivers at most one event per call. An empty queue is reported as XR_EVENT_UNAVAILABLE, which
// counts as success, so a polling loop has to compare with XR_SUCCESS.
XrResult XRAPI_CALL xrPollEvent(XrInstance instance, XrEventDataBuffer* eventData);
// The bracketed size is a promise by the caller: the parameter is a plain char pointer in C++, and
// the compiler does not check the length.
XrResult XRAPI_CALL xrResultToString(XrInstance instance, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE]);
XrResult XRAPI_CALL xrStructureTypeToString(XrInstance instance, XrStructureType value,
                                            char buffer[XR_MAX_STRUCTURE_NAME_SIZE]);
// The system id from here is an input to the queries below and to session creation.
XrResult XRAPI_CALL xrGetSystem(XrInstance instance, const XrSystemGetInfo* getInfo, XrSystemId* systemId);
XrResult XRAPI_CALL xrGetSystemProperties(XrInstance instance, XrSystemId systemId, XrSystemProperties* properties);
// The API lists modes in the runtime's order of preference, so order carries meaning for a caller
// that takes the first.
XrResult XRAPI_CALL xrEnumerateEnvironmentBlendModes(XrInstance instance, XrSystemId systemId,
                                                     XrViewConfigurationType viewConfigurationType, uint32_t capacity,
                                                     uint32_t* count, XrEnvironmentBlendMode* modes);
XrResult XRAPI_CALL xrEnumerateViewConfigurations(XrInstance instance, XrSystemId systemId, uint32_t capacity,
                                                  uint32_t* count, XrViewConfigurationType* types);
XrResult XRAPI_CALL xrGetViewConfigurationProperties(XrInstance instance, XrSystemId systemId,
                                                     XrViewConfigurationType type,
                                                     XrViewConfigurationProperties* properties);
// Gives one entry per view. The caller sets the type field of each array element before the
// filling call, as with other arrays of OpenXR structures.
XrResult XRAPI_CALL xrEnumerateViewConfigurationViews(XrInstance instance, XrSystemId systemId,
                                                      XrViewConfigurationType type, uint32_t capacity,
                                                      uint32_t* count, XrViewConfigurationView* views);
// A path is a number that stands for a string within one instance. Equal strings give equal paths
// there, but the numbers mean nothing in another instance.
XrResult XRAPI_CALL xrStringToPath(XrInstance instance, const char* pathString, XrPath* path);
// The count includes the closing null: "/user/hand/left" has 15 characters and needs a capacity of
// 16.
XrResult XRAPI_CALL xrPathToString(XrInstance instance, XrPath path, uint32_t capacity, uint32_t* count,
                                   char* buffer);

// Vulkan interop (vulkan_api.cpp)
XrResult XRAPI_CALL xrGetVulkanGraphicsRequirements2KHR(XrInstance instance, XrSystemId systemId,
                                                        XrGraphicsRequirementsVulkanKHR* requirements);
// Reports two results: the return value for the OpenXR side and vulkanResult for the Vulkan call
// made on the caller's behalf. A caller has to check both before using the handle.
XrResult XRAPI_CALL xrCreateVulkanInstanceKHR(XrInstance instance, const XrVulkanInstanceCreateInfoKHR* createInfo,
                                              VkInstance* vulkanInstance, VkResult* vulkanResult);
// The physical device belongs to the VkInstance named in getInfo, so this comes after that
// instance is created and before the device is.
XrResult XRAPI_CALL xrGetVulkanGraphicsDevice2KHR(XrInstance instance, const XrVulkanGraphicsDeviceGetInfoKHR* getInfo,
                                                  VkPhysicalDevice* physicalDevice);
XrResult XRAPI_CALL xrCreateVulkanDeviceKHR(XrInstance instance, const XrVulkanDeviceCreateInfoKHR* createInfo,
                                            VkDevice* vulkanDevice, VkResult* vulkanResult);

// Session and frame loop (session_api.cpp)
XrResult XRAPI_CALL xrCreateSession(XrInstance instance, const XrSessionCreateInfo* createInfo, XrSession* session);
XrResult XRAPI_CALL xrDestroySession(XrSession session);
// Allowed once the session has reached the READY state, which the application learns from
// xrPollEvent. Creating a session does not start it.
XrResult XRAPI_CALL xrBeginSession(XrSession session, const XrSessionBeginInfo* beginInfo);
// The counterpart of xrBeginSession, valid in the STOPPING state; the session handle lives on
// until xrDestroySession.
XrResult XRAPI_CALL xrEndSession(XrSession session);
// Merely asks for the end. The session then moves through its states, and the application follows
// the events to xrEndSession.
XrResult XRAPI_CALL xrRequestExitSession(XrSession session);
// First step of a frame: wait, begin, end. The predicted display time it returns is the time to
// use for locating views and for ending the same frame.
XrResult XRAPI_CALL xrWaitFrame(XrSession session, const XrFrameWaitInfo* frameWaitInfo, XrFrameState* frameState);
XrResult XRAPI_CALL xrBeginFrame(XrSession session, const XrFrameBeginInfo* frameBeginInfo);
// Each begun frame is ended, even when frameState said not to render; such a frame is passed in
// with no layers.
XrResult XRAPI_CALL xrEndFrame(XrSession session, const XrFrameEndInfo* frameEndInfo);

// Spaces and views (space_api.cpp)
XrResult XRAPI_CALL xrEnumerateReferenceSpaces(XrSession session, uint32_t capacity, uint32_t* count,
                                               XrReferenceSpaceType* spaces);
XrResult XRAPI_CALL xrCreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* createInfo,
                                           XrSpace* space);
// Missing bounds are reported by a success code of their own, XR_SPACE_BOUNDS_UNAVAILABLE, so a
// check for errors alone does not notice them.
XrResult XRAPI_CALL xrGetReferenceSpaceBoundsRect(XrSession session, XrReferenceSpaceType type, XrExtent2Df* bounds);
XrResult XRAPI_CALL xrCreateActionSpace(XrSession session, const XrActionSpaceCreateInfo* createInfo, XrSpace* space);
// Gives the pose of the first space relative to the second, so swapping them yields the inverse. A
// successful return does not mean the pose is usable; the validity bits in location decide that.
XrResult XRAPI_CALL xrLocateSpace(XrSpace space, XrSpace baseSpace, XrTime time, XrSpaceLocation* location);
// One destroy call serves the spaces made by the reference, action and render model functions
// alike.
XrResult XRAPI_CALL xrDestroySpace(XrSpace space);
// The validity flags in viewState cover the views as a group, with position and orientation
// flagged separately.
XrResult XRAPI_CALL xrLocateViews(XrSession session, const XrViewLocateInfo* viewLocateInfo, XrViewState* viewState,
                                  uint32_t capacity, uint32_t* count, XrView* views);

// Swapchains (swapchain_api.cpp)
XrResult XRAPI_CALL xrEnumerateSwapchainFormats(XrSession session, uint32_t capacity, uint32_t* count,
                                                int64_t* formats);
// The format in createInfo has to be one of those xrEnumerateSwapchainFormats lists for the
// session.
XrResult XRAPI_CALL xrCreateSwapchain(XrSession session, const XrSwapchainCreateInfo* createInfo,
                                      XrSwapchain* swapchain);
XrResult XRAPI_CALL xrDestroySwapchain(XrSwapchain swapchain);
// The base header stands in for the graphics API's own image type. With Vulkan the caller passes
// an array of the Vulkan image structure, cast, so elements must be stepped by that larger size.
XrResult XRAPI_CALL xrEnumerateSwapchainImages(XrSwapchain swapchain, uint32_t capacity, uint32_t* count,
                                               XrSwapchainImageBaseHeader* images);
// Images are used in the order acquire, wait, release. The index selects an entry of the
// enumerated images; callers cannot choose it.
XrResult XRAPI_CALL xrAcquireSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo* acquireInfo,
                                            uint32_t* index);
// Acquiring does not make an image writable; this wait does. A timeout returns XR_TIMEOUT_EXPIRED,
// a success code, and the image is then not ready.
XrResult XRAPI_CALL xrWaitSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageWaitInfo* waitInfo);
XrResult XRAPI_CALL xrReleaseSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo* releaseInfo);

// Actions (input_api.cpp)
XrResult XRAPI_CALL xrCreateActionSet(XrInstance instance, const XrActionSetCreateInfo* createInfo,
                                      XrActionSet* actionSet);
XrResult XRAPI_CALL xrDestroyActionSet(XrActionSet actionSet);
// An action belongs to its set, and new ones can be added only until the set is attached to a
// session.
XrResult XRAPI_CALL xrCreateAction(XrActionSet actionSet, const XrActionCreateInfo* createInfo, XrAction* action);
XrResult XRAPI_CALL xrDestroyAction(XrAction action);
// A later suggestion for the same profile replaces the earlier one, and it has to come before the
// sets are attached. XrContext's probing depends on both: it tries single bindings first, then
// sends the accepted ones together.
XrResult XRAPI_CALL xrSuggestInteractionProfileBindings(XrInstance instance,
                                                        const XrInteractionProfileSuggestedBinding* suggestedBindings);
// Works once per session and freezes the sets passed in, so actions and suggested bindings have to
// be complete by then.
XrResult XRAPI_CALL xrAttachSessionActionSets(XrSession session, const XrSessionActionSetsAttachInfo* attachInfo);
// The answer is per hand and may be XR_NULL_PATH while no profile is active, which is a valid
// state and not an error.
XrResult XRAPI_CALL xrGetCurrentInteractionProfile(XrSession session, XrPath topLevelUserPath,
                                                   XrInteractionProfileState* interactionProfile);
// The state functions read the snapshot taken by the last xrSyncActions, so repeated reads between
// two syncs agree. An inactive action reads as false or zero, and isActive tells it apart from a
// released one.
XrResult XRAPI_CALL xrGetActionStateBoolean(XrSession session, const XrActionStateGetInfo* getInfo,
                                            XrActionStateBoolean* state);
XrResult XRAPI_CALL xrGetActionStateFloat(XrSession session, const XrActionStateGetInfo* getInfo,
                                          XrActionStateFloat* state);
XrResult XRAPI_CALL xrGetActionStateVector2f(XrSession session, const XrActionStateGetInfo* getInfo,
                                             XrActionStateVector2f* state);
XrResult XRAPI_CALL xrGetActionStatePose(XrSession session, const XrActionStateGetInfo* getInfo,
                                         XrActionStatePose* state);
// Refreshes the snapshot behind the state functions. Without input focus it returns
// XR_SESSION_NOT_FOCUSED, a success code, and the actions become inactive.
XrResult XRAPI_CALL xrSyncActions(XrSession session, const XrActionsSyncInfo* syncInfo);
XrResult XRAPI_CALL xrEnumerateBoundSourcesForAction(XrSession session,
                                                     const XrBoundSourcesForActionEnumerateInfo* enumerateInfo,
                                                     uint32_t capacity, uint32_t* count, XrPath* sources);
XrResult XRAPI_CALL xrGetInputSourceLocalizedName(XrSession session, const XrInputSourceLocalizedNameGetInfo* getInfo,
                                                  uint32_t capacity, uint32_t* count, char* buffer);
// The header's type field tells which effect structure really follows, so it must be set before
// the cast.
XrResult XRAPI_CALL xrApplyHapticFeedback(XrSession session, const XrHapticActionInfo* hapticActionInfo,
                                          const XrHapticBaseHeader* hapticFeedback);
XrResult XRAPI_CALL xrStopHapticFeedback(XrSession session, const XrHapticActionInfo* hapticActionInfo);

// Render models (render_model_api.cpp)
XrResult XRAPI_CALL xrCreateRenderModelEXT(XrSession session, const XrRenderModelCreateInfoEXT* createInfo,
                                           XrRenderModelEXT* renderModel);
XrResult XRAPI_CALL xrDestroyRenderModelEXT(XrRenderModelEXT renderModel);
XrResult XRAPI_CALL xrGetRenderModelPropertiesEXT(XrRenderModelEXT renderModel,
                                                  const XrRenderModelPropertiesGetInfoEXT* getInfo,
                                                  XrRenderModelPropertiesEXT* properties);
XrResult XRAPI_CALL xrCreateRenderModelSpaceEXT(XrSession session, const XrRenderModelSpaceCreateInfoEXT* createInfo,
                                                XrSpace* space);
// An asset is looked up by the cache id found in a render model's properties, so models that share
// an id can share one loaded asset.
XrResult XRAPI_CALL xrCreateRenderModelAssetEXT(XrSession session, const XrRenderModelAssetCreateInfoEXT* createInfo,
                                                XrRenderModelAssetEXT* asset);
XrResult XRAPI_CALL xrDestroyRenderModelAssetEXT(XrRenderModelAssetEXT asset);
// Here the capacity and count sit inside the buffer structure, but the two-call pattern is the
// same.
XrResult XRAPI_CALL xrGetRenderModelAssetDataEXT(XrRenderModelAssetEXT asset,
                                                 const XrRenderModelAssetDataGetInfoEXT* getInfo,
                                                 XrRenderModelAssetDataEXT* buffer);
XrResult XRAPI_CALL xrGetRenderModelAssetPropertiesEXT(XrRenderModelAssetEXT asset,
                                                       const XrRenderModelAssetPropertiesGetInfoEXT* getInfo,
                                                       XrRenderModelAssetPropertiesEXT* properties);
// Returns the changing part of a model, its node poses and visibility, for a given display time,
// while the asset itself stays the same.
XrResult XRAPI_CALL xrGetRenderModelStateEXT(XrRenderModelEXT renderModel, const XrRenderModelStateGetInfoEXT* getInfo,
                                             XrRenderModelStateEXT* state);
// Supplies the ids that xrCreateRenderModelEXT takes. The set can change while the session runs,
// so a list read once may go stale.
XrResult XRAPI_CALL xrEnumerateInteractionRenderModelIdsEXT(XrSession session,
                                                            const XrInteractionRenderModelIdsEnumerateInfoEXT* getInfo,
                                                            uint32_t capacity, uint32_t* count,
                                                            XrRenderModelIdEXT* renderModelIds);
XrResult XRAPI_CALL xrEnumerateRenderModelSubactionPathsEXT(XrRenderModelEXT renderModel,
                                                            const XrInteractionRenderModelSubactionPathInfoEXT* info,
                                                            uint32_t capacity, uint32_t* count, XrPath* paths);
XrResult XRAPI_CALL xrGetRenderModelPoseTopLevelUserPathEXT(
    XrRenderModelEXT renderModel, const XrInteractionRenderModelTopLevelUserPathGetInfoEXT* info,
    XrPath* topLevelUserPath);

}  // namespace lumetra::headset::api
