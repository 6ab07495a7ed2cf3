// Decode throughput of the engine's read-decode-convert path run flat out (no playback
// clock, no queue), against `ffmpeg -threads N -i FILE -f null -` on the same file.
// Both sides report frames per second and CPU time per frame; the engine side also
// reports how many plane buffers it had to allocate (steady state should need none).
//
//   decode_bench [-threads N] FILE...
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/decoder_setup.h"
#include "media/frame_convert.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

extern char** environ;

namespace {

struct Run {
    long frames = 0;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    size_t planeAllocations = 0;
    bool ok = false;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double processCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double wallNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Reads, decodes and converts every video frame of `path` to NV12, handing each picture's
// planes straight back to the pool as the renderer does.
Run runEngine(const std::string& path, int threads) {
    Run run;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return run;
    const double wallStart = wallNow();
    const double cpuStart = processCpu();
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                           : -1;
    const AVCodec* decoder =
        stream >= 0 ? avcodec_find_decoder(format->streams[stream]->codecpar->codec_id) : nullptr;
    lumetra::DecoderConfig config;
    config.threads = threads;
    AVCodecContext* codec =
        decoder != nullptr ? lumetra::openVideoDecoder(decoder, *format->streams[stream], config) : nullptr;
    if (codec == nullptr) {
        avformat_close_input(&format);
        return run;
    }
    lumetra::PlanePool pool;
    lumetra::Nv12Converter converter(pool);
    lumetra::VideoFrame picture;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto drain = [&] {
        while (avcodec_receive_frame(codec, frame) == 0) {
            if (converter.convert(*frame, picture)) ++run.frames;
            pool.recycle(picture);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(codec, packet) == 0) drain();
        av_packet_unref(packet);
    }
    avcodec_send_packet(codec, nullptr);
    drain();
    run.wallSeconds = wallNow() - wallStart;
    run.cpuSeconds = processCpu() - cpuStart;
    run.planeAllocations = pool.allocations();
    run.ok = true;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return run;
}

// `ffmpeg -threads N -i FILE -f null -` as a child; its CPU time comes from wait4.
Run runFfmpeg(const std::string& path, int threads, long frames) {
    Run run;
    const std::string threadArg = std::to_string(threads);
    const char* argv[] = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads",
                          threadArg.c_str(), "-i", path.c_str(), "-an", "-f", "null", "-", nullptr};
    const double wallStart = wallNow();
    pid_t child = 0;
    if (posix_spawnp(&child, "ffmpeg", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return run;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return run;
    }
    run.wallSeconds = wallNow() - wallStart;
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.frames = frames;
    run.ok = true;
    return run;
}

void report(const char* who, const Run& run) {
    std::printf("  %-7s %5ld frames  %7.1f fps  %7.2f ms CPU/frame", who, run.frames,
                run.frames / run.wallSeconds, 1000 * run.cpuSeconds / run.frames);
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    int threads = lumetra::playbackThreads();
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "-threads") == 0) {
        threads = std::atoi(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: decode_bench [-threads N] FILE...\n");
        return 2;
    }
    for (int i = first; i < argc; ++i) {
        const std::string path = argv[i];
        const Run engine = runEngine(path, threads);
        const Run ffmpeg = engine.ok ? runFfmpeg(path, threads, engine.frames) : Run{};
        if (!engine.ok || !ffmpeg.ok || engine.frames == 0) {
            std::printf("%s: could not decode\n", path.c_str());
            continue;
        }
        std::printf("%s (threads %d)\n", path.c_str(), threads);
        report("engine", engine);
        std::printf("  plane allocations %zu\n", engine.planeAllocations);
        report("ffmpeg", ffmpeg);
        std::printf("\n  engine/ffmpeg: rate %.2f  CPU per frame %.2f\n",
                    (engine.frames / engine.wallSeconds) / (ffmpeg.frames / ffmpeg.wallSeconds),
                    engine.cpuSeconds / ffmpeg.cpuSeconds);
    }
    return 0;
}
