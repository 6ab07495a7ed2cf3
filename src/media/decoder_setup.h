// Choosing and opening the video decoder: the V4L2 memory-to-memory names, the capture
// buffer budget of a decoder that outputs DRM PRIME frames, and the context set-up that
// the engine repeats after every seek.
#pragma once

#include <cstddef>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace lumetra {

struct CaptureBufferPlan {
    int captureBuffers = 0;  // "num_capture_buffers" given to the hardware decoder
    size_t maxQueue = 0;     // frame-queue bound that leaves the decoder buffers to work with
};

// The decoder keeps about 320 MiB of capture buffers, between 4 and 20 of them; the queue
// holds five fewer so the decoder is never starved of output buffers.
CaptureBufferPlan captureBufferPlan(int width, int height, bool highBitDepth);

// First component of the stream's pixel format is deeper than 8 bits.
bool isHighBitDepth(const AVCodecParameters& params);

// Name of the V4L2 decoder to try for this stream, or nullptr when none applies.
const char* hardwareDecoderName(AVCodecID codec, bool highBitDepth, bool drmPrime);

// Software decoding threads during playback: one per core plus one, as FFmpeg's own
// choice, but at most kMaxPlaybackThreads. Frame threading holds one frame back per extra
// thread, and the sound buffer must cover that, so more threads cost latency.
inline constexpr int kMaxPlaybackThreads = 8;
int playbackThreads();

struct DecoderConfig {
    bool drmPrime = false;   // ask a V4L2 decoder for DRM PRIME frames
    int captureBuffers = 0;  // used when drmPrime applies
    int threads = playbackThreads();  // software decoders
};

// Allocates a context for `decoder`, copies the stream's parameters, applies `config` and
// opens it. Returns null (nothing kept) on failure.
AVCodecContext* openVideoDecoder(const AVCodec* decoder, const AVStream& stream,
                                 const DecoderConfig& config);

// A decoder name that outputs DRM PRIME frames under `config`.
bool usesDrmOutput(const AVCodec* decoder, const DecoderConfig& config);

}  // namespace lumetra
