// The headset's configuration file: fixed settings plus a timeline of per-frame values.
// The format is described in tools/test-headset/README.md.
#pragma once

#include <openxr/openxr.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace lumetra::headset {

// Frames are numbered from 1 (the first xrWaitFrame); 0 means "before the first frame".
using FrameNumber = uint64_t;

struct FrameRange {
    FrameNumber first = 0;
    FrameNumber last = std::numeric_limits<FrameNumber>::max();
    bool contains(FrameNumber f) const { return f >= first && f <= last; }
};

// Validity flags of a scripted pose.
enum PoseValid : uint32_t { kOrientationValid = 1, kPositionValid = 2 };

struct Settings {
    std::string runtimeName = "Lumetra Test Headset";
    XrVersion runtimeVersion = XR_MAKE_VERSION(0, 1, 0);
    std::vector<std::string> extensions;  // defaults filled by the constructor
    FrameNumber frames = 0;               // 0 = the session never ends by itself
    double rate = 90.0;                   // Hz; 0 = xrWaitFrame never waits
    uint32_t views = 2;
    uint32_t viewWidth = 1024;
    uint32_t viewHeight = 1024;
    float fovDeg[4] = {-45, 45, 45, -45};  // left, right, up, down
    float ipd = 0.063f;
    std::vector<int64_t> swapchainFormats;  // defaults filled by the constructor
    uint32_t swapchainImages = 3;
    uint32_t physicalDevice = 0;
    std::string captureDir;
    std::vector<FrameRange> captureFrames;
    std::string logFile;
    XrVector3f stageOffset{0.0f, -1.6f, 0.0f};
    bool neverReady = false;
    std::vector<std::pair<std::string, std::string>> rejectedPaths;  // (profile, path)
    std::string renderModelFile;
    std::vector<std::string> renderModelNodes;

    Settings();
    bool captures(FrameNumber f) const;
};

// How the numbers of a timeline entry turn into a value.
enum class ValueForm { Plain, YawPitchRoll, Target };

struct TimelineEntry {
    FrameRange range;
    std::string key;              // "head.position", "right.input.input/trigger/value", "event", ...
    ValueForm form = ValueForm::Plain;
    std::vector<double> from;     // the value, or its start for "A to B"
    std::vector<double> to;       // the end value of "A to B"; empty otherwise
    std::string word;             // word-valued directives (profile, flags, event name, mode)
};

class Timeline {
public:
    void add(TimelineEntry entry) { entries_.push_back(std::move(entry)); }
    // The last entry for `key` covering `frame`, or null.
    const TimelineEntry* find(const std::string& key, FrameNumber frame) const;
    // The numbers of an entry at `frame` (interpolated for "A to B").
    static std::vector<double> numbersAt(const TimelineEntry& e, FrameNumber frame);
    // Names of the events whose range covers `frame`, in file order.
    std::vector<std::string> eventsAt(FrameNumber frame) const;

private:
    std::vector<TimelineEntry> entries_;
};

struct Config {
    Settings settings;
    Timeline timeline;
};

// Reads a configuration file (with its includes). On failure `error` holds
// "FILE:LINE: what is wrong".
bool parseConfigFile(const std::string& path, Config& out, std::string& error);
// Parses configuration text; `fileName` names it in errors and anchors relative paths.
bool parseConfigText(const std::string& text, const std::string& fileName, Config& out, std::string& error);

}  // namespace lumetra::headset
