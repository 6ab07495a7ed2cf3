// Private state of MediaEngine, shared by the files that implement it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/frame_convert.h"
#include "media/media_engine.h"
#include "media/playback_clock.h"
#include "media/smb_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

struct pa_simple;

namespace lumetra {

// Per-run state of the decode thread, kept on its stack.
// Closes a DRM record's descriptor, if any, and drops its decoder reference.
void discardDrmFrame(DrmVideoFrame& frame);

struct DecodeState {
    bool haveClock = false;      // video-only pacing has a reference point
    int64_t startNs = 0;         // steady time of that reference
    double startPts = 0;         // media time of that reference
    bool eofFlushed = false;     // decoders drained for the current end of input
    int64_t lastSeekNs = 0;      // steady time of the last executed seek
    bool audioLost = false;      // the sound server went away: pace by the wall clock
    std::vector<uint8_t> audioBuf;  // resampled output, reused and only grown
};

struct MediaEngine::Impl {
    // Tuning constants.
    static constexpr size_t kMaxQueue = 6;              // software frame-queue bound
    static constexpr double kResyncAhead = 0.25;        // queued picture this far ahead: jump
    static constexpr double kSeekCoalesce = 0.12;       // coalesce bursts of seeks
    static constexpr double kSeekMute = 0.25;           // drop sound right after a seek
    static constexpr int64_t kPushWaitNs = 100'000'000;     // longest wait for queue room
    static constexpr int64_t kReleaseWaitNs = 150'000'000;  // longest wait for the renderer
    static constexpr int64_t kPausePollNs = 10'000'000;
    static constexpr int64_t kEofPollNs = 15'000'000;
    static constexpr int kOutSampleRate = 48000;
    static constexpr int kOutChannels = 2;
    static constexpr int kOutFrameBytes = 2 * kOutChannels;  // S16 interleaved
    // Sound buffered in PulseAudio beyond what the video decoder holds back: small, so a
    // pause or seek is heard at once, yet enough to ride out scheduling jitter.
    static constexpr double kAudioHeadroom = 0.08;
    static constexpr double kMaxAudioLatency = 1.5;

    // Demuxer and decoders. Created by open before the decode thread starts, used only by
    // the decode thread while it runs, freed by teardown after it has been joined.
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVIOContext* avio = nullptr;  // custom reader of non-local sources
    SmbReadAhead smbReader;       // feeds `avio` for smb:// sources
    int videoStream = -1;
    int width = 0;
    int height = 0;
    double duration = 0;
    double frameRate = 0;
    AVRational timeBase{1, 1};
    int drmDiag = 0;  // decode thread only: DRM frames described in the log since the last seek
    std::string codecName;
    const AVCodec* videoDecoder = nullptr;  // reused when the decoder is rebuilt on seek
    bool decoderDrm = false;
    int captureBuffers = 0;
    std::atomic<uint64_t> decodedCount{0};  // relaxed; written by the decode thread
    std::vector<StreamInfo> videoStreamList;
    std::vector<StreamInfo> audioStreamList;
    int preferredVideoStream = -1;
    int preferredAudioStream = -1;
    std::string preferredLanguage;

    // Audio: set up by open, decode thread only while it runs.
    int audioStream = -1;
    AVCodecContext* audioCodec = nullptr;
    SwrContext* swr = nullptr;
    AVRational audioTimeBase{1, 1};
    bool audioEnabled = false;
    pa_simple* pa = nullptr;

    // Atomic; written by the decode thread (and seek), read by position(). With sound it
    // is the position being heard: written audio minus what PulseAudio still buffers.
    std::atomic<double> masterClock{0.0};
    bool audioAnchored = false;  // guarded by mutex: the sound has set playClock since the
                                 // last queue clear

    std::thread thread;
    std::atomic<bool> running{false};   // written by open/close, read by the decode thread
    std::atomic<bool> eof{false};       // written by the decode thread
    std::atomic<bool> paused{false};    // written by the main thread
    std::atomic<double> seekTarget{-1.0};  // -1 = none; written under mutex by seek
    std::atomic<bool> releaseReq{false};
    std::atomic<bool> abortIo{false};   // makes blocking demuxer I/O return during close

    std::mutex mutex;
    std::condition_variable releaseCv;  // decode thread waits for the renderer's release
    std::condition_variable queueCv;    // decode thread waits for queue room or pacing
    std::deque<VideoFrame> swQueue;     // guarded by mutex
    std::deque<DrmVideoFrame> drmQueue; // guarded by mutex
    uint64_t serial = 0;                // guarded by mutex; never reset
    bool primed = false;                // guarded by mutex
    size_t maxQueue = kMaxQueue;        // guarded by mutex
    std::atomic<bool> usingDrm{false};
    PlaybackClock playClock;            // started by the main thread, frozen by the decode thread

    PlanePool planePool;                // both threads; has its own lock
    Nv12Converter converter{planePool}; // decode thread only (holds the cached scaler)

    // media_engine.cpp
    bool openInput(const std::string& path);
    bool openSmbInput(const std::string& url);
    void buildStreamLists();
    bool openVideo(const std::string& path);
    bool configureDecoder(const AVCodec* decoder, bool drmPrime);
    void teardown();

    // media_decode.cpp
    void decodeLoop();
    void runPass(AVPacket* packet, AVFrame* frame, DecodeState& state);
    void seekStep(double target, DecodeState& state);
    bool reopenDecoder();
    void drainVideo(AVFrame* frame, DecodeState& state);
    void processVideo(AVFrame* frame, DecodeState& state);
    bool describeDrmFrame(const AVFrame& frame, DrmVideoFrame& out);
    void paceVideo(double pts, DecodeState& state);
    // Stamps the decoded frame's colour and time on its picture, paces it and queues it, or
    // drops it when the engine is stopping.
    template <typename Frame>
    void deliverFrame(const AVFrame& decoded, Frame& record, DecodeState& state);
    void pushFrame(VideoFrame&& frame);
    void pushFrame(DrmVideoFrame&& frame);
    // False when the frame was dropped instead (a stop or a seek while waiting for room).
    template <typename Frame>
    bool enqueue(std::unique_lock<std::mutex>& lock, std::deque<Frame>& queue, Frame&& frame);
    void clearQueues();  // mutex held (or decode thread joined)
    template <typename Queue>
    bool waitForRoom(std::unique_lock<std::mutex>& lock, const Queue& queue);
    template <typename Frame>
    bool takeDue(std::deque<Frame>& queue, Frame& out, bool logClock);
    void dropFrame(VideoFrame& frame) { planePool.recycle(frame); }
    void dropFrame(DrmVideoFrame& frame) { discardDrmFrame(frame); }

    // audio_output.cpp
    void setUpAudio();
    void decodeAudioPacket(const AVPacket* packet, AVFrame* frame, DecodeState& state);
    void drainAudio(AVFrame* frame, DecodeState& state);
    void processAudio(const AVFrame& frame, DecodeState& state);
    double videoDecoderDelay() const;
    void followHeardPosition(double heard);
    void loseSound(DecodeState& state);
    bool soundPlays(const DecodeState& state) const { return audioEnabled && !state.audioLost; }
};

}  // namespace lumetra
