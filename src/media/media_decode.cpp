// The decode thread: reading, decoding, seeking, pacing and the two frame queues, and the
// main thread's side of the hand-off.
#include <pulse/simple.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "media/decoder_setup.h"
#include "media/media_engine_impl.h"
#include "util/logging.h"

extern "C" {
#include <libavutil/hwcontext_drm.h>
}

namespace lumetra {

namespace {

using log::Level;
using log::writef;

// Turns demuxed packets into queued pictures on the decode thread and hands them to the main
// thread. Each runPass() handles a pending seek, then idles if paused or reads one packet; a
// picture travels from drainVideo() through processVideo() and deliverFrame() into swQueue or
// drmQueue. On the main thread takeDue() picks from these queues by playClock. The mutex guards
// the queues, and queueCv wakes the decode thread when room appears, a seek arrives or the engine
// closes. A seek empties the queues and waits for the renderer before the decoder is rebuilt.
std::chrono::steady_clock::time_point steadyPoint(int64_t ns) {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

void sleepNs(int64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }

// Presentation time of a decoded frame in seconds; 0 when it carries none.
double framePts(const AVFrame& frame, AVRational timeBase) {
    // FFmpeg's best-effort estimate is preferred and the plain pts is the fallback. With a 1/90000
    // time base, 180000 gives 2.0 seconds.
    int64_t timestamp = frame.best_effort_timestamp;
    if (timestamp == AV_NOPTS_VALUE) timestamp = frame.pts;
    return timestamp == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(timestamp) * av_q2d(timeBase);
}

}  // namespace

void MediaEngine::Impl::decodeLoop() {
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (packet == nullptr || frame == nullptr) {
        writef(Level::Error, "MediaEngine: failed to allocate FFmpeg frame/packet");
        av_packet_free(&packet);
        av_frame_free(&frame);
        return;
    }
    DecodeState state;
    state.lastSeekNs = steadyNowNs() - 1'000'000'000;  // the first seek runs at once
    while (running) runPass(packet, frame, state);
    av_packet_free(&packet);
    av_frame_free(&frame);
}

void MediaEngine::Impl::runPass(AVPacket* packet, AVFrame* frame, DecodeState& state) {
    // The exchange takes and clears the request in one step, so a seek stored just afterwards is
    // kept for the next pass. Coming before the pause check, it also works while paused.
    const double seekTo = seekTarget.exchange(-1.0);
    if (seekTo >= 0) seekStep(seekTo, state);
    if (paused) {
        // Makes paceVideo() take a new reference after the pause; otherwise the paused time would
        // count as lateness and pictures would rush out.
        state.haveClock = false;
        playClock.freeze(steadyNowNs());
        sleepNs(kPausePollNs);
        return;
    }
    playClock.resume(steadyNowNs());
    if (av_read_frame(format, packet) < 0) {
        // End of input or a read error: drain both decoders once, then poll for a seek.
        if (!state.eofFlushed) {
            // A null packet makes the decoder give up its delayed frames, after which it takes no
            // input until seekStep() rebuilds or flushes it. Hence the eofFlushed guard.
            if (codec != nullptr && avcodec_send_packet(codec, nullptr) == 0) drainVideo(frame, state);
            if (soundPlays(state)) {
                if (avcodec_send_packet(audioCodec, nullptr) == 0) drainAudio(frame, state);
            }
            eof = true;
        }
        sleepNs(kEofPollNs);
        state.eofFlushed = true;
        return;
    }
    // codec is null after a failed rebuild: video packets are then skipped, and the next seek
    // tries again.
    if (packet->stream_index == videoStream) {
        if (codec != nullptr && avcodec_send_packet(codec, packet) == 0) drainVideo(frame, state);
    } else if (soundPlays(state) && packet->stream_index == audioStream) {
        decodeAudioPacket(packet, frame, state);
    }
    av_packet_unref(packet);
}

void MediaEngine::Impl::seekStep(double target, DecodeState& state) {
    const int64_t now = steadyNowNs();
    // With a window of 0.12 s, a request 50 ms after the last executed seek is postponed. Until it
    // runs, passes keep decoding, but enqueue() drops their pictures because a target is pending.
    if (now - state.lastSeekNs < static_cast<int64_t>(kSeekCoalesce * 1e9)) {
        // Too soon after the last seek: keep the target unless a newer one has arrived.
        double none = -1.0;
        seekTarget.compare_exchange_strong(none, target);
        return;
    }
    state.lastSeekNs = now;
    {
        // The renderer must let go of the shown picture before its decoder is freed.
        std::unique_lock<std::mutex> lock(mutex);
        // Queued DRM pictures also hold decoder frames through keepAlive, so they go first. The
        // wait gives up the mutex, which confirmFrameRelease() needs, and ends 150 ms after `now`
        // even if the renderer has not answered.
        clearQueues();
        releaseReq = true;
        releaseCv.wait_until(lock, steadyPoint(now + kReleaseWaitNs),
                             [this] { return !releaseReq || !running; });
    }
    // Stream -1 makes the target count in AV_TIME_BASE units: 12.5 s becomes 12500000.
    avformat_seek_file(format, -1, INT64_MIN, static_cast<int64_t>(target * AV_TIME_BASE),
                       INT64_MAX, 0);
    // Rebuilt rather than flushed: V4L2 decoders do not recover reliably from a flush.
    const bool reopened = reopenDecoder();
    writef(Level::Info, "MediaEngine: seek %.2fs reopen=%d", target, reopened ? 1 : 0);
    drmDiag = 0;
    if (audioCodec != nullptr) avcodec_flush_buffers(audioCodec);
    // Sound still buffered from before the target would play over the new picture.
    if (pa != nullptr && !state.audioLost) pa_simple_flush(pa, nullptr);
    state.haveClock = false;
    // Lets position() report the target before any picture from there has been decoded.
    masterClock = target;
    playClock.reset();
    eof = false;
    state.eofFlushed = false;
}

bool MediaEngine::Impl::reopenDecoder() {
    avcodec_free_context(&codec);
    if (videoDecoder != nullptr && format != nullptr) {
        DecoderConfig config;
        // Both settings were recorded by configureDecoder(), so the rebuild repeats the choice
        // made at open.
        config.drmPrime = decoderDrm;
        config.captureBuffers = captureBuffers;
        codec = openVideoDecoder(videoDecoder, *format->streams[videoStream], config);
    }
    if (codec == nullptr) {
        writef(Level::Error, "MediaEngine: video decoder reopen failed on seek");
        return false;
    }
    return true;
}

void MediaEngine::Impl::drainVideo(AVFrame* frame, DecodeState& state) {
    // running is tested for each frame because processVideo() can block while pacing or waiting
    // for queue room.
    while (running && avcodec_receive_frame(codec, frame) == 0) {
        processVideo(frame, state);
        av_frame_unref(frame);
    }
}

bool MediaEngine::Impl::describeDrmFrame(const AVFrame& frame, DrmVideoFrame& out) {
    const auto* desc = reinterpret_cast<const AVDRMFrameDescriptor*>(frame.data[0]);
    if (desc == nullptr || desc->nb_objects < 1 || desc->nb_layers < 1) return false;
    // The duplicate gives the record a descriptor of its own, to be closed independently of the
    // decoder's.
    out.fd = ::dup(desc->objects[0].fd);
    if (out.fd < 0) return false;
    out.width = frame.width;
    out.height = frame.height;
    const AVDRMLayerDescriptor& layer = desc->layers[0];
    out.fourcc = layer.format;
    out.modifier = desc->objects[0].format_modifier;
    out.size = static_cast<int64_t>(desc->objects[0].size);
    for (int plane = 0; plane < 2 && plane < layer.nb_planes; ++plane) {
        out.offset[plane] = static_cast<int>(layer.planes[plane].offset);
        out.pitch[plane] = static_cast<int>(layer.planes[plane].pitch);
    }
    out.crop[0] = static_cast<int>(frame.crop_left);
    out.crop[1] = static_cast<int>(frame.crop_top);
    out.crop[2] = static_cast<int>(frame.crop_right);
    out.crop[3] = static_cast<int>(frame.crop_bottom);
    // The clone is a new reference to the same buffers, not a copy of the pixels; the deleter
    // frees it when the last holder of keepAlive is gone. If cloning fails, the record is still
    // delivered.
    if (AVFrame* clone = av_frame_clone(&frame)) {
        out.keepAlive = std::shared_ptr<void>(clone, [](void* held) {
            AVFrame* heldFrame = static_cast<AVFrame*>(held);
            av_frame_free(&heldFrame);
        });
    }
    if (drmDiag < 2) {
        ++drmDiag;
        // A fourcc keeps its first letter in the lowest byte, so 0x3231564E prints as NV12.
        const uint32_t f = out.fourcc;
        writef(Level::Info,
               "drm frame: %dx%d crop %d,%d,%d,%d fd=%d size=%ld mod=%#lx fourcc=%c%c%c%c p0(%d,%d) "
               "p1(%d,%d)",
               out.width, out.height, out.crop[0], out.crop[1], out.crop[2], out.crop[3], out.fd,
               static_cast<long>(out.size), static_cast<unsigned long>(out.modifier),
               static_cast<char>(f & 0xff), static_cast<char>((f >> 8) & 0xff),
               static_cast<char>((f >> 16) & 0xff), static_cast<char>((f >> 24) & 0xff),
               out.offset[0], out.pitch[0], out.offset[1], out.pitch[1]);
    }
    return true;
}

void MediaEngine::Impl::processVideo(AVFrame* frame, DecodeState& state) {
    decodedCount.fetch_add(1, std::memory_order_relaxed);
    if (frame->format == AV_PIX_FMT_DRM_PRIME) {
        DrmVideoFrame record;
        if (describeDrmFrame(*frame, record)) deliverFrame(*frame, record, state);
        return;
    }
    VideoFrame record;
    if (converter.convert(*frame, record)) deliverFrame(*frame, record, state);
}

template <typename Frame>
void MediaEngine::Impl::deliverFrame(const AVFrame& decoded, Frame& record, DecodeState& state) {
    record.colorspace = decoded.colorspace;
    record.fullRange = decoded.color_range == AVCOL_RANGE_JPEG;
    record.pts = framePts(decoded, timeBase);
    // With sound, pictures are queued as soon as they are decoded and takeDue() does the timing;
    // without it the wait happens here.
    if (!soundPlays(state)) paceVideo(record.pts, state);
    if (running) {
        pushFrame(std::move(record));
    } else {
        dropFrame(record);
    }
}

void MediaEngine::Impl::paceVideo(double pts, DecodeState& state) {
    const int64_t now = steadyNowNs();
    if (!state.haveClock) {
        state.haveClock = true;
        state.startNs = now;
        state.startPts = pts;
    } else {
        // Due times are measured from one fixed reference, so late wake-ups do not add up: a pts
        // 0.04 s past startPts is due 40 ms after startNs. A late picture is not held.
        const int64_t dueNs = state.startNs + static_cast<int64_t>((pts - state.startPts) * 1e9);
        if (dueNs > now) {
            // A wait rather than a sleep, so a close or a seek cuts a long timestamp gap short.
            std::unique_lock<std::mutex> lock(mutex);
            queueCv.wait_until(lock, steadyPoint(dueNs),
                               [this] { return !running || seekTarget >= 0; });
        }
    }
    masterClock = pts;
}

template <typename Queue>
bool MediaEngine::Impl::waitForRoom(std::unique_lock<std::mutex>& lock, const Queue& queue) {
    // Fixed before the loop, so repeated wake-ups cannot stretch the wait beyond 100 ms.
    const auto deadline = steadyPoint(steadyNowNs() + kPushWaitNs);
    while (queue.size() >= maxQueue && running && seekTarget < 0) {
        if (queueCv.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    // A timeout still returns true, and enqueue() then makes room itself. A pending seek gives
    // false even when there is room, since the picture belongs to the old position.
    return running && seekTarget < 0;
}

void MediaEngine::Impl::pushFrame(VideoFrame&& frame) {
    std::unique_lock<std::mutex> lock(mutex);
    enqueue(lock, swQueue, std::move(frame));
}

void MediaEngine::Impl::pushFrame(DrmVideoFrame&& frame) {
    std::unique_lock<std::mutex> lock(mutex);
    // Set only once a picture is queued, so drmActive() does not send the main thread to a queue
    // that was never filled.
    if (enqueue(lock, drmQueue, std::move(frame))) usingDrm = true;
}

template <typename Frame>
bool MediaEngine::Impl::enqueue(std::unique_lock<std::mutex>& lock, std::deque<Frame>& queue,
                                Frame&& frame) {
    if (!waitForRoom(lock, queue)) {
        dropFrame(frame);
        return false;
    }
    while (queue.size() >= maxQueue) {  // the consumer fell behind: drop the oldest
        dropFrame(queue.front());
        queue.pop_front();
    }
    // Numbered under the mutex and only here, so a picture refused above uses up no serial.
    frame.serial = ++serial;
    queue.push_back(std::move(frame));
    return true;
}

void MediaEngine::Impl::clearQueues() {
    for (VideoFrame& frame : swQueue) planePool.recycle(frame);
    for (DrmVideoFrame& frame : drmQueue) discardDrmFrame(frame);
    swQueue.clear();
    drmQueue.clear();
    // Makes takeDue() restart playClock from the next picture it hands out, unless the sound has
    // anchored the clock by then.
    primed = false;
    audioAnchored = false;
}

template <typename Frame>
bool MediaEngine::Impl::takeDue(std::deque<Frame>& queue, Frame& out, bool logClock) {
    std::lock_guard<std::mutex> lock(mutex);
    if (queue.empty()) return false;
    const int64_t now = steadyNowNs();
    double clock = playClock.now(now);
    // While the sound sets the clock it is the master: the picture waits for it.
    if (primed && !audioAnchored && queue.front().pts > clock + kResyncAhead) {
        if (logClock) {
            writef(Level::Info, "MediaEngine: clock resync %.2f -> %.2f", clock, queue.front().pts);
        }
        playClock.start(queue.front().pts, now);
        clock = queue.front().pts;
    }
    const size_t due = selectDueIndex(
        clock, primed, [&queue](size_t i) { return queue[i].pts; }, queue.size());
    // An index equal to the size means nothing is due; `out` and the queue stay as they are.
    if (due == queue.size()) return false;
    for (size_t i = 0; i < due; ++i) {
        dropFrame(queue.front());
        queue.pop_front();
    }
    // `out` may still hold the caller's previous picture: its planes are recycled, or its
    // descriptor closed, before the move overwrites them.
    dropFrame(out);
    out = std::move(queue.front());
    queue.pop_front();
    if (!primed) {
        if (!audioAnchored) playClock.start(out.pts, now);
        if (logClock) writef(Level::Info, "MediaEngine: prime pts=%.2f clock=%.2f", out.pts, clock);
        primed = true;
    }
    // The decode thread may be blocked in waitForRoom() on a full queue.
    queueCv.notify_one();
    return true;
}

bool MediaEngine::latestFrame(VideoFrame& out) {
    return impl_->takeDue(impl_->swQueue, out, false);
}

bool MediaEngine::latestDrmFrame(DrmVideoFrame& out) {
    return impl_->takeDue(impl_->drmQueue, out, true);
}

}  // namespace lumetra
