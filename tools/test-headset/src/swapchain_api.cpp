// Swapchain entry points.
#include "api.h"
#include "api_common.h"

namespace lumetra::headset::api {
namespace {

// Gives a borrowed pointer, or null when there is no session or the handle is unknown. The session
// owns the swapchain, so the pointer must only be used under the runtime lock.
Swapchain* findSwapchain(Runtime& rt, XrSwapchain handle) {
    return rt.session ? rt.session->swapchains.get(handleValue(handle)) : nullptr;
}

// Checks a request against the configuration before any Vulkan call. The first failed check
// decides both the error code and the text in why, which xrCreateSwapchain passes on to rt.fail.
XrResult checkCreateInfo(const Runtime& rt, const XrSwapchainCreateInfo& info, std::string& why) {
    const auto& formats = rt.config->settings.swapchainFormats;
    // This is the same list xrEnumerateSwapchainFormats returns, so the application can use just
    // what it was offered.
    if (std::find(formats.begin(), formats.end(), info.format) == formats.end()) {
        why = "format " + std::to_string(info.format) + " is not offered";
        return XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
    }
    // A width of 0 with a height of 1024 is refused with the reason "size 0x1024"; a side of
    // exactly kMaxSwapchainSize is still accepted.
    if (info.width == 0 || info.height == 0 || info.width > kMaxSwapchainSize || info.height > kMaxSwapchainSize) {
        why = "size " + std::to_string(info.width) + "x" + std::to_string(info.height);
        return XR_ERROR_VALIDATION_FAILURE;
    }
    // Multisampled images are refused. Faces must be 1 for a flat image or 6 for a cube, the count
    // for which create sets the cube flag.
    if (info.sampleCount != 1 || info.mipCount == 0 || info.arraySize == 0 || (info.faceCount != 1 && info.faceCount != 6)) {
        why = "sample, mip, array or face count";
        return XR_ERROR_VALIDATION_FAILURE;
    }
    return XR_SUCCESS;
}

}  // namespace

XrResult XRAPI_CALL xrEnumerateSwapchainFormats(XrSession session, uint32_t capacity, uint32_t* count,
                                                int64_t* formats) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    // Follows the order in the settings, which matters because OpenXR lists formats from most to
    // least preferred.
    return fillArray(rt.config->settings.swapchainFormats, capacity, count, formats);
}

XrResult XRAPI_CALL xrCreateSwapchain(XrSession session, const XrSwapchainCreateInfo* info, XrSwapchain* out) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(info, XR_TYPE_SWAPCHAIN_CREATE_INFO) || out == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    std::string why;
    if (XrResult r = checkCreateInfo(rt, *info, why); r != XR_SUCCESS) return rt.fail(r, why);
    // A static swapchain is drawn once and then only shown, so one image is enough and the
    // configured count is ignored.
    const uint32_t images = info->createFlags & XR_SWAPCHAIN_CREATE_STATIC_IMAGE_BIT ? 1 : rt.config->settings.swapchainImages;
    // The swapchain keeps a reference to the session's Vulkan device, so it must be gone before
    // that device is.
    auto swapchain = std::make_unique<Swapchain>(rt.session->vulkan, *info, images);
    // On failure the local unique_ptr destroys the half-built swapchain, no handle is made and
    // *out stays as it was.
    if (XrResult r = swapchain->create(why); r != XR_SUCCESS) return rt.fail(r, why);
    // From here the session's table owns the swapchain, and it lives until xrDestroySwapchain or
    // the end of the session.
    const uint64_t handle = rt.session->swapchains.add(std::move(swapchain));
    *out = toHandle<XrSwapchain>(handle);
    rt.write("swapchain-create", Fields()
                                     .add("swapchain", handle)
                                     .add("format", info->format)
                                     .add("width", info->width)
                                     .add("height", info->height)
                                     .add("images", images));
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrDestroySwapchain(XrSwapchain swapchain) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    // Also guards the next line: a non-null result proves that rt.session exists.
    if (findSwapchain(rt, swapchain) == nullptr) return XR_ERROR_HANDLE_INVALID;
    rt.session->swapchains.remove(handleValue(swapchain));
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrEnumerateSwapchainImages(XrSwapchain swapchain, uint32_t capacity, uint32_t* count,
                                               XrSwapchainImageBaseHeader* images) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    const Swapchain* sc = findSwapchain(rt, swapchain);
    if (sc == nullptr) return XR_ERROR_HANDLE_INVALID;
    if (count == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    const std::vector<VkImage>& list = sc->images();
    *count = uint32_t(list.size());
    // Capacity 0 is the size query. Otherwise there must be room for all images, as a partial list
    // is never returned.
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < list.size() || images == nullptr) return XR_ERROR_SIZE_INSUFFICIENT;
    // The base header is only the declared type. The elements are the larger Vulkan structures, so
    // stepping through the array with the header's size would land in the wrong places. Each type
    // tag is checked before its image is written.
    auto* out = reinterpret_cast<XrSwapchainImageVulkan2KHR*>(images);
    for (size_t i = 0; i < list.size(); ++i) {
        if (out[i].type != XR_TYPE_SWAPCHAIN_IMAGE_VULKAN2_KHR)
            return rt.fail(XR_ERROR_VALIDATION_FAILURE, "not XrSwapchainImageVulkan2KHR");
        out[i].image = list[i];
    }
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrAcquireSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo* info,
                                            uint32_t* index) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    Swapchain* sc = findSwapchain(rt, swapchain);
    if (sc == nullptr) return XR_ERROR_HANDLE_INVALID;
    // OpenXR lets the acquire info be null, so its type is checked only when it is given; the
    // index is always needed.
    if ((info != nullptr && info->type != XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO) || index == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    // acquire writes the index only on success. Its sole failure is that all images are held,
    // which is why one fixed message will do.
    if (sc->ring().acquire(*index) != XR_SUCCESS)
        return rt.fail(XR_ERROR_CALL_ORDER_INVALID, "every image is acquired");
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrWaitSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageWaitInfo* info) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    Swapchain* sc = findSwapchain(rt, swapchain);
    if (sc == nullptr) return XR_ERROR_HANDLE_INVALID;
    // Unlike the infos for acquire and release, this one is mandatory, since in OpenXR it carries
    // the timeout.
    if (!typed(info, XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO)) return XR_ERROR_VALIDATION_FAILURE;
    // Images are never in use by the compositor when handed out, so waiting never times out.
    if (sc->ring().wait() != XR_SUCCESS)
        return rt.fail(XR_ERROR_CALL_ORDER_INVALID, "no acquired image left to wait for");
    return XR_SUCCESS;
}

XrResult XRAPI_CALL xrReleaseSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo* info) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    Swapchain* sc = findSwapchain(rt, swapchain);
    if (sc == nullptr) return XR_ERROR_HANDLE_INVALID;
    if (info != nullptr && info->type != XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO) return XR_ERROR_VALIDATION_FAILURE;
    // Acquiring is not enough: the oldest image must also have been waited for. After acquire,
    // acquire, wait, one release succeeds and a second fails until there is another wait.
    if (sc->ring().release() != XR_SUCCESS)
        return rt.fail(XR_ERROR_CALL_ORDER_INVALID, "no waited image to release");
    return XR_SUCCESS;
}

}  // namespace lumetra::headset::api
