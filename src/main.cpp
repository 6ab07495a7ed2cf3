// Entry point: lists the runtime's extensions (--xrext), probes a media file (--probe),
// or runs the player.
#include <openxr/openxr.h>

#include <string>
#include <vector>

#include "util/logging.h"

namespace {

using lumetra::log::Level;
using lumetra::log::writef;

int listXrExtensions() {
    uint32_t count = 0;
    if (XR_FAILED(xrEnumerateInstanceExtensionProperties(nullptr, 0, &count, nullptr))) {
        writef(Level::Error, "xrext: enumerate failed");
        return 1;
    }
    XrExtensionProperties blank{};
    blank.type = XR_TYPE_EXTENSION_PROPERTIES;
    std::vector<XrExtensionProperties> extensions(count, blank);
    if (XR_FAILED(xrEnumerateInstanceExtensionProperties(nullptr, count, &count,
                                                         extensions.data()))) {
        writef(Level::Error, "xrext: enumerate(2) failed");
        return 1;
    }
    writef(Level::Info, "xrext: %u extensions", count);
    for (uint32_t i = 0; i < count; ++i) {
        writef(Level::Info, "xrext: %s v%u", extensions[i].extensionName,
               extensions[i].extensionVersion);
    }
    return 0;
}

int probeMedia(const std::string& /*path*/) {
    writef(Level::Error, "probe: the media engine is not built yet");
    return 1;
}

int runPlayer(const std::string& /*mediaPath*/) {
    writef(Level::Error, "player: the player is not built yet");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--xrext") return listXrExtensions();
    if (mode == "--probe") return probeMedia(argc > 2 ? argv[2] : "");
    return runPlayer(mode);
}
