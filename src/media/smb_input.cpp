#include "media/smb_input.h"

#include "util/logging.h"
#include "util/smb_lock.h"

#include <dirent.h>
#include <libsmbclient.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace lumetra {

namespace {

// Every share is accessed anonymously: empty user name and password.
void smb_auth(SMBCCTX*, const char*, const char*, char*, int, char* user, int userLen,
              char* password, int passwordLen) {
    if (user && userLen > 0) user[0] = '\0';
    if (password && passwordLen > 0) password[0] = '\0';
}

// Called with smbGlobalLock() held.
void freeContext(SMBCCTX* ctx) {
    if (ctx) smbc_free_context(ctx, 1);
}

// Inodes of the process's TCP sockets, by descriptor.
std::map<int, ino_t> tcpSockets() {
    std::map<int, ino_t> sockets;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return sockets;
    while (dirent* entry = readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        struct stat st {};
        int type = 0, domain = 0;
        socklen_t length = sizeof(int);
        if (entry->d_name[0] == '.' || fd == dirfd(dir) || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
            continue;
        }
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) continue;
        length = sizeof(int);
        if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0) continue;
        if (domain == AF_INET || domain == AF_INET6) sockets[fd] = st.st_ino;
    }
    closedir(dir);
    return sockets;
}

// Own duplicates of the TCP sockets that appeared since `before`: they stay valid whatever
// libsmbclient does with its descriptors.
std::vector<int> duplicateNewSockets(const std::map<int, ino_t>& before) {
    std::vector<int> duplicates;
    for (const auto& [fd, inode] : tcpSockets()) {
        auto old = before.find(fd);
        if (old != before.end() && old->second == inode) continue;
        int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy >= 0) duplicates.push_back(copy);
    }
    return duplicates;
}

// Unless cancelled (destroyed) within `grace`, cuts the given connection: every pending
// and later read on it sees the end of the stream, so libsmbclient calls on it fail at
// once instead of each waiting out the client time-out. Nothing is written, so no SIGPIPE.
class CutOffTimer {
public:
    CutOffTimer(const std::vector<int>& sockets, std::chrono::milliseconds grace) {
        if (sockets.empty()) return;
        thread_ = std::thread([this, sockets, grace] {
            std::unique_lock lock(mutex_);
            if (cv_.wait_for(lock, grace, [this] { return cancelled_; })) return;
            for (int fd : sockets) ::shutdown(fd, SHUT_RD);
        });
    }
    ~CutOffTimer() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    CutOffTimer(const CutOffTimer&) = delete;
    CutOffTimer& operator=(const CutOffTimer&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool cancelled_ = false;
    std::thread thread_;
};

void closeAll(std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
    fds.clear();
}

}  // namespace

SmbReadAhead::SmbReadAhead(size_t capacity) : capacity_(capacity) {}

SmbReadAhead::~SmbReadAhead() { shutdown(); }

bool SmbReadAhead::open(const std::string& url) {
    shutdown();
    SMBCCTX* ctx = nullptr;
    SMBCFILE* file = nullptr;
    {
        std::lock_guard smbLock(smbGlobalLock());
        ctx = smbc_new_context();
        if (ctx) {
            smbc_setFunctionAuthDataWithContext(ctx, smb_auth);
            smbc_setTimeout(ctx, kClientTimeoutMs);
            if (smbc_init_context(ctx)) {
                // The new TCP sockets are this context's: other libsmbclient users wait for
                // the lock, and nothing else in the program opens TCP connections.
                std::map<int, ino_t> before = tcpSockets();
                file = smbc_getFunctionOpen(ctx)(ctx, url.c_str(), O_RDONLY, 0);
                connection_ = duplicateNewSockets(before);
            }
        }
        if (!file) freeContext(ctx);
    }
    if (!file) {
        closeAll(connection_);
        log::writef(log::Level::Error, "MediaEngine: cannot open SMB stream %s", url.c_str());
        return false;
    }
    return start(ctx, file);
}

bool SmbReadAhead::start(SMBCCTX* c, SMBCFILE* f) {
    ctx_ = c;
    file_ = f;
    readFn_ = smbc_getFunctionRead(c);
    lseekFn_ = smbc_getFunctionLseek(c);
    closeFn_ = smbc_getFunctionClose(c);
    fileSize_ = -1;
    {
        // fstat goes to the server like every other call, so it is serialised too.
        std::lock_guard smbLock(smbGlobalLock());
        smbc_fstat_fn fstatFn = smbc_getFunctionFstat(c);
        struct stat st {};
        if (fstatFn && fstatFn(c, f, &st) == 0) fileSize_ = st.st_size;
    }
    {
        std::lock_guard lock(mutex_);
        // Not zero-filled: its pages are touched only as data arrives, so opening is quick.
        ring_ = std::make_unique_for_overwrite<uint8_t[]>(capacity_);
        head_ = fill_ = 0;
        consumePos_ = prefetchPos_ = 0;
        pendingSeek_ = eof_ = stop_ = false;
    }
    thread_ = std::thread(&SmbReadAhead::run, this);
    return true;
}

size_t SmbReadAhead::nextChunk(size_t chunk, int64_t elapsedNs) {
    if (elapsedNs < kQuickReadNs) return std::min(chunk * 2, kMaxChunk);
    if (elapsedNs > 2 * kQuickReadNs) return std::max(chunk / 2, kChunk);
    return chunk;
}

// The network reads land directly in the ring's free space after the buffered bytes,
// which the consumer never touches, and are published under `mutex_` afterwards.
void SmbReadAhead::run() {
    int64_t pos = 0;
    size_t chunkSize = kChunk;
    uint8_t* dest;
    while (size_t want = awaitRoom(pos, chunkSize, dest)) {
        auto start = std::chrono::steady_clock::now();
        ssize_t n;
        {
            std::lock_guard smbLock(smbGlobalLock());
            n = readFn_(ctx_, file_, dest, want);
        }
        auto elapsed = std::chrono::steady_clock::now() - start;
        chunkSize = nextChunk(chunkSize, std::chrono::nanoseconds(elapsed).count());
        publish(n, pos);
    }
}

size_t SmbReadAhead::awaitRoom(int64_t& pos, size_t& chunkSize, uint8_t*& dest) {
    int64_t seekPos;
    size_t want;
    {
        std::unique_lock lock(mutex_);
        spaceCv_.wait(lock, [&] { return stop_ || pendingSeek_ || (!eof_ && fill_ < capacity_); });
        if (stop_) return 0;
        if (!pendingSeek_) return freeSpan(chunkSize, dest);
        pendingSeek_ = eof_ = false;
        head_ = fill_ = 0;
        seekPos = prefetchPos_;
        chunkSize = kChunk;
        want = freeSpan(chunkSize, dest);
    }
    std::lock_guard smbLock(smbGlobalLock());
    lseekFn_(ctx_, file_, seekPos, SEEK_SET);
    pos = seekPos;
    return want;
}

// The free bytes after the buffered ones, up to `chunkSize` and the ring's end (the next
// read continues at offset 0). Called with `mutex_` held and `fill_` < `capacity_`.
size_t SmbReadAhead::freeSpan(size_t chunkSize, uint8_t*& dest) {
    size_t tail = (head_ + fill_) % capacity_;
    dest = ring_.get() + tail;
    return std::min({capacity_ - fill_, capacity_ - tail, chunkSize});
}

// Consuming moves `head_` and `fill_` but not the end of the buffered bytes, so the read
// landed right after them unless a seek emptied the ring meanwhile.
void SmbReadAhead::publish(ssize_t n, int64_t& pos) {
    std::lock_guard lock(mutex_);
    // A seek posted during the network read makes this chunk stale.
    if (stop_ || pendingSeek_) return;
    if (n <= 0) {
        // End of file, or a failed read (which ends playback the same way).
        eof_ = true;
        dataCv_.notify_all();
        return;
    }
    pos += n;
    prefetchPos_ = pos;
    fill_ += static_cast<size_t>(n);
    dataCv_.notify_all();
}

int SmbReadAhead::read(uint8_t* buf, int size) {
    if (size <= 0) return 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stop_) return AVERROR_EXIT;
        if (fill_ > 0) {
            size_t n = std::min(fill_, static_cast<size_t>(size));
            copyOut(buf, n);
            spaceCv_.notify_all();
            return static_cast<int>(n);
        }
        if (eof_) return AVERROR_EOF;
        dataCv_.wait(lock);
    }
}

void SmbReadAhead::copyOut(uint8_t* buf, size_t n) {
    size_t first = std::min(n, capacity_ - head_);
    std::memcpy(buf, ring_.get() + head_, first);
    std::memcpy(buf + first, ring_.get(), n - first);
    head_ = (head_ + n) % capacity_;
    fill_ -= n;
    consumePos_ += static_cast<int64_t>(n);
}

int64_t SmbReadAhead::seek(int64_t offset, int whence) {
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return fileSize_;
    std::lock_guard lock(mutex_);
    int64_t target;
    switch (whence) {
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = consumePos_ + offset; break;
        case SEEK_END:
            if (fileSize_ < 0) return -1;
            target = fileSize_ + offset;
            break;
        default: return -1;
    }
    if (target < 0) return -1;
    // The ring is emptied even when the target is buffered: the producer restarts there.
    head_ = fill_ = 0;
    consumePos_ = prefetchPos_ = target;
    pendingSeek_ = true;
    eof_ = false;
    spaceCv_.notify_all();
    dataCv_.notify_all();
    return target;
}

void SmbReadAhead::abort() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    spaceCv_.notify_all();
    dataCv_.notify_all();
}

void SmbReadAhead::shutdown() {
    abort();
    {
        // A healthy server lets all of this finish at once; one that stopped answering
        // would make every call below wait out the client time-out in turn.
        CutOffTimer cutOff(connection_, std::chrono::milliseconds(kShutdownGraceMs));
        if (thread_.joinable()) thread_.join();
        // The SMB lock is released between the calls, so the browser gets its turn.
        if (ctx_ && file_) {
            std::lock_guard smbLock(smbGlobalLock());
            closeFn_(ctx_, file_);
        }
        if (ctx_) {
            std::lock_guard smbLock(smbGlobalLock());
            freeContext(ctx_);
        }
    }
    closeAll(connection_);
    ctx_ = nullptr;
    file_ = nullptr;
    std::lock_guard lock(mutex_);
    ring_.reset();
    head_ = fill_ = 0;
}

AVIOContext* SmbReadAhead::createAvio() {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kAvioBufferSize));
    AVIOContext* avio =
        buffer ? avio_alloc_context(buffer, kAvioBufferSize, 0, this, smb_read, nullptr, smb_seek)
               : nullptr;
    if (!avio) {
        av_free(buffer);
        log::writef(log::Level::Error, "MediaEngine: SMB AVIO alloc failed");
    }
    return avio;
}

int SmbReadAhead::smb_read(void* opaque, uint8_t* buf, int size) {
    return static_cast<SmbReadAhead*>(opaque)->read(buf, size);
}

int64_t SmbReadAhead::smb_seek(void* opaque, int64_t offset, int whence) {
    return static_cast<SmbReadAhead*>(opaque)->seek(offset, whence);
}

SmbReadAhead::Status SmbReadAhead::status() const {
    std::lock_guard lock(mutex_);
    return {head_, fill_, consumePos_, prefetchPos_, eof_};
}

}  // namespace lumetra
