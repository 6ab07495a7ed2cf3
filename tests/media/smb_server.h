// A real Samba server for the SMB tests, driven through tests/fixtures/smbd.sh: one
// read-only guest share on 127.0.0.1:445, all its state in a temporary folder. The tests
// run inside a private network namespace (tests/fixtures/netns-run.sh), so the port is
// always free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumetra::test {

class SmbServer {
public:
    static constexpr const char* kShare = "lumetra";

    // Shares `sharePath`, or a new empty folder (filled before start()) when it is empty.
    explicit SmbServer(const std::string& sharePath = {});
    ~SmbServer();  // stops the server and removes its temporary folder
    SmbServer(const SmbServer&) = delete;
    SmbServer& operator=(const SmbServer&) = delete;

    const std::string& sharePath() const { return sharePath_; }
    std::string url(const std::string& name) const;  // smb://127.0.0.1/lumetra/<name>

    bool start();
    void stop();
    bool signal(const char* name);  // "KILL", "STOP", "CONT" to the server and its children
    bool removeShare();             // drops the share and waits until it no longer answers

private:
    bool script(const std::vector<std::string>& args) const;

    std::string root_;
    std::string sharePath_;
    bool running_ = false;
};

// Writes `size` deterministic pseudo-random bytes to `path` and returns them.
std::vector<uint8_t> writePatternFile(const std::string& path, size_t size, uint32_t seed);

// A new private folder under /tmp.
std::string makeTempDir();

// Runs a program with arguments (no shell) and returns true when it exits with 0.
bool runProgram(const std::vector<std::string>& args);

// Why SMB tests cannot run here, or empty when they can (root, smbd, a private
// network namespace with only loopback).
std::string smbUnavailableReason();

}  // namespace lumetra::test
