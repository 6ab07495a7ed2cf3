// Streams a file from an SMB share into FFmpeg: the file is opened anonymously on a
// private libsmbclient context, a read-ahead thread keeps a ring buffer filled ahead of
// the reader, and FFmpeg reads from the ring through a custom AVIO context. The demuxer
// therefore waits on the network only when the ring is empty.
//
// Threads: the read-ahead thread (producer), the thread that reads the source (the main
// thread while the source is opened, then the decode thread) and the owner's thread
// (open, abort, shutdown). Every libsmbclient call holds `smbGlobalLock()` and nothing
// else: `mutex_` is never held during a network call, so the two are never nested.
//
// A server that stops answering fails each call after kClientTimeoutMs. `shutdown` gives
// it kShutdownGraceMs and then cuts the connection, so closing never waits longer.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVIOContext;
// libsmbclient's context and file handles (declared as in <libsmbclient.h>, which only the
// implementation includes).
typedef struct _SMBCCTX SMBCCTX;
typedef struct _SMBCFILE SMBCFILE;

namespace lumetra {

class SmbReadAhead {
public:
    static constexpr size_t kCapacity = 64 * 1024 * 1024;  // ring size: absorbs network jitter
    // Network reads start at kChunk after an open or a seek, so that the consumer sees data
    // early, and double while they take less than kQuickReadNs (halve above twice that):
    // the SMB lock is held briefly either way, and fast links need large reads to be used
    // fully, as every libsmbclient read is one round trip to the server.
    static constexpr size_t kChunk = 256 * 1024;
    static constexpr size_t kMaxChunk = 4 * 1024 * 1024;
    static constexpr int64_t kQuickReadNs = 20'000'000;
    static constexpr int kAvioBufferSize = 65536;
    // Client time-out on the private context: a frozen server fails a call after this
    // long instead of hanging the reader, `shutdown` and everyone waiting for the SMB lock.
    static constexpr int kClientTimeoutMs = 5000;
    // How long `shutdown` lets the server answer before it cuts the connection.
    static constexpr int kShutdownGraceMs = 1000;

    // What the ring holds right now; for diagnostics and tests.
    struct Status {
        size_t head = 0;          // ring offset of the next byte to hand out
        size_t fill = 0;          // buffered bytes starting at `head`
        int64_t consumePos = 0;   // file offset of the byte at `head`
        int64_t prefetchPos = 0;  // file offset just past the buffered bytes
        bool eof = false;         // the remote read returned 0 or failed
    };

    // `capacity` is the ring size; only tests pick another than kCapacity.
    explicit SmbReadAhead(size_t capacity = kCapacity);
    ~SmbReadAhead();
    SmbReadAhead(const SmbReadAhead&) = delete;
    SmbReadAhead& operator=(const SmbReadAhead&) = delete;

    // Opens `url` read-only on a new private context and starts streaming it. Logs
    // "MediaEngine: cannot open SMB stream %s" and returns false when that fails.
    bool open(const std::string& url);
    // Takes over an opened context and file and starts the read-ahead thread; always true.
    // The reader must be closed (`open` closes it first; otherwise call `shutdown`).
    bool start(SMBCCTX* c, SMBCFILE* f);
    // Serves FFmpeg's reads: at most `size` of the buffered bytes, waiting only while the
    // ring is empty. AVERROR_EOF after the last byte, AVERROR_EXIT once aborted.
    int read(uint8_t* buf, int size);
    // Serves FFmpeg's seeks and size queries (AVSEEK_SIZE); empties the ring. -1 when the
    // target is invalid or relative to an unknown size.
    int64_t seek(int64_t offset, int whence);
    // Makes every waiting and later `read` return AVERROR_EXIT and the thread end.
    void abort();
    // `abort`, join the thread, close and free the remote objects, release the ring.
    void shutdown();

    // A read-only AVIO context over this reader with a kAvioBufferSize buffer; the caller
    // frees the buffer (av_freep) and the context (avio_context_free). Logs
    // "MediaEngine: SMB AVIO alloc failed" and returns null when allocation fails.
    AVIOContext* createAvio();
    static int smb_read(void* opaque, uint8_t* buf, int size);
    static int64_t smb_seek(void* opaque, int64_t offset, int whence);

    // The size of the network read after one of `chunk` bytes that took `elapsedNs`.
    static size_t nextChunk(size_t chunk, int64_t elapsedNs);

    int64_t fileSize() const { return fileSize_; }  // -1 when unknown
    Status status() const;

private:
    void run();
    // Producer side: the next network read length, after repositioning when a seek is
    // pending (which resets `chunkSize`); 0 when the thread must end. `pos` is the file
    // offset of the next read.
    size_t awaitRoom(int64_t& pos, size_t& chunkSize, uint8_t*& dest);
    size_t freeSpan(size_t chunkSize, uint8_t*& dest);
    void publish(ssize_t n, int64_t& pos);
    void copyOut(uint8_t* buf, size_t n);

    const size_t capacity_;

    // Written by `start` before the thread exists and by `shutdown` after it ended.
    SMBCCTX* ctx_ = nullptr;
    SMBCFILE* file_ = nullptr;
    ssize_t (*readFn_)(SMBCCTX*, SMBCFILE*, void*, size_t) = nullptr;
    off_t (*lseekFn_)(SMBCCTX*, SMBCFILE*, off_t, int) = nullptr;
    int (*closeFn_)(SMBCCTX*, SMBCFILE*) = nullptr;
    int64_t fileSize_ = -1;
    // Duplicates of the sockets `open` saw the context create, for cutting the connection.
    std::vector<int> connection_;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable dataCv_;   // data, end of file, seek, stop: wakes the reader
    std::condition_variable spaceCv_;  // room, seek, stop: wakes the producer
    // Guarded by `mutex_`.
    std::unique_ptr<uint8_t[]> ring_;  // `capacity_` bytes while open, null when closed
    size_t head_ = 0;
    size_t fill_ = 0;
    int64_t consumePos_ = 0;
    int64_t prefetchPos_ = 0;  // after a seek: where the producer restarts reading
    bool pendingSeek_ = false;
    bool eof_ = false;
    bool stop_ = false;
};

}  // namespace lumetra
