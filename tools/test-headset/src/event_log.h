// The log of what the application did, one line per event (format in README.md).
#pragma once

#include "config.h"

#include <openxr/openxr.h>

#include <cstdio>
#include <string>

namespace lumetra::headset {

// Builds the "key=value key=value" part of a log line.
class Fields {
public:
    Fields& add(const char* key, const std::string& value);
    Fields& add(const char* key, const char* value) { return add(key, std::string(value)); }
    Fields& add(const char* key, uint64_t value) { return add(key, std::to_string(value)); }
    Fields& add(const char* key, int64_t value) { return add(key, std::to_string(value)); }
    Fields& add(const char* key, uint32_t value) { return add(key, uint64_t(value)); }
    Fields& add(const char* key, int32_t value) { return add(key, int64_t(value)); }
    Fields& add(const char* key, bool value) { return add(key, value ? "true" : "false"); }
    Fields& add(const char* key, float value);
    Fields& add(const char* key, XrVector3f value);
    Fields& quoted(const char* key, const std::string& text);
    Fields& flags(const char* key, uint32_t validFlags);  // kOrientationValid | kPositionValid
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

class EventLog {
public:
    EventLog() = default;
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;
    ~EventLog() { close(); }

    // Starts a new log at `path` (replacing an old file); an empty path logs nothing.
    bool open(const std::string& path);
    void close();
    void write(FrameNumber frame, const char* event, const Fields& fields = Fields());

private:
    FILE* file_ = nullptr;
};

}  // namespace lumetra::headset
