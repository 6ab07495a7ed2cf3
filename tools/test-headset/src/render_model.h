// The controller model the headset serves through XR_EXT_render_model and
// XR_EXT_interaction_render_model: one binary glTF file for every connected hand.
#pragma once

#include "handles.h"
#include "script.h"
#include "xr_ext.h"

#include <string>
#include <vector>

namespace lumetra::headset {

struct RenderModelRecord {
    int hand = 0;  // 0 left, 1 right
};

class RenderModelServer {
public:
    // Reads the configured file; without one the server offers no models.
    bool load(const Settings& settings, std::string& error);
    bool hasModel() const { return !gltf_.empty(); }

    // Render model ids are 1 + hand.
    static XrRenderModelIdEXT idOf(int hand) { return XrRenderModelIdEXT(hand + 1); }

    XrResult enumerateIds(RenderModelIds mode, const bool connected[2], uint32_t capacity, uint32_t* count,
                          XrRenderModelIdEXT* ids) const;
    XrResult create(XrRenderModelIdEXT id, const bool connected[2], XrRenderModelEXT* out);
    XrResult destroy(XrRenderModelEXT model);
    const RenderModelRecord* model(XrRenderModelEXT m) const { return models_.get(handleValue(m)); }
    XrResult properties(XrRenderModelEXT model, XrRenderModelPropertiesEXT* out) const;
    XrResult state(XrRenderModelEXT model, const Script& script, FrameNumber frame, XrRenderModelStateEXT* out) const;

    XrResult createAsset(const XrUuidEXT& cacheId, XrRenderModelAssetEXT* out);
    XrResult destroyAsset(XrRenderModelAssetEXT asset);
    XrResult assetData(XrRenderModelAssetEXT asset, XrRenderModelAssetDataEXT* out) const;
    XrResult assetProperties(XrRenderModelAssetEXT asset, XrRenderModelAssetPropertiesEXT* out) const;

    void clearHandles();

private:
    std::vector<uint8_t> gltf_;
    XrUuidEXT cacheId_{};
    std::vector<std::string> nodes_;
    HandleMap<RenderModelRecord> models_;
    HandleMap<int> assets_;  // assets carry no state beyond existing
};

}  // namespace lumetra::headset
