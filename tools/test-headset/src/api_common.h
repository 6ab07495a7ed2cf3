// Helpers shared by the entry points.
#pragma once

#include "runtime.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace lumetra::headset {

using RuntimeLock = std::lock_guard<std::mutex>;

// The two-call idiom: capacity 0 asks for the count.
template <class T>
XrResult fillArray(const std::vector<T>& items, uint32_t capacity, uint32_t* count, T* out) {
    if (count == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    *count = uint32_t(items.size());
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < items.size() || out == nullptr) return XR_ERROR_SIZE_INSUFFICIENT;
    std::copy(items.begin(), items.end(), out);
    return XR_SUCCESS;
}

// The two-call idiom for strings; the count includes the terminating zero.
inline XrResult fillString(const std::string& text, uint32_t capacity, uint32_t* count, char* out) {
    if (count == nullptr) return XR_ERROR_VALIDATION_FAILURE;
    *count = uint32_t(text.size() + 1);
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < text.size() + 1 || out == nullptr) return XR_ERROR_SIZE_INSUFFICIENT;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return XR_SUCCESS;
}

// Copies into a fixed char array of the API, always terminated.
template <size_t N>
void copyName(char (&out)[N], const std::string& text) {
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

inline bool validInstance(const Runtime& rt, XrInstance instance) {
    return rt.instance != XR_NULL_HANDLE && instance == rt.instance;
}

// A struct pointer the application passes must exist and carry the expected type.
template <class T>
bool typed(const T* s, XrStructureType type) {
    return s != nullptr && s->type == type;
}

}  // namespace lumetra::headset
