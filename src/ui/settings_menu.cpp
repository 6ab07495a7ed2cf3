/*
 * Turns the player's settings into pages of text rows, applies what activating a row means, and
 * keeps the lasting choices in a key=value file. The constructor loads that file over the default
 * values and builds the first rows. After that, `activate` reads the selected row, changes a field
 * or the page, and `refresh` rebuilds the rows from the fields, so the rows are a view and never
 * the source of a value. Changes that must outlive the session go through `saveConfig`, which
 * replaces the file as a whole. Button binding takes two calls: a listen row marks the function,
 * and `assignListening` later delivers the button.
 */
#include "ui/settings_menu.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <optional>
#include <sstream>
#include <system_error>

#include "util/logging.h"

namespace lumetra {
namespace {

constexpr const char* kHint = "Point + Trigger: Change Setting | Grip: Recenter | B/Y: Close";
constexpr const char* kPressAButton = "[ press a button ]";

// The settings file stores positions in these tables, not names. Reordering entries or inserting
// one in the middle would change the meaning of files already saved; appending at the end keeps
// them valid.
constexpr std::array kProjectionNames = {"Flat Screen", "360 Equirectangular",
                                         "180 Equirectangular"};
constexpr std::array kStereoNames = {"2D Mono", "Side-by-Side (SBS)", "Top-Bottom (OU)"};
// Same order as the controller input's per-frame button array.
constexpr std::array kButtonNames = {"A",          "B",          "X",          "Y",    "Menu",
                                     "View",       "Bumper",     "Thumbstick", "Grip", "D-Pad Up",
                                     "D-Pad Down", "D-Pad Left", "D-Pad Right"};
constexpr std::array kLanguageNames = {"Auto",     "English", "German",  "French",  "Spanish",
                                       "Japanese", "Italian", "Russian", "Chinese", "Korean"};
constexpr std::array kLanguageCodes = {"",    "eng", "deu", "fra", "spa",
                                       "jpn", "ita", "rus", "chi", "kor"};
// One index, `audioLangIdx_`, selects from both tables. The check covers only their lengths, so
// the order of the two must be kept equal by hand.
static_assert(kLanguageNames.size() == kLanguageCodes.size());
// A leading "~" is expanded by `downloadDir` when the path is asked for; the system page shows the
// short form.
constexpr std::array kDownloadDirs = {"~/media", "~/Downloads", "~/Videos"};

constexpr int kProjectionCount = static_cast<int>(kProjectionNames.size());
constexpr int kStereoCount = static_cast<int>(kStereoNames.size());
constexpr int kButtonCount = static_cast<int>(kButtonNames.size());
constexpr int kLanguageCount = static_cast<int>(kLanguageNames.size());
constexpr int kDownloadDirCount = static_cast<int>(kDownloadDirs.size());

// Pages numbered from kVideoListPage upwards are lists opened from the tracks page. `activate`
// relies on this to choose where "< Back" leads, so a new top-level page needs a number below 10.
constexpr int kMainPage = -1;
constexpr int kDisplayPage = 0;
constexpr int kControlsPage = 1;
constexpr int kTracksPage = 2;
constexpr int kSystemPage = 3;
constexpr int kVideoListPage = 10;
constexpr int kAudioListPage = 11;
constexpr int kLanguageListPage = 12;

constexpr float kDistanceStep = 0.5f;  // metres per activation of the distance row
// The cycle covers a narrower span than the file may hold: activating the row never yields more
// than 5 m, while a distance of 8 m from the file is kept until the row is activated.
constexpr float kDistanceCycleTop = 5.0f;
constexpr float kDistanceCycleBottom = 1.5f;
constexpr float kMinDistance = 1.0f;  // range accepted from the settings file
constexpr float kMaxDistance = 10.0f;

// Index into a table of `size` entries; negative values wrap too.
int wrap(int index, int size) {
    // The remainder takes the sign of `index`, so it can be negative: for -1 and size 3 it is -1,
    // and adding the size gives 2, the last entry.
    const int r = index % size;
    return r < 0 ? r + size : r;
}

// Wrapping makes any index valid for the table. The mode setters store their argument unchecked,
// so a projection mode of 4 is shown as entry 1 instead of reading past the end.
template <size_t N>
const char* entry(const std::array<const char*, N>& table, int index) {
    return table[wrap(index, static_cast<int>(N))];
}

const char* onOff(bool on) { return on ? "On" : "Off"; }

// HOME, or null when it is unset. An empty HOME counts as unset so that nothing is
// written to or downloaded into folders at the top of the file system.
const char* homeDir() {
    const char* home = std::getenv("HOME");
    return home != nullptr && home[0] != '\0' ? home : nullptr;
}

// Without a home folder the name is relative to the working directory and has no parent folder, a
// case that both `replaceFile` and `syncFolder` handle.
std::string getConfigPath() {
    const char* home = homeDir();
    return home != nullptr ? std::string(home) + "/.config/lumetra/settings.conf"
                           : std::string("lumetra_settings.conf");
}

// Decimal integer as the standard conversion reads it (leading blanks, a sign, digits up
// to the first non-digit). Text that is no number or overflows an int gives nothing.
std::optional<int> parseInt(const std::string& text) {
    // The conversion sets errno on overflow but does not clear it on success, so a leftover ERANGE
    // from an earlier call would reject a good number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // `end` still at the start means no digits were found. ERANGE covers overflow of a long; the
    // INT limits matter where long is wider, as with 3000000000, which fits 64 bits but not an
    // int. "12abc" passes as 12.
    if (end == text.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// Floating-point number as the standard conversion reads it; text that is no number,
// out of the float range, infinite or NaN gives nothing.
std::optional<float> parseFloat(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    if (end == text.c_str() || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A value that is no usable number keeps the field's current (default) value.
void readInt(const std::string& text, int max, int& field) {
    // `max` is inclusive. With three projections it is 2, so "9" becomes 2, "-4" becomes 0, and
    // "abc" leaves the field alone.
    if (const auto value = parseInt(text)) field = std::clamp(*value, 0, max);
}

void readFloat(const std::string& text, float min, float max, float& field) {
    if (const auto value = parseFloat(text)) field = std::clamp(*value, min, max);
}

// Must be called right after the failed step, since a later system call may overwrite errno.
std::string errnoText(const char* step, const std::string& path) {
    return std::string(step) + " " + path + ": " + std::strerror(errno);
}

// A write may take only part of the text, so the loop continues from `done`. An interrupted call
// is repeated; on another error errno is left for the caller's message.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Makes a finished rename survive a power loss; a failure here leaves a complete file
// either way, so it is not reported.
void syncFolder(const std::filesystem::path& folder) {
    // An empty folder stands for the working directory, which is where a path without a parent
    // lies.
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Creates `path` holding `text` and flushes it to disk; removes it again on failure.
bool writeSynced(const std::string& path, const std::string& text, std::string& error) {
    // Truncating lets a temporary file left by an interrupted save be reused. The process's umask
    // narrows the 0666 permissions.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errnoText("cannot create", path);
        return false;
    }
    bool ok = true;
    if (!writeAll(fd, text)) {
        error = errnoText("cannot write", path);
        ok = false;
    } else if (::fsync(fd) != 0) {
        error = errnoText("cannot flush", path);
        ok = false;
    }
    // The descriptor is closed on every path, but its error is reported only if nothing failed
    // before, so `error` names the first cause.
    if (::close(fd) != 0 && ok) {
        error = errnoText("cannot close", path);
        ok = false;
    }
    if (!ok) ::unlink(path.c_str());
    return ok;
}

// Writes `text` to a temporary file next to `path`, flushes it to disk and renames it
// over `path`, so the file holds either the complete old or the complete new text even
// after a crash, a power loss or a full disk. On failure `path` is untouched.
bool replaceFile(const std::string& path, const std::string& text, std::string& error) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            error = "cannot create folder " + folder.string() + ": " + ec.message();
            return false;
        }
    }
    // The temporary file has to be in the same folder because a rename replaces its target in one
    // step only within one file system.
    const std::string temp = path + ".tmp";
    // Flushing comes before the rename. In the reverse order, a power loss could leave the final
    // name pointing to a file whose content never reached the disk.
    if (!writeSynced(temp, text, error)) return false;
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = errnoText("cannot rename to", path);
        ::unlink(temp.c_str());
        return false;
    }
    syncFolder(folder);
    return true;
}

int streamAt(const SettingsMenu::StreamList& streams, int position) {
    if (position < 0 || position >= static_cast<int>(streams.size())) return -1;
    return streams[position].first;
}

}  // namespace

// Loading comes first so that the first rows already show the saved values.
SettingsMenu::SettingsMenu() : status_(kHint) {
    loadConfig();
    refresh();
}

// Page and selected row are kept from the last time. The rows are rebuilt because `setStreams`
// skips that while the menu is closed.
void SettingsMenu::open() {
    open_ = true;
    refresh();
}

// Stops at the ends instead of wrapping: with 6 rows, 9 selects row 5 and -2 selects row 0.
// Without rows the selection is 0.
void SettingsMenu::setSelected(int index) {
    const int count = static_cast<int>(rows_.size());
    selected_ = (index < 0 || count == 0) ? 0 : std::min(index, count - 1);
}

void SettingsMenu::move(int delta) {
    // Summed in 64 bits so that no delta can overflow.
    const int64_t target = int64_t{selected_} + delta;
    // -1 is enough to stand for anything before the first row, as `setSelected` turns it into 0.
    // From row 1, a delta of -5 gives -4, then -1, then row 0.
    setSelected(static_cast<int>(std::clamp<int64_t>(target, -1, INT_MAX)));
}

SettingsMenu::Action SettingsMenu::activate() {
    // `refresh` can shorten the list without moving the selection, for example when new streams
    // arrive while a track list is open, so the index is checked before use.
    if (selected_ < 0 || selected_ >= static_cast<int>(rows_.size())) return Action::None;
    const Row row = rows_[selected_];  // a copy: the page is rebuilt below
    switch (row.action) {
        case Action::EnterDisplay: goToPage(kDisplayPage); break;
        case Action::EnterControls: goToPage(kControlsPage); break;
        case Action::EnterStreams: goToPage(kTracksPage); break;
        case Action::EnterSystem: goToPage(kSystemPage); break;
        // From the audio list (11) this leads to the tracks page, from the controls page (1) to
        // the main page.
        case Action::Back: goToPage(section_ >= kVideoListPage ? kTracksPage : kMainPage); break;
        case Action::EnterVideoList: goToPage(kVideoListPage); break;
        case Action::EnterAudioList: goToPage(kAudioListPage); break;
        case Action::EnterLangList: goToPage(kLanguageListPage); break;
        case Action::PickVideoStream:
            // `data` is the position in the stream list, put there by `buildStreamListPage`. Track
            // picks belong to the current streams and are not saved, unlike the language below.
            videoSel_ = row.data;
            goToPage(kTracksPage);
            break;
        case Action::PickAudioStream:
            audioSel_ = row.data;
            goToPage(kTracksPage);
            break;
        case Action::PickLanguage:
            audioLangIdx_ = row.data;
            saveConfig();
            goToPage(kTracksPage);
            break;
        // The numbers 0, 1 and 2 mean play, menu and recenter. The prompts in `startListening`,
        // the array in `assignListening` and the rows of `buildControlsPage` use the same order.
        case Action::ListenPlay: startListening(0); break;
        case Action::ListenMenu: startListening(1); break;
        case Action::ListenRecenter: startListening(2); break;
        case Action::CycleDownloadDir:
            downloadDirIdx_ = wrap(downloadDirIdx_ + 1, kDownloadDirCount);
            changed();
            break;
        case Action::CycleProjection:
            projectionMode_ = wrap(projectionMode_ + 1, kProjectionCount);
            changed();
            break;
        case Action::CycleStereo:
            stereoMode_ = wrap(stereoMode_ + 1, kStereoCount);
            changed();
            break;
        case Action::ToggleSwapEyes:
            swapEyes_ = !swapEyes_;
            changed();
            break;
        case Action::ToggleModels:
            drawModels_ = !drawModels_;
            changed();
            break;
        case Action::ToggleStats:
            showStats_ = !showStats_;
            changed();
            break;
        case Action::CycleDistance: {
            // Off-grid distances from the file keep their fraction until they pass the top.
            const float next = screenDistance_ + kDistanceStep;
            // From 4.5 the next value is 5.0, and from there 5.5 exceeds the top and gives 1.5. A
            // distance of 4.7 from the file would become 5.2 and so wraps as well.
            screenDistance_ = next > kDistanceCycleTop ? kDistanceCycleBottom : next;
            changed();
            break;
        }
        case Action::Close: open_ = false; break;
        case Action::None:
        case Action::RecenterScreen: break;  // applied by the caller
    }
    // Returned for handled actions too, so the caller can react to a change such as a picked
    // track.
    return row.action;
}

// Does not save. The mode reaches the file with the next `saveConfig`, which writes all the
// settings together.
void SettingsMenu::setProjectionMode(int mode) {
    projectionMode_ = mode;
    refresh();
}

void SettingsMenu::setStereoMode(int mode) {
    stereoMode_ = mode;
    refresh();
}

// Completes what `startListening` began and does nothing when no function is waiting. A button
// outside the table binds entry 0, "A".
void SettingsMenu::assignListening(int button) {
    if (listeningFunc_ < 0) return;
    if (button < 0 || button >= kButtonCount) button = 0;
    int* const bindings[] = {&bindPlayBtn_, &bindMenuBtn_, &bindRecenterBtn_};
    *bindings[listeningFunc_] = button;
    listeningFunc_ = -1;
    status_ = std::string("Bound to ") + kButtonNames[button];
    saveConfig();
    refresh();
}

std::string SettingsMenu::downloadDir() const {
    const std::string folder = entry(kDownloadDirs, downloadDirIdx_);
    // Only a leading "~" is replaced, and the slash after it is kept: with HOME=/home/user,
    // "~/media" becomes "/home/user/media", and without HOME "./media".
    if (folder.empty() || folder[0] != '~') return folder;
    const char* home = homeDir();
    return (home != nullptr ? std::string(home) : std::string(".")) + folder.substr(1);
}

void SettingsMenu::setStreams(const StreamList& video, const StreamList& audio, int currentVideo,
                              int currentAudio) {
    videoStreams_ = video;
    audioStreams_ = audio;
    // The last entry with the wanted container index wins; position 0 when none matches.
    const auto positionOf = [](const StreamList& streams, int index) {
        int position = 0;
        for (int i = 0; i < static_cast<int>(streams.size()); ++i) {
            if (streams[i].first == index) position = i;
        }
        return position;
    };
    // The selection is a position in the list, not a container index. For streams with indexes 0
    // and 3 and a current index of 3 it is 1, and `selectedVideoStream` translates it back to 3.
    // An empty list gives position 0, which `streamAt` reports as -1.
    videoSel_ = positionOf(videoStreams_, currentVideo);
    audioSel_ = positionOf(audioStreams_, currentAudio);
    if (open_) refresh();
}

int SettingsMenu::selectedVideoStream() const { return streamAt(videoStreams_, videoSel_); }

int SettingsMenu::selectedAudioStream() const { return streamAt(audioStreams_, audioSel_); }

std::string SettingsMenu::audioLanguage() const { return entry(kLanguageCodes, audioLangIdx_); }

void SettingsMenu::loadConfig() {
    const std::string path = getConfigPath();
    std::ifstream in(path);
    if (!in) return;  // first start or unreadable: the defaults stay
    for (std::string line; std::getline(in, line);) {
        // A carriage return before the newline stays part of the value.
        const size_t equals = line.find('=');
        // The first equals sign separates key and value, and neither is trimmed. Lines without one
        // are skipped, so a damaged line costs only its own setting.
        if (equals == std::string::npos) continue;
        applySetting(line.substr(0, equals), line.substr(equals + 1));
    }
    log::writef(log::Level::Info, "Loaded settings from %s", path.c_str());
}

// Unknown keys are ignored, and a repeated key overrides the earlier one if its value is usable.
// Switches are on only for exactly "1"; any other text, "true" included, turns them off.
void SettingsMenu::applySetting(const std::string& key, const std::string& value) {
    if (key == "projection") {
        readInt(value, kProjectionCount - 1, projectionMode_);
    } else if (key == "stereo") {
        readInt(value, kStereoCount - 1, stereoMode_);
    } else if (key == "swap_eyes") {
        swapEyes_ = value == "1";
    } else if (key == "draw_models") {
        drawModels_ = value == "1";
    } else if (key == "show_stats") {
        showStats_ = value == "1";
    } else if (key == "distance") {
        readFloat(value, kMinDistance, kMaxDistance, screenDistance_);
    } else if (key == "bind_play_btn") {
        readInt(value, kButtonCount - 1, bindPlayBtn_);
    } else if (key == "bind_menu_btn") {
        readInt(value, kButtonCount - 1, bindMenuBtn_);
    } else if (key == "bind_recenter_btn") {
        readInt(value, kButtonCount - 1, bindRecenterBtn_);
    } else if (key == "download_dir") {
        readInt(value, kDownloadDirCount - 1, downloadDirIdx_);
    } else if (key == "audio_lang") {
        readInt(value, kLanguageCount - 1, audioLangIdx_);
    }
}

// The keys must match those in `applySetting`. A new setting needs an entry in both, or it is lost
// at the next start.
std::string SettingsMenu::configText() const {
    std::ostringstream out;
    out.imbue(std::locale::classic());  // "2.5", whatever the user's locale
    out << "projection=" << projectionMode_ << '\n'
        << "stereo=" << stereoMode_ << '\n'
        << "swap_eyes=" << int{swapEyes_} << '\n'
        << "draw_models=" << int{drawModels_} << '\n'
        << "show_stats=" << int{showStats_} << '\n'
        << "distance=" << screenDistance_ << '\n'
        << "bind_play_btn=" << bindPlayBtn_ << '\n'
        << "bind_menu_btn=" << bindMenuBtn_ << '\n'
        << "bind_recenter_btn=" << bindRecenterBtn_ << '\n'
        << "download_dir=" << downloadDirIdx_ << '\n'
        << "audio_lang=" << audioLangIdx_ << '\n';
    return out.str();
}

// A failed save is only logged: the new values stay in effect for this session, and the next
// change tries again.
void SettingsMenu::saveConfig() const {
    std::string error;
    if (!replaceFile(getConfigPath(), configText(), error)) {
        log::writef(log::Level::Warn, "Could not save settings: %s", error.c_str());
    }
}

// Leaves `selected_` alone, so toggling a setting keeps the pointer on its row.
void SettingsMenu::refresh() {
    rows_.clear();
    switch (section_) {
        case kMainPage: buildMainPage(); return;  // the only page without "< Back"
        case kDisplayPage: buildDisplayPage(); break;
        case kControlsPage: buildControlsPage(); break;
        case kTracksPage: buildTracksPage(); break;
        case kSystemPage: buildSystemPage(); break;
        case kVideoListPage:
            title_ = "Select Video Track";
            buildStreamListPage(videoStreams_, videoSel_, Action::PickVideoStream);
            break;
        case kAudioListPage:
            title_ = "Select Audio Track";
            buildStreamListPage(audioStreams_, audioSel_, Action::PickAudioStream);
            break;
        default: buildLanguageListPage(); break;
    }
    // Added last so that on the list pages row i still stands for entry i.
    rows_.push_back({"< Back", "", Action::Back});
}

// The page must be set before `refresh`, which chooses the rows by it. The old selection would
// point to an unrelated row, so it returns to the top.
void SettingsMenu::goToPage(int section) {
    selected_ = 0;
    section_ = section;
    refresh();
}

void SettingsMenu::startListening(int func) {
    static constexpr const char* kPrompts[] = {
        "Press any controller button for Play / Pause",
        "Press any controller button for Open Menu",
        "Press any controller button for Recenter",
    };
    // Only one function can wait at a time; a second listen row simply takes over. The rebuild
    // puts the "press a button" text in its row.
    listeningFunc_ = func;
    status_ = kPrompts[func];
    refresh();
}

// For settings kept in the file: each single activation writes it, so nothing is left to save when
// the menu closes.
void SettingsMenu::changed() {
    saveConfig();
    refresh();
}

void SettingsMenu::buildMainPage() {
    title_ = "Settings";
    rows_ = {
        {"Display & Projection", ">", Action::EnterDisplay},
        {"Controls & Bindings", ">", Action::EnterControls},
        {"Audio / Video Tracks", ">", Action::EnterStreams},
        {"System & Debug", ">", Action::EnterSystem},
        {"Recenter Screen View", "[ Trigger to Recenter ]", Action::RecenterScreen},
        {"Close Settings", "[ Back to Player ]", Action::Close},
    };
}

void SettingsMenu::buildDisplayPage() {
    title_ = "Display & Projection";
    char distance[32];
    // Rounds for display only: 1.23 shows as "1.2 m" while the field keeps its fraction.
    std::snprintf(distance, sizeof distance, "%.1f m", screenDistance_);
    rows_ = {
        {"Projection Mode", entry(kProjectionNames, projectionMode_), Action::CycleProjection},
        {"Stereo 3D Format", entry(kStereoNames, stereoMode_), Action::CycleStereo},
        {"Swap Left/Right Eye", onOff(swapEyes_), Action::ToggleSwapEyes},
        {"Screen Distance", distance, Action::CycleDistance},
    };
}

void SettingsMenu::buildControlsPage() {
    title_ = "Controls & Bindings";
    const auto binding = [this](int func, int button) -> std::string {
        return listeningFunc_ == func ? kPressAButton : entry(kButtonNames, button);
    };
    rows_ = {
        {"Play / Pause", binding(0, bindPlayBtn_), Action::ListenPlay},
        {"Open Menu / Browser", binding(1, bindMenuBtn_), Action::ListenMenu},
        {"Recenter View", binding(2, bindRecenterBtn_), Action::ListenRecenter},
        {"Select / Click", "Trigger", Action::None},
        {"Controller Models", onOff(drawModels_), Action::ToggleModels},
    };
}

void SettingsMenu::buildTracksPage() {
    title_ = "Audio / Video Tracks";
    // A track row leads to its list only when there is a choice to make.
    const auto trackRow = [](const char* label, const StreamList& streams, int chosen,
                             Action enter) {
        const int count = static_cast<int>(streams.size());
        const bool choice = count > 1;
        // The empty list is tested first because there is no entry to name then. A single stream
        // is shown by name, but its row has no action and is disabled.
        Row row{label, count == 0 ? "(none)" : streams[std::min(chosen, count - 1)].second,
                choice ? enter : Action::None};
        row.enabled = choice;
        return row;
    };
    rows_ = {
        trackRow("Video Track", videoStreams_, videoSel_, Action::EnterVideoList),
        trackRow("Audio Track", audioStreams_, audioSel_, Action::EnterAudioList),
        {"Preferred Audio Language", entry(kLanguageNames, audioLangIdx_), Action::EnterLangList},
    };
}

void SettingsMenu::buildSystemPage() {
    title_ = "System & Debug";
    rows_ = {
        {"Debug Statistics", onOff(showStats_), Action::ToggleStats},
        {"Download Folder", entry(kDownloadDirs, downloadDirIdx_), Action::CycleDownloadDir},
    };
}

// Appends to the rows `refresh` has cleared, and expects the title to be set by it. With no
// streams the page holds only "< Back".
void SettingsMenu::buildStreamListPage(const StreamList& streams, int chosen, Action pick) {
    for (int i = 0; i < static_cast<int>(streams.size()); ++i) {
        rows_.push_back({streams[i].second, i == chosen ? "<" : "", pick, true, i});
    }
}

void SettingsMenu::buildLanguageListPage() {
    title_ = "Preferred Audio Language";
    for (int i = 0; i < kLanguageCount; ++i) {
        // `data` becomes `audioLangIdx_` when the row is picked, so it has to be the table
        // position used for both the name and the code.
        rows_.push_back(
            {kLanguageNames[i], i == audioLangIdx_ ? "<" : "", Action::PickLanguage, true, i});
    }
}

}  // namespace lumetra
