// Test helpers: a throw-away HOME folder and small file utilities.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "util/logging.h"

namespace lumetra::test {

// Points HOME at a fresh empty folder for the lifetime of the object and restores HOME
// and the working directory afterwards, so no test touches the real user's settings.
class TempHome {
public:
    TempHome() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "lumetra-ui-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        dir_ = pattern;
        if (const char* home = std::getenv("HOME")) oldHome_ = home;
        oldCwd_ = std::filesystem::current_path();
        setenv("HOME", dir_.c_str(), 1);
        // Warn and Info lines are checked; a LUMETRA_LOG in the caller's environment must not hide
        // them.
        log::set_level(log::Level::Info);
    }
    ~TempHome() {
        std::filesystem::current_path(oldCwd_);
        if (oldHome_) {
            setenv("HOME", oldHome_->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path configFolder() const { return dir_ / ".config" / "lumetra"; }
    std::filesystem::path configFile() const { return configFolder() / "settings.conf"; }

private:
    std::filesystem::path dir_;
    std::optional<std::string> oldHome_;
    std::filesystem::path oldCwd_;
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Sorted names of the entries of a folder.
inline std::vector<std::string> listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace lumetra::test
