// XR_EXT_render_model and XR_EXT_interaction_render_model entry points.
#include "api.h"
#include "api_common.h"

namespace lumetra::headset::api {
namespace {

// Fills `out` with which hands have a controller (and so a model).
void connectedHands(const Runtime& rt, bool out[2]) {
    // Both elements are written, so callers can pass an uninitialised array.
    for (int h = 0; h < 2; ++h) out[h] = rt.input->handConnected(h);
}

// True also guarantees that rt.session is non-null, which xrCreateRenderModelSpaceEXT relies on
// when it adds to the session's spaces. Callers answer both a wrong session and a disabled
// extension with XR_ERROR_HANDLE_INVALID.
bool sessionWithModels(const Runtime& rt, XrSession session) {
    return rt.validSession(session) && rt.extensionEnabled(XR_EXT_RENDER_MODEL_EXTENSION_NAME);
}

}  // namespace

// Turns an enumerated id into a model handle. The hand must be connected at the time of this call,
// not just when the id was enumerated; a controller switched off in between makes the id invalid.
XrResult XRAPI_CALL xrCreateRenderModelEXT(XrSession session, const XrRenderModelCreateInfoEXT* info,
                                           XrRenderModelEXT* model) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!sessionWithModels(rt, session)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(info, XR_TYPE_RENDER_MODEL_CREATE_INFO_EXT) || model == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    bool hands[2];
    connectedHands(rt, hands);
    const XrResult r = rt.renderModels.create(info->renderModelId, hands, model);
    // The reason is stored for the log line of the failed call; the caller just gets the result
    // code.
    if (r != XR_SUCCESS) return rt.fail(r, "id " + std::to_string(info->renderModelId));
    // The new handle is looked up again to learn its hand: id 2 has hand 1 and is logged as
    // /user/hand/right. The lock is still held, so no other entry point can destroy the model in
    // between.
    rt.write("render-model-create", Fields()
                                        .add("id", uint64_t(info->renderModelId))
                                        .add("hand", kHandPaths[rt.renderModels.model(*model)->hand]));
    return XR_SUCCESS;
}

// Spaces made from the model are left in place. They hold its handle rather than its record, so
// spacePose() then finds no model and reports them without valid bits.
XrResult XRAPI_CALL xrDestroyRenderModelEXT(XrRenderModelEXT model) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    return rt.renderModels.destroy(model);
}

// The structure types are checked before the handle, so a call with both wrong gets
// XR_ERROR_VALIDATION_FAILURE. The node count and cache id returned here feed the state and asset
// calls.
XrResult XRAPI_CALL xrGetRenderModelPropertiesEXT(XrRenderModelEXT model, const XrRenderModelPropertiesGetInfoEXT* info,
                                                  XrRenderModelPropertiesEXT* properties) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!typed(info, XR_TYPE_RENDER_MODEL_PROPERTIES_GET_INFO_EXT) ||
        !typed(properties, XR_TYPE_RENDER_MODEL_PROPERTIES_EXT))
        return XR_ERROR_VALIDATION_FAILURE;
    return rt.renderModels.properties(model, properties);
}

XrResult XRAPI_CALL xrCreateRenderModelSpaceEXT(XrSession session, const XrRenderModelSpaceCreateInfoEXT* info,
                                                XrSpace* space) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!sessionWithModels(rt, session)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(info, XR_TYPE_RENDER_MODEL_SPACE_CREATE_INFO_EXT) || space == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    // The model has to exist when the space is made; whether it still does, and whether its hand
    // is connected, is tested again each time spacePose() runs.
    if (rt.renderModels.model(info->renderModel) == nullptr) return XR_ERROR_HANDLE_INVALID;
    // The offset keeps its identity default, so the space lies exactly at the hand's grip pose.
    auto record = std::make_unique<SpaceRecord>();
    record->kind = SpaceRecord::Kind::RenderModel;
    record->model = info->renderModel;
    *space = toHandle<XrSpace>(rt.session->spaces.add(std::move(record)));
    return XR_SUCCESS;
}

// The cache id comes from xrGetRenderModelPropertiesEXT. Both hands share one file and so one
// cache id, and an asset fetched for the left model serves the right one too.
XrResult XRAPI_CALL xrCreateRenderModelAssetEXT(XrSession session, const XrRenderModelAssetCreateInfoEXT* info,
                                                XrRenderModelAssetEXT* asset) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!sessionWithModels(rt, session)) return XR_ERROR_HANDLE_INVALID;
    if (!typed(info, XR_TYPE_RENDER_MODEL_ASSET_CREATE_INFO_EXT) || asset == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    const XrResult r = rt.renderModels.createAsset(info->cacheId, asset);
    return r == XR_SUCCESS ? r : rt.fail(r, "unknown cache id");
}

XrResult XRAPI_CALL xrDestroyRenderModelAssetEXT(XrRenderModelAssetEXT asset) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    return rt.renderModels.destroyAsset(asset);
}

XrResult XRAPI_CALL xrGetRenderModelAssetDataEXT(XrRenderModelAssetEXT asset, const XrRenderModelAssetDataGetInfoEXT* info,
                                                 XrRenderModelAssetDataEXT* data) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!typed(info, XR_TYPE_RENDER_MODEL_ASSET_DATA_GET_INFO_EXT) || !typed(data, XR_TYPE_RENDER_MODEL_ASSET_DATA_EXT))
        return XR_ERROR_VALIDATION_FAILURE;
    const XrResult r = rt.renderModels.assetData(asset, data);
    // A size query with capacity 0 also succeeds, so the capacity is tested to log just the calls
    // that really copied the bytes.
    if (r == XR_SUCCESS && data->bufferCapacityInput != 0) rt.write("render-model-asset", Fields().add("bytes", data->bufferCountOutput));
    return r;
}

// Follows the same two steps as the data call: a count of 0 asks for the number of nodes, a second
// call with enough room gets their names.
XrResult XRAPI_CALL xrGetRenderModelAssetPropertiesEXT(XrRenderModelAssetEXT asset,
                                                       const XrRenderModelAssetPropertiesGetInfoEXT* info,
                                                       XrRenderModelAssetPropertiesEXT* properties) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!typed(info, XR_TYPE_RENDER_MODEL_ASSET_PROPERTIES_GET_INFO_EXT) ||
        !typed(properties, XR_TYPE_RENDER_MODEL_ASSET_PROPERTIES_EXT))
        return XR_ERROR_VALIDATION_FAILURE;
    return rt.renderModels.assetProperties(asset, properties);
}

XrResult XRAPI_CALL xrGetRenderModelStateEXT(XrRenderModelEXT model, const XrRenderModelStateGetInfoEXT* info,
                                             XrRenderModelStateEXT* state) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    if (!typed(info, XR_TYPE_RENDER_MODEL_STATE_GET_INFO_EXT) || !typed(state, XR_TYPE_RENDER_MODEL_STATE_EXT))
        return XR_ERROR_VALIDATION_FAILURE;
    // The session test also protects the use of rt.session->history below. This call gets no
    // session argument, so it has to check for one itself.
    if (!rt.session || info->displayTime <= 0) return XR_ERROR_TIME_INVALID;
    // The display time is mapped back to a frame, so the nodes are those scripted for the frame
    // being displayed, which need not be the current one.
    const XrResult r =
        rt.renderModels.state(model, *rt.script, rt.session->history.frameAt(info->displayTime), state);
    // On a count mismatch state() has already replaced nodeStateCount with the expected number, so
    // the reason names what the caller should have passed.
    return r == XR_SUCCESS ? r
                           : rt.fail(r,
                                     "nodeStateCount must be " + std::to_string(state->nodeStateCount));
}

XrResult XRAPI_CALL xrEnumerateInteractionRenderModelIdsEXT(XrSession session,
                                                            const XrInteractionRenderModelIdsEnumerateInfoEXT* info,
                                                            uint32_t capacity, uint32_t* count,
                                                            XrRenderModelIdEXT* ids) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    // This call needs both extensions, whereas the model and asset creation calls need just
    // XR_EXT_render_model.
    if (!sessionWithModels(rt, session) || !rt.extensionEnabled(XR_EXT_INTERACTION_RENDER_MODEL_EXTENSION_NAME))
        return XR_ERROR_HANDLE_INVALID;
    if (!typed(info, XR_TYPE_INTERACTION_RENDER_MODEL_IDS_ENUMERATE_INFO_EXT) || count == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    bool hands[2];
    connectedHands(rt, hands);
    // The script's mode is read at the current frame, so the list can change from frame to frame,
    // even between a size query and the call that fills the array.
    return rt.renderModels.enumerateIds(rt.script->renderModelIds(rt.frame()), hands, capacity, count, ids);
}

XrResult XRAPI_CALL xrEnumerateRenderModelSubactionPathsEXT(XrRenderModelEXT model,
                                                            const XrInteractionRenderModelSubactionPathInfoEXT* info,
                                                            uint32_t capacity, uint32_t* count, XrPath* paths) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    // Here the handle is tested before the info structure, because the record supplies the hand
    // that the answer is built from.
    const RenderModelRecord* m = rt.renderModels.model(model);
    if (m == nullptr) return XR_ERROR_HANDLE_INVALID;
    if (!typed(info, XR_TYPE_INTERACTION_RENDER_MODEL_SUBACTION_PATH_INFO_EXT)) return XR_ERROR_VALIDATION_FAILURE;
    // The list has exactly one entry, the path of the model's hand: /user/hand/left for a model
    // made from id 1.
    return fillArray(std::vector<XrPath>{rt.paths.intern(kHandPaths[m->hand])}, capacity, count, paths);
}

XrResult XRAPI_CALL xrGetRenderModelPoseTopLevelUserPathEXT(
    XrRenderModelEXT model, const XrInteractionRenderModelTopLevelUserPathGetInfoEXT* info, XrPath* topLevelUserPath) {
    Runtime& rt = runtime();
    RuntimeLock lock(rt.mutex);
    const RenderModelRecord* m = rt.renderModels.model(model);
    if (m == nullptr) return XR_ERROR_HANDLE_INVALID;
    if (!typed(info, XR_TYPE_INTERACTION_RENDER_MODEL_TOP_LEVEL_USER_PATH_GET_INFO_EXT) || topLevelUserPath == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    const XrPath hand = rt.paths.intern(kHandPaths[m->hand]);
    // The caller lists the user paths it cares about. For a right hand model, a list of left and
    // right gives the right path; a list of left alone, or an empty one, gives XR_NULL_PATH and
    // still succeeds.
    const bool listed = std::count(info->topLevelUserPaths, info->topLevelUserPaths + info->topLevelUserPathCount, hand) != 0;
    *topLevelUserPath = listed ? hand : XR_NULL_PATH;
    return XR_SUCCESS;
}

}  // namespace lumetra::headset::api
