/*
 * Runs external programs to give the tests a disposable Samba server and its files. Each server
 * action becomes one call of the smbd.sh script, run to completion by runProgram(), whose exit
 * code is the result. The object itself keeps only its folders and whether a start succeeded.
 * Files may go into the share folder once the constructor returns, and the destructor stops the
 * server before deleting its state.
 */
#include "smb_server.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

extern char** environ;

namespace lumetra::test {

namespace {

const char* const kScript = LUMETRA_SOURCE_DIR "/tests/fixtures/smbd.sh";

// Interfaces listed in /proc/net/dev, one name per entry.
std::vector<std::string> networkInterfaces() {
    std::ifstream in("/proc/net/dev");
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        // The two heading lines of /proc/net/dev have no colon. Interface lines do, with the name
        // padded on the left: "    lo: 0" gives "lo".
        if (colon == std::string::npos) continue;
        std::istringstream name(line.substr(0, colon));
        std::string trimmed;
        name >> trimmed;
        names.push_back(trimmed);
    }
    return names;
}

}  // namespace

std::string makeTempDir() {
    char pattern[] = "/tmp/lumetra-smb-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

bool runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, which outlive the child's start. `args` must
    // not be empty, since argv[0] names the program.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string smbUnavailableReason() {
    if (geteuid() != 0) return "smbd needs root";
    if (access("/usr/sbin/smbd", X_OK) != 0) return "smbd is not installed (Debian package samba)";
    if (networkInterfaces() != std::vector<std::string>{"lo"}) {
        return "not inside a private network namespace; run through tests/fixtures/netns-run.sh";
    }
    return {};
}

std::vector<uint8_t> writePatternFile(const std::string& path, size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    std::mt19937 random(seed);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random() >> 24);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), size);
    return bytes;
}

SmbServer::SmbServer(const std::string& sharePath) {
    root_ = makeTempDir();
    // A caller's folder lies outside root_, so the destructor leaves it in place.
    sharePath_ = sharePath.empty() ? root_ + "/share" : sharePath;
    std::filesystem::create_directories(sharePath_);
}

SmbServer::~SmbServer() {
    stop();
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::string SmbServer::url(const std::string& name) const {
    return std::string("smb://127.0.0.1/") + kShare + "/" + name;
}

bool SmbServer::script(const std::vector<std::string>& args) const {
    // The state folder goes in after the action: {"signal", "STOP"} runs as smbd.sh signal
    // <root_>/server STOP.
    std::vector<std::string> command{kScript, args[0], root_ + "/server"};
    command.insert(command.end(), args.begin() + 1, args.end());
    return runProgram(command);
}

bool SmbServer::start() {
    running_ = script({"start", kShare, sharePath_});
    return running_;
}

void SmbServer::stop() {
    if (running_) script({"stop"});
    running_ = false;
}

bool SmbServer::signal(const char* name) { return script({"signal", name}); }

bool SmbServer::removeShare() { return script({"remove-share"}); }

}  // namespace lumetra::test
