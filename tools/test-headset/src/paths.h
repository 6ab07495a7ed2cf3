// XrPath atoms: one per distinct well-formed path string, never reused.
#pragma once

#include <openxr/openxr.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace lumetra::headset {

class PathTable {
public:
    // A well-formed path: "/" then segments of [a-z0-9-_.], no empty segment or trailing "/".
    static bool wellFormed(const std::string& path) {
        if (path.size() < 2 || path[0] != '/' || path.back() == '/' || path.size() >= XR_MAX_PATH_LENGTH) return false;
        for (size_t i = 1; i < path.size(); ++i) {
            const char c = path[i];
            if (c == '/' && path[i - 1] == '/') return false;
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '/'))
                return false;
        }
        return true;
    }

    XrPath intern(const std::string& path) {
        auto [it, added] = ids_.try_emplace(path, XrPath(strings_.size() + 1));
        if (added) strings_.push_back(path);
        return it->second;
    }

    // The path's text, or null for XR_NULL_PATH and unknown atoms.
    const std::string* text(XrPath path) const {
        return path == XR_NULL_PATH || path > strings_.size() ? nullptr : &strings_[path - 1];
    }

    // The text of a path, or "none" for the null path (used in log lines).
    std::string name(XrPath path) const {
        const std::string* t = text(path);
        return t ? *t : std::string("none");
    }

private:
    std::unordered_map<std::string, XrPath> ids_;
    std::vector<std::string> strings_;
};

}  // namespace lumetra::headset
