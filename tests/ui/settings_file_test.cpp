// The settings file: its format, the reading rules, its location and safe saving.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "temp_home.h"
#include "ui/settings_menu.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using test::listing;
using test::readFile;
using test::TempHome;
using test::writeFile;

// This order is the line order of the saved file. fileWith walks the array because a std::map
// would hand the keys back alphabetically, with audio_lang first.
const char* const kKeys[] = {"projection",        "stereo",       "swap_eyes",     "draw_models",
                             "show_stats",        "distance",     "bind_play_btn", "bind_menu_btn",
                             "bind_recenter_btn", "download_dir", "audio_lang"};

// Written out by hand so that one expectation of the format does not come from fileWith. A new
// default has to be entered here and in the map inside fileWith.
const std::string kDefaultFile =
    "projection=0\n"
    "stereo=0\n"
    "swap_eyes=0\n"
    "draw_models=0\n"
    "show_stats=0\n"
    "distance=3\n"
    "bind_play_btn=0\n"
    "bind_menu_btn=1\n"
    "bind_recenter_btn=8\n"
    "download_dir=0\n"
    "audio_lang=0\n";

// The complete file the program writes for the defaults with some values replaced.
std::string fileWith(const std::map<std::string, std::string>& values) {
    std::map<std::string, std::string> all = {
        {"projection", "0"},    {"stereo", "0"},        {"swap_eyes", "0"},
        {"draw_models", "0"},   {"show_stats", "0"},    {"distance", "3"},
        {"bind_play_btn", "0"}, {"bind_menu_btn", "1"}, {"bind_recenter_btn", "8"},
        {"download_dir", "0"},  {"audio_lang", "0"}};
    // at() throws std::out_of_range for an unknown key, so a misspelt key in a test case fails its
    // test instead of being dropped.
    for (const auto& [key, value] : values) all.at(key) = value;
    std::string text;
    for (const char* key : kKeys) text += std::string(key) + "=" + all[key] + "\n";
    return text;
}

// Runs `body` and returns what it wrote to standard error. A pipe, not a file, so the
// capture is not subject to a file-size limit under test; log output is far below the
// pipe's buffer.
std::string stderrOf(const std::function<void()>& body) {
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    // Keeps the original standard error under a second descriptor; once dup2 replaces descriptor 2
    // there is no other way back to it.
    const int saved = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    // Descriptor 2 is now a write end too. This extra one has to go, or the pipe would still have
    // a writer after the restore and the read loop would wait forever.
    close(fds[1]);
    body();
    // Restoring standard error also closes the last write end, which is what lets read() report
    // end of file.
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string output;
    char chunk[4096];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) output.append(chunk, n);
    close(fds[0]);
    return output;
}

// Level and message go into the pattern unescaped: callers can pass .* or .+, and the dots of a
// path match any character. Callers pad the level to five characters, so "INFO " plus the two
// spaces here asks for three spaces before the message. The final newline makes the match reach
// the end of the line.
bool hasLogLine(const std::string& output, const std::string& level, const std::string& message) {
    return std::regex_search(output, std::regex("\\] " + level + "  " + message + "\n"));
}

// Test cases print as their names in gtest's output.
template <class Case>
requires requires(const Case& c) { c.name; }
// gtest finds this overload by argument-dependent lookup, which works because the case structs
// live in the same namespace.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// gtest builds a new fixture object for each test, so home_ is in place before the body constructs
// a menu. That order matters because the SettingsMenu constructor already reads the settings file.
class SettingsFile : public testing::Test {
protected:
    TempHome home_;
};

TEST_F(SettingsFile, FreshSaveWritesTheElevenDefaultLines) {
    // Checks the helper against the handwritten text first, since many expectations below are
    // built with fileWith.
    ASSERT_EQ(fileWith({}), kDefaultFile);
    const SettingsMenu menu;
    EXPECT_FALSE(fs::exists(home_.dir() / ".config"));  // reading creates nothing
    menu.saveConfig();
    EXPECT_EQ(readFile(home_.configFile()), kDefaultFile);
    EXPECT_EQ(listing(home_.configFolder()), std::vector<std::string>{"settings.conf"});
}

// Every value in this file differs from its default, so a key that is not read or not written
// shows up in the final comparison.
TEST_F(SettingsFile, SaveWritesEveryChangedValue) {
    writeFile(home_.configFile(),
              "projection=1\nstereo=2\nswap_eyes=1\ndraw_models=1\nshow_stats=1\ndistance=2.5\n"
              "bind_play_btn=3\nbind_menu_btn=4\nbind_recenter_btn=12\ndownload_dir=2\n"
              "audio_lang=9\n");
    SettingsMenu menu;
    EXPECT_EQ(menu.projectionMode(), 1);
    EXPECT_EQ(menu.stereoMode(), 2);
    EXPECT_TRUE(menu.swapEyes());
    EXPECT_TRUE(menu.drawModels());
    EXPECT_TRUE(menu.showStats());
    EXPECT_FLOAT_EQ(menu.screenDistance(), 2.5f);
    EXPECT_EQ(menu.bindPlay(), 3);
    EXPECT_EQ(menu.bindMenu(), 4);
    EXPECT_EQ(menu.bindRecenter(), 12);
    EXPECT_EQ(menu.downloadDir(), home_.dir().string() + "/Videos");
    EXPECT_EQ(menu.audioLanguage(), "kor");

    // A page opens with its first row selected, so the second activate() lands on Projection Mode
    // without another setSelected().
    menu.setSelected(0);
    menu.activate();  // display page
    menu.activate();  // projection 1 → 2, saved with everything else as it stands
    EXPECT_EQ(readFile(home_.configFile()), fileWith({{"projection", "2"},
                                                      {"stereo", "2"},
                                                      {"swap_eyes", "1"},
                                                      {"draw_models", "1"},
                                                      {"show_stats", "1"},
                                                      {"distance", "2.5"},
                                                      {"bind_play_btn", "3"},
                                                      {"bind_menu_btn", "4"},
                                                      {"bind_recenter_btn", "12"},
                                                      {"download_dir", "2"},
                                                      {"audio_lang", "9"}}));
}

// The setters change only the menu; the file appears with saveConfig(). 4.25 is exact in binary
// floating point, so its text needs no allowance for rounding.
TEST_F(SettingsFile, DetectedLayoutIsWrittenWithTheNextSave) {
    SettingsMenu menu;
    menu.setProjectionMode(1);
    menu.setStereoMode(2);
    menu.setScreenDistance(4.25f);
    EXPECT_FALSE(fs::exists(home_.configFile()));
    menu.saveConfig();
    EXPECT_EQ(readFile(home_.configFile()),
              fileWith({{"projection", "1"}, {"stereo", "2"}, {"distance", "4.25"}}));
}

// Each file is loaded and saved again; the saved file shows what was read.
struct ReadCase {
    // Becomes the last part of the gtest test name, so it must be unique in the suite and free of
    // spaces and punctuation.
    const char* name;
    std::string file;
    std::map<std::string, std::string> read;  // values that differ from the defaults
};

class ReadingRule : public testing::TestWithParam<ReadCase> {
protected:
    TempHome home_;
};

// Comparing the whole saved text also checks the keys a case does not mention: "stereo=1" must
// give that line and ten default lines.
TEST_P(ReadingRule, GivesTheseValues) {
    writeFile(home_.configFile(), GetParam().file);
    const SettingsMenu menu;
    menu.saveConfig();
    EXPECT_EQ(readFile(home_.configFile()), fileWith(GetParam().read));
}

// Numbers that fit their type are clamped, so projection=7 becomes 2 and distance=0.2 becomes 1. A
// value that does not fit is skipped, not clamped or wrapped: 4294967301 is 2^32 + 5 and
// -4294967291 is -2^32 + 5, so cutting either to 32 bits would give a plausible button 5, yet the
// defaults must remain. Booleans follow a different rule: exactly "1" is true and any other text
// sets false, even after an earlier line that said 1.
INSTANTIATE_TEST_SUITE_P(
    File, ReadingRule,
    testing::Values(
        ReadCase{"Empty", "", {}}, ReadCase{"OnlyStereo", "stereo=1\n", {{"stereo", "1"}}},
        ReadCase{"NoFinalNewline", "stereo=2", {{"stereo", "2"}}},
        ReadCase{"ProjectionAboveRange", "projection=7\n", {{"projection", "2"}}},
        ReadCase{"ProjectionBelowRange", "projection=-3\n", {{"projection", "0"}}},
        ReadCase{"DistanceBelowRange", "distance=0.2\n", {{"distance", "1"}}},
        ReadCase{"DistanceAboveRange", "distance=25\n", {{"distance", "10"}}},
        ReadCase{"DistanceFraction", "distance=4.25\n", {{"distance", "4.25"}}},
        ReadCase{"DistanceTrailingText", "distance=2.5m\n", {{"distance", "2.5"}}},
        ReadCase{"ButtonsClamped",
                 "bind_play_btn=13\nbind_menu_btn=-1\nbind_recenter_btn=99\n",
                 {{"bind_play_btn", "12"}, {"bind_menu_btn", "0"}, {"bind_recenter_btn", "12"}}},
        ReadCase{"FolderAndLanguageClamped",
                 "download_dir=9\naudio_lang=10\n",
                 {{"download_dir", "2"}, {"audio_lang", "9"}}},
        ReadCase{"BooleansOne",
                 "swap_eyes=1\ndraw_models=1\nshow_stats=1\n",
                 {{"swap_eyes", "1"}, {"draw_models", "1"}, {"show_stats", "1"}}},
        ReadCase{"BooleanTrueWordIsFalse", "swap_eyes=true\n", {}},
        ReadCase{"BooleanOtherNumbersAreFalse", "swap_eyes=01\ndraw_models=2\nshow_stats=-1\n", {}},
        ReadCase{"BooleanOneWithMoreIsFalse", "swap_eyes=10\ndraw_models=1x\nshow_stats= 1\n", {}},
        ReadCase{"BooleanLaterLineTurnsOff", "swap_eyes=1\nswap_eyes=yes\n", {}},
        ReadCase{"CarriageReturnSpoilsBoolean", "show_stats=1\r\n", {}},
        ReadCase{"CarriageReturnEndsNumber",
                 "projection=1\r\nstereo=2\r\n",
                 {{"projection", "1"}, {"stereo", "2"}}},
        ReadCase{"DigitsThenText", "stereo=2x\n", {{"stereo", "2"}}},
        ReadCase{"LeadingBlanksAndSign",
                 "stereo=  +1\nprojection=\t2\n",
                 {{"stereo", "1"}, {"projection", "2"}}},
        ReadCase{"LaterLineWins", "stereo=1\nstereo=2\n", {{"stereo", "2"}}},
        ReadCase{"SecondEqualsIsValue", "projection=1=2\n", {{"projection", "1"}}},
        ReadCase{
            "UnknownKeysIgnored", "volume=5\nProjection=1\n projection=1\nprojection =1\n", {}},
        ReadCase{"LinesWithoutEqualsIgnored", "projection\n\n# stereo=1 comment\nstereo 2\n", {}},
        ReadCase{"EmptyKeyIgnored", "=1\nstereo=1\n", {{"stereo", "1"}}},
        // Values that are no number at all, or too large for the type, are skipped:
        // the key keeps what it had and the next lines are still read.
        ReadCase{"NotANumberKeepsDefault", "projection=abc\nstereo=1\n", {{"stereo", "1"}}},
        ReadCase{"EmptyValueKeepsDefault", "bind_menu_btn=\naudio_lang=3\n", {{"audio_lang", "3"}}},
        ReadCase{
            "NotANumberKeepsEarlierLine", "projection=2\nprojection=two\n", {{"projection", "2"}}},
        ReadCase{"TooLargeIntegerKeepsDefault",
                 "bind_recenter_btn=99999999999999999999\nbind_play_btn=4294967301\n"
                 "bind_menu_btn=-4294967291\nstereo=1\n",
                 {{"stereo", "1"}}},
        ReadCase{"DistanceNotANumber", "distance=far\nstereo=1\n", {{"stereo", "1"}}},
        ReadCase{"DistanceTooLarge", "distance=1e999\n", {}},
        ReadCase{"DistanceTooSmallForAFloat", "distance=1e-999\n", {}},
        ReadCase{"DistanceNaN", "distance=nan\n", {}},
        ReadCase{"DistanceInfinity", "distance=-inf\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFile, LoadingLogsThePath) {
    writeFile(home_.configFile(), "stereo=1\n");
    // The menu is constructed inside the captured body because loading, and with it the log line,
    // happens in the constructor.
    const std::string output = stderrOf([] { const SettingsMenu menu; });
    EXPECT_TRUE(hasLogLine(output, "INFO ", "Loaded settings from " + home_.configFile().string()))
        << output;
}

TEST_F(SettingsFile, NoFileGivesDefaultsSilently) {
    const std::string output = stderrOf([] {
        const SettingsMenu menu;
        EXPECT_EQ(menu.stereoMode(), 0);
        EXPECT_FLOAT_EQ(menu.screenDistance(), 3.0f);
    });
    EXPECT_EQ(output, "");
}

TEST_F(SettingsFile, FirstSaveCreatesTheMissingFolders) {
    const fs::path home = home_.dir() / "u";  // not even HOME itself exists yet
    // Set before the menu is constructed, so that loading and saving both see the new path.
    setenv("HOME", home.c_str(), 1);
    SettingsMenu menu;
    menu.setSelected(3);
    menu.activate();  // system page
    menu.activate();  // statistics on
    EXPECT_EQ(readFile(home / ".config/lumetra/settings.conf"), fileWith({{"show_stats", "1"}}));
    EXPECT_EQ(listing(home / ".config/lumetra"), std::vector<std::string>{"settings.conf"});
}

// Without a usable HOME the file lives in the working directory and no folder is made.
class WorkingDirectoryFile : public testing::TestWithParam<const char*> {
protected:
    TempHome home_;
};

TEST_P(WorkingDirectoryFile, IsUsedWhenHomeIsMissing) {
    // The fallback file name is relative, so the working directory moves into the temporary folder
    // to keep the file there.
    fs::current_path(home_.dir());
    writeFile(home_.dir() / "lumetra_settings.conf", "stereo=1\n");
    // A null parameter stands for an unset HOME, because setenv() needs a string. The empty string
    // is a case of its own with the same expected result.
    if (GetParam() != nullptr) {
        setenv("HOME", GetParam(), 1);
    } else {
        unsetenv("HOME");
    }
    SettingsMenu menu;
    EXPECT_EQ(menu.stereoMode(), 1);
    menu.setSelected(0);
    menu.activate();  // display page
    menu.activate();  // projection 0 → 1
    EXPECT_EQ(readFile(home_.dir() / "lumetra_settings.conf"),
              fileWith({{"projection", "1"}, {"stereo", "1"}}));
    EXPECT_EQ(listing(home_.dir()), std::vector<std::string>{"lumetra_settings.conf"});
}

INSTANTIATE_TEST_SUITE_P(Home, WorkingDirectoryFile, testing::Values(nullptr, ""),
                         [](const auto& info) {
                             return std::string(info.param == nullptr ? "Unset" : "Empty");
                         });

// HOME names a regular file, so creating a folder below it fails with ENOTDIR for every user. A
// failure built on permissions would not happen for root.
TEST_F(SettingsFile, FolderThatCannotBeCreatedIsReported) {
    writeFile(home_.dir() / "plain-file", "");
    setenv("HOME", (home_.dir() / "plain-file").c_str(), 1);
    SettingsMenu menu;
    menu.setSelected(0);
    menu.activate();
    const std::string output = stderrOf([&] { menu.activate(); });
    EXPECT_TRUE(hasLogLine(output, "WARN ", "Could not save settings: .*Not a directory"))
        << output;
    EXPECT_EQ(menu.projectionMode(), 1);  // the menu state is unaffected
    EXPECT_EQ(menu.rows()[0].value, "360 Equirectangular");
}

// A save that fails half-way keeps the old file whole and leaves nothing behind.
using Undo = std::function<void()>;

// The test passes undo in as a no-op; arrange replaces it when it changes something that has to be
// reversed, such as a mount or a process limit.
struct FailedSaveCase {
    const char* name;
    // Prepares the failure in the settings folder, which already holds the old file;
    // returns a reason to skip, or empty.
    std::function<std::string(const fs::path& folder, Undo& undo)> arrange;
};

class FailedSave : public testing::TestWithParam<FailedSaveCase> {
protected:
    TempHome home_;
};

// Differs from the defaults and also from what the failing save tries to write, which has
// projection=1, so either text in the file would be noticed.
const std::string kOldFile = fileWith({{"stereo", "2"}, {"distance", "4.5"}});

// The order matters: the old file first, then the failure, then the listing, so that whatever
// arrange adds to the folder counts as already there.
TEST_P(FailedSave, KeepsTheOldFile) {
    const fs::path folder = home_.configFolder();
    writeFile(home_.configFile(), kOldFile);
    Undo undo = [] {};
    const std::string skip = GetParam().arrange(folder, undo);
    if (!skip.empty()) GTEST_SKIP() << skip;
    const std::vector<std::string> before = listing(folder);

    SettingsMenu menu;
    EXPECT_EQ(menu.stereoMode(), 2);
    menu.setSelected(0);
    menu.activate();                                                // display page
    const std::string output = stderrOf([&] { menu.activate(); });  // projection 0 → 1
    // Results are collected before undo() and judged after it. Undoing the full disk unmounts the
    // very files to be read, while under the file-size limit gtest's own report could fail if it
    // goes to a file.
    const std::string after = readFile(home_.configFile());
    const std::vector<std::string> afterListing = listing(folder);
    undo();

    EXPECT_TRUE(hasLogLine(output, "WARN ", "Could not save settings: .+")) << output;
    EXPECT_EQ(after, kOldFile);
    EXPECT_EQ(afterListing, before);
    EXPECT_EQ(menu.rows()[0].value, "360 Equirectangular");
}

// Mounts a tiny tmpfs over the folder in a private mount namespace, puts the old file
// back in and fills the rest to the last block.
std::string fillDisk(const fs::path& folder, Undo& undo) {
    // Needs a privilege that an ordinary user lacks, so a refusal becomes a reason to skip and not
    // a test failure.
    if (unshare(CLONE_NEWNS) != 0) {
        return std::string("cannot mount a small tmpfs (needs CAP_SYS_ADMIN): ") +
               std::strerror(errno);
    }
    // Private propagation keeps the mount out of the parent namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16k") != 0) {
        return std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
    }
    // The folder is captured by value because undo runs after this function has returned.
    // MNT_DETACH takes the mount out of the tree even while something still uses it.
    undo = [folder] { umount2(folder.c_str(), MNT_DETACH); };
    // The mount hides the file the test wrote before, so it is written again, and ahead of the
    // filler while there is still room.
    writeFile(folder / "settings.conf", kOldFile);
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string block(512, 'x');
    // Flushing after each 512 bytes hands every block to the filesystem at once, so the loop stops
    // at the first one refused and not later, when a stream buffer happens to empty.
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
    return {};
}

// Any write past a few bytes fails with EFBIG, after a short partial write.
std::string limitFileSize(const fs::path&, Undo& undo) {
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit drops, so undo can raise it again without privileges. The text to save
    // starts with projection=1 and a newline, 13 bytes, so 16 bytes end three characters into the
    // stereo line.
    small.rlim_cur = 16;
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);  // report EFBIG instead of killing us
    setrlimit(RLIMIT_FSIZE, &small);
    undo = [old, oldHandler] {
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);
    };
    return {};
}

std::string takeTemporaryName(const fs::path& folder, Undo&) {
    // A directory cannot be opened for writing as a file, so a save that goes through this name
    // fails before it writes data. It is empty, so a clean-up that removed the name regardless
    // could succeed; the comparison of listings would show that.
    fs::create_directory(folder / "settings.conf.tmp");
    return {};
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedSave,
                         testing::Values(FailedSaveCase{"FullDisk", fillDisk},
                                         FailedSaveCase{"FileSizeLimit", limitFileSize},
                                         FailedSaveCase{"TemporaryNameTaken", takeTemporaryName}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumetra
