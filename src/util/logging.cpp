/*
 * Filters messages against one atomic threshold and prints the survivors to stderr as timestamped
 * lines. A formatted message is first expanded into a stack buffer by writef, then handed to
 * write, which adds the time and level. Reading or setting the threshold first runs the one-time
 * environment lookup, so an explicit set_level wins over LUMETRA_LOG whichever call comes first.
 */
#include "util/logging.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace lumetra::log {
namespace {

constexpr size_t kMessageBuffer = 1024;  // longer messages are cut to 1023 characters
constexpr size_t kStampBuffer = 32;

std::atomic<Level> gThreshold{Level::Info};
std::mutex gOutputMutex;  // serialises whole lines on stderr
std::once_flag gEnvironmentOnce;

// Runs inside call_once, so it stores to gThreshold directly; calling level() or set_level() here
// would re-enter the same once_flag. Matching is exact and case-sensitive, so "WARN" or an empty
// value leaves the Info default.
void applyEnvironment() {
    const char* value = std::getenv("LUMETRA_LOG");
    if (value == nullptr) return;
    static constexpr struct {
        const char* word;
        Level level;
    } kWords[] = {
        {"trace", Level::Trace}, {"debug", Level::Debug}, {"info", Level::Info},
        {"warn", Level::Warn},   {"error", Level::Error}, {"none", Level::None},
    };
    for (const auto& entry : kWords) {
        if (std::strcmp(value, entry.word) == 0) {
            gThreshold.store(entry.level);
            return;
        }
    }
}

const char* levelName(Level level) {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO ";
        case Level::Warn: return "WARN ";
        case Level::Error: return "ERROR";
        default: return "?????";
    }
}

// With the threshold at None (5), even Error (4) is dropped.
bool passes(Level message) {
    return static_cast<int32_t>(message) >= static_cast<int32_t>(level());
}

}  // namespace

Level level() {
    std::call_once(gEnvironmentOnce, applyEnvironment);
    return gThreshold.load();
}

void set_level(Level threshold) {
    std::call_once(gEnvironmentOnce, applyEnvironment);  // a later first read must not undo this
    gThreshold.store(threshold);
}

void write(Level messageLevel, std::string_view message) {
    if (!passes(messageLevel)) return;

    timespec now{};
    timespec_get(&now, TIME_UTC);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[kStampBuffer];
    // Nanoseconds are truncated to milliseconds: 5999999 prints as .005.
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                  local.tm_sec, now.tv_nsec / 1000000);

    std::lock_guard lock(gOutputMutex);
    std::fprintf(stderr, "[%s] %s  %.*s\n", stamp, levelName(messageLevel),
                 static_cast<int>(message.size()), message.data());
}

void writef(Level messageLevel, const char* format, ...) {
    if (!passes(messageLevel)) return;  // suppressed messages cost no formatting

    char buffer[kMessageBuffer];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) return;
    // vsnprintf returns the untruncated length, so a 1500-character message gives 1500 and is
    // clamped to the 1023 characters actually stored.
    write(messageLevel, std::string_view(buffer, std::min<size_t>(length, kMessageBuffer - 1)));
}

}  // namespace lumetra::log
