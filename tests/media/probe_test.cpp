// `lumetra --probe FILE`: the lines it logs and its exit codes, on generated files.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "case_names.h"
#include "media_test_util.h"

namespace lumetra {
namespace {

using test::mediaPath;
using test::runCommand;
using test::testNameFrom;

// Runs the program as a child process and judges it by its exit code and its output, which travel
// together in this struct. A test makes its input with mediaPath(), hands it to probe(), which
// waits for the program to end, and then searches the log for exact lines. One parameterised test
// covers the grey files; the others expect 1 when opening fails and 2 when no frame arrives.
struct ProbeRun {
    int exitCode = -1;
    std::string log;
};

// The argument goes into the shell command unquoted, so an empty string leaves --probe with
// nothing after it. exitCode stays -1 if popen fails.
ProbeRun probe(const std::string& fileArgument) {
    ProbeRun run;
    // No sound server: the probe only looks at pictures.
    run.log = runCommand("PULSE_SERVER=unix:/nonexistent " LUMETRA_BIN " --probe " + fileArgument +
                             " 2>&1",
                         &run.exitCode);
    return run;
}

struct GreyCase {
    const char* name;
    const char* tags;  // "cs=%d range=%d"
};

void PrintTo(const GreyCase& c, std::ostream* os) { *os << c.name; }

class ProbeGreyTest : public testing::TestWithParam<GreyCase> {};

TEST_P(ProbeGreyTest, SamplesFiveFramesOfNeutralChroma) {
    const GreyCase& c = GetParam();
    const std::string path = mediaPath(c.name);
    const ProbeRun run = probe(path);
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_NE(run.log.find("probe: opened " + path + "  320x180  1.0s"), std::string::npos) << run.log;
    // The size is fixed in the pattern, so a frame line with another size goes unmatched and
    // leaves the count short.
    const std::regex frameLine(
        R"(probe: frame (\d+)  320x180 (cs=\d+ range=\d)  chroma min/max/mean=(\d+)/(\d+)/([0-9.]+) near0=([0-9.]+))");
    int count = 0;
    for (std::sregex_iterator it(run.log.begin(), run.log.end(), frameLine), end; it != end; ++it) {
        const std::smatch& m = *it;
        ++count;
        EXPECT_EQ(std::stoi(m[1]), count);
        EXPECT_EQ(m[2].str(), c.tags);
        // 128 is neutral chroma on an 8-bit scale, and the 10-bit file is held to it too.
        EXPECT_NEAR(std::stod(m[5]), 128.0, 1.0);
        EXPECT_EQ(m[6].str(), "0.00");
    }
    // Without this check a log with no frame lines would pass, since the loop body would never
    // run.
    EXPECT_EQ(count, 5);
    EXPECT_NE(run.log.find("probe: done (5 frames sampled)"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Files, ProbeGreyTest,
                         testing::Values(GreyCase{"grey_limited_709.mp4", "cs=1 range=0"},
                                         GreyCase{"grey_full_601.mp4", "cs=6 range=1"},
                                         GreyCase{"grey_2020_10bit.mkv", "cs=9 range=0"}),
                         [](const testing::TestParamInfo<GreyCase>& info) {
                             return testNameFrom(info.param.name);
                         });

TEST(ProbeTest, UnopenableFileExitsWith1) {
    const std::string path = mediaPath("random.bin");
    const ProbeRun run = probe(path);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.log.find("probe: open failed: " + path), std::string::npos) << run.log;
}

TEST(ProbeTest, MissingFileArgumentExitsWith1) {
    const ProbeRun run = probe("");
    EXPECT_EQ(run.exitCode, 1);
    // The newline straight after the space shows that the logged path is empty.
    EXPECT_NE(run.log.find("probe: open failed: \n"), std::string::npos) << run.log;
}

// Opens, but no frame ever arrives: all 600 iterations (about 18 s) run.
TEST(ProbeTest, FileWithoutFramesExitsWith2) {
    const ProbeRun run = probe(mediaPath("headers_only.mkv"));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.log.find("probe: done (0 frames sampled)"), std::string::npos) << run.log;
}

}  // namespace
}  // namespace lumetra
