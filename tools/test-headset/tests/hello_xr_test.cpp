// Khronos' hello_xr, an independent OpenXR client, runs on the test headset through the
// wrapper with the core validation API layer and the Vulkan validation layer.
#include <gtest/gtest.h>
#include <png.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs hello_xr in a child process and then judges the run by what it leaves behind: the exit
// status, the combined output, the headset log and one captured PNG. The test first skips if the
// program or a validation layer is missing, then launches the wrapper script, and reads the files
// after the child has ended. Log checks search forward from earlier matches, so they test order as
// well as presence. The picture check needs the frame count and capture frame below to agree with
// the arguments passed to the wrapper.
constexpr int kFrames = 60;
// Must lie within the 60 frames of the run, because the test later opens `frame-30.png` by this
// number.
constexpr int kCaptureFrame = 30;
constexpr const char* kHelloXr = "/usr/bin/hello_xr";
constexpr const char* kXrLayerDir = "/usr/share/openxr/1/api_layers/explicit.d";
constexpr const char* kVkLayer = "/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json";

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Searches the text of the manifests, not their file names. With the error_code overload a missing
// directory yields an empty range, so the answer is false and no exception is thrown.
bool xrCoreValidationInstalled() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kXrLayerDir, ec))
        if (readFile(entry.path()).find("XR_APILAYER_LUNARG_core_validation") != std::string::npos) return true;
    return false;
}

// Runs `argv` with stdin held open until it exits (hello_xr quits when stdin ends) and
// stdout and stderr in `output`; returns the wait status.
int runWithOpenStdin(const std::vector<std::string>& argv, const fs::path& output) {
    int stdinPipe[2];
    if (pipe(stdinPipe) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(stdinPipe[0], 0);
        // The child must drop its copy of the write end, or its own stdin could not reach end of
        // file even after the parent closes the pipe.
        close(stdinPipe[1]);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        // Set after the fork, so the layers are switched on for the child and the test process
        // keeps its own environment.
        setenv("XR_ENABLE_API_LAYERS", "XR_APILAYER_LUNARG_core_validation", 1);
        setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
        // The pointers borrow the strings in `argv`, which outlive the call; execv needs the
        // closing null pointer.
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached when execv fails. `_exit` skips the exit handlers and stdio buffers inherited
        // from the test process, and 127 makes the caller's check for exit code 0 fail.
        _exit(127);
    }
    // The parent keeps the write end open until waitpid returns; closing it earlier would end
    // hello_xr's stdin in mid-run.
    close(stdinPipe[0]);
    int status = -1;
    waitpid(pid, &status, 0);
    close(stdinPipe[1]);
    return status;
}

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// Uses libpng's simplified two-step read: the first call fills in the size, then choosing RGBA
// fixes four bytes per pixel whatever the file stores. Row stride 0 means tightly packed rows,
// which shareOffBackground relies on for its index.
bool readPng(const fs::path& p, Picture& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, p.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
}

// Share of the pixels in columns [x0, x1) that differ from the most common colour there
// (the clear colour: hello_xr's cubes cover only part of each eye).
double shareOffBackground(const Picture& p, uint32_t x0, uint32_t x1) {
    // Needs `x0 < x1` and a picture with rows, otherwise there is no most common colour to point
    // at; the test asserts the size first.
    std::map<uint32_t, size_t> counts;
    auto colour = [&](uint32_t x, uint32_t y) {
        const uint8_t* px = &p.rgba[(size_t(y) * p.width + x) * 4];
        // Packs red, green and blue into one 24-bit key; alpha is left out, so pixels differing in
        // alpha alone count as one colour.
        return uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
    };
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = x0; x < x1; ++x) ++counts[colour(x, y)];
    const auto background = std::max_element(counts.begin(), counts.end(),
                                             [](const auto& a, const auto& b) { return a.second < b.second; });
    const size_t total = size_t(x1 - x0) * p.height;
    return double(total - background->second) / double(total);
}

// getline strips the newlines, so a needle passed to findLine cannot span two lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Index of the first log line containing `needle` at or after `from`, or npos.
size_t findLine(const std::vector<std::string>& log, const std::string& needle, size_t from = 0) {
    for (size_t i = from; i < log.size(); ++i)
        if (log[i].find(needle) != std::string::npos) return i;
    return std::string::npos;
}

TEST(HelloXr, RendersCubesAndEndsThroughStoppingAndExiting) {
    if (access(kHelloXr, X_OK) != 0) GTEST_SKIP() << "hello_xr (package libopenxr-utils) is not installed";
    if (!xrCoreValidationInstalled()) GTEST_SKIP() << "openxr-layer-corevalidation is not installed";
    if (access(kVkLayer, R_OK) != 0) GTEST_SKIP() << "vulkan-validationlayers is not installed";

    // The process id keeps parallel runs apart. Clearing first matters because a failed ASSERT
    // leaves the test before the final remove_all.
    const fs::path work = fs::temp_directory_path() / ("headset-hello-xr-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    const int status = runWithOpenStdin(
        {"/bin/bash", HEADSET_RUN, "--build", HEADSET_BUILD_DIR, "--frames", std::to_string(kFrames), "--rate", "0",
         "--capture", (work / "capture").string(), "--capture-frames", std::to_string(kCaptureFrame), "--log",
         (work / "headset.log").string(), "--", kHelloXr, "-g", "Vulkan2"},
        work / "output.txt");
    const std::string output = readFile(work / "output.txt");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "hello_xr failed:\n" << output;
    EXPECT_EQ(output.find("Validation Error"), std::string::npos) << output;
    EXPECT_EQ(output.find("VUID-"), std::string::npos) << output;

    const std::vector<std::string> log = lines(readFile(work / "headset.log"));
    // Expects 60 matches, so a frame submitted without a layer makes the count fall short.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find(" frame-end layers=1") != std::string::npos; }),
              kFrames);
    EXPECT_EQ(findLine(log, " error "), std::string::npos) << "the runtime refused a call";
    // Log lines start with the frame number, so this needle ties STOPPING to frame 60. Later
    // searches start from this index or from `ended`, which keeps earlier lines from satisfying
    // them.
    const size_t stopping = findLine(log, std::to_string(kFrames) + " session-state state=STOPPING");
    ASSERT_NE(stopping, std::string::npos);
    const size_t ended = findLine(log, " session-end", stopping);
    ASSERT_NE(ended, std::string::npos);
    EXPECT_NE(findLine(log, "session-state state=EXITING", stopping), std::string::npos);
    EXPECT_NE(findLine(log, "session-destroy", ended), std::string::npos);

    Picture picture;
    ASSERT_TRUE(readPng(work / "capture" / ("frame-" + std::to_string(kCaptureFrame) + ".png"), picture));
    ASSERT_EQ(picture.width, 2048u) << "two 1024-pixel eyes side by side";
    ASSERT_EQ(picture.height, 1024u);
    // One eye has 1024 * 1024 = 1048576 pixels, so more than 1% means at least 10486 pixels off
    // the background colour.
    EXPECT_GT(shareOffBackground(picture, 0, 1024), 0.01) << "no cubes in the left eye";
    EXPECT_GT(shareOffBackground(picture, 1024, 2048), 0.01) << "no cubes in the right eye";
    fs::remove_all(work);
}

}  // namespace
