// OpenXR declarations the runtime serves but which the SDK 1.0.20 headers lack:
// the loader-runtime negotiation interface, XR_EXT_uuid, XR_EXT_render_model and
// XR_EXT_interaction_render_model. Each block is guarded by the SDK's own macro so
// that a newer SDK's declarations win where they exist.
#pragma once

#define XR_USE_GRAPHICS_API_VULKAN
#include <vulkan/vulkan.h>
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include <cstddef>
#include <cstdint>

#ifndef XR_LOADER_VERSION_1_0
// Defining the guard inside the block keeps a later header that tests the same macro from
// declaring these types again.
#define XR_LOADER_VERSION_1_0 1
// Numbers of the loader-runtime interface (the loader reads the same structs).
#define XR_LOADER_INFO_STRUCT_VERSION 1
#define XR_RUNTIME_INFO_STRUCT_VERSION 1
#define XR_CURRENT_LOADER_RUNTIME_VERSION 1

// The fixed underlying type pins structType to four bytes, which the layout shared with the loader
// relies on. The spelling UNINTIALIZED is the interface's own.
enum XrLoaderInterfaceStructs : uint32_t {
    XR_LOADER_INTERFACE_STRUCT_UNINTIALIZED = 0,
    XR_LOADER_INTERFACE_STRUCT_LOADER_INFO = 1,
    XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST = 2,
    XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST = 3,
    XR_LOADER_INTERFACE_STRUCT_API_LAYER_CREATE_INFO = 4,
    XR_LOADER_INTERFACE_STRUCT_API_LAYER_NEXT_INFO = 5,
};

// Filled in by the loader with the interface and API version ranges it accepts. Loader and runtime
// are built separately, so member order and types must stay as they are; the three leading members
// let the reader check the struct before trusting the rest.
struct XrNegotiateLoaderInfo {
    XrLoaderInterfaceStructs structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t minInterfaceVersion;
    uint32_t maxInterfaceVersion;
    XrVersion minApiVersion;
    XrVersion maxApiVersion;
};

// The runtime's answer to XrNegotiateLoaderInfo: the versions it picked from the offered ranges,
// and the function through which the loader looks up the other entry points.
struct XrNegotiateRuntimeRequest {
    XrLoaderInterfaceStructs structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t runtimeInterfaceVersion;
    XrVersion runtimeApiVersion;
    PFN_xrGetInstanceProcAddr getInstanceProcAddr;
};
#endif

#ifndef XR_EXT_uuid
#define XR_EXT_uuid 1
#define XR_EXT_uuid_SPEC_VERSION 1
#define XR_EXT_UUID_EXTENSION_NAME "XR_EXT_uuid"
#define XR_UUID_SIZE_EXT 16
// Sixteen raw bytes without a type or next member. The render model structs below embed it as
// cacheId, so this block has to come before theirs.
struct XrUuidEXT {
    uint8_t data[XR_UUID_SIZE_EXT];
};
#endif

#ifndef XR_EXT_render_model
#define XR_EXT_render_model 1
#define XR_EXT_render_model_SPEC_VERSION 1
#define XR_EXT_RENDER_MODEL_EXTENSION_NAME "XR_EXT_render_model"
#define XR_NULL_RENDER_MODEL_ID_EXT 0
#define XR_MAX_RENDER_MODEL_ASSET_NODE_NAME_SIZE_EXT 64
// An atom is a plain 64-bit value with 0 as its null, and it is not destroyed. The two handles
// after it are distinct opaque types with a create and destroy cycle.
XR_DEFINE_ATOM(XrRenderModelIdEXT)
XR_DEFINE_HANDLE(XrRenderModelEXT)
XR_DEFINE_HANDLE(XrRenderModelAssetEXT)

constexpr XrResult XR_ERROR_RENDER_MODEL_ID_INVALID_EXT = XrResult(-1000300000);
// OpenXR numbers extension values as 1000000000 plus 1000 for each preceding extension number plus
// an offset, negated for errors. Here the block is 300 and the offset 1, which gives -1000300001.
constexpr XrResult XR_ERROR_RENDER_MODEL_ASSET_UNAVAILABLE_EXT = XrResult(-1000300001);
constexpr XrResult XR_ERROR_RENDER_MODEL_GLTF_EXTENSION_REQUIRED_EXT = XrResult(-1000300002);
// Object types and structure types share the number 1000300000 without clashing, since they belong
// to different enums.
constexpr XrObjectType XR_OBJECT_TYPE_RENDER_MODEL_EXT = XrObjectType(1000300000);
constexpr XrObjectType XR_OBJECT_TYPE_RENDER_MODEL_ASSET_EXT = XrObjectType(1000300001);

// These are cast constants, not enumerators, so the SDK's reflection lists do not supply their
// names when its headers lack the extension; xr_names.cpp spells them out by hand. A value added
// here needs a case there too. The casts are valid constants because the SDK's enums reach up to
// 0x7FFFFFFF.
constexpr XrStructureType XR_TYPE_RENDER_MODEL_CREATE_INFO_EXT = XrStructureType(1000300000);
constexpr XrStructureType XR_TYPE_RENDER_MODEL_PROPERTIES_GET_INFO_EXT = XrStructureType(1000300001);
constexpr XrStructureType XR_TYPE_RENDER_MODEL_PROPERTIES_EXT = XrStructureType(1000300002);
constexpr XrStructureType XR_TYPE_RENDER_MODEL_SPACE_CREATE_INFO_EXT = XrStructureType(1000300003);
constexpr XrStructureType XR_TYPE_RENDER_MODEL_STATE_GET_INFO_EXT = XrStructureType(1000300004);
constexpr XrStructureType XR_TYPE_RENDER_MODEL_STATE_EXT = XrStructureType(1000300005);
constexpr XrStructureType XR_TYPE_RENDER_MODEL_ASSET_CREATE_INFO_EXT = XrStructureType(1000300006);
constexpr XrStructureType XR_TYPE_RENDER_MODEL_ASSET_DATA_GET_INFO_EXT = XrStructureType(1000300007);
constexpr XrStructureType XR_TYPE_RENDER_MODEL_ASSET_DATA_EXT = XrStructureType(1000300008);
constexpr XrStructureType XR_TYPE_RENDER_MODEL_ASSET_PROPERTIES_GET_INFO_EXT = XrStructureType(1000300009);
constexpr XrStructureType XR_TYPE_RENDER_MODEL_ASSET_PROPERTIES_EXT = XrStructureType(1000300010);

// gltfExtensions points to gltfExtensionCount strings that stay owned by the caller; with a count
// of 0 there is nothing to read.
struct XrRenderModelCreateInfoEXT {
    XrStructureType type;
    const void* next;
    XrRenderModelIdEXT renderModelId;
    uint32_t gltfExtensionCount;
    const char* const* gltfExtensions;
};
// Carries no parameters of its own; type and next leave room for extending the call through the
// chain.
struct XrRenderModelPropertiesGetInfoEXT {
    XrStructureType type;
    const void* next;
};
// An output struct, hence the non-const next: the runtime writes into this struct and what is
// chained to it. cacheId is the value that XrRenderModelAssetCreateInfoEXT takes to get the
// matching asset.
struct XrRenderModelPropertiesEXT {
    XrStructureType type;
    void* next;
    XrUuidEXT cacheId;
    uint32_t animatableNodeCount;
};
struct XrRenderModelSpaceCreateInfoEXT {
    XrStructureType type;
    const void* next;
    XrRenderModelEXT renderModel;
};
struct XrRenderModelStateGetInfoEXT {
    XrStructureType type;
    const void* next;
    XrTime displayTime;
};
// An array element without type and next, so it cannot be extended by chaining; the containing
// XrRenderModelStateEXT carries those members.
struct XrRenderModelNodeStateEXT {
    XrPosef nodePose;
    XrBool32 isVisible;
};
// The caller provides the array and its length; animatableNodeCount from the properties call tells
// how many entries it needs.
struct XrRenderModelStateEXT {
    XrStructureType type;
    void* next;
    uint32_t nodeStateCount;
    XrRenderModelNodeStateEXT* nodeStates;
};
struct XrRenderModelAssetCreateInfoEXT {
    XrStructureType type;
    const void* next;
    XrUuidEXT cacheId;
};
struct XrRenderModelAssetDataGetInfoEXT {
    XrStructureType type;
    const void* next;
};
// Follows OpenXR's two-call pattern. A capacity of 0 makes the runtime report the size in
// bufferCountOutput, say 4096; the caller then allocates 4096 bytes and calls again with that
// capacity.
struct XrRenderModelAssetDataEXT {
    XrStructureType type;
    void* next;
    uint32_t bufferCapacityInput;
    uint32_t bufferCountOutput;
    uint8_t* buffer;
};
struct XrRenderModelAssetPropertiesGetInfoEXT {
    XrStructureType type;
    const void* next;
};
// The 64 bytes include the terminating zero, which leaves 63 for the name.
struct XrRenderModelAssetNodePropertiesEXT {
    char uniqueName[XR_MAX_RENDER_MODEL_ASSET_NODE_NAME_SIZE_EXT];
};
// nodeProperties is an array owned by the caller, and nodePropertyCount gives its length.
struct XrRenderModelAssetPropertiesEXT {
    XrStructureType type;
    void* next;
    uint32_t nodePropertyCount;
    XrRenderModelAssetNodePropertiesEXT* nodeProperties;
};
#endif

#ifndef XR_EXT_interaction_render_model
#define XR_EXT_interaction_render_model 1
#define XR_EXT_interaction_render_model_SPEC_VERSION 1
#define XR_EXT_INTERACTION_RENDER_MODEL_EXTENSION_NAME "XR_EXT_interaction_render_model"

// The same numbering scheme one block further on: block 301, offset 0, negated because it is an
// error.
constexpr XrResult XR_ERROR_NOT_INTERACTION_RENDER_MODEL_EXT = XrResult(-1000301000);
constexpr XrStructureType XR_TYPE_INTERACTION_RENDER_MODEL_IDS_ENUMERATE_INFO_EXT = XrStructureType(1000301000);
constexpr XrStructureType XR_TYPE_INTERACTION_RENDER_MODEL_SUBACTION_PATH_INFO_EXT = XrStructureType(1000301001);
constexpr XrStructureType XR_TYPE_EVENT_DATA_INTERACTION_RENDER_MODELS_CHANGED_EXT = XrStructureType(1000301002);
constexpr XrStructureType XR_TYPE_INTERACTION_RENDER_MODEL_TOP_LEVEL_USER_PATH_GET_INFO_EXT = XrStructureType(1000301003);

struct XrInteractionRenderModelIdsEnumerateInfoEXT {
    XrStructureType type;
    const void* next;
};
struct XrInteractionRenderModelSubactionPathInfoEXT {
    XrStructureType type;
    const void* next;
};
// The event says only that something changed; to learn the new set the application has to
// enumerate the ids again.
struct XrEventDataInteractionRenderModelsChangedEXT {
    XrStructureType type;
    const void* next;
};
// topLevelUserPaths is the caller's array of candidate paths, topLevelUserPathCount entries long.
struct XrInteractionRenderModelTopLevelUserPathGetInfoEXT {
    XrStructureType type;
    const void* next;
    uint32_t topLevelUserPathCount;
    const XrPath* topLevelUserPaths;
};
#endif

#ifndef XR_VALVE_frame_controller_interaction
// Only the name string is supplied here; unlike in the blocks above, the guard macro itself stays
// undefined.
#define XR_VALVE_FRAME_CONTROLLER_INTERACTION_EXTENSION_NAME "XR_VALVE_frame_controller_interaction"
#endif

namespace lumetra::headset {

// A zeroed API structure with its type member set (avoids listing every field).
template <class T>
T vkStruct(VkStructureType type) {
    // Value-initialization also nulls the next pointer, so no stray chain is followed. Nothing
    // checks that type belongs to T; the caller has to pair them correctly.
    T s{};
    s.sType = type;
    return s;
}
template <class T>
T xrStruct(XrStructureType type) {
    // Separate from vkStruct only because OpenXR calls the member type where Vulkan calls it
    // sType.
    T s{};
    s.type = type;
    return s;
}

}  // namespace lumetra::headset
