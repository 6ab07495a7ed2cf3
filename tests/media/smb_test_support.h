// Helpers shared by the SMB test programs.
#pragma once

#include "media/smb_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace lumetra::test {

// Waits (polling) until `done` holds; false after a deadline far beyond any normal run.
inline bool eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Reads through `reader` in `readSize` pieces until AVERROR_EOF; appends to `out`.
// Returns the final result code (AVERROR_EOF normally).
inline int readToEnd(SmbReadAhead& reader, int readSize, std::vector<uint8_t>& out) {
    std::vector<uint8_t> buf(readSize);
    for (;;) {
        int n = reader.read(buf.data(), readSize);
        if (n <= 0) return n;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
}

// The bytes [offset, offset + count) of `bytes`, clipped to its end.
inline std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t offset, size_t count) {
    offset = std::min(offset, bytes.size());
    count = std::min(count, bytes.size() - offset);
    return {bytes.begin() + offset, bytes.begin() + offset + count};
}

// Lines of captured log output that end with `message` at the given level name.
inline bool hasLogLine(const std::string& log, const std::string& level, const std::string& message) {
    std::string needle = "] " + level + "  " + message + "\n";
    return log.find(needle) != std::string::npos;
}

}  // namespace lumetra::test
