// Sound of one audio stream, resampled to 48 kHz stereo S16 and written to PulseAudio.
// The blocking write paces the decode thread whenever audio plays.
#include <pulse/simple.h>

#include <algorithm>

#include "media/media_engine_impl.h"
#include "util/logging.h"

namespace lumetra {

namespace {

using log::Level;
using log::writef;

int wantedAudioStream(int preferredStream, const std::string& preferredLanguage,
                      const std::vector<MediaEngine::StreamInfo>& streams) {
    if (preferredStream >= 0 || preferredLanguage.empty()) return preferredStream;
    for (const MediaEngine::StreamInfo& info : streams) {
        if (info.language == preferredLanguage) return info.index;  // exact, case-sensitive
    }
    return -1;
}

}  // namespace

void MediaEngine::Impl::setUpAudio() {
    const int wanted = wantedAudioStream(preferredAudioStream, preferredLanguage, audioStreamList);
    const AVCodec* decoder = nullptr;
    audioStream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, wanted, -1, &decoder, 0);
    if (audioStream < 0 || decoder == nullptr) return;
    const AVStream& stream = *format->streams[audioStream];
    audioTimeBase = stream.time_base;
    audioCodec = avcodec_alloc_context3(decoder);
    if (audioCodec != nullptr && avcodec_parameters_to_context(audioCodec, stream.codecpar) >= 0 &&
        avcodec_open2(audioCodec, decoder, nullptr) >= 0) {
        if (audioCodec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            // Only a count is known: assume the usual layout for it.
            const int channels = audioCodec->ch_layout.nb_channels;
            av_channel_layout_uninit(&audioCodec->ch_layout);
            av_channel_layout_default(&audioCodec->ch_layout, channels);
        }
        AVChannelLayout stereo;
        av_channel_layout_default(&stereo, kOutChannels);
        if (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, kOutSampleRate,
                                &audioCodec->ch_layout, audioCodec->sample_fmt,
                                audioCodec->sample_rate, 0, nullptr) == 0 &&
            swr_init(swr) >= 0) {
            const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, kOutSampleRate, kOutChannels};
            // Server defaults buffer up to two seconds; ask for just enough to cover the
            // frames the video decoder holds back, since audio writes pace the decoding.
            // The server keeps about half of the requested latency on its side.
            const double latency =
                std::min(2 * (videoDecoderDelay() + kAudioHeadroom), kMaxAudioLatency);
            pa_buffer_attr attr;
            attr.maxlength = static_cast<uint32_t>(-1);
            attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(
                static_cast<pa_usec_t>(latency * 1e6), &sampleFormat));
            attr.prebuf = static_cast<uint32_t>(-1);
            attr.minreq = static_cast<uint32_t>(-1);
            attr.fragsize = static_cast<uint32_t>(-1);
            pa = pa_simple_new(nullptr, "LumetraPlayer", PA_STREAM_PLAYBACK, nullptr, "video",
                               &sampleFormat, nullptr, &attr, nullptr);
            audioEnabled = pa != nullptr;
        }
        av_channel_layout_uninit(&stereo);
    }
    if (audioEnabled) {
        writef(Level::Info, "MediaEngine: audio %d Hz stereo", kOutSampleRate);
    } else {
        writef(Level::Warn, "MediaEngine: audio unavailable, video-only playback");
    }
}

void MediaEngine::Impl::decodeAudioPacket(const AVPacket* packet, AVFrame* frame,
                                          DecodeState& state) {
    if (avcodec_send_packet(audioCodec, packet) == 0) drainAudio(frame, state);
}

void MediaEngine::Impl::drainAudio(AVFrame* frame, DecodeState& state) {
    while (running && avcodec_receive_frame(audioCodec, frame) == 0) {
        processAudio(*frame, state);
        av_frame_unref(frame);
    }
}

void MediaEngine::Impl::processAudio(const AVFrame& frame, DecodeState& state) {
    const int maxOut = swr_get_out_samples(swr, frame.nb_samples);
    if (maxOut < 1) return;
    const size_t capacity = static_cast<size_t>(maxOut) * kOutFrameBytes;
    if (state.audioBuf.size() < capacity) state.audioBuf.resize(capacity);
    uint8_t* out = state.audioBuf.data();
    const int got = swr_convert(swr, &out, maxOut, const_cast<const uint8_t**>(frame.extended_data),
                                frame.nb_samples);
    if (got < 1) return;
    const size_t bytes = static_cast<size_t>(got) * kOutFrameBytes;
    if (steadyNowNs() - state.lastSeekNs < static_cast<int64_t>(kSeekMute * 1e9)) {
        // Sound decoded right after a seek belongs to packets before the target: it is
        // muted, but played as silence so the stream does not run dry, which would leave
        // PulseAudio's latency report wrong until its next timing update.
        std::fill_n(out, bytes, 0);
        if (pa_simple_write(pa, out, bytes, nullptr) < 0) loseSound(state);
        return;
    }
    if (pa_simple_write(pa, out, bytes, nullptr) < 0) {
        loseSound(state);
        return;
    }
    int64_t timestamp = frame.best_effort_timestamp;
    if (timestamp == AV_NOPTS_VALUE) timestamp = frame.pts;
    if (timestamp == AV_NOPTS_VALUE) return;
    // What is heard now is the end of what was written, less what is still buffered.
    const double writtenEnd = static_cast<double>(timestamp) * av_q2d(audioTimeBase) +
                              static_cast<double>(got) / kOutSampleRate;
    const pa_usec_t buffered = pa_simple_get_latency(pa, nullptr);
    if (buffered == static_cast<pa_usec_t>(-1)) {  // no timing from the server
        masterClock = writtenEnd;
        return;
    }
    followHeardPosition(writtenEnd - static_cast<double>(buffered) / 1e6);
}

void MediaEngine::Impl::followHeardPosition(double heard) {
    masterClock = std::max(heard, 0.0);
    std::lock_guard<std::mutex> lock(mutex);
    if (paused) return;
    playClock.start(heard, steadyNowNs());
    audioAnchored = true;
}

// Without this the decode thread, no longer held back by blocking writes, would race
// ahead of the clock and the picture would jump.
void MediaEngine::Impl::loseSound(DecodeState& state) {
    writef(Level::Warn, "MediaEngine: audio output lost, video-only playback");
    state.audioLost = true;
    state.haveClock = false;
    std::lock_guard<std::mutex> lock(mutex);
    audioAnchored = false;
}

double MediaEngine::Impl::videoDecoderDelay() const {
    if (codec == nullptr || frameRate <= 0) return 0;
    // Frames a decoder holds before the first comes out: reordering, plus one per extra
    // thread with frame threading; one more for the packet interleaving of the file.
    int frames = codec->has_b_frames + 1;
    if ((codec->active_thread_type & FF_THREAD_FRAME) != 0) frames += codec->thread_count - 1;
    return frames / frameRate;
}

}  // namespace lumetra
