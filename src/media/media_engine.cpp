// MediaEngine: the public interface, opening a source and releasing it.
#include "media/media_engine.h"

#include <pulse/simple.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "media/decoder_setup.h"
#include "media/media_engine_impl.h"
#include "util/logging.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace lumetra {

namespace {

using log::Level;
using log::writef;

// Implements the engine's public calls and the life cycle of its resources. open() closes what was
// open, opens the input, lists the streams, picks a video stream, opens a decoder with hardware
// tried first, sets up sound and only then starts the decode thread. close() signals and wakes
// that thread, joins it and lets teardown() free what it used. While the thread runs, seek, pause
// and frame-release calls reach it through atomics, with the mutex and a condition variable added
// where it may be waiting.
bool isSmbUrl(const std::string& path) {
    // The match is case-sensitive, and the size test admits paths of six characters or more, the
    // length of the prefix.
    return path.size() > 5 && path.compare(0, 6, "smb://") == 0;
}

// Only presence counts: a variable set to "0" or to nothing is still set.
bool envSet(const char* name) { return std::getenv(name) != nullptr; }

std::string metadataLanguage(const AVStream& stream) {
    const AVDictionaryEntry* entry = av_dict_get(stream.metadata, "language", nullptr, 0);
    return entry != nullptr && entry->value != nullptr ? entry->value : "";
}

std::string streamLabel(const AVStream& stream, const std::string& language) {
    const AVCodecParameters& params = *stream.codecpar;
    // This is FFmpeg's default decoder for the codec, so the label can name a different one from
    // the decoder openVideo() ends up using.
    const AVCodec* decoder = avcodec_find_decoder(params.codec_id);
    const char* name = decoder != nullptr ? decoder->name : "?";
    const char* gap = language.empty() ? "" : " ";
    // snprintf cuts an overlong label to 159 characters and still terminates it, so long language
    // metadata cannot overrun the buffer.
    char label[160];
    if (params.codec_type == AVMEDIA_TYPE_VIDEO) {
        std::snprintf(label, sizeof label, "%s %dx%d%s%s", name, params.width, params.height, gap,
                      language.c_str());
    } else {
        std::snprintf(label, sizeof label, "%s %dch%s%s", name, params.ch_layout.nb_channels, gap,
                      language.c_str());
    }
    return label;
}

// Lets blocking demuxer I/O give up when the engine closes.
int interruptIo(void* opaque) {
    // FFmpeg calls this during blocking I/O and gives up on a non-zero result. close() raises the
    // flag and open() lowers it again.
    return static_cast<MediaEngine::Impl*>(opaque)->abortIo.load() ? 1 : 0;
}

}  // namespace

// Resetting both members makes a second call harmless, and a record whose descriptor was taken
// over (fd -1) only drops its decoder reference.
void discardDrmFrame(DrmVideoFrame& frame) {
    if (frame.fd >= 0) ::close(frame.fd);
    frame.fd = -1;
    frame.keepAlive.reset();
}

MediaEngine::MediaEngine() : impl_(std::make_unique<Impl>()) { avformat_network_init(); }

// close() must join the decode thread before impl_ is destroyed, because that thread works
// directly on the Impl.
MediaEngine::~MediaEngine() {
    close();
    impl_->teardown();
}

// On failure the caller's close() releases whatever was kept.
bool MediaEngine::Impl::openSmbInput(const std::string& url) {
    if (!smbReader.open(url)) return false;
    avio = smbReader.createAvio();
    if (avio == nullptr) return false;
    format = avformat_alloc_context();
    if (format == nullptr) return false;
    format->pb = avio;
    // With custom I/O, FFmpeg leaves `pb` alone when it closes the input, so `avio` stays owned by
    // the Impl and teardown() frees it. That also holds when avformat_open_input fails and frees
    // only the context.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->interrupt_callback = {interruptIo, this};
    if (avformat_open_input(&format, url.c_str(), nullptr, nullptr) < 0) {
        writef(Level::Error, "MediaEngine: cannot open SMB stream %s", url.c_str());
        return false;
    }
    return true;
}

bool MediaEngine::Impl::openInput(const std::string& path) {
    if (isSmbUrl(path)) return openSmbInput(path);
    format = avformat_alloc_context();
    if (format == nullptr) {
        writef(Level::Error, "MediaEngine: cannot open %s", path.c_str());
        return false;
    }
    format->interrupt_callback = {interruptIo, this};
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        // avformat_open_input has freed the context.
        writef(Level::Error, "MediaEngine: cannot open %s", path.c_str());
        return false;
    }
    return true;
}

void MediaEngine::Impl::buildStreamLists() {
    videoStreamList.clear();
    audioStreamList.clear();
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream& stream = *format->streams[i];
        const AVMediaType type = stream.codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
        std::string language = metadataLanguage(stream);
        // The index is the position in the container, not in the list: with video 0, subtitles 1
        // and audio 2, the only audio entry carries index 2.
        StreamInfo info{static_cast<int>(i), streamLabel(stream, language), language};
        (type == AVMEDIA_TYPE_VIDEO ? videoStreamList : audioStreamList).push_back(std::move(info));
    }
}

bool MediaEngine::Impl::configureDecoder(const AVCodec* decoder, bool drmPrime) {
    // openVideo() may call this twice, so a context left by the hardware attempt is released
    // before the software one.
    avcodec_free_context(&codec);
    const AVStream& stream = *format->streams[videoStream];
    DecoderConfig config;
    config.drmPrime = drmPrime;
    decoderDrm = usesDrmOutput(decoder, config);
    // Starts from the software bound on each call, so a software retry does not inherit the limit
    // planned for DRM output. There the bound comes from the buffer plan, since queued pictures
    // keep decoder frames referenced.
    size_t queueBound = kMaxQueue;
    if (decoderDrm) {
        const CaptureBufferPlan plan = captureBufferPlan(
            stream.codecpar->width, stream.codecpar->height, isHighBitDepth(*stream.codecpar));
        captureBuffers = plan.captureBuffers;
        config.captureBuffers = plan.captureBuffers;
        queueBound = plan.maxQueue;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        maxQueue = queueBound;
    }
    // Kept for reopenDecoder(), which opens the same decoder again after a seek.
    videoDecoder = decoder;
    codec = openVideoDecoder(decoder, stream, config);
    return codec != nullptr;
}

bool MediaEngine::Impl::openVideo(const std::string& path) {
    const AVCodecParameters& params = *format->streams[videoStream]->codecpar;
    const bool forceSoftware = envSet("LUMETRA_FORCE_SW");
    const bool drmPrime = envSet("LUMETRA_DRM_PRIME");
    const char* hardwareName = hardwareDecoderName(params.codec_id, isHighBitDepth(params), drmPrime);
    // Stays null when no hardware decoder is named, software is forced or FFmpeg lacks the named
    // decoder; each case leads to the software branch below.
    const AVCodec* hardware = hardwareName != nullptr && !forceSoftware
                                  ? avcodec_find_decoder_by_name(hardwareName)
                                  : nullptr;
    bool onHardware = false;
    if (hardware != nullptr) {
        onHardware = configureDecoder(hardware, drmPrime);
        if (!onHardware) {
            writef(Level::Warn, "MediaEngine: hardware decoder failed, trying software");
            const AVCodec* software = avcodec_find_decoder(params.codec_id);
            if (software == nullptr || !configureDecoder(software, drmPrime)) {
                writef(Level::Error, "MediaEngine: failed to open decoder for %s", path.c_str());
                return false;
            }
        }
    } else {
        const AVCodec* software = avcodec_find_decoder(params.codec_id);
        if (software == nullptr) {
            writef(Level::Error, "MediaEngine: no decoder for %s", path.c_str());
            return false;
        }
        if (!configureDecoder(software, drmPrime)) {
            writef(Level::Error, "MediaEngine: failed to open decoder for %s", path.c_str());
            return false;
        }
    }
    width = codec->width;
    height = codec->height;
    // FFmpeg counts in AV_TIME_BASE units, so 90500000 becomes 90.5 s. An unknown duration becomes
    // 0, which also turns off the upper clamp in seek().
    duration = format->duration > 0 ? static_cast<double>(format->duration) / AV_TIME_BASE : 0.0;
    writef(Level::Info, "MediaEngine: %s  %dx%d  %.1fs  codec=%s (%s)", path.c_str(), width,
           height, duration, videoDecoder->name, onHardware ? "hardware" : "software");
    codecName = std::string(videoDecoder->name) + (onHardware ? " (hw)" : " (sw)");
    decodedCount = 0;
    return true;
}

bool MediaEngine::open(const std::string& path) {
    close();
    Impl& s = *impl_;
    // The close() above raised this flag; left set, it would make interruptIo() abort the new
    // input.
    s.abortIo = false;
    if (!s.openInput(path)) {
        close();
        return false;
    }
    if (avformat_find_stream_info(s.format, nullptr) < 0) {
        close();
        writef(Level::Error, "MediaEngine: no stream info in %s", path.c_str());
        return false;
    }
    s.buildStreamLists();
    const int wanted = s.preferredVideoStream >= 0 ? s.preferredVideoStream : -1;
    s.videoStream = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, wanted, -1, nullptr, 0);
    if (s.videoStream < 0) {
        close();
        writef(Level::Error, "MediaEngine: no video stream in %s", path.c_str());
        return false;
    }
    AVStream* stream = s.format->streams[s.videoStream];
    s.timeBase = stream->time_base;
    const AVRational rate = av_guess_frame_rate(s.format, stream, nullptr);
    // A rate of 30000/1001 gives about 29.970; a zero denominator gives 0 instead of a division by
    // zero.
    s.frameRate = rate.den != 0 ? static_cast<double>(rate.num) / rate.den : 0.0;
    writef(Level::Info, "MediaEngine: source frame rate %.3f fps", s.frameRate);
    if (!s.openVideo(path)) {
        close();
        return false;
    }
    // Must come before the thread starts, since the decode thread uses the audio fields without a
    // lock.
    s.setUpAudio();
    s.eof = false;
    // Set before the thread exists, as decodeLoop() would otherwise find it false and leave at
    // once.
    s.running = true;
    s.thread = std::thread([&s] { s.decodeLoop(); });
    return true;
}

void MediaEngine::close() {
    Impl& s = *impl_;
    s.running = false;
    s.abortIo = true;
    // A decode thread blocked in an SMB read returns at once.
    s.smbReader.abort();
    {
        // Taking the mutex after clearing `running` closes the gap between a waiter's check and
        // its sleep: the decode thread either sees the new value or is already waiting when the
        // notification comes. Clearing releaseReq also ends a wait in seekStep().
        std::lock_guard<std::mutex> lock(s.mutex);
        s.releaseReq = false;
        s.releaseCv.notify_all();
        s.queueCv.notify_all();
    }
    // teardown() frees contexts the decode thread uses without a lock, so it may run only after
    // the join.
    if (s.thread.joinable()) s.thread.join();
    s.teardown();
    s.width = 0;
    s.height = 0;
    s.videoStream = -1;
    s.duration = 0;
    s.eof = false;
}

void MediaEngine::Impl::teardown() {
    if (pa != nullptr) pa_simple_free(pa);
    pa = nullptr;
    swr_free(&swr);
    avcodec_free_context(&audioCodec);
    converter.reset();
    avcodec_free_context(&codec);
    // The input is closed before its custom reader, which the demuxer may use until then. The
    // reader's buffer is freed through avio->buffer because FFmpeg may have replaced the original
    // one and avio_context_free does not release it.
    avformat_close_input(&format);
    if (avio != nullptr) av_freep(&avio->buffer);
    avio_context_free(&avio);
    smbReader.shutdown();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Recycles the queued planes into planePool, so the pool is cleared only afterwards.
        clearQueues();
        maxQueue = kMaxQueue;
    }
    planePool.clear();
    usingDrm = false;
    audioStream = -1;
    audioEnabled = false;
}

int MediaEngine::width() const { return impl_->width; }
int MediaEngine::height() const { return impl_->height; }
double MediaEngine::duration() const { return impl_->duration; }
double MediaEngine::frameRate() const { return impl_->frameRate; }
std::string MediaEngine::codecName() const { return impl_->codecName; }
uint64_t MediaEngine::decodedFrames() const {
    return impl_->decodedCount.load(std::memory_order_relaxed);
}
bool MediaEngine::drmActive() const { return impl_->usingDrm; }
bool MediaEngine::eof() const { return impl_->eof; }
void MediaEngine::setPaused(bool paused) { impl_->paused = paused; }
// The read and the write are separate steps, which is enough because only the main thread changes
// the flag.
void MediaEngine::togglePause() { impl_->paused = !impl_->paused; }
bool MediaEngine::paused() const { return impl_->paused; }
double MediaEngine::position() const { return impl_->masterClock; }
bool MediaEngine::needsFrameRelease() const { return impl_->releaseReq; }

void MediaEngine::seek(double seconds) {
    Impl& s = *impl_;
    // With a duration of 60, a request for 75 becomes 60, and -5 becomes 0. The result must not be
    // negative, because a negative seekTarget means that no seek is pending.
    if (s.duration > 0 && seconds > s.duration) seconds = s.duration;
    if (seconds < 0) seconds = 0;
    // Storing the target under the mutex keeps a decode thread about to wait in paceVideo() or
    // waitForRoom() from missing the wake-up.
    std::lock_guard<std::mutex> lock(s.mutex);
    s.seekTarget = seconds;
    s.queueCv.notify_all();
}

// Counts from the current position, which seekStep() moves to the target once a seek is executed;
// a target still pending is not added in.
void MediaEngine::seekRelative(double delta) { seek(position() + delta); }

// Call it only after the renderer has let go of the picture: seekStep() goes on to free the
// decoder as soon as it sees the flag cleared.
void MediaEngine::confirmFrameRelease() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->releaseReq = false;
    impl_->releaseCv.notify_all();
}

// Returns a copy, so the caller's list stays valid when the next open() rebuilds the original.
std::vector<MediaEngine::StreamInfo> MediaEngine::videoStreams() const {
    return impl_->videoStreamList;
}
std::vector<MediaEngine::StreamInfo> MediaEngine::audioStreams() const {
    return impl_->audioStreamList;
}
int MediaEngine::currentVideoStream() const { return impl_->videoStream; }
int MediaEngine::currentAudioStream() const {
    // The stored index counts only while sound is enabled; otherwise the answer is -1.
    return impl_->audioEnabled ? impl_->audioStream : -1;
}
void MediaEngine::setPreferredVideoStream(int containerIndex) {
    impl_->preferredVideoStream = containerIndex;
}
void MediaEngine::setPreferredAudioStream(int containerIndex) {
    impl_->preferredAudioStream = containerIndex;
}
void MediaEngine::setPreferredAudioLanguage(const std::string& isoLang) {
    impl_->preferredLanguage = isoLang;
}

}  // namespace lumetra
