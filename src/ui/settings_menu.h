// Model of the in-headset settings panel and owner of the persistent user settings.
//
// A small tree of pages (main → display, controls, tracks, system; tracks → video,
// audio and language lists), each a list of rows the panel draws and the main loop
// activates. The persistent settings are read from the settings file once, when the
// menu is constructed, and written back after every change made through the menu.
// Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lumetra {

class SettingsMenu {
public:
    // What activating a row asks the main loop to do. Values are fixed.
    enum class Action : int32_t {
        None = 0,
        EnterDisplay = 1,
        EnterControls = 2,
        EnterStreams = 3,
        EnterSystem = 4,
        Back = 5,
        ListenPlay = 6,
        ListenMenu = 7,
        ListenRecenter = 8,
        CycleDownloadDir = 9,
        CycleProjection = 10,
        CycleStereo = 11,
        ToggleSwapEyes = 12,
        ToggleModels = 13,
        ToggleStats = 14,
        CycleDistance = 15,
        EnterVideoList = 16,
        EnterAudioList = 17,
        EnterLangList = 18,
        PickVideoStream = 19,
        PickAudioStream = 20,
        PickLanguage = 21,
        RecenterScreen = 22,
        Close = 23,
    };

    struct Row {
        std::string label;  // left-hand text
        std::string value;  // current value, ">" page link, "<" chosen list entry, or empty
        Action action = Action::None;
        bool enabled = true;  // false only for a track row that offers no choice
        int data = -1;        // list position carried by list rows
    };

    // (container stream index, label) of each track of the open file.
    using StreamList = std::vector<std::pair<int, std::string>>;

    // Sets the defaults, applies the settings file and builds the main page.
    SettingsMenu();

    void open();
    void close() { open_ = false; }
    void setOpen(bool open) { open_ = open; }
    bool isOpen() const { return open_; }

    const std::string& title() const { return title_; }
    const std::string& status() const { return status_; }
    const std::vector<Row>& rows() const { return rows_; }
    int selected() const { return selected_; }

    // Clamps to the rows of the page; no wrap-around.
    void setSelected(int index);
    void move(int delta);

    // Performs the selected row's action and returns it for the caller to apply.
    Action activate();

    // Plain accessors: none of the setters saves the file. The projection and stereo
    // setters rebuild the rows so the display page shows a newly detected layout.
    int projectionMode() const { return projectionMode_; }
    void setProjectionMode(int mode);
    int stereoMode() const { return stereoMode_; }
    void setStereoMode(int mode);
    bool swapEyes() const { return swapEyes_; }
    void setSwapEyes(bool swap) { swapEyes_ = swap; }
    bool drawModels() const { return drawModels_; }
    bool showStats() const { return showStats_; }
    float screenDistance() const { return screenDistance_; }
    void setScreenDistance(float metres) { screenDistance_ = metres; }

    // Controller button indexes (the order of the input's button array).
    int bindPlay() const { return bindPlayBtn_; }
    int bindMenu() const { return bindMenuBtn_; }
    int bindRecenter() const { return bindRecenterBtn_; }

    // While listening the caller passes the first button that went down each frame.
    bool isListening() const { return listeningFunc_ >= 0; }
    void assignListening(int button);

    // The chosen download folder as an absolute path.
    std::string downloadDir() const;

    // Replaces the track lists and selects the entries with the given container indexes.
    void setStreams(const StreamList& video, const StreamList& audio, int currentVideo,
                    int currentAudio);
    // Container index of the chosen track, or -1 when there is none.
    int selectedVideoStream() const;
    int selectedAudioStream() const;
    // ISO 639-2 code of the preferred audio language; empty for "Auto".
    std::string audioLanguage() const;

    void loadConfig();
    void saveConfig() const;

    // Rebuilds the title and rows of the current page.
    void refresh();

private:
    void goToPage(int section);
    void startListening(int func);
    void changed();  // saves and rebuilds the rows after a persistent setting changed
    void applySetting(const std::string& key, const std::string& value);
    std::string configText() const;  // the settings file's eleven lines

    void buildMainPage();
    void buildDisplayPage();
    void buildControlsPage();
    void buildTracksPage();
    void buildSystemPage();
    void buildStreamListPage(const StreamList& streams, int chosen, Action pick);
    void buildLanguageListPage();

    bool open_ = false;
    std::string title_;
    std::string status_;
    std::vector<Row> rows_;
    int selected_ = 0;

    int projectionMode_ = 0;  // 0 flat, 1 360° equirectangular, 2 180° equirectangular
    int stereoMode_ = 0;      // 0 mono, 1 side-by-side, 2 top-bottom
    bool swapEyes_ = false;
    bool drawModels_ = false;
    bool showStats_ = false;
    float screenDistance_ = 3.0f;  // metres
    int bindPlayBtn_ = 0;          // A
    int bindMenuBtn_ = 1;          // B
    int bindRecenterBtn_ = 8;      // Grip
    int listeningFunc_ = -1;       // binding being captured: -1 none, 0 play, 1 menu, 2 recenter
    int downloadDirIdx_ = 0;

    // Current page: -1 main, 0 display, 1 controls, 2 tracks, 3 system,
    // 10 video list, 11 audio list, 12 language list.
    int section_ = -1;

    StreamList videoStreams_;
    StreamList audioStreams_;
    int videoSel_ = 0;  // positions in the lists above
    int audioSel_ = 0;
    int audioLangIdx_ = 0;
};

}  // namespace lumetra
