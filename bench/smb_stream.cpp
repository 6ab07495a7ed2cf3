// SMB streaming figures, run by bench/smb_bench.sh:
//
//   smb_stream throughput URL   read the whole file through the read-ahead ring in
//                               FFmpeg-sized (64 KiB) reads; prints bytes, seconds, MB/s
//   smb_stream first-frame SRC  open SRC (a local path or an smb:// URL) in the engine and
//                               take pictures until the first one; prints milliseconds
#include "media/media_engine.h"
#include "media/smb_input.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int throughput(const std::string& url) {
    auto start = Clock::now();
    lumetra::SmbReadAhead reader;
    if (!reader.open(url)) return 1;
    std::vector<uint8_t> buf(lumetra::SmbReadAhead::kAvioBufferSize);
    int64_t total = 0;
    int n;
    while ((n = reader.read(buf.data(), static_cast<int>(buf.size()))) > 0) total += n;
    reader.shutdown();
    double seconds = secondsSince(start);
    if (n != AVERROR_EOF || total != reader.fileSize()) {
        std::fprintf(stderr, "smb_stream: stream ended early (%lld bytes)\n", static_cast<long long>(total));
        return 1;
    }
    std::printf("%lld bytes %.3f s %.1f MB/s\n", static_cast<long long>(total), seconds,
                static_cast<double>(total) / seconds / 1e6);
    return 0;
}

int firstFrame(const std::string& source) {
    lumetra::MediaEngine engine;
    lumetra::VideoFrame frame;
    auto start = Clock::now();
    if (!engine.open(source)) return 1;
    while (!engine.latestFrame(frame)) {
        if (secondsSince(start) > 30) return 1;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::printf("%.1f ms\n", secondsSince(start) * 1e3);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "throughput") == 0) return throughput(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "first-frame") == 0) return firstFrame(argv[2]);
    std::fprintf(stderr, "usage: %s throughput URL | first-frame PATH-OR-URL\n", argv[0]);
    return 2;
}
