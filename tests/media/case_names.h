// Test names for parameterised cases, made from a case's own text (a file name, a note).
#pragma once

#include <cctype>
#include <string>

namespace lumetra::test {

// GoogleTest takes only letters, digits and '_' in names: every other run of characters
// becomes one '_' ("yuv420p odd size" -> "yuv420p_odd_size", "h264_aac.mp4" -> "h264_aac_mp4").
inline std::string testNameFrom(const std::string& text) {
    std::string name;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    if (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

}  // namespace lumetra::test
