// Fuzzes the settings file reader with arbitrary file contents. Every input must load
// without a crash, leave every setting within its range, and save as a well-formed
// file that reads back to the same settings.
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ui/settings_menu.h"
#include "util/logging.h"

namespace {

namespace fs = std::filesystem;

fs::path gHome;  // throw-away HOME of this fuzzing process

// Unlike assert, this check also works in builds with NDEBUG; the abort ends the run at the input
// that broke a rule.
void require(bool condition, const char* what, const std::string& detail = {}) {
    if (condition) return;
    std::fprintf(stderr, "settings_file_fuzz: %s %s\n", what, detail.c_str());
    std::abort();
}

fs::path configFile() { return gHome / ".config" / "lumetra" / "settings.conf"; }

// A file that cannot be opened yields an empty string, which requireWellFormed then rejects as too
// short.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Accepts only a bare decimal from 0 to `max` inclusive. With max 12, "12" passes, "13" is out of
// range, "2x" stops before the end, and "" or " 1" fails to parse, since from_chars skips no
// whitespace.
void requireInt(const std::string& text, int max, const std::string& line) {
    int value = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    require(ec == std::errc() && end == text.data() + text.size(),
            "saved value is no integer:", line);
    require(value >= 0 && value <= max, "saved value out of range:", line);
}

// The saved file must hold exactly the eleven keys in order, each value in its range.
void requireWellFormed(const std::string& saved) {
    // A new or reordered key must be matched here, and its limit kept equal to the one checked on
    // the getters in LLVMFuzzerTestOneInput.
    static const struct {
        const char* key;
        int max;  // -1: the distance
    } kLines[] = {{"projection", 2},     {"stereo", 2},         {"swap_eyes", 1},
                  {"draw_models", 1},    {"show_stats", 1},     {"distance", -1},
                  {"bind_play_btn", 12}, {"bind_menu_btn", 12}, {"bind_recenter_btn", 12},
                  {"download_dir", 2},   {"audio_lang", 9}};
    std::istringstream in(saved);
    std::string line;
    for (const auto& expected : kLines) {
        require(static_cast<bool>(std::getline(in, line)), "saved file too short:", saved);
        const std::string prefix = std::string(expected.key) + "=";
        require(line.rfind(prefix, 0) == 0, "unexpected saved line:", line);
        const std::string value = line.substr(prefix.size());
        if (expected.max >= 0) {
            requireInt(value, expected.max, line);
            continue;
        }
        char* end = nullptr;
        const double distance = std::strtod(value.c_str(), &end);
        // An empty value needs its own test, because strtod would leave `end` on the terminating
        // zero and look successful.
        require(!value.empty() && *end == '\0', "saved distance is no number:", line);
        require(distance >= 1.0 && distance <= 10.0, "saved distance out of range:", line);
    }
    // getline also accepts a last line without a newline, so the final character is checked
    // separately.
    require(!std::getline(in, line) && saved.back() == '\n', "saved file too long:", saved);
}

// Runs at normal exit only; after a failed require, abort skips it and the directory stays behind
// with the settings file.
void removeHome() {
    std::error_code ignored;
    fs::remove_all(gHome, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // tmpfs when there is one: every save flushes the file to disk.
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "lumetra-settings-fuzz-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so `pattern` holds the real path only after this
    // call.
    require(mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
    gHome = pattern;
    std::atexit(removeHome);
    setenv("HOME", gHome.c_str(), 1);
    // An ofstream creates no directories, so without this the inputs would silently never reach
    // the file.
    fs::create_directories(configFile().parent_path());
    lumetra::log::set_level(lumetra::log::Level::None);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The temporary stream closes at the end of this statement, so the input is on file before the
    // menu below is built.
    std::ofstream(configFile(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    const lumetra::SettingsMenu menu;
    require(menu.projectionMode() >= 0 && menu.projectionMode() <= 2, "projection out of range");
    require(menu.stereoMode() >= 0 && menu.stereoMode() <= 2, "stereo out of range");
    require(menu.screenDistance() >= 1.0f && menu.screenDistance() <= 10.0f,
            "distance out of range");
    for (const int button : {menu.bindPlay(), menu.bindMenu(), menu.bindRecenter()}) {
        require(button >= 0 && button <= 12, "binding out of range");
    }

    menu.saveConfig();
    const std::string saved = readFile(configFile());
    requireWellFormed(saved);

    const lumetra::SettingsMenu reread;
    reread.saveConfig();
    // Comparing the text also covers settings not checked through getters above, and catches a
    // distance that changes when parsed and printed again.
    require(readFile(configFile()) == saved, "saved settings do not read back the same:", saved);
    return 0;
}
