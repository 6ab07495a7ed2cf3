/*
 * Decides how a video stream is decoded and opens the codec context for it. The stream's bit depth
 * picks the V4L2 decoder name and, with the picture size, the number of capture buffers. Those
 * choices reach openVideoDecoder through DecoderConfig, which sets either DRM PRIME options or a
 * software thread count before opening.
 */
#include "media/decoder_setup.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace lumetra {

namespace {
constexpr int64_t kCaptureBudgetBytes = 320LL * 1024 * 1024;  // decoder output memory
constexpr int kMinCaptureBuffers = 4;
constexpr int kMaxCaptureBuffers = 20;
constexpr int kQueueReserve = 5;  // capture buffers the decoder keeps for itself
constexpr size_t kMaxDrmQueue = 14;
}  // namespace

CaptureBufferPlan captureBufferPlan(int width, int height, bool highBitDepth) {
    // Three bytes per pixel is 4:2:0 in 16-bit samples, and half that in 8-bit. Widening before
    // the multiplication avoids int overflow.
    int64_t frameBytes = static_cast<int64_t>(width) * height * 3;
    if (!highBitDepth) frameBytes /= 2;
    // Keeps the division below valid when the size is unknown; the plan then gets the maximum of
    // 20 buffers.
    if (frameBytes <= 0) frameBytes = 1;
    CaptureBufferPlan plan;
    plan.captureBuffers = static_cast<int>(
        std::clamp<int64_t>(kCaptureBudgetBytes / frameBytes, kMinCaptureBuffers, kMaxCaptureBuffers));
    // 3840x2160 at 10 bits takes 24883200 bytes, so 13 buffers and a queue of 8. With the minimum
    // of 4 buffers the difference is -1, and the clamp still allows one queued frame.
    plan.maxQueue = static_cast<size_t>(
        std::clamp<int>(plan.captureBuffers - kQueueReserve, 1, static_cast<int>(kMaxDrmQueue)));
    return plan;
}

int playbackThreads() {
    // hardware_concurrency may return 0 when the count is unknown, which gives one thread; 4 cores
    // give 5, and 16 give 8.
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores + 1, 1, kMaxPlaybackThreads);
}

bool isHighBitDepth(const AVCodecParameters& params) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(params.format));
    // An unknown pixel format has no descriptor and counts as 8-bit.
    return desc != nullptr && desc->comp[0].depth > 8;
}

const char* hardwareDecoderName(AVCodecID codec, bool highBitDepth, bool drmPrime) {
    if (highBitDepth) {
        // Only the HEVC decoder hands out 10-bit pictures, and only as DRM PRIME frames.
        return codec == AV_CODEC_ID_HEVC && drmPrime ? "hevc_v4l2m2m" : nullptr;
    }
    switch (codec) {
        case AV_CODEC_ID_H264: return "h264_v4l2m2m";
        case AV_CODEC_ID_HEVC: return "hevc_v4l2m2m";
        case AV_CODEC_ID_VP9: return "vp9_v4l2m2m";
        default: return nullptr;
    }
}

bool usesDrmOutput(const AVCodec* decoder, const DecoderConfig& config) {
    // The name is checked too because the same config may be used to open a software decoder.
    return config.drmPrime && std::strstr(decoder->name, "v4l2m2m") != nullptr;
}

// The caller owns the returned context and frees it with avcodec_free_context.
AVCodecContext* openVideoDecoder(const AVCodec* decoder, const AVStream& stream,
                                 const DecoderConfig& config) {
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    if (context == nullptr) return nullptr;
    if (avcodec_parameters_to_context(context, stream.codecpar) < 0) {
        avcodec_free_context(&context);
        return nullptr;
    }
    context->pkt_timebase = stream.time_base;
    // These settings must precede avcodec_open2, which reads them. A V4L2 decoder without DRM
    // output takes neither branch and keeps its defaults.
    if (usesDrmOutput(decoder, config)) {
        // Results unchecked: a decoder without these options still opens.
        av_opt_set_int(context->priv_data, "num_capture_buffers", config.captureBuffers, 0);
        av_opt_set_int(context->priv_data, "drm_prime", 1, 0);
        context->apply_cropping = 0;  // the crop travels in the frame record instead
    } else if (std::strstr(decoder->name, "v4l2m2m") == nullptr) {
        context->thread_count = config.threads;
    }
    if (avcodec_open2(context, decoder, nullptr) < 0) {
        avcodec_free_context(&context);
        return nullptr;
    }
    return context;
}

}  // namespace lumetra
