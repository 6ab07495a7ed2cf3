// Runs the lumetra program on the test headset with a script and collects what it did:
// exit status, everything it printed, the headset's log and the captured frames.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace lumetra::e2e {

struct PlayerRun {
    std::string script;             // test-headset script text
    std::vector<std::string> args;  // arguments of lumetra
    std::vector<std::string> env;   // extra "NAME=value" entries
    std::string signalAfter;        // once this text is printed, send `signal`
    int signal = SIGINT;
    std::string settings;  // settings.conf text; empty: no settings file
};

struct PlayerResult {
    bool exited = false;  // ended by itself (false: killed by a signal or the safety limit)
    int exitCode = -1;
    std::string output;      // standard output and standard error, interleaved
    std::string headsetLog;  // the test headset's log
    std::string captureDir;  // where frame-N.png files were written

    // Number of lines of `text` (headset log or output) containing `needle`.
    static int countLines(const std::string& text, const std::string& needle);
    // Number of lines of `text` that begin with `prefix` / end with `suffix`.
    static int countLinesStarting(const std::string& text, const std::string& prefix);
    static int countLinesEnding(const std::string& text, const std::string& suffix);
    bool printed(const std::string& needle) const { return countLines(output, needle) > 0; }
    // Lines reported by the Vulkan validation layer or the OpenXR core validation layer.
    std::vector<std::string> validationErrors() const;
};

// Empty when the test headset is built and usable, else why not (the caller skips).
std::string headsetUnavailable();

PlayerResult runPlayer(const PlayerRun& run);

// Path of a generated test video (see tests/fixtures/make_player_media.sh), made on first
// use. The folder's name holds none of the words the player reads stereo layouts from.
std::string playerMedia(const std::string& name);

// An 8-bit RGBA image read from a PNG.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* pixel(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};
bool readPng(const std::string& path, Image& out);

// Plays the generated test video `video` (its path becomes the arguments of `run`) and
// checks what every playback must give: exit status 0, the "Loaded" line naming the file,
// and no validation error.
PlayerResult playVideo(const std::string& video, PlayerRun run);

// Reads captured frame `frame` of a run; a frame that was not captured fails the test.
bool readCapture(const PlayerResult& result, int frame, Image& out);

}  // namespace lumetra::e2e
