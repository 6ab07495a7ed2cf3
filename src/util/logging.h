// Process-wide levelled logger: one timestamped line per message on stderr.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumetra::log {

enum class Level : int32_t {
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warn = 3,
    Error = 4,
    None = 5,  // only meaningful as a threshold
};

// Current threshold. The first call applies LUMETRA_LOG once per process.
Level level();
void set_level(Level threshold);

// Writes one line when `level` passes the threshold; the message need not be terminated.
void write(Level level, std::string_view message);

// printf-style front end used by every call site; cuts messages at 1023 characters.
void writef(Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace lumetra::log
