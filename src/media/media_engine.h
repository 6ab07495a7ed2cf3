// Playback back end: opens a local file or an smb:// URL with FFmpeg, decodes video and
// audio on one decode thread, queues the pictures and plays the sound through PulseAudio.
// The main loop polls it once per rendered frame for the newest due picture.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumetra {

// A software-decoded picture in NV12, handed from the engine to the renderer.
// The planes are moved in and out. Passing the same record back into
// `MediaEngine::latestFrame` returns its old planes to the engine's buffer pool, so a
// caller that keeps one record makes steady-state playback allocate nothing frame-sized.
struct VideoFrame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y;   // width x height bytes, stride = width
    std::vector<uint8_t> uv;  // interleaved Cb/Cr: height / 2 rows of width bytes
    int colorspace = 1;       // FFmpeg AVColorSpace of the frame (1 = BT.709)
    bool fullRange = false;   // full (JPEG) range rather than limited range
    double pts = 0;           // presentation time in seconds
    uint64_t serial = 0;      // queue serial: grows by one per queued frame, never reset
};

// A hardware-decoded picture left in a dma-buf. The record owns `fd`: whoever takes the
// descriptor over sets it to -1. Copies share `keepAlive`, which holds the decoder's
// frame so that the buffer behind `fd` is not reused while anyone holds the record.
struct DrmVideoFrame {
    int width = 0;           // decoded size before cropping
    int height = 0;
    int fd = -1;             // dma-buf descriptor owned by this record; -1 = none
    uint32_t fourcc = 0;     // DRM pixel format of the first layer
    uint64_t modifier = 0;   // DRM format modifier of the first memory object
    int64_t size = 0;        // size in bytes of the first memory object
    int offset[2] = {0, 0};  // byte offsets of planes 0 and 1 within the object
    int pitch[2] = {0, 0};   // row pitches of planes 0 and 1
    int crop[4] = {0, 0, 0, 0};  // pixels to cut: left, top, right, bottom
    int colorspace = 1;
    bool fullRange = false;
    double pts = 0;
    uint64_t serial = 0;
    std::shared_ptr<void> keepAlive;  // empty when the decoder frame could not be referenced
};

// All methods are called from the main thread. Values set by `open` are written before
// the decode thread starts, so the const accessors are safe while it runs.
class MediaEngine {
public:
    // One entry of a stream list offered to the user.
    struct StreamInfo {
        int index = -1;        // container index, as given back to setPreferred*Stream
        std::string label;     // e.g. "h264 1920x1080 eng", "aac 6ch"
        std::string language;  // "language" metadata, empty when absent
    };

    MediaEngine();
    ~MediaEngine();
    MediaEngine(const MediaEngine&) = delete;
    MediaEngine& operator=(const MediaEngine&) = delete;

    // Opens a local path or an "smb://" URL and starts the decode thread. Always closes
    // what was open first. Logs the reason and returns false on failure.
    bool open(const std::string& path);
    // Stops the decode thread and releases everything; harmless when nothing is open.
    void close();

    int width() const;          // decoder frame size after open; 0 after close
    int height() const;
    double duration() const;    // seconds; 0 when unknown and after close
    double frameRate() const;   // guessed at open; kept after close
    std::string codecName() const;  // decoder name + " (hw)" or " (sw)"
    uint64_t decodedFrames() const; // video frames decoded since the last open

    // Frame hand-off: moves the newest due picture into `out` and returns true; `out` is
    // untouched when false is returned. Use latestDrmFrame while drmActive() is true.
    bool latestFrame(VideoFrame& out);
    bool drmActive() const;
    bool latestDrmFrame(DrmVideoFrame& out);

    // End of input reached and the decoders drained; cleared by a seek and by close.
    bool eof() const;

    void setPaused(bool paused);
    void togglePause();
    bool paused() const;

    // Requests a seek (clamped to 0 ... duration when the duration is known); executed by
    // the decode thread, a newer request replacing one not yet executed.
    void seek(double seconds);
    void seekRelative(double delta);
    // Playback position in seconds: the sound being heard when audio plays, else the
    // last paced picture.
    double position() const;

    // Before a seek rebuilds the decoder, the engine asks the main thread to drop the
    // picture it shows: when needsFrameRelease() is true, release it in the renderer
    // (dma-buf import included), then call confirmFrameRelease().
    bool needsFrameRelease() const;
    void confirmFrameRelease();

    std::vector<StreamInfo> videoStreams() const;  // lists built by the last open
    std::vector<StreamInfo> audioStreams() const;
    int currentVideoStream() const;  // container indexes in use; -1 when none
    int currentAudioStream() const;
    // Stored only; they take effect at the next open. -1 = automatic, empty = any.
    void setPreferredVideoStream(int containerIndex);
    void setPreferredAudioStream(int containerIndex);
    void setPreferredAudioLanguage(const std::string& isoLang);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumetra
