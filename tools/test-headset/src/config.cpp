/*
 * Turns line-based configuration text into Settings and a Timeline of keyed entries, and answers
 * lookups by frame. Parser cuts comments off each line, takes away an optional 'at' or 'from'
 * range, tries the rest as a setting if there was no range, and otherwise treats it as a timeline
 * directive. An include is parsed on the spot by a nested Parser that fills the same Config, so
 * text order counts across files: a repeated 'frames' takes its last value, and Timeline::find
 * searches backwards. The first error stops parsing and leaves in the Config what was stored
 * before it.
 */
#include "config.h"

#include "profiles.h"
#include "xr_ext.h"
#include "xr_names.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace lumetra::headset {
namespace {

constexpr int kMaxIncludeDepth = 8;  // guards against a file including itself
constexpr uint64_t kMaxViewSize = 4096;  // the largest swapchain the system reports

// The names 'swapchain-formats' accepts; parseFormats also takes a plain number for a format not
// listed here.
const std::map<std::string, int64_t>& formatNames() {
    static const std::map<std::string, int64_t> names = {
        {"VK_FORMAT_R8G8B8A8_UNORM", VK_FORMAT_R8G8B8A8_UNORM},
        {"VK_FORMAT_R8G8B8A8_SRGB", VK_FORMAT_R8G8B8A8_SRGB},
        {"VK_FORMAT_B8G8R8A8_UNORM", VK_FORMAT_B8G8R8A8_UNORM},
        {"VK_FORMAT_B8G8R8A8_SRGB", VK_FORMAT_B8G8R8A8_SRGB},
        {"VK_FORMAT_A2B10G10R10_UNORM_PACK32", VK_FORMAT_A2B10G10R10_UNORM_PACK32},
        {"VK_FORMAT_R16G16B16A16_SFLOAT", VK_FORMAT_R16G16B16A16_SFLOAT},
        {"VK_FORMAT_D16_UNORM", VK_FORMAT_D16_UNORM},
        {"VK_FORMAT_D32_SFLOAT", VK_FORMAT_D32_SFLOAT},
        {"VK_FORMAT_D24_UNORM_S8_UINT", VK_FORMAT_D24_UNORM_S8_UINT},
        {"VK_FORMAT_D32_SFLOAT_S8_UINT", VK_FORMAT_D32_SFLOAT_S8_UINT},
    };
    return names;
}

// Serves both as the list of names 'extensions' accepts and as the default in Settings(), so a
// name added here is also on by default. A Settings object must be constructed after this vector,
// so do not make one a global in another source file.
const std::vector<std::string> kKnownExtensions = {
    XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME, XR_EXT_UUID_EXTENSION_NAME, XR_EXT_RENDER_MODEL_EXTENSION_NAME,
    XR_EXT_INTERACTION_RENDER_MODEL_EXTENSION_NAME, XR_VALVE_FRAME_CONTROLLER_INTERACTION_EXTENSION_NAME};

const std::vector<std::string> kEventNames = {"request-exit", "session-loss-pending", "instance-loss-pending",
                                              "render-models-changed"};

using Words = std::vector<std::string>;

bool contains(const std::vector<std::string>& list, const std::string& word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// The whole word must be a number: "1.5x" fails because `end` stops at the x. `out` may be changed
// even when the result is false.
bool parseDouble(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    // strtod sets errno on a range error such as 1e999 but does not clear it on success, so an old
    // value would look like a failure.
    errno = 0;
    out = std::strtod(s.c_str(), &end);
    return errno == 0 && *end == '\0';
}

bool parseUnsigned(const std::string& s, uint64_t& out) {
    // strtoull accepts a sign and would turn "-1" into 18446744073709551615, so signs are refused
    // up front.
    if (s.empty() || s[0] == '-' || s[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(s.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

bool parseBool(const std::string& s, bool& out) {
    // The comma operator assigns `out` first and then returns true for "recognised"; for an
    // unknown word `out` is left alone.
    if (s == "yes" || s == "true" || s == "on" || s == "1") return out = true, true;
    if (s == "no" || s == "false" || s == "off" || s == "0") return out = false, true;
    return false;
}

// "N" or "N-M".
bool parseRange(const std::string& s, FrameRange& out) {
    // "5" gives {5, 5} and "3-7" gives {3, 7}. "7-3" is refused because b < a, and "-5" because
    // the text before the dash is empty.
    const auto dash = s.find('-');
    uint64_t a = 0, b = 0;
    if (dash == std::string::npos) {
        if (!parseUnsigned(s, a)) return false;
        out = {a, a};
        return true;
    }
    if (!parseUnsigned(s.substr(0, dash), a) || !parseUnsigned(s.substr(dash + 1), b) || b < a) return false;
    out = {a, b};
    return true;
}

// Turns a list such as "orientation,position" into a bit mask. It is returned as a double because
// timeline entries keep their values as doubles.
bool parseFlags(const std::string& s, double& out) {
    if (s == "none") return out = 0, true;
    uint32_t flags = 0;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item == "orientation") flags |= kOrientationValid;
        else if (item == "position") flags |= kPositionValid;
        else return false;
    }
    out = flags;
    // A list that sets no bit is an error, so 'none' is the one way to write zero.
    return flags != 0;
}

Words splitWords(const std::string& line) {
    Words words;
    // Without a '#', find gives npos and the whole line is kept. A '#' cuts even inside a word, so
    // paths and names cannot contain one.
    std::istringstream in(line.substr(0, line.find('#')));
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// "a/b.cfg" gives "a" and "b.cfg" gives ".". For "/b.cfg" the result is empty, which still works
// because resolvePath adds the slash again.
std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Holds references to the caller's Config and error string, which must outlive it. file_ and line_
// describe the line in progress and feed both error messages and relative paths.
class Parser {
public:
    Parser(Config& out, std::string& error) : out_(out), error_(error) {}

    bool parseFile(const std::string& path, int depth) {
        std::ifstream in(path);
        if (!in) return failAt(path, 0, "cannot read " + path);
        std::stringstream text;
        text << in.rdbuf();
        return parseText(text.str(), path, depth);
    }

    bool parseText(const std::string& text, const std::string& fileName, int depth) {
        std::istringstream in(text);
        int lineNumber = 0;
        for (std::string line; std::getline(in, line);) {
            ++lineNumber;
            // Must be set before parseLine, because fail() and resolvePath() read file_ and line_.
            file_ = fileName;
            line_ = lineNumber;
            const Words words = splitWords(line);
            if (words.empty()) continue;
            if (!parseLine(words, line, depth)) return false;
        }
        return true;
    }

private:
    // Returns false in each case so that callers can report and leave with a single `return
    // fail(...)`.
    bool failAt(const std::string& file, int line, const std::string& what) {
        error_ = file + ":" + std::to_string(line) + ": " + what;
        return false;
    }
    bool fail(const std::string& what) { return failAt(file_, line_, what); }

    // Relative paths start from the directory of the config file that holds the line, not the
    // working directory: 'shots' in cfg/a.cfg becomes cfg/shots.
    std::string resolvePath(const std::string& p) const {
        return p.empty() || p[0] == '/' ? p : directoryOf(file_) + "/" + p;
    }

    bool parseLine(const Words& words, const std::string& line, int depth) {
        FrameRange range;
        size_t start = 0;
        bool hasRange = false;
        if (words[0] == "at" || words[0] == "from") {
            // Three words guarantee that `rest` is not empty; parseSetting and parseTimeline read
            // w[0] without checking.
            if (words.size() < 3) return fail("'" + words[0] + "' needs a frame and a directive");
            // 'at' fills both ends of the range, while 'from' sets just the first and leaves
            // `last` at its default, which parseValues treats as an open end.
            if (words[0] == "at" ? !parseRange(words[1], range) : !parseUnsigned(words[1], range.first))
                return fail("bad frame range '" + words[1] + "'");
            start = 2;
            hasRange = true;
        }
        const Words rest(words.begin() + start, words.end());
        bool handled = false;
        // A false return means an error, not "no such setting"; that case comes back as true with
        // `handled` false. With a range, settings are skipped, so 'at 5 frames 10' is reported as
        // an unknown directive.
        if (!hasRange && !parseSetting(rest, line, depth, handled)) return false;
        if (handled) return true;
        return parseTimeline(rest, range);
    }

    // Settings; `handled` tells whether the directive was one.
    bool parseSetting(const Words& w, const std::string& line, int depth, bool& handled) {
        // Starts as true so that the branches can return directly; only reaching the end of the
        // chain clears it.
        handled = true;
        Settings& s = out_.settings;
        const std::string& d = w[0];
        if (d == "include") return parseInclude(w, depth);
        if (d == "runtime-name") return parseRuntimeName(line);
        if (d == "runtime-version") return parseRuntimeVersion(w);
        if (d == "extensions") return parseExtensions(w);
        if (d == "frames") return unsignedValue(w, 0, UINT64_MAX, s.frames, "a frame count");
        if (d == "rate") {
            if (w.size() != 2 || !parseDouble(w[1], s.rate) || s.rate < 0) return fail("'rate' wants Hz >= 0");
            return true;
        }
        if (d == "views") return unsignedValue(w, 1, 2, s.views, "1 or 2");
        if (d == "view-size") return parseViewSize(w);
        if (d == "fov") return parseFloats(w, s.fovDeg, 4);
        if (d == "ipd") return parseFloats(w, &s.ipd, 1);
        // Writes three floats from the address of x on, so x, y and z must lie next to each other
        // in that order.
        if (d == "stage-offset") return parseFloats(w, &s.stageOffset.x, 3);
        if (d == "swapchain-formats") return parseFormats(w);
        if (d == "swapchain-images") return unsignedValue(w, 1, 8, s.swapchainImages, "1 to 8");
        if (d == "physical-device") return unsignedValue(w, 0, UINT32_MAX, s.physicalDevice, "an index");
        if (d == "capture-dir") return parsePath(w, s.captureDir);
        if (d == "log") return parsePath(w, s.logFile);
        if (d == "render-model") return parsePath(w, s.renderModelFile);
        if (d == "capture-frames") return parseCaptureFrames(w);
        if (d == "render-model-nodes") return parseNodeNames(w);
        if (d == "reject-path") {
            if (w.size() != 3) return fail("'reject-path' wants PROFILE PATH");
            // Appends, so the directive can be repeated, unlike the list settings such as
            // 'extensions', which start over each time.
            s.rejectedPaths.emplace_back(fullProfilePath(w[1]), w[2]);
            return true;
        }
        // Only the 'never-ready' form is a setting; 'session state ...' falls through to
        // parseTimeline.
        if (d == "session" && w.size() == 2 && w[1] == "never-ready") {
            s.neverReady = true;
            return true;
        }
        handled = false;
        return true;
    }

    bool parseInclude(const Words& w, int depth) {
        if (w.size() != 2) return fail("'include' wants one file");
        // The top file has depth 0, so files down to depth 8 are read, and an include inside one
        // at depth 8 is refused.
        if (depth >= kMaxIncludeDepth) return fail("includes nested too deeply");
        const std::string path = resolvePath(w[1]);
        if (!std::ifstream(path)) return fail("cannot read " + path);
        // A separate Parser keeps this one's file_ and line_ intact for the lines after the
        // include.
        return Parser(out_, error_).parseFile(path, depth + 1);
    }

    // The name is the rest of the line, blanks included.
    bool parseRuntimeName(const std::string& line) {
        // Works on the raw line because splitWords would lose the blanks inside the name:
        // "runtime-name My  Headset # x" gives "My  Headset".
        const std::string text = line.substr(0, line.find('#'));
        const size_t b = text.find_first_not_of(" \t", text.find("runtime-name") + std::strlen("runtime-name"));
        if (b == std::string::npos) return fail("'runtime-name' needs a name");
        // Trimming '\r' as well gives the same name for files with Windows line ends.
        out_.settings.runtimeName = text.substr(b, text.find_last_not_of(" \t\r") - b + 1);
        return true;
    }

    bool parseRuntimeVersion(const Words& w) {
        unsigned major = 0, minor = 0, patch = 0;
        char tail = 0;
        // The extra %c catches trailing text: "1.2.3" converts 3 fields, "1.2.3x" converts 4 and
        // "1.2" only 2, so exactly 3 is the valid case.
        if (w.size() != 2 || std::sscanf(w[1].c_str(), "%u.%u.%u%c", &major, &minor, &patch, &tail) != 3)
            return fail("'runtime-version' wants MAJOR.MINOR.PATCH");
        out_.settings.runtimeVersion = XR_MAKE_VERSION(major, minor, patch);
        return true;
    }

    bool parseExtensions(const Words& w) {
        auto& extensions = out_.settings.extensions;
        // Replaces the defaults instead of adding to them; the directive without names leaves the
        // list empty.
        extensions.assign(w.begin() + 1, w.end());
        for (const std::string& e : extensions)
            if (!contains(kKnownExtensions, e)) return fail("unknown extension " + e);
        return true;
    }

    // Both limits are inclusive and are checked in 64 bits before the cast, so `hi` must fit into
    // T. `wants` completes the message, as in "'swapchain-images' wants 1 to 8".
    template <class T>
    bool unsignedValue(const Words& w, uint64_t lo, uint64_t hi, T& out, const char* wants) {
        uint64_t v = 0;
        if (w.size() != 2 || !parseUnsigned(w[1], v) || v < lo || v > hi) return fail("'" + w[0] + "' wants " + wants);
        out = T(v);
        return true;
    }

    bool parseViewSize(const Words& w) {
        uint64_t width = 0, height = 0;
        if (w.size() != 3 || !parseUnsigned(w[1], width) || !parseUnsigned(w[2], height) || width < 1 || height < 1 ||
            width > kMaxViewSize || height > kMaxViewSize)
            return fail("'view-size' wants W H, each 1 to " + std::to_string(kMaxViewSize));
        out_.settings.viewWidth = uint32_t(width);
        out_.settings.viewHeight = uint32_t(height);
        return true;
    }

    // Words are split at blanks, so a path cannot contain one.
    bool parsePath(const Words& w, std::string& out) {
        if (w.size() != 2) return fail("'" + w[0] + "' wants one path");
        out = resolvePath(w[1]);
        return true;
    }

    bool parseNodeNames(const Words& w) {
        auto& nodes = out_.settings.renderModelNodes;
        nodes.assign(w.begin() + 1, w.end());
        // The limit counts the terminating zero, hence >=: a name of exactly that many characters
        // is already too long.
        for (const std::string& n : nodes)
            if (n.size() >= XR_MAX_RENDER_MODEL_ASSET_NODE_NAME_SIZE_EXT) return fail("node name too long: " + n);
        return true;
    }

    // `out` must have room for n floats. They are stored as they are read, so an error in the
    // third number leaves the first two changed.
    bool parseFloats(const Words& w, float* out, size_t n) {
        if (w.size() != n + 1) return fail("'" + w[0] + "' takes " + std::to_string(n) + " numbers");
        for (size_t i = 0; i < n; ++i) {
            double v = 0;
            if (!parseDouble(w[i + 1], v)) return fail("bad number '" + w[i + 1] + "'");
            out[i] = float(v);
        }
        return true;
    }

    bool parseFormats(const Words& w) {
        auto& formats = out_.settings.swapchainFormats;
        formats.clear();
        for (size_t i = 1; i < w.size(); ++i) {
            // Known names go first, then plain decimal numbers; the list keeps the order in which
            // they were written.
            auto it = formatNames().find(w[i]);
            uint64_t number = 0;
            if (it != formatNames().end()) formats.push_back(it->second);
            else if (parseUnsigned(w[i], number)) formats.push_back(int64_t(number));
            else return fail("unknown format " + w[i]);
        }
        return true;
    }

    bool parseCaptureFrames(const Words& w) {
        auto& frames = out_.settings.captureFrames;
        frames.clear();
        // Commas and blanks both separate items: "1,5-7 9" gives {1, 1}, {5, 7} and {9, 9}. Empty
        // items, as from a doubled comma, are skipped.
        for (size_t i = 1; i < w.size(); ++i) {
            std::stringstream in(w[i]);
            for (std::string item; std::getline(in, item, ',');) {
                if (item.empty()) continue;
                FrameRange r;
                if (!parseRange(item, r)) return fail("bad capture frame '" + item + "'");
                frames.push_back(r);
            }
        }
        return true;
    }

    // Reads `count` numbers at w[at], or "count numbers to count numbers".
    bool parseValues(const Words& w, size_t at, size_t count, const FrameRange& range, TimelineEntry& e) {
        // Words such as yes and off become 1.0 and 0.0, so switches and numbers share one path and
        // one storage form.
        auto number = [&](const std::string& s, double& v) {
            bool b = false;
            if (parseBool(s, b)) return v = b ? 1.0 : 0.0, true;
            return parseDouble(s, v);
        };
        // Callers ensure w.size() >= at, as the unsigned difference would wrap otherwise. For
        // count 3, n must be 3, or 7 for "A to B": three numbers, 'to' and three more.
        const size_t n = w.size() - at;
        if (n != count && n != 2 * count + 1) return fail("'" + w[0] + "' wants " + std::to_string(count) + " value(s)");
        e.from.resize(count);
        for (size_t i = 0; i < count; ++i)
            if (!number(w[at + i], e.from[i])) return fail("bad value '" + w[at + i] + "'");
        if (n == count) return true;
        if (w[at + count] != "to") return fail("expected 'to' after " + std::to_string(count) + " value(s)");
        // A ramp needs a last frame at which B is reached, and two different ends, because
        // numbersAt divides by last - first. An 'at 5', a 'from 5' or no range at all is therefore
        // refused.
        if (range.last == FrameRange{}.last || range.first == range.last)
            return fail("'A to B' needs a range 'at N-M'");
        e.to.resize(count);
        for (size_t i = 0; i < count; ++i)
            if (!number(w[at + count + 1 + i], e.to[i])) return fail("bad value '" + w[at + count + 1 + i] + "'");
        return true;
    }

    // Returns true in each case, so it can follow parseValues after && and runs only when the
    // values were good.
    bool add(TimelineEntry e, const FrameRange& range) {
        e.range = range;
        out_.timeline.add(std::move(e));
        return true;
    }

    bool addWord(const std::string& key, const std::string& word, const FrameRange& range) {
        TimelineEntry e;
        e.key = key;
        e.word = word;
        return add(std::move(e), range);
    }

    // position / orientation / rotation / target / valid of "head", "left.aim", "node.NAME", ...
    bool parsePoseDirective(const std::string& prefix, const Words& w, size_t at, const FrameRange& range,
                            bool allowTarget) {
        if (w.size() <= at) return fail("'" + w[0] + "' needs a property");
        const std::string& prop = w[at];
        TimelineEntry e;
        if (prop == "position") {
            e.key = prefix + ".position";
            return parseValues(w, at + 1, 3, range, e) && add(std::move(e), range);
        }
        // 'orientation', 'rotation' and 'target' share one key and differ in `form`, so the latest
        // matching entry wins whichever way it was written.
        e.key = prefix + ".orientation";
        if (prop == "orientation") return parseValues(w, at + 1, 4, range, e) && add(std::move(e), range);
        if (prop == "rotation") {
            e.form = ValueForm::YawPitchRoll;
            return parseValues(w, at + 1, 3, range, e) && add(std::move(e), range);
        }
        if (prop == "target" && allowTarget) {
            e.form = ValueForm::Target;
            return parseValues(w, at + 1, 3, range, e) && add(std::move(e), range);
        }
        // Takes one word of flags and no "A to B" form; with another word count it ends in the
        // error below.
        if (prop == "valid" && w.size() == at + 2) {
            e.key = prefix + ".valid";
            e.from.resize(1);
            if (!parseFlags(w[at + 1], e.from[0])) return fail("bad validity flags '" + w[at + 1] + "'");
            return add(std::move(e), range);
        }
        return fail("unknown property '" + prop + "' of " + w[0]);
    }

    bool parseHand(const Words& w, const FrameRange& range) {
        if (w.size() < 3) return fail("'" + w[0] + "' needs a property and a value");
        const std::string& prop = w[1];
        if (prop == "profile") {
            if (w.size() != 3) return fail("'profile' takes one profile or 'none'");
            return addWord(w[0] + ".profile", w[2] == "none" ? "" : fullProfilePath(w[2]), range);
        }
        if (prop == "aim" || prop == "grip") return parsePoseDirective(w[0] + "." + prop, w, 2, range, true);
        if (prop != "input") return fail("unknown hand property '" + prop + "'");
        if (w.size() < 4) return fail("'input' needs a component and a value");
        const std::string component = "input/" + w[2];
        const size_t n = w.size() - 3;
        // n counts the words after the component. One value or a ramp of one makes 1 or 3 words; a
        // pair or a ramp of pairs makes 2 or 5, as in "0 0 to 1 0.5". Other counts are refused
        // later by parseValues.
        const bool twoD = n == 2 || n == 5;
        if (!profiles_.knowsComponent(component, twoD))
            return fail("no profile has the " + std::string(twoD ? "2-D " : "") + "component " + w[2]);
        TimelineEntry e;
        e.key = w[0] + ".input." + component;
        if (!parseValues(w, 3, twoD ? 2 : 1, range, e)) return false;
        if (!twoD) return add(std::move(e), range);
        // A pair is stored as two separate entries with one number each: "0 0 to 1 0.5" becomes a
        // ramp from 0 to 1 under the key ending in /x and one from 0 to 0.5 under /y.
        TimelineEntry x = e, y = e;
        x.key += "/x";
        y.key += "/y";
        x.from = {e.from[0]};
        y.from = {e.from[1]};
        if (!e.to.empty()) {
            x.to = {e.to[0]};
            y.to = {e.to[1]};
        }
        return add(std::move(x), range) && add(std::move(y), range);
    }

    bool parseTimeline(const Words& w, const FrameRange& range) {
        const std::string& d = w[0];
        if (d == "left" || d == "right") return parseHand(w, range);
        if (d == "head") return parsePoseDirective("head", w, 1, range, false);
        if (d == "node") {
            if (w.size() < 4) return fail("'node' wants NAME PROPERTY VALUE");
            // Handled before the pose properties because parsePoseDirective does not know
            // 'visible'.
            if (w[2] == "visible") {
                TimelineEntry e;
                e.key = "node." + w[1] + ".visible";
                return parseValues(w, 3, 1, range, e) && add(std::move(e), range);
            }
            return parsePoseDirective("node." + w[1], w, 2, range, false);
        }
        if (d == "should-render") {
            TimelineEntry e;
            e.key = d;
            return parseValues(w, 1, 1, range, e) && add(std::move(e), range);
        }
        if (d == "session" && w.size() == 3 && w[1] == "state") {
            if (w[2] != "synchronized" && w[2] != "visible" && w[2] != "focused")
                return fail("'session state' wants synchronized, visible or focused");
            return addWord("session.state", w[2], range);
        }
        if (d == "event" && w.size() == 2) {
            if (!contains(kEventNames, w[1])) return fail("unknown event '" + w[1] + "'");
            return addWord("event", w[1], range);
        }
        if (d == "render-model-ids" && w.size() == 2) {
            if (w[1] != "hands" && w[1] != "none" && w[1] != "null")
                return fail("'render-model-ids' wants hands, none or null");
            return addWord(d, w[1], range);
        }
        if (d == "fail" && (w.size() == 2 || w.size() == 3)) {
            const std::string result = w.size() == 3 ? w[2] : "XR_ERROR_RUNTIME_FAILURE";
            // Checks just the prefix, not whether such a function exists.
            if (w[1].compare(0, 2, "xr") != 0) return fail("'fail' wants an OpenXR function name");
            // Requires an error name that resultFromName knows, so XR_SUCCESS or a misspelled code
            // is refused while parsing.
            if (result.compare(0, 9, "XR_ERROR_") != 0 || !resultFromName(result))
                return fail("unknown error result '" + result + "'");
            return addWord("fail." + w[1], result, range);
        }
        // Also reached by a known directive with the wrong number of words, such as 'event' alone.
        return fail("unknown directive '" + d + "'");
    }

    Config& out_;
    std::string& error_;
    // parseHand asks it whether a component exists; each nested Parser has its own.
    ProfileTable profiles_;
    std::string file_;
    int line_ = 0;
};

}  // namespace

Settings::Settings()
    : extensions(kKnownExtensions),
      swapchainFormats{VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_R8G8B8A8_UNORM} {}

// With an empty list the answer is false for each frame.
bool Settings::captures(FrameNumber f) const {
    return std::any_of(captureFrames.begin(), captureFrames.end(), [&](const FrameRange& r) { return r.contains(f); });
}

// Searches from the back so that later entries override earlier ones: after 'at 1-10' and then 'at
// 5' for the same key, frame 5 gets the second and frame 6 the first. The pointer leads into
// entries_, so do not keep it while the timeline changes.
const TimelineEntry* Timeline::find(const std::string& key, FrameNumber frame) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->key == key && it->range.contains(frame)) return &*it;
    return nullptr;
}

// The frame must not lie before range.first: the difference is unsigned and would wrap to a huge
// number, which clamp turns into 1, not 0. For 'at 10-20' with 0 to 8, frame 15 gives t = 5 / 10 =
// 0.5 and the value 4.
std::vector<double> Timeline::numbersAt(const TimelineEntry& e, FrameNumber frame) {
    if (e.to.empty()) return e.from;
    const double span = double(e.range.last - e.range.first);
    const double t = std::clamp(double(frame - e.range.first) / span, 0.0, 1.0);
    std::vector<double> out(e.from.size());
    // Each number is blended alone whatever the entry's form, so a ramp between two orientations
    // can give four numbers whose length is not 1.
    for (size_t i = 0; i < out.size(); ++i) out[i] = e.from[i] + (e.to[i] - e.from[i]) * t;
    return out;
}

// Unlike find(), this collects each matching entry in the order of entries_, so two events on one
// frame do not hide each other. An event with a range is returned for each frame in it.
std::vector<std::string> Timeline::eventsAt(FrameNumber frame) const {
    std::vector<std::string> out;
    for (const TimelineEntry& e : entries_)
        if (e.key == "event" && e.range.contains(frame)) out.push_back(e.word);
    return out;
}

bool parseConfigFile(const std::string& path, Config& out, std::string& error) {
    return Parser(out, error).parseFile(path, 0);
}

// `fileName` is not opened; it appears in error messages and is the base for relative paths and
// includes.
bool parseConfigText(const std::string& text, const std::string& fileName, Config& out, std::string& error) {
    return Parser(out, error).parseText(text, fileName, 0);
}

}  // namespace lumetra::headset
