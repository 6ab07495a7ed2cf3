/*
 * Runs the player in a forked child under the test-headset wrapper and turns the files it leaves
 * behind into a result. The inputs are written to a work folder before the fork, the child sends
 * its output to a file there, and the parent polls both process and file until the child ends,
 * sending a signal on the way if the run asks for one. Output and log are read after the child has
 * been reaped. Folders made here are noted in one process-wide list, which the cleanup at the end
 * of the test program works through.
 */
#include "player_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace lumetra::e2e {

namespace {

const std::string kWrapper = std::string(LUMETRA_SOURCE_DIR) + "/tools/test-headset/run";
const std::string kManifest =
    std::string(LUMETRA_BINARY_DIR) + "/tools/test-headset/lumetra_test_headset.json";

// Safety net only: a hung player is killed so the suite ends; no test relies on timing.
constexpr auto kHangLimit = std::chrono::seconds(120);
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// A file that cannot be opened gives an empty string, so runPlayer may poll the output before the
// child has created it.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Work folders of this test process; removed at the end unless a test failed, so the
// output, log and captures of a failure stay for a look.
std::vector<std::string>& workDirs() {
    // Built on the first call, so it is ready whatever order the globals of the program are
    // initialised in.
    static std::vector<std::string> dirs;
    return dirs;
}

class WorkDirCleanup : public testing::Environment {
public:
    void TearDown() override {
        // Failed() covers the whole test program, so a single failure keeps the folders of the
        // passing tests as well.
        if (testing::UnitTest::GetInstance()->Failed()) return;
        for (const std::string& dir : workDirs()) std::filesystem::remove_all(dir);
    }
};
// GoogleTest takes ownership of the environment and deletes it; registering from a global's
// initialiser puts it in place before main runs the tests.
const testing::Environment* const kCleanup =
    testing::AddGlobalTestEnvironment(new WorkDirCleanup);

std::string makeWorkDir() {
    char pattern[] = "/tmp/lumetra-e2e.XXXXXX";
    const char* dir = mkdtemp(pattern);
    // The fallback folder is not added to the list, so the cleanup never removes /tmp itself.
    if (dir == nullptr) return "/tmp";
    workDirs().push_back(dir);
    return dir;
}

[[noreturn]] void execPlayer(const PlayerRun& run, const std::string& dir,
                             const std::string& outputPath) {
    const int fd = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Both streams share one open file and thus one write position, so they interleave instead of
    // overwriting each other.
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    // A fresh HOME keeps the user's settings file out of the test.
    setenv("HOME", dir.c_str(), 1);
    // The wrapper leaves its generated configuration in TMPDIR: keep it with the run.
    setenv("TMPDIR", dir.c_str(), 1);
    setenv("LUMETRA_BUILD_DIR", LUMETRA_BINARY_DIR, 1);
    // Applied last, so an entry can override the variables set above. putenv keeps the pointer it
    // is given, so the strings in `run` must stay alive until execv.
    for (const std::string& entry : run.env) putenv(const_cast<char*>(entry.c_str()));
    std::vector<std::string> words = {kWrapper,
                                      "--script",
                                      dir + "/headset.script",
                                      "--log",
                                      dir + "/headset.log",
                                      "--capture",
                                      dir + "/capture",
                                      "--",
                                      LUMETRA_PLAYER};
    words.insert(words.end(), run.args.begin(), run.args.end());
    // The pointers lead into `words`, which must not change from here on; execv needs the closing
    // null.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stream buffers inherited
    // from the test process, and the parent sees exit code 127.
    _exit(127);
}

// Counts lines, not occurrences: a line holding the text twice counts once, and a last line
// without a newline still counts.
template <typename Match>
int countMatching(const std::string& text, Match match) {
    std::istringstream lines(text);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        if (match(line)) ++count;
    }
    return count;
}

}  // namespace

int PlayerResult::countLines(const std::string& text, const std::string& needle) {
    return countMatching(
        text, [&](const std::string& line) { return line.find(needle) != std::string::npos; });
}

int PlayerResult::countLinesStarting(const std::string& text, const std::string& prefix) {
    return countMatching(text, [&](const std::string& line) { return line.starts_with(prefix); });
}

int PlayerResult::countLinesEnding(const std::string& text, const std::string& suffix) {
    return countMatching(text, [&](const std::string& line) { return line.ends_with(suffix); });
}

std::vector<std::string> PlayerResult::validationErrors() const {
    std::vector<std::string> errors;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Vulkan's layer says "Validation Error"; both layers name the rule broken (VUID-).
        if (line.find("Validation Error") != std::string::npos ||
            line.find("VUID-") != std::string::npos) {
            errors.push_back(line);
        }
    }
    return errors;
}

std::string headsetUnavailable() {
    if (!exists(kWrapper)) return "the test headset wrapper is missing";
    if (!exists(kManifest)) return "the test headset is not built (" + kManifest + ")";
    return "";
}

PlayerResult runPlayer(const PlayerRun& run) {
    const std::string dir = makeWorkDir();
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before the fork. The added newline ends scripts that lack one.
    std::ofstream(dir + "/headset.script") << run.script << "\n";
    if (!run.settings.empty()) {
        const std::string configDir = dir + "/.config/lumetra";
        std::filesystem::create_directories(configDir);
        std::ofstream(configDir + "/settings.conf") << run.settings;
    }
    const std::string outputPath = dir + "/output.txt";

    const pid_t pid = fork();
    if (pid == 0) execPlayer(run, dir, outputPath);

    PlayerResult result;
    result.captureDir = dir + "/capture";
    const auto start = std::chrono::steady_clock::now();
    // With no text to wait for, the signal counts as already sent and the loop never reads the
    // output.
    bool signalled = run.signalAfter.empty();
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (!signalled && readFile(outputPath).find(run.signalAfter) != std::string::npos) {
            kill(pid, run.signal);
            signalled = true;
        }
        if (std::chrono::steady_clock::now() - start > kHangLimit) {
            kill(pid, SIGKILL);
            // Blocks until the killed child is reaped and fills `status`, so the result shows
            // exited = false and exit code -1.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.output = readFile(outputPath);
    result.headsetLog = readFile(dir + "/headset.log");
    return result;
}

// Gives an empty path when the script fails. The name goes unquoted into a shell command, so it
// must hold no spaces or shell characters. The folder is not in the cleanup list and outlives the
// run.
std::string playerMedia(const std::string& name) {
    const std::string dir = "/tmp/lumetra-player-media-2";
    const std::string command = std::string(LUMETRA_SOURCE_DIR) +
                                "/tests/fixtures/make_player_media.sh " + dir + " " + name;
    return std::system(command.c_str()) == 0 ? dir + "/" + name : "";
}

bool readPng(const std::string& path, Image& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Asks libpng to convert to 8-bit RGBA. It must be set before PNG_IMAGE_SIZE, which depends on
    // it: 640x240 gives 614400 bytes.
    image.format = PNG_FORMAT_RGBA;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, the layout Image::pixel counts on.
    const bool ok = png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

// Uses EXPECT checks because GoogleTest's fatal ones need a void function; after a failure the run
// goes on and its result is still returned.
PlayerResult playVideo(const std::string& video, PlayerRun run) {
    const std::string path = playerMedia(video);
    EXPECT_FALSE(path.empty()) << "could not make " << video;
    run.args = {path};
    PlayerResult result = runPlayer(run);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(result.printed("Loaded " + path)) << result.output;
    for (const std::string& line : result.validationErrors()) ADD_FAILURE() << line;
    return result;
}

bool readCapture(const PlayerResult& result, int frame, Image& out) {
    if (readPng(result.captureDir + "/frame-" + std::to_string(frame) + ".png", out)) return true;
    ADD_FAILURE() << "frame " << frame << " was not captured\n" << result.headsetLog;
    return false;
}

}  // namespace lumetra::e2e
