/*
 * Matches tokens in a path to pick a projection and a stereo layout, and offers aspect-ratio
 * limits as a second source for the stereo layout. loadMedia calls detect_format before opening
 * the file and turns to stereoFromAspect, with the projection found, only when no stereo token
 * matched and the picture height is known. The rules are tried in a fixed order and the first
 * match wins, so moving one changes the result for paths that hold several tokens.
 */
#include "app/media_format.h"

#include <cctype>
#include <initializer_list>

namespace lumetra {

namespace {

std::string to_lower(const std::string& s) {
    std::string lower = s;
    // std::tolower is undefined for negative values, which bytes of non-ASCII names become where
    // char is signed.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

bool contains(const std::string& s, const char* token) {
    return s.find(token) != std::string::npos;
}

bool containsAny(const std::string& s, std::initializer_list<const char*> tokens) {
    for (const char* token : tokens) {
        if (contains(s, token)) return true;
    }
    return false;
}

// `token` occurs with no digit right after it ("360" in "_360_" or "/360/", not "3600").
bool contains_num(const std::string& s, const std::string& token) {
    // A rejected hit does not end the search: in "3600_360" the first "360" is followed by a
    // digit, the second ends the string and matches.
    for (size_t at = s.find(token); at != std::string::npos; at = s.find(token, at + 1)) {
        const size_t next = at + token.size();
        if (next == s.size() || !std::isdigit(static_cast<unsigned char>(s[next]))) return true;
    }
    return false;
}

ProjectionMode projectionFromName(const std::string& p) {
    // Tested before 360, so a path with both numbers is taken as 180.
    if (contains(p, "vr180") || contains_num(p, "180")) return ProjectionMode::Equirect180;
    if (contains_num(p, "360") || contains(p, "equirect")) return ProjectionMode::Equirect360;
    return ProjectionMode::Flat;
}

}  // namespace

void detect_format(const std::string& path, ProjectionMode& proj, StereoMode& stereo,
                   bool& stereoFromName) {
    const std::string p = to_lower(path);
    proj = projectionFromName(p);
    stereoFromName = true;
    // Stacked tokens go first: "clip_tb_3d" is top-bottom, while "clip_3d" alone is side by side.
    if (containsAny(p, {"_tb", "-tb", "_ou", "overunder", "over-under", "htab", "h-tab"})) {
        stereo = StereoMode::TopBottom;
    } else if (containsAny(p, {"sbs", "_lr", "sidebyside", "side-by-side", "3d"})) {
        stereo = StereoMode::SideBySide;
    } else {
        stereo = StereoMode::Mono;
        stereoFromName = false;
    }
}

StereoMode stereoFromAspect(ProjectionMode proj, int width, int height) {
    if (height <= 0) return StereoMode::Mono;
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    // One eye of a full sphere is 2:1 and of a half sphere 1:1, so two eyes side by side or
    // stacked give these bounds. A flat picture is never guessed top-bottom.
    switch (proj) {
        // 3840x1920 (2.0) is mono, 7680x1920 (4.0) side by side and 3840x3840 (1.0) top-bottom.
        case ProjectionMode::Equirect360:
            if (aspect >= 3.0f) return StereoMode::SideBySide;
            if (aspect <= 1.3f) return StereoMode::TopBottom;
            return StereoMode::Mono;
        // 2880x2880 (1.0) is mono and 5760x2880 (2.0) side by side.
        case ProjectionMode::Equirect180:
            if (aspect >= 1.6f) return StereoMode::SideBySide;
            if (aspect <= 0.7f) return StereoMode::TopBottom;
            return StereoMode::Mono;
        case ProjectionMode::Flat:
            break;
    }
    // 3840x1080 (3.56) counts as side by side, while a 2.39:1 wide-screen film stays mono.
    return aspect >= 2.9f ? StereoMode::SideBySide : StereoMode::Mono;
}

const char* projectionName(ProjectionMode proj) {
    switch (proj) {
        case ProjectionMode::Equirect360:
            return "360";
        case ProjectionMode::Equirect180:
            return "180";
        case ProjectionMode::Flat:
            break;
    }
    return "flat";
}

const char* stereoName(StereoMode stereo) {
    switch (stereo) {
        case StereoMode::SideBySide:
            return "SBS";
        case StereoMode::TopBottom:
            return "TB";
        case StereoMode::Mono:
            break;
    }
    return "mono";
}

}  // namespace lumetra
