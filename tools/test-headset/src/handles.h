// Handle values for every OpenXR object the runtime hands out.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

namespace lumetra::headset {

// Distinct across all object types, so a handle of the wrong type is never mistaken
// for a valid one.
inline uint64_t newHandleValue() {
    static uint64_t next = 0x1000;
    return ++next;
}

template <class T>
class HandleMap {
public:
    uint64_t add(std::unique_ptr<T> object) {
        const uint64_t handle = newHandleValue();
        objects_.emplace(handle, std::move(object));
        return handle;
    }
    T* get(uint64_t handle) const {
        auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second.get();
    }
    bool remove(uint64_t handle) { return objects_.erase(handle) != 0; }
    void clear() { objects_.clear(); }
    auto begin() const { return objects_.begin(); }
    auto end() const { return objects_.end(); }

private:
    std::map<uint64_t, std::unique_ptr<T>> objects_;
};

template <class Handle>
uint64_t handleValue(Handle h) {
    return reinterpret_cast<uint64_t>(h);
}
template <class Handle>
Handle toHandle(uint64_t value) {
    return reinterpret_cast<Handle>(value);
}

}  // namespace lumetra::headset
