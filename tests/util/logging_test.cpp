/*
 * Checks the logger from the outside, by running the emitter program through a shell and studying
 * the lines it leaves on stderr. A parameterised suite covers how the environment variable sets
 * the threshold; further tests cover the layout of a line, the cut of long messages and concurrent
 * writers. All of these go through emitterLines, while the last test calls the logger inside this
 * process.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "util/logging.h"

namespace {

// The threshold is read from the environment once per process, so each case runs the
// emitter in a fresh process and reads what it wrote to stderr.
std::vector<std::string> emitterLines(const std::string& environment, const std::string& what) {
    // Redirections apply from left to right: stderr takes over the pipe first, then stdout goes to
    // /dev/null. In the other order both would be discarded.
    const std::string command =
        environment + " " LUMETRA_EMITTER " " + what + " 2>&1 >/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    // The exit status matters because an empty result is valid for the None case: an emitter that
    // failed to start would otherwise look like a silent one.
    EXPECT_EQ(pclose(pipe), 0);
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

struct ThresholdCase {
    const char* name;
    const char* environment;
    std::vector<std::string> expected;  // message words that must appear, in order
};

class LogThreshold : public testing::TestWithParam<ThresholdCase> {};

TEST_P(LogThreshold, PrintsExactlyTheLevelsAtOrAboveIt) {
    const auto& param = GetParam();
    std::vector<std::string> words;
    for (const auto& line : emitterLines(param.environment, "levels")) {
        // The level word ends the line, so "message warn" gives "warn". A line without a blank is
        // kept whole, since npos + 1 wraps to 0.
        words.push_back(line.substr(line.rfind(' ') + 1));
    }
    EXPECT_EQ(words, param.expected);
}

void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.name; }

// Expected whenever the variable holds no exact lower-case level word: unset, empty, unknown and
// capitalised values fall back to Info.
const std::vector<std::string> kFromInfo = {"info", "warn", "error"};

INSTANTIATE_TEST_SUITE_P(
    Environment, LogThreshold,
    testing::Values(ThresholdCase{"Unset", "env -u LUMETRA_LOG", kFromInfo},
                    ThresholdCase{"Trace", "LUMETRA_LOG=trace", {"trace", "debug", "info", "warn", "error"}},
                    ThresholdCase{"Debug", "LUMETRA_LOG=debug", {"debug", "info", "warn", "error"}},
                    ThresholdCase{"Info", "LUMETRA_LOG=info", kFromInfo},
                    ThresholdCase{"Warn", "LUMETRA_LOG=warn", {"warn", "error"}},
                    ThresholdCase{"Error", "LUMETRA_LOG=error", {"error"}},
                    ThresholdCase{"None", "LUMETRA_LOG=none", {}},
                    ThresholdCase{"UpperCaseDebug", "LUMETRA_LOG=DEBUG", kFromInfo},
                    ThresholdCase{"CapitalisedError", "LUMETRA_LOG=Error", kFromInfo},
                    ThresholdCase{"UnknownWord", "LUMETRA_LOG=verbose", kFromInfo},
                    ThresholdCase{"Empty", "LUMETRA_LOG=", kFromInfo}),
    [](const testing::TestParamInfo<ThresholdCase>& info) { return std::string(info.param.name); });

TEST(LogLine, HasStampLevelAndTwoBlanks) {
    const auto lines = emitterLines("LUMETRA_LOG=trace", "levels");
    const char* kNames[] = {"TRACE", "DEBUG", "INFO ", "WARN ", "ERROR"};
    ASSERT_EQ(lines.size(), 5u);
    const std::regex stamp(R"(^\[\d{2}:\d{2}:\d{2}\.\d{3}\] )");
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_search(lines[i], stamp)) << lines[i];
        // The stamp "[hh:mm:ss.mmm] " fills columns 0 to 14, so the level starts at 15 and takes
        // five padded characters plus two blanks.
        EXPECT_EQ(lines[i].substr(15, 7), std::string(kNames[i]) + "  ") << lines[i];
    }
}

TEST(LogLine, LongMessageIsCutTo1023Characters) {
    const auto lines = emitterLines("", "long");
    ASSERT_EQ(lines.size(), 1u);
    // Only the length of this sample counts: 22 characters, so the whole line must have 1045.
    const std::string prefix = "[00:00:00.000] INFO   ";
    ASSERT_EQ(lines[0].size(), prefix.size() + 1023);
    EXPECT_EQ(lines[0].substr(prefix.size()), std::string(1023, 'x'));
}

TEST(LogLine, LinesFromManyThreadsNeverInterleave) {
    const auto lines = emitterLines("", "threads");
    ASSERT_EQ(lines.size(), 8u * 400u);
    // One captured letter and 299 repeats make up the emitter's 300 characters; a line mixed from
    // two threads breaks the back-reference.
    const std::regex whole(R"(^\[\d{2}:\d{2}:\d{2}\.\d{3}\] INFO   ([a-h])\1{299}$)");
    for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

TEST(LogLevel, SetLevelWinsOverTheEnvironmentRead) {
    lumetra::log::set_level(lumetra::log::Level::Error);
    EXPECT_EQ(lumetra::log::level(), lumetra::log::Level::Error);
    // Puts the level back to Info for tests that run later in this process.
    lumetra::log::set_level(lumetra::log::Level::Info);
}

}  // namespace
