// The frame loop: pacing, scripted per-frame changes, layer validation and captures.
#include "api.h"
#include "api_common.h"
#include "capture.h"
#include "xr_names.h"

#include <filesystem>
#include <time.h>

namespace lumetra::headset::api {
namespace {

constexpr XrDuration kInstanceLossDelay = 1000000000;  // loss time announced by instance-loss-pending

// Runtime time is CLOCK_MONOTONIC in nanoseconds, the same clock sleepUntil waits on, so values
// from here can be used as deadlines there. For example, 5 s and 250 ns become 5000000250.
XrTime monotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return XrTime(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Splits an absolute time into seconds and nanoseconds: 2500000000 becomes 2 s and 500000000 ns. A
// deadline that has already passed returns at once.
void sleepUntil(XrTime t) {
    const timespec ts{time_t(t / 1000000000), long(t % 1000000000)};
    // A signal can end the sleep early with a non-zero result. Because the deadline is absolute,
    // repeating the call resumes the same wait instead of lengthening it.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

// The scripted events of the frame just handed out.
void runEvents(Runtime& rt, FrameNumber frame) {
    // Every event is logged, including names that match no branch below and so have no other
    // effect.
    for (const std::string& name : rt.script->events(frame)) {
        rt.write("event", Fields().add("type", name));
        if (name == "request-exit") rt.session->states.stop();
        if (name == "session-loss-pending") rt.session->states.lossPending();
        if (name == "instance-loss-pending") {
            auto e = xrStruct<XrEventDataInstanceLossPending>(XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING);
            e.lossTime = monotonicNow() + kInstanceLossDelay;
            rt.queueEvent(&e, sizeof e);
        }
        // The log line above is written either way, but the event is queued only for an
        // application that enabled the extension defining its structure.
        if (name == "render-models-changed" && rt.extensionEnabled(XR_EXT_INTERACTION_RENDER_MODEL_EXTENSION_NAME)) {
            auto e = xrStruct<XrEventDataInteractionRenderModelsChangedEXT>(XR_TYPE_EVENT_DATA_INTERACTION_RENDER_MODELS_CHANGED_EXT);
            rt.queueEvent(&e, sizeof e);
        }
    }
}

// Replaces only plain success. An error or XR_FRAME_DISCARDED is passed on unchanged, even while a
// session loss is pending.
XrResult frameResult(const Runtime& rt, XrResult r) {
    return r == XR_SUCCESS && rt.session->states.lossIsPending() ? XR_SESSION_LOSS_PENDING : r;
}

// Outcome of a validation step; a default-constructed one means the step passed. The first failure
// travels unchanged up to xrEndFrame, which hands its code and reason to rt.fail.
struct LayerCheck {
    XrResult result = XR_SUCCESS;
    std::string reason;
    bool ok() const { return result == XR_SUCCESS; }
};

LayerCheck bad(XrResult r, const std::string& why) { return {r, why}; }

LayerCheck checkSubImage(const SessionRecord& s, const XrSwapchainSubImage& sub, const std::string& where) {
    const Swapchain* sc = s.swapchains.get(handleValue(sub.swapchain));
    if (sc == nullptr) return bad(XR_ERROR_HANDLE_INVALID, where + ": unknown swapchain");
    // `capture` dereferences the last released image without testing it, so it relies on this
    // check.
    if (!sc->ring().lastReleased()) return bad(XR_ERROR_LAYER_INVALID, where + ": swapchain has no released image");
    const XrRect2Di& r = sub.imageRect;
    // Negative offsets are refused before the casts, which would turn them into huge values, and
    // the 64-bit sums cannot wrap. In a swapchain 1024 wide, offset 512 with width 512 fits
    // exactly; width 513 is refused.
    if (r.offset.x < 0 || r.offset.y < 0 || r.extent.width <= 0 || r.extent.height <= 0 ||
        uint64_t(r.offset.x) + uint64_t(r.extent.width) > sc->info().width ||
        uint64_t(r.offset.y) + uint64_t(r.extent.height) > sc->info().height)
        return bad(XR_ERROR_SWAPCHAIN_RECT_INVALID, where + ": image rectangle outside the swapchain");
    if (sub.imageArrayIndex >= sc->info().arraySize)
        return bad(XR_ERROR_VALIDATION_FAILURE, where + ": image array index out of range");
    return {};
}

// Reads the space and type through the common header, and casts to a concrete layer only once the
// type is known.
LayerCheck checkLayer(const Runtime& rt, const XrCompositionLayerBaseHeader* layer, uint32_t index) {
    const SessionRecord& s = *rt.session;
    const std::string where = "layer " + std::to_string(index);
    if (layer == nullptr) return bad(XR_ERROR_LAYER_INVALID, where + " is null");
    if (s.spaces.get(handleValue(layer->space)) == nullptr) return bad(XR_ERROR_HANDLE_INVALID, where + ": unknown space");
    if (layer->type == XR_TYPE_COMPOSITION_LAYER_QUAD) {
        const auto* quad = reinterpret_cast<const XrCompositionLayerQuad*>(layer);
        if (quad->size.width <= 0 || quad->size.height <= 0) return bad(XR_ERROR_VALIDATION_FAILURE, where + ": empty quad");
        return checkSubImage(s, quad->subImage, where);
    }
    if (layer->type != XR_TYPE_COMPOSITION_LAYER_PROJECTION) return bad(XR_ERROR_LAYER_INVALID, where + ": unknown type");
    const auto* projection = reinterpret_cast<const XrCompositionLayerProjection*>(layer);
    // The loop below trusts viewCount as the array length, so the count must equal the configured
    // one and the array must be present.
    if (projection->viewCount != rt.config->settings.views || projection->views == nullptr)
        return bad(XR_ERROR_VALIDATION_FAILURE, where + ": " + std::to_string(projection->viewCount) +
                                                    " views for a configuration of " +
                                                    std::to_string(rt.config->settings.views));
    for (uint32_t v = 0; v < projection->viewCount; ++v) {
        const XrCompositionLayerProjectionView& view = projection->views[v];
        const std::string viewWhere = where + " view " + std::to_string(v);
        if (view.type != XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW)
            return bad(XR_ERROR_VALIDATION_FAILURE, viewWhere + ": wrong structure type");
        if (LayerCheck c = checkSubImage(s, view.subImage, viewWhere); !c.ok()) return c;
    }
    return {};
}

// Guards everything xrEndFrame does with the layers afterwards: logLayers and `capture` follow the
// same pointers without testing them again. Checks run in order and the first failure ends them.
LayerCheck checkFrame(const Runtime& rt, const XrFrameEndInfo& info) {
    // Accepted times are those xrWaitFrame added to the history, so an application must pass back
    // the predicted time and not one of its own.
    if (info.displayTime <= 0 || !rt.session->history.predicted(info.displayTime))
        return bad(XR_ERROR_TIME_INVALID, "display time was not predicted by xrWaitFrame");
    if (info.environmentBlendMode != XR_ENVIRONMENT_BLEND_MODE_OPAQUE)
        return bad(XR_ERROR_ENVIRONMENT_BLEND_MODE_UNSUPPORTED, "only opaque blending");
    if (info.layerCount > kMaxLayers) return bad(XR_ERROR_LAYER_LIMIT_EXCEEDED, "too many layers");
    // A null array is fine with zero layers; such a frame ends normally with nothing to show.
    if (info.layerCount > 0 && info.layers == nullptr) return bad(XR_ERROR_VALIDATION_FAILURE, "no layer array");
    for (uint32_t i = 0; i < info.layerCount; ++i)
        if (LayerCheck c = checkLayer(rt, info.layers[i], i); !c.ok()) return c;
    return {};
}

void logLayers(Runtime& rt, const XrFrameEndInfo& info) {
    for (uint32_t i = 0; i < info.layerCount; ++i) {
        const XrCompositionLayerBaseHeader* layer = info.layers[i];
        Fields f;
        f.add("index", i);
        if (layer->type == XR_TYPE_COMPOSITION_LAYER_PROJECTION) {
            f.add("type", "projection").add("views", reinterpret_cast<const XrCompositionLayerProjection*>(layer)->viewCount);
        } else {
            // checkLayer lets through only projections and quads, so whatever is not a projection
            // can be cast to a quad here.
            const auto* quad = reinterpret_cast<const XrCompositionLayerQuad*>(layer);
            f.add("type", "quad").add("swapchain", handleValue(quad->subImage.swapchain));
        }
        rt.write("layer", f.add("space", rt.spaceName(layer->space)));
    }
}

// At a capture frame, writes the first projection layer's views side by side.
void capture(Runtime& rt, const XrFrameEndInfo& info, FrameNumber frame) {
    const Settings& settings = rt.config->settings;
    if (settings.captureDir.empty() || !settings.captures(frame)) return;
    // A capture that cannot be made is logged with its reason and does not fail xrEndFrame.
    auto skipped = [&](const std::string& why) { rt.write("capture-skipped", Fields().quoted("reason", why)); };
    const XrCompositionLayerProjection* projection = nullptr;
    // Stops at the first projection layer; later ones are not captured.
    for (uint32_t i = 0; i < info.layerCount && projection == nullptr; ++i)
        if (info.layers[i]->type == XR_TYPE_COMPOSITION_LAYER_PROJECTION)
            projection = reinterpret_cast<const XrCompositionLayerProjection*>(info.layers[i]);
    if (projection == nullptr) return skipped("no projection layer");
    std::vector<CaptureSource> sources;
    for (uint32_t v = 0; v < projection->viewCount; ++v) {
        const XrSwapchainSubImage& sub = projection->views[v].subImage;
        // The lookup and the last released image need no test, because checkSubImage has verified
        // both for this view and the lock has been held since.
        const Swapchain* sc = rt.session->swapchains.get(handleValue(sub.swapchain));
        // One view in an unsupported format skips the whole capture, before any directory or file
        // is created.
        if (!capturableFormat(sc->info().format)) return skipped("format " + std::to_string(sc->info().format) + " is not 8-bit RGBA");
        sources.push_back({sc, *sc->ring().lastReleased(), sub.imageRect, sub.imageArrayIndex});
    }
    std::error_code ec;
    // The error_code overload reports failure through `ec` instead of throwing, which would
    // otherwise carry an exception out of an API call.
    std::filesystem::create_directories(settings.captureDir, ec);
    const std::string path = settings.captureDir + "/frame-" + std::to_string(frame) + ".png";
    uint32_t width = 0, height = 0;
    std::string error;
    if (!writeCapture(rt.session->vulkan, sources, path, width, height, error)) return skipped(error);
    rt.write("capture", Fields().add("file", path).add("width", width).add("height", height));
}

}  // namespace

XrResult XRAPI_CALL xrWaitFrame(XrSession session, const XrFrameWaitInfo* waitInfo, XrFrameState* state) {
    Runtime& rt = runtime();
    // Declared outside the locked block so that the pacer's times survive the unlock and are
    // available to the sleep and to the second half.
    FrameTiming timing;
    {
        RuntimeLock lock(rt.mutex);
        if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
        if ((waitInfo != nullptr && waitInfo->type != XR_TYPE_FRAME_WAIT_INFO) || !typed(state, XR_TYPE_FRAME_STATE))
            return XR_ERROR_VALIDATION_FAILURE;
        if (!rt.session->states.running()) return rt.fail(XR_ERROR_SESSION_NOT_RUNNING, "not begun");
        // Comes after the checks above, so a call they refuse does not touch the frame sequence. A
        // second wait without a begin in between is reported as a call order error.
        if (rt.session->frames.wait() != XR_SUCCESS)
            return rt.fail(XR_ERROR_CALL_ORDER_INVALID, "the previous frame was waited but not begun");
        timing = rt.session->pacer.next(monotonicNow());
    }
    sleepUntil(timing.wakeAt);  // without the lock, so other threads may poll meanwhile

    RuntimeLock lock(rt.mutex);
    // Another thread may have destroyed the session during the sleep, so it is validated again,
    // and the reference to its record is taken only afterwards.
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    SessionRecord& s = *rt.session;
    const FrameNumber frame = s.frames.current();
    // Lets checkFrame recognise this display time when the application passes it to xrEndFrame.
    s.history.add(frame, timing.displayTime);
    s.lastDisplayTime = timing.displayTime;
    // State changes and events come before shouldRender and the result are computed, so a scripted
    // change already shows in what this same call returns.
    s.states.moveTowards(rt.script->highestState(frame));
    runEvents(rt, frame);
    rt.input->updateProfiles(frame);
    state->predictedDisplayTime = timing.displayTime;
    state->predictedDisplayPeriod = timing.period;
    // Both conditions must hold: the script can suppress rendering, but it cannot request it while
    // the session is not visible.
    state->shouldRender = rt.script->shouldRender(frame) && s.states.visible() ? XR_TRUE : XR_FALSE;
    rt.write("frame-wait", Fields().add("display-time", int64_t(timing.displayTime)).add("should-render", bool(state->shouldRender)));
    return frameResult(rt, XR_SUCCESS);
}

XrResult XRAPI_CALL xrBeginFrame(XrSession session, const XrFrameBeginInfo* info) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    if (info != nullptr && info->type != XR_TYPE_FRAME_BEGIN_INFO) return XR_ERROR_VALIDATION_FAILURE;
    if (!rt.session->states.running()) return rt.fail(XR_ERROR_SESSION_NOT_RUNNING, "not begun");
    const XrResult r = rt.session->frames.begin();
    if (r == XR_ERROR_CALL_ORDER_INVALID) return rt.fail(r, "no frame was waited for");
    // A discarded frame is a success code, so it is logged under its own name and the call goes on
    // as usual.
    rt.write(r == XR_FRAME_DISCARDED ? "frame-discarded" : "frame-begin");
    return frameResult(rt, r);
}

XrResult XRAPI_CALL xrEndFrame(XrSession session, const XrFrameEndInfo* info) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!rt.validSession(session)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(info, XR_TYPE_FRAME_END_INFO)) return XR_ERROR_VALIDATION_FAILURE;
    SessionRecord& s = *rt.session;
    if (!s.states.running()) return rt.fail(XR_ERROR_SESSION_NOT_RUNNING, "not begun");
    // Frames count from 1, so 0 means none was begun, and the short circuit then leaves end()
    // uncalled.
    if (s.frames.begunFrame() == 0 || s.frames.end() != XR_SUCCESS)
        return rt.fail(XR_ERROR_CALL_ORDER_INVALID, "no frame was begun");
    // Read after end(), so this depends on begunFrame() still giving the number of the frame just
    // ended.
    const FrameNumber frame = s.frames.begunFrame();
    // end() has already been called and is not undone when the layers are refused. Such a call
    // writes no layer or frame-end lines and takes no capture.
    if (LayerCheck c = checkFrame(rt, *info); !c.ok()) return rt.fail(c.result, c.reason);
    logLayers(rt, *info);
    capture(rt, *info, frame);
    rt.write("frame-end", Fields().add("layers", info->layerCount));
    const FrameNumber budget = rt.config->settings.frames;
    // With a budget of 100, ending frame 99 changes nothing and ending frame 100 stops the
    // session. Using >= also covers a frame 100 that never reached this point: the next one that
    // does stops it. A budget of 0 never does.
    if (budget != 0 && frame >= budget) s.states.stop();
    return frameResult(rt, XR_SUCCESS);
}

}  // namespace lumetra::headset::api
