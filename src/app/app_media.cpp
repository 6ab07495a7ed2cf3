// App: loading media with layout detection, the per-frame video hand-off and the
// performance log.
#include "app/app.h"
#include "app/media_format.h"
#include "util/logging.h"

namespace lumetra {

namespace {

using log::Level;
using log::writef;

SettingsMenu::StreamList streamList(const std::vector<MediaEngine::StreamInfo>& streams) {
    SettingsMenu::StreamList list;
    list.reserve(streams.size());
    for (const MediaEngine::StreamInfo& s : streams) list.emplace_back(s.index, s.label);
    return list;
}

// A re-open closer to the start than this is treated as a fresh start (no seek back).
constexpr double kMinResumePosition = 0.5;

}  // namespace

void App::loadMedia(const std::string& path) {
    const bool sameFile = path == currentMediaPath_;
    currentMediaPath_ = path;

    ProjectionMode proj = ProjectionMode::Flat;
    StereoMode stereo = StereoMode::Mono;
    bool stereoFromName = false;
    detect_format(path, proj, stereo, stereoFromName);

    // Give back an imported dma-buf picture before the engine replaces its decoder.
    renderer_.releaseVideoFrame();
    renderer_.setSpherePitch(0.0f);
    renderer_.setSphereZoom(1.0f);

    media_.setPreferredAudioLanguage(settings_.audioLanguage());
    // A re-open of the same file keeps the track choices switchTracks made.
    if (!sameFile) {
        media_.setPreferredVideoStream(-1);
        media_.setPreferredAudioStream(-1);
    }
    mediaOpen_ = media_.open(path);
    if (!mediaOpen_) {
        renderer_.clearVideo();
        writef(Level::Warn, "Failed to open %s", path.c_str());
        return;
    }

    const int width = media_.width();
    const int height = media_.height();
    if (!stereoFromName && height > 0) stereo = stereoFromAspect(proj, width, height);

    renderer_.setProjectionMode(proj);
    renderer_.setStereoMode(stereo);
    // Shown in the menu for this file only; the settings file keeps the user's choice.
    settings_.setProjectionMode(static_cast<int>(proj));
    settings_.refresh();
    settings_.setStereoMode(static_cast<int>(stereo));
    settings_.refresh();
    settings_.setStreams(streamList(media_.videoStreams()), streamList(media_.audioStreams()),
                         media_.currentVideoStream(), media_.currentAudioStream());

    writef(Level::Info, "Loaded %s (%dx%d, %s/%s)", path.c_str(), width, height,
           projectionName(proj), stereoName(stereo));
}

void App::switchTracks(bool byLanguage) {
    if (currentMediaPath_.empty() || !mediaOpen_) return;
    const double resumeAt = media_.position();
    media_.setPreferredAudioLanguage(settings_.audioLanguage());
    media_.setPreferredVideoStream(settings_.selectedVideoStream());
    // Choosing a language lets the engine pick the audio track for it.
    media_.setPreferredAudioStream(byLanguage ? -1 : settings_.selectedAudioStream());
    loadMedia(currentMediaPath_);
    if (resumeAt > kMinResumePosition && media_.duration() > 0.0) media_.seek(resumeAt);
}

void App::handOffVideo() {
    if (!mediaOpen_) return;
    // The decode thread waits for this answer before it rebuilds its decoder.
    if (media_.needsFrameRelease()) {
        renderer_.releaseVideoFrame();
        media_.confirmFrameRelease();
    }
    if (media_.drmActive()) {
        if (media_.latestDrmFrame(drmFrame_)) renderer_.updateVideoDmabuf(drmFrame_);
    } else if (media_.latestFrame(frame_)) {
        renderer_.updateVideoTexture(frame_.width, frame_.height, frame_.y.data(), frame_.uv.data(),
                                     frame_.colorspace, frame_.fullRange);
    }
}

void App::logPerformance(SteadyTime now) {
    if (!mediaOpen_) return;
    ++perfFrames_;
    if (perfLastLog_.time_since_epoch().count() <= 0) {
        perfLastLog_ = now;
        perfLastDecoded_ = media_.decodedFrames();
        return;
    }
    const double since = std::chrono::duration<double>(now - perfLastLog_).count();
    if (since < kPerfInterval) return;
    const uint64_t decoded = media_.decodedFrames();
    writef(Level::Info, "PERF: render %.1f fps, decode %.1f/%.2f fps", perfFrames_ / since,
           decodeRate(decoded, perfLastDecoded_, since), media_.frameRate());
    perfLastLog_ = now;
    perfFrames_ = 0;
    perfLastDecoded_ = decoded;
}

}  // namespace lumetra
