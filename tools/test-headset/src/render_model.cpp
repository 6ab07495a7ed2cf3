/*
 * Serves the bytes of one glTF file as the controller model for either hand. load() fills the
 * bytes, the node names and the content id; a caller then goes from an enumerated id to a model
 * handle, from its properties to the cache id, and from that to an asset handle through which the
 * bytes are copied out. Node states and asset node names both walk nodes_, so index i means the
 * same node in both.
 */
#include "render_model.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace lumetra::headset {
namespace {

// Two FNV-1a hashes of the bytes with different seeds: a stable id of the file's content.
XrUuidEXT contentUuid(const std::vector<uint8_t>& bytes) {
    XrUuidEXT id{};
    for (int half = 0; half < 2; ++half) {
        // Only the start value differs between the halves; the same bytes lead to the same id on
        // every run, so an application can keep a model cached under it.
        uint64_t h = half == 0 ? 0xcbf29ce484222325ull : 0x84222325cbf29ce4ull;
        for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
        std::memcpy(id.data + 8 * half, &h, 8);
    }
    return id;
}

}  // namespace

bool RenderModelServer::load(const Settings& settings, std::string& error) {
    // Clearing first makes hasModel() false on the early return and on failure, so an old cacheId_
    // can't match in createAsset().
    gltf_.clear();
    nodes_ = settings.renderModelNodes;
    if (settings.renderModelFile.empty()) return true;
    std::ifstream in(settings.renderModelFile, std::ios::binary);
    if (in) gltf_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // An existing but empty file fails here too, since empty bytes are how hasModel() recognises
    // "no model".
    if (gltf_.empty()) {
        error = "cannot read render model " + settings.renderModelFile;
        return false;
    }
    cacheId_ = contentUuid(gltf_);
    return true;
}

XrResult RenderModelServer::enumerateIds(RenderModelIds mode, const bool connected[2], uint32_t capacity,
                                         uint32_t* count, XrRenderModelIdEXT* ids) const {
    // With only the right hand connected, Hands yields the single id 2, Null yields one null id,
    // and None yields an empty list.
    std::vector<XrRenderModelIdEXT> out;
    if (hasModel() && mode != RenderModelIds::None)
        for (int h = 0; h < 2; ++h)
            if (connected[h]) out.push_back(mode == RenderModelIds::Null ? XR_NULL_RENDER_MODEL_ID_EXT : idOf(h));
    *count = uint32_t(out.size());
    // The count is already written, so a size query succeeds and a too small buffer still learns
    // the size it needs.
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < out.size()) return XR_ERROR_SIZE_INSUFFICIENT;
    std::copy(out.begin(), out.end(), ids);
    return XR_SUCCESS;
}

XrResult RenderModelServer::create(XrRenderModelIdEXT id, const bool connected[2], XrRenderModelEXT* out) {
    // The range test must come before connected[id - 1] is read: id 2 reads connected[1], while
    // the null id 0 would index before the array.
    if (!hasModel() || id < 1 || id > 2 || !connected[id - 1]) return XR_ERROR_RENDER_MODEL_ID_INVALID_EXT;
    *out = toHandle<XrRenderModelEXT>(models_.add(std::make_unique<RenderModelRecord>(RenderModelRecord{int(id - 1)})));
    return XR_SUCCESS;
}

XrResult RenderModelServer::destroy(XrRenderModelEXT model) {
    return models_.remove(handleValue(model)) ? XR_SUCCESS : XR_ERROR_HANDLE_INVALID;
}

XrResult RenderModelServer::properties(XrRenderModelEXT model, XrRenderModelPropertiesEXT* out) const {
    if (models_.get(handleValue(model)) == nullptr) return XR_ERROR_HANDLE_INVALID;
    out->cacheId = cacheId_;
    // This is the exact nodeStateCount that state() demands.
    out->animatableNodeCount = uint32_t(nodes_.size());
    return XR_SUCCESS;
}

XrResult RenderModelServer::state(XrRenderModelEXT model, const Script& script, FrameNumber frame,
                                  XrRenderModelStateEXT* out) const {
    if (models_.get(handleValue(model)) == nullptr) return XR_ERROR_HANDLE_INVALID;
    // Unlike the capacity checks elsewhere, a larger array is refused as well. The expected count
    // is written back before failing.
    if (out->nodeStateCount != nodes_.size()) {
        out->nodeStateCount = uint32_t(nodes_.size());
        return XR_ERROR_VALIDATION_FAILURE;
    }
    for (size_t i = 0; i < nodes_.size(); ++i) {
        const ScriptedNode node = script.node(nodes_[i], frame);
        out->nodeStates[i].nodePose = node.pose;
        out->nodeStates[i].isVisible = node.visible ? XR_TRUE : XR_FALSE;
    }
    return XR_SUCCESS;
}

XrResult RenderModelServer::createAsset(const XrUuidEXT& cacheId, XrRenderModelAssetEXT* out) {
    // Only the id computed by load() is accepted, compared over all its bytes.
    if (!hasModel() || std::memcmp(cacheId.data, cacheId_.data, XR_UUID_SIZE_EXT) != 0)
        return XR_ERROR_RENDER_MODEL_ASSET_UNAVAILABLE_EXT;
    *out = toHandle<XrRenderModelAssetEXT>(assets_.add(std::make_unique<int>(0)));
    return XR_SUCCESS;
}

XrResult RenderModelServer::destroyAsset(XrRenderModelAssetEXT asset) {
    return assets_.remove(handleValue(asset)) ? XR_SUCCESS : XR_ERROR_HANDLE_INVALID;
}

XrResult RenderModelServer::assetData(XrRenderModelAssetEXT asset, XrRenderModelAssetDataEXT* out) const {
    if (assets_.get(handleValue(asset)) == nullptr) return XR_ERROR_HANDLE_INVALID;
    out->bufferCountOutput = uint32_t(gltf_.size());
    if (out->bufferCapacityInput == 0) return XR_SUCCESS;
    if (out->bufferCapacityInput < gltf_.size()) return XR_ERROR_SIZE_INSUFFICIENT;
    std::memcpy(out->buffer, gltf_.data(), gltf_.size());
    return XR_SUCCESS;
}

XrResult RenderModelServer::assetProperties(XrRenderModelAssetEXT asset, XrRenderModelAssetPropertiesEXT* out) const {
    if (assets_.get(handleValue(asset)) == nullptr) return XR_ERROR_HANDLE_INVALID;
    // nodePropertyCount is capacity on the way in and count on the way out, so the input is saved
    // before it is overwritten.
    const uint32_t wanted = out->nodePropertyCount;
    out->nodePropertyCount = uint32_t(nodes_.size());
    if (wanted == 0) return XR_SUCCESS;
    if (wanted < nodes_.size()) return XR_ERROR_SIZE_INSUFFICIENT;
    for (size_t i = 0; i < nodes_.size(); ++i) {
        std::memset(out->nodeProperties[i].uniqueName, 0, sizeof out->nodeProperties[i].uniqueName);
        std::memcpy(out->nodeProperties[i].uniqueName, nodes_[i].data(), nodes_[i].size());
    }
    return XR_SUCCESS;
}

// Drops the handles but keeps the loaded bytes, node names and cache id, so new handles can be
// created without another load().
void RenderModelServer::clearHandles() {
    models_.clear();
    assets_.clear();
}

}  // namespace lumetra::headset
