// The settings menu's pages, navigation, actions, button capture and track lists.
#include "ui/settings_menu.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_home.h"

namespace lumetra {
namespace {

using Action = SettingsMenu::Action;
using StreamList = SettingsMenu::StreamList;
using test::readFile;
using test::TempHome;

// The status line of a menu in which no button capture has started yet.
const char* const kHint = "Point + Trigger: Change Setting | Grip: Recenter | B/Y: Close";

// Each entry is a container index and a label. The indexes have gaps so that tests can tell them
// from list positions: the second video entry is at position 1 but has index 3, and the third
// audio entry is at position 2 but has index 4.
const StreamList kVideo = {{0, "1920x1080 h264"}, {3, "3840x2160 hevc"}};
const StreamList kAudio = {{1, "eng aac 2ch"}, {2, "deu ac3 6ch"}, {4, "commentary"}};

// One row as "label | value | action | enabled | data", so a failing page reads plainly.
std::string describe(const std::string& label, const std::string& value, Action action,
                     bool enabled = true, int data = -1) {
    // The default data of -1 is what rows outside the pick lists carry; a row in a pick list
    // carries its position in that list.
    std::ostringstream out;
    // The action is printed as its number, since a scoped enum has no stream output of its own. A
    // failing comparison therefore shows the enumerator's value, not its name.
    out << label << " | " << value << " | " << static_cast<int>(action) << " | "
        << (enabled ? "enabled" : "disabled") << " | " << data;
    return out.str();
}

// Turns a whole page into strings, so that one EXPECT_EQ compares every row and also notices extra
// rows or a different order.
std::vector<std::string> describe(const std::vector<SettingsMenu::Row>& rows) {
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        lines.push_back(describe(row.label, row.value, row.action, row.enabled, row.data));
    }
    return lines;
}

// Activates the given rows one after the other, starting from the current page.
void follow(SettingsMenu& menu, const std::vector<int>& rows) {
    // Each number counts on the page that the previous activation left open: {2, 0} opens the
    // tracks page from the main page and then activates the first row there.
    for (const int row : rows) {
        menu.setSelected(row);
        menu.activate();
    }
}

// Selects the page's last row ("< Back" on every page but the main one) and activates it.
Action activateLast(SettingsMenu& menu) {
    menu.setSelected(static_cast<int>(menu.rows().size()) - 1);
    return menu.activate();
}

// The line for `key` in the saved settings file, or empty when there is none.
std::string savedLine(const TempHome& home, const std::string& key) {
    // Reads the file anew on each call, so a test can follow the saved value from one activation
    // to the next.
    std::istringstream text(readFile(home.configFile()));
    for (std::string line; std::getline(text, line);) {
        // rfind with position 0 tests only the start of the line. The "=" belongs to the prefix,
        // so a key never matches a longer key that begins with the same letters.
        if (line.rfind(key + "=", 0) == 0) return line;
    }
    return {};
}

// Test cases print as their names in gtest's output.
template <class Case>
requires requires(const Case& c) { c.name; }
// The constraint leaves out case types without a name member, such as MoveCase, which has an
// overload of its own.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const std::string kBack = describe("< Back", "", Action::Back);

// Rows are given in the format of describe(), so a case states the value, action, enabled flag and
// data of each row as well as its label.
struct PageCase {
    const char* name;
    std::vector<int> path;  // rows activated from the main page
    const char* title;
    std::vector<std::string> rows;
};

class SettingsPage : public testing::TestWithParam<PageCase> {
protected:
    TempHome home_;
};

TEST_P(SettingsPage, ShowsItsTitleAndRows) {
    SettingsMenu menu;
    menu.open();
    // The last two arguments are container indexes, not positions. 3 and 2 both belong to the
    // second entry of their list, so the "<" mark is expected on row 1 of each track list.
    menu.setStreams(kVideo, kAudio, 3, 2);
    follow(menu, GetParam().path);
    EXPECT_EQ(menu.title(), GetParam().title);
    EXPECT_EQ(describe(menu.rows()), GetParam().rows);
    // Holds for nested pages too: following {2, 0} activates row 2 on the way, yet the list opens
    // with row 0 selected.
    EXPECT_EQ(menu.selected(), 0);
    EXPECT_EQ(menu.status(), kHint);
}

std::vector<std::string> languageListRows() {
    const char* names[] = {"Auto",     "English", "German",  "French",  "Spanish",
                           "Japanese", "Italian", "Russian", "Chinese", "Korean"};
    std::vector<std::string> rows;
    // The position doubles as the row's data and as the number saved under audio_lang, so the
    // order of the names is part of the file format. The mark is on position 0 because a new menu
    // starts with Auto.
    for (int i = 0; i < 10; ++i) {
        rows.push_back(describe(names[i], i == 0 ? "<" : "", Action::PickLanguage, true, i));
    }
    rows.push_back(kBack);
    return rows;
}

// Values are those of a menu without a settings file. The bindings 0, 1 and 8 appear as A, B and
// Grip, and the distance has one decimal here although the file stores a plain 3. The Select /
// Click row is enabled but has no action.
INSTANTIATE_TEST_SUITE_P(
    Pages, SettingsPage,
    testing::Values(
        PageCase{
            "Main",
            {},
            "Settings",
            {describe("Display & Projection", ">", Action::EnterDisplay),
             describe("Controls & Bindings", ">", Action::EnterControls),
             describe("Audio / Video Tracks", ">", Action::EnterStreams),
             describe("System & Debug", ">", Action::EnterSystem),
             describe("Recenter Screen View", "[ Trigger to Recenter ]", Action::RecenterScreen),
             describe("Close Settings", "[ Back to Player ]", Action::Close)}},
        PageCase{"Display",
                 {0},
                 "Display & Projection",
                 {describe("Projection Mode", "Flat Screen", Action::CycleProjection),
                  describe("Stereo 3D Format", "2D Mono", Action::CycleStereo),
                  describe("Swap Left/Right Eye", "Off", Action::ToggleSwapEyes),
                  describe("Screen Distance", "3.0 m", Action::CycleDistance), kBack}},
        PageCase{"Controls",
                 {1},
                 "Controls & Bindings",
                 {describe("Play / Pause", "A", Action::ListenPlay),
                  describe("Open Menu / Browser", "B", Action::ListenMenu),
                  describe("Recenter View", "Grip", Action::ListenRecenter),
                  describe("Select / Click", "Trigger", Action::None),
                  describe("Controller Models", "Off", Action::ToggleModels), kBack}},
        PageCase{"Tracks",
                 {2},
                 "Audio / Video Tracks",
                 {describe("Video Track", "3840x2160 hevc", Action::EnterVideoList),
                  describe("Audio Track", "deu ac3 6ch", Action::EnterAudioList),
                  describe("Preferred Audio Language", "Auto", Action::EnterLangList), kBack}},
        PageCase{"System",
                 {3},
                 "System & Debug",
                 {describe("Debug Statistics", "Off", Action::ToggleStats),
                  describe("Download Folder", "~/media", Action::CycleDownloadDir), kBack}},
        PageCase{"VideoList",
                 {2, 0},
                 "Select Video Track",
                 {describe("1920x1080 h264", "", Action::PickVideoStream, true, 0),
                  describe("3840x2160 hevc", "<", Action::PickVideoStream, true, 1), kBack}},
        PageCase{"AudioList",
                 {2, 1},
                 "Select Audio Track",
                 {describe("eng aac 2ch", "", Action::PickAudioStream, true, 0),
                  describe("deu ac3 6ch", "<", Action::PickAudioStream, true, 1),
                  describe("commentary", "", Action::PickAudioStream, true, 2), kBack}},
        PageCase{"LanguageList", {2, 2}, "Preferred Audio Language", languageListRows()}),
    [](const auto& info) { return std::string(info.param.name); });

// Track rows that offer no choice are disabled and lead nowhere.
struct TrackRowsCase {
    // Used as the test name; the two row strings below are complete describe() lines, so they also
    // fix the action and the enabled flag.
    const char* name;
    StreamList video, audio;
    std::string videoRow, audioRow;
};

class TrackRows : public testing::TestWithParam<TrackRowsCase> {
protected:
    TempHome home_;
};

TEST_P(TrackRows, AreDisabledWithoutAChoice) {
    SettingsMenu menu;
    menu.open();
    // The current index 0 is not in the one-entry and two-entry audio lists, which start at 1, so
    // their first entry is the one shown.
    menu.setStreams(GetParam().video, GetParam().audio, 0, 0);
    follow(menu, {2});
    // Stops the test before the indexing below if the page is not made of two track rows, the
    // language row and "< Back".
    ASSERT_EQ(menu.rows().size(), 4u);
    EXPECT_EQ(describe(menu.rows())[0], GetParam().videoRow);
    EXPECT_EQ(describe(menu.rows())[1], GetParam().audioRow);

    for (int row = 0; row < 2; ++row) {
        // An enabled row would open its list and change the page, so only the disabled rows are
        // tried.
        if (menu.rows()[row].enabled) continue;
        menu.setSelected(row);
        EXPECT_EQ(menu.activate(), Action::None);
        EXPECT_EQ(menu.title(), "Audio / Video Tracks");
    }
}

// The limit lies between one and two entries: a single track is shown by its label but disabled,
// while two make the row lead to the list.
INSTANTIATE_TEST_SUITE_P(
    Lists, TrackRows,
    testing::Values(TrackRowsCase{"Empty",
                                  {},
                                  {},
                                  describe("Video Track", "(none)", Action::None, false),
                                  describe("Audio Track", "(none)", Action::None, false)},
                    TrackRowsCase{"OneEach",
                                  {{0, "only video"}},
                                  {{1, "only audio"}},
                                  describe("Video Track", "only video", Action::None, false),
                                  describe("Audio Track", "only audio", Action::None, false)},
                    TrackRowsCase{"OneVideoTwoAudio",
                                  {{0, "only video"}},
                                  {{1, "first"}, {2, "second"}},
                                  describe("Video Track", "only video", Action::None, false),
                                  describe("Audio Track", "first", Action::EnterAudioList)}),
    [](const auto& info) { return std::string(info.param.name); });

// Each activation of a setting row changes its value and saves the file at once.
struct CycleCase {
    const char* name;
    std::vector<int> path;  // from the main page to the page holding the row
    // Counts on the page that path opens, not on the main page.
    int row;
    Action action;
    const char* key;
    // Steps run on one menu, so each pair is the state after one more activation and its order
    // matters.
    std::vector<std::pair<std::string, std::string>> steps;  // (shown value, saved line)
};

class SettingCycle : public testing::TestWithParam<CycleCase> {
protected:
    TempHome home_;
};

// After every activation the returned action, the rebuilt row and the file on disk are checked
// together, so a step that changes the menu without saving fails at once.
TEST_P(SettingCycle, ChangesTheValueAndSavesIt) {
    const auto& param = GetParam();
    SettingsMenu menu;
    follow(menu, param.path);
    for (const auto& [value, line] : param.steps) {
        menu.setSelected(param.row);
        EXPECT_EQ(menu.activate(), param.action);
        EXPECT_EQ(menu.rows()[param.row].value, value);
        EXPECT_EQ(savedLine(home_, param.key), line);
        // Changing a value rebuilds the rows but must leave the selection in place, so that
        // repeated triggers keep cycling the same setting.
        EXPECT_EQ(menu.selected(), param.row);
    }
}

// The lists for modes, switches and folders end on the starting value, which proves the length of
// the cycle. Distance adds 0.5 each time: 3 reaches 5 in four steps, the next sum of 5.5 is above
// 5 and starts over at 1.5, and 2.0 follows. The row always has one decimal, while the file drops
// a trailing zero: "4.0 m" is saved as distance=4.
INSTANTIATE_TEST_SUITE_P(
    Rows, SettingCycle,
    testing::Values(CycleCase{"Projection",
                              {0},
                              0,
                              Action::CycleProjection,
                              "projection",
                              {{"360 Equirectangular", "projection=1"},
                               {"180 Equirectangular", "projection=2"},
                               {"Flat Screen", "projection=0"}}},
                    CycleCase{"Stereo",
                              {0},
                              1,
                              Action::CycleStereo,
                              "stereo",
                              {{"Side-by-Side (SBS)", "stereo=1"},
                               {"Top-Bottom (OU)", "stereo=2"},
                               {"2D Mono", "stereo=0"}}},
                    CycleCase{"SwapEyes",
                              {0},
                              2,
                              Action::ToggleSwapEyes,
                              "swap_eyes",
                              {{"On", "swap_eyes=1"}, {"Off", "swap_eyes=0"}}},
                    CycleCase{"Distance",
                              {0},
                              3,
                              Action::CycleDistance,
                              "distance",
                              {{"3.5 m", "distance=3.5"},
                               {"4.0 m", "distance=4"},
                               {"4.5 m", "distance=4.5"},
                               {"5.0 m", "distance=5"},
                               {"1.5 m", "distance=1.5"},
                               {"2.0 m", "distance=2"}}},
                    CycleCase{"Models",
                              {1},
                              4,
                              Action::ToggleModels,
                              "draw_models",
                              {{"On", "draw_models=1"}, {"Off", "draw_models=0"}}},
                    CycleCase{"Stats",
                              {3},
                              0,
                              Action::ToggleStats,
                              "show_stats",
                              {{"On", "show_stats=1"}, {"Off", "show_stats=0"}}},
                    CycleCase{"DownloadFolder",
                              {3},
                              1,
                              Action::CycleDownloadDir,
                              "download_dir",
                              {{"~/Downloads", "download_dir=1"},
                               {"~/Videos", "download_dir=2"},
                               {"~/media", "download_dir=0"}}}),
    [](const auto& info) { return std::string(info.param.name); });

class SettingsMenuTest : public testing::Test {
protected:
    TempHome home_;
};

// The step is added to whatever the distance is, without rounding to a half metre: 4.2 + 0.5 gives
// 4.7, and the next sum of 5.2 is above 5, so the cycle restarts at 1.5. The saved text must be
// the short 4.7 although a float cannot hold that number exactly.
TEST_F(SettingsMenuTest, DistanceOffTheGridKeepsItsFractionUntilItPassesFive) {
    SettingsMenu menu;
    menu.setScreenDistance(4.2f);
    follow(menu, {0, 3});
    EXPECT_FLOAT_EQ(menu.screenDistance(), 4.7f);
    EXPECT_EQ(menu.rows()[3].value, "4.7 m");
    EXPECT_EQ(savedLine(home_, "distance"), "distance=4.7");
    follow(menu, {3});
    EXPECT_FLOAT_EQ(menu.screenDistance(), 1.5f);
}

TEST_F(SettingsMenuTest, PlainSettersDoNotSave) {
    SettingsMenu menu;
    // The display page is entered before the setters run, so its rows already exist with the old
    // values and have to be rebuilt to pass.
    follow(menu, {0});
    menu.setProjectionMode(2);
    menu.setStereoMode(1);
    menu.setSwapEyes(true);
    menu.setScreenDistance(2.5f);
    // Projection and stereo rebuild the rows at once; nothing reaches the disk.
    EXPECT_EQ(menu.rows()[0].value, "180 Equirectangular");
    EXPECT_EQ(menu.rows()[1].value, "Side-by-Side (SBS)");
    EXPECT_TRUE(menu.swapEyes());
    EXPECT_FALSE(std::filesystem::exists(home_.configFile()));
}

// Each table has three names. 4 leaves remainder 1, the 360 entry; -1 must wrap to position 2, the
// last entry, whereas the plain % operator would give -1. This differs from reading the file,
// where a projection of 7 is clamped to 2.
TEST_F(SettingsMenuTest, ModesOutsideTheTablesWrapAroundOnThePage) {
    SettingsMenu menu;
    follow(menu, {0});
    menu.setProjectionMode(4);
    menu.setStereoMode(-1);
    EXPECT_EQ(menu.rows()[0].value, "360 Equirectangular");
    EXPECT_EQ(menu.rows()[1].value, "Top-Bottom (OU)");
}

struct BackCase {
    const char* name;
    std::vector<int> path;
    // The track and language lists lead back to the tracks page, the other pages to the main page.
    const char* titleAfterBack;
};

class BackRow : public testing::TestWithParam<BackCase> {
protected:
    TempHome home_;
};

TEST_P(BackRow, ReturnsToTheParentPageOnItsFirstRow) {
    SettingsMenu menu;
    // Both lists need at least two entries, or the rows that open the video and audio lists would
    // be disabled and the paths {2, 0} and {2, 1} would stop on the tracks page.
    menu.setStreams(kVideo, kAudio, 0, 0);
    follow(menu, GetParam().path);
    EXPECT_EQ(activateLast(menu), Action::Back);
    EXPECT_EQ(menu.title(), GetParam().titleAfterBack);
    // The parent page opens on its first row, not on the row that led to the child page: coming
    // back from {3} selects 0, not 3.
    EXPECT_EQ(menu.selected(), 0);
}

INSTANTIATE_TEST_SUITE_P(Pages, BackRow,
                         testing::Values(BackCase{"Display", {0}, "Settings"},
                                         BackCase{"Controls", {1}, "Settings"},
                                         BackCase{"Tracks", {2}, "Settings"},
                                         BackCase{"System", {3}, "Settings"},
                                         BackCase{"VideoList", {2, 0}, "Audio / Video Tracks"},
                                         BackCase{"AudioList", {2, 1}, "Audio / Video Tracks"},
                                         BackCase{"LanguageList", {2, 2}, "Audio / Video Tracks"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Has no name member, so gtest numbers these tests and the overload below supplies the readable
// text.
struct MoveCase {
    int start;
    int delta;
    int expected;
};

void PrintTo(const MoveCase& c, std::ostream* out) { *out << c.start << " moved by " << c.delta; }

class SelectionMove : public testing::TestWithParam<MoveCase> {
protected:
    TempHome home_;
};

TEST_P(SelectionMove, StopsAtTheEnds) {
    SettingsMenu menu;  // the main page has six rows
    // setSelected() limits its argument as well, which the cases with a delta of 0 check on their
    // own: -7 becomes 0 and 99 becomes 5.
    menu.setSelected(GetParam().start);
    menu.move(GetParam().delta);
    EXPECT_EQ(menu.selected(), GetParam().expected);
}

// The result stays within 0 to 5: 3 moved by 5 would be 8 and stops at 5. Adding INT_MAX to 2 does
// not fit in an int, so move() has to reach 5 without relying on that sum; a wrapped sum would be
// negative and end at 0.
INSTANTIATE_TEST_SUITE_P(Main, SelectionMove,
                         testing::Values(MoveCase{0, -1, 0}, MoveCase{0, 1, 1}, MoveCase{3, 5, 5},
                                         MoveCase{5, 1, 5}, MoveCase{4, -2, 2}, MoveCase{-7, 0, 0},
                                         MoveCase{99, 0, 5}, MoveCase{2, INT_MAX, 5},
                                         MoveCase{2, INT_MIN, 0}));

TEST_F(SettingsMenuTest, ActivatingARowThatNoLongerExistsDoesNothing) {
    SettingsMenu menu;
    // The panel must be open, because setStreams() rebuilds the rows of an open panel only and the
    // list would otherwise keep its three rows.
    menu.open();
    menu.setStreams(kVideo, kAudio, 0, 0);
    follow(menu, {2, 0});
    menu.setSelected(2);                           // "< Back" of a two-track list
    menu.setStreams({{0, "only"}}, kAudio, 0, 0);  // the open page shrinks to two rows
    // The selection still says 2 while the valid rows are now 0 and 1. activate() has to check it
    // against the current rows before it uses one.
    EXPECT_EQ(menu.activate(), Action::None);
    EXPECT_EQ(menu.title(), "Select Video Track");
}

// Closing only hides the panel: page and selection survive, both after close() and after the Close
// Settings row. Only the visible state changes, so row 5 is still selected when the panel returns.
TEST_F(SettingsMenuTest, CloseHidesThePanelAndOpenShowsTheLastPage) {
    SettingsMenu menu;
    EXPECT_FALSE(menu.isOpen());
    menu.open();
    follow(menu, {3});
    menu.setSelected(1);
    menu.close();
    menu.open();
    EXPECT_EQ(menu.title(), "System & Debug");
    EXPECT_EQ(menu.selected(), 1);

    // Goes back to the main page, which is where the Close Settings row is.
    activateLast(menu);
    menu.setSelected(5);
    EXPECT_EQ(menu.activate(), Action::Close);
    EXPECT_FALSE(menu.isOpen());
    menu.setOpen(true);
    EXPECT_TRUE(menu.isOpen());
    EXPECT_EQ(menu.title(), "Settings");
    EXPECT_EQ(menu.selected(), 5);
}

// The menu only reports the action and stays open on the same page; moving the view is up to
// whoever called activate().
TEST_F(SettingsMenuTest, RecenterRowIsLeftToTheCaller) {
    SettingsMenu menu;
    menu.open();
    menu.setSelected(4);
    EXPECT_EQ(menu.activate(), Action::RecenterScreen);
    EXPECT_TRUE(menu.isOpen());
    EXPECT_EQ(menu.title(), "Settings");
    EXPECT_FALSE(std::filesystem::exists(home_.configFile()));
}

// A picked row is translated from its list position to the container index: position 2 of the
// audio list gives stream 4. The choice has no line in the settings file, so no file may appear.
TEST_F(SettingsMenuTest, PickingTracksSelectsThemWithoutSaving) {
    SettingsMenu menu;
    menu.setStreams(kVideo, kAudio, 3, 2);
    follow(menu, {2, 0});
    menu.setSelected(0);
    EXPECT_EQ(menu.activate(), Action::PickVideoStream);
    EXPECT_EQ(menu.selectedVideoStream(), 0);
    EXPECT_EQ(menu.title(), "Audio / Video Tracks");
    EXPECT_EQ(menu.rows()[0].value, "1920x1080 h264");

    // Picking the video track returned to the tracks page, so row 1 is the Audio Track row there
    // and opens its list.
    follow(menu, {1});
    menu.setSelected(2);
    EXPECT_EQ(menu.activate(), Action::PickAudioStream);
    EXPECT_EQ(menu.selectedAudioStream(), 4);
    EXPECT_EQ(menu.rows()[1].value, "commentary");
    EXPECT_EQ(menu.selected(), 0);
    EXPECT_FALSE(std::filesystem::exists(home_.configFile()));
}

// The index is at once the row in the language list and the number stored in the file.
struct LanguageCase {
    int index;
    const char* name;
    const char* code;
};

class LanguagePick : public testing::TestWithParam<LanguageCase> {
protected:
    TempHome home_;
};

TEST_P(LanguagePick, SetsTheCodeAndSaves) {
    SettingsMenu menu;
    // No streams are set here. The language row stays enabled without tracks, so the path works
    // all the same.
    follow(menu, {2, 2});
    menu.setSelected(GetParam().index);
    EXPECT_EQ(menu.activate(), Action::PickLanguage);
    EXPECT_EQ(menu.audioLanguage(), GetParam().code);
    EXPECT_EQ(menu.title(), "Audio / Video Tracks");
    // Row 2 belongs to the tracks page, which is open again after the pick.
    EXPECT_EQ(menu.rows()[2].value, GetParam().name);
    EXPECT_EQ(savedLine(home_, "audio_lang"), "audio_lang=" + std::to_string(GetParam().index));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, LanguagePick,
    testing::Values(LanguageCase{0, "Auto", ""}, LanguageCase{1, "English", "eng"},
                    LanguageCase{2, "German", "deu"}, LanguageCase{3, "French", "fra"},
                    LanguageCase{4, "Spanish", "spa"}, LanguageCase{5, "Japanese", "jpn"},
                    LanguageCase{6, "Italian", "ita"}, LanguageCase{7, "Russian", "rus"},
                    LanguageCase{8, "Chinese", "chi"}, LanguageCase{9, "Korean", "kor"}));

TEST_F(SettingsMenuTest, ChoosingAutoAfterALanguageGivesAnEmptyCode) {
    SettingsMenu menu;
    // Opens the language list, picks Japanese at row 5, which returns to the tracks page, then
    // opens the list again through row 2 and picks Auto at row 0.
    follow(menu, {2, 2, 5, 2, 0});
    EXPECT_EQ(menu.audioLanguage(), "");
    EXPECT_EQ(savedLine(home_, "audio_lang"), "audio_lang=0");
}

struct CaptureCase {
    const char* name;
    int row;  // on the controls page
    int button;
    const char* prompt;
    const char* buttonName;
    const char* key;
    // Differs from button when the pressed index has no name of its own; see the cases with 20 and
    // -1.
    int bound;
};

class ButtonCapture : public testing::TestWithParam<CaptureCase> {
protected:
    TempHome home_;
};

// The array follows the order of the first three rows of the controls page, so row must be 0, 1 or
// 2.
int binding(const SettingsMenu& menu, int row) {
    const int bindings[] = {menu.bindPlay(), menu.bindMenu(), menu.bindRecenter()};
    return bindings[row];
}

TEST_P(ButtonCapture, BindsTheFirstButtonPressed) {
    const auto& param = GetParam();
    SettingsMenu menu;
    follow(menu, {1});
    menu.setSelected(param.row);
    // Relies on ListenPlay, ListenMenu and ListenRecenter being consecutive enumerators in row
    // order: row 2 gives ListenPlay + 2. Putting another enumerator between them breaks this
    // calculation.
    EXPECT_EQ(menu.activate(),
              static_cast<Action>(static_cast<int>(Action::ListenPlay) + param.row));
    EXPECT_TRUE(menu.isListening());
    EXPECT_EQ(menu.status(), param.prompt);
    EXPECT_EQ(menu.rows()[param.row].value, "[ press a button ]");
    // Starting a capture changes no setting, so the first save may only come with
    // assignListening().
    EXPECT_FALSE(std::filesystem::exists(home_.configFile()));

    menu.assignListening(param.button);
    EXPECT_FALSE(menu.isListening());
    EXPECT_EQ(binding(menu, param.row), param.bound);
    EXPECT_EQ(menu.status(), std::string("Bound to ") + param.buttonName);
    EXPECT_EQ(menu.rows()[param.row].value, param.buttonName);
    EXPECT_EQ(savedLine(home_, param.key),
              std::string(param.key) + "=" + std::to_string(param.bound));

    // The status keeps the result until the next capture starts.
    activateLast(menu);
    EXPECT_EQ(menu.status(), std::string("Bound to ") + param.buttonName);
}

// An index outside the button table is bound as 0, shown as A, in both directions: 20 and -1 give
// the same result. Reading the file treats a number that is too high differently and clamps 13 to
// 12. Index 12, D-Pad Right, is still accepted as it is.
INSTANTIATE_TEST_SUITE_P(
    Buttons, ButtonCapture,
    testing::Values(
        CaptureCase{"PlayY", 0, 3, "Press any controller button for Play / Pause", "Y",
                    "bind_play_btn", 3},
        CaptureCase{"MenuDPadRight", 1, 12, "Press any controller button for Open Menu",
                    "D-Pad Right", "bind_menu_btn", 12},
        CaptureCase{"RecenterThumbstick", 2, 7, "Press any controller button for Recenter",
                    "Thumbstick", "bind_recenter_btn", 7},
        CaptureCase{"RecenterIndex20IsA", 2, 20, "Press any controller button for Recenter", "A",
                    "bind_recenter_btn", 0},
        CaptureCase{"PlayNegativeIsA", 0, -1, "Press any controller button for Play / Pause", "A",
                    "bind_play_btn", 0},
        CaptureCase{"MenuGrip", 1, 8, "Press any controller button for Open Menu", "Grip",
                    "bind_menu_btn", 8}),
    [](const auto& info) { return std::string(info.param.name); });

// A button press outside a capture must change neither a binding nor the status. 5 differs from
// all three defaults, so a stray assignment would be seen.
TEST_F(SettingsMenuTest, AssigningWithoutCaptureDoesNothing) {
    SettingsMenu menu;
    menu.assignListening(5);
    EXPECT_EQ(menu.bindPlay(), 0);
    EXPECT_EQ(menu.bindMenu(), 1);
    EXPECT_EQ(menu.bindRecenter(), 8);
    EXPECT_EQ(menu.status(), kHint);
    EXPECT_FALSE(std::filesystem::exists(home_.configFile()));
}

TEST_F(SettingsMenuTest, AnotherListenRowRetargetsTheCapture) {
    SettingsMenu menu;
    // Opens the controls page, starts the capture for play / pause, then activates the recenter
    // row while that capture is still waiting. Only one capture exists at a time, so the later row
    // takes it over.
    follow(menu, {1, 0, 2});
    EXPECT_EQ(menu.status(), "Press any controller button for Recenter");
    EXPECT_EQ(menu.rows()[0].value, "A");  // no longer waiting for play / pause
    EXPECT_EQ(menu.rows()[2].value, "[ press a button ]");
    menu.assignListening(4);
    EXPECT_EQ(menu.bindPlay(), 0);
    EXPECT_EQ(menu.bindRecenter(), 4);
    EXPECT_EQ(menu.rows()[2].value, "Menu");
}

struct DownloadCase {
    const char* name;
    const char* home;  // null: HOME unset
    int cycles;        // activations of the download-folder row
    const char* expected;
};

class DownloadDir : public testing::TestWithParam<DownloadCase> {
protected:
    TempHome home_;
};

TEST_P(DownloadDir, ReplacesTheTildeWithHome) {
    SettingsMenu menu;
    follow(menu, {3});
    // Each pass activates the same row again, as a change of folder keeps the page open. Zero
    // cycles leave the default folder.
    for (int i = 0; i < GetParam().cycles; ++i) follow(menu, {1});
    // HOME changes only after the activations, because each of them saves the settings and would
    // otherwise write below the HOME given by the case. It also shows that downloadDir() looks up
    // HOME when called and not when the menu is constructed.
    if (GetParam().home != nullptr) {
        setenv("HOME", GetParam().home, 1);
    } else {
        unsetenv("HOME");
    }
    EXPECT_EQ(menu.downloadDir(), GetParam().expected);
}

// Three activations pass through all three folders and return to media. Without HOME, or with an
// empty one, the tilde becomes ".", so the path is relative to the working directory.
INSTANTIATE_TEST_SUITE_P(Folders, DownloadDir,
                         testing::Values(DownloadCase{"HomeMedia", "/tmp/u", 0, "/tmp/u/media"},
                                         DownloadCase{"HomeDownloads", "/tmp/u", 1,
                                                      "/tmp/u/Downloads"},
                                         DownloadCase{"HomeVideos", "/tmp/u", 2, "/tmp/u/Videos"},
                                         DownloadCase{"HomeWrapped", "/home/v", 3, "/home/v/media"},
                                         DownloadCase{"UnsetMedia", nullptr, 0, "./media"},
                                         DownloadCase{"UnsetDownloads", nullptr, 1, "./Downloads"},
                                         DownloadCase{"EmptyHomeCountsAsUnset", "", 2, "./Videos"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StreamsCase {
    const char* name;
    StreamList streams;
    // A container index, compared with the indexes in the list and not with positions.
    int current;
    int expectedIndex;  // container index reported as selected
    const char* shown;  // the track row's value
};

class StreamSelection : public testing::TestWithParam<StreamsCase> {
protected:
    TempHome home_;
};

// The tracks page is open before the streams arrive, so the two rows also show that setStreams()
// rebuilds an open page. One list serves for video and audio, so both must follow the same rule.
TEST_P(StreamSelection, PicksTheEntryWithTheCurrentIndex) {
    const auto& param = GetParam();
    SettingsMenu menu;
    menu.open();
    follow(menu, {2});
    menu.setStreams(param.streams, param.streams, param.current, param.current);
    EXPECT_EQ(menu.selectedVideoStream(), param.expectedIndex);
    EXPECT_EQ(menu.selectedAudioStream(), param.expectedIndex);
    EXPECT_EQ(menu.rows()[0].value, param.shown);
    EXPECT_EQ(menu.rows()[1].value, param.shown);
}

// An index that is not in the list, such as 9, falls back to the first entry and reports its index
// 2. With two entries numbered 4 the reported index is the same either way, so only the label
// "second" shows which one was taken. An empty list reports -1.
INSTANTIATE_TEST_SUITE_P(
    Rules, StreamSelection,
    testing::Values(
        StreamsCase{"Match", {{2, "two"}, {5, "five"}, {7, "seven"}}, 5, 5, "five"},
        StreamsCase{"NoMatchTakesTheFirst", {{2, "two"}, {5, "five"}}, 9, 2, "two"},
        StreamsCase{"LastDuplicateWins", {{4, "first"}, {4, "second"}, {1, "x"}}, 4, 4, "second"},
        StreamsCase{"Empty", {}, 0, -1, "(none)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsMenuTest, ClosedPanelShowsNewStreamsWhenOpened) {
    SettingsMenu menu;
    // Navigation works while the panel is closed and builds the page at once, here from empty
    // track lists, which is where the "(none)" below comes from.
    follow(menu, {2});
    menu.setStreams(kVideo, kAudio, 0, 4);
    EXPECT_EQ(menu.rows()[0].value, "(none)");  // a closed panel is not rebuilt
    // open() rebuilds the current page from the stored lists: index 4 selects "commentary",
    // although no row was activated in between.
    menu.open();
    EXPECT_EQ(menu.rows()[0].value, "1920x1080 h264");
    EXPECT_EQ(menu.rows()[1].value, "commentary");
}

}  // namespace
}  // namespace lumetra
