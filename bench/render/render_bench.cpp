// Renderer frame rate on the test headset with no pacing, and the CPU cost of a new video
// picture (NV12 upload plus mipmap generation), for no video, 1080p and 4K.
//
//   render_bench [frames per case]
//
// Runs on the built test headset (XR_RUNTIME_JSON is pointed at it unless already set).
#include "gfx/vulkan_renderer.h"
#include "xr/xr_context.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using lumetra::VulkanRenderer;
using lumetra::XrContext;

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> y, uv;
};

// A moving gradient, so every picture differs from the last.
Picture makePicture(int width, int height, int frame) {
    Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height),
              std::vector<uint8_t>(static_cast<size_t>(width) * (height / 2))};
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            p.y[static_cast<size_t>(row) * width + col] =
                static_cast<uint8_t>(16 + (col + row + frame * 4) % 219);
        }
    }
    for (size_t i = 0; i < p.uv.size(); ++i) p.uv[i] = static_cast<uint8_t>(96 + i % 64);
    return p;
}

struct Result {
    double fps = 0;
    double firstUploadMs = 0;  // the first picture, including texture creation
    double uploadWallMs = 0;   // per headset frame, in upload and mip generation
    double uploadCpuMs = 0;    // the same as process CPU time (all threads)
};

class Bench {
public:
    bool start() {
        return xr_.createInstanceAndSystem("Lumetra Render Bench") && renderer_.createDevice(xr_) &&
               xr_.createSession(renderer_.graphicsBinding()) && xr_.createReferenceSpace() &&
               xr_.createSwapchains(
                   VulkanRenderer::chooseColorFormat(xr_.enumerateSwapchainFormats())) &&
               renderer_.createRenderResources(xr_.swapchains());
    }

    // `frames` timed headset frames after one untimed warm-up frame. With pictures, the first
    // is uploaded before the warm-up (creating the textures: `firstUploadMs`); with
    // `everyFrame` a new one follows before every timed frame.
    Result run(int frames, const std::vector<Picture>& pictures, bool everyFrame) {
        renderer_.clearVideo();
        Result result;
        if (!pictures.empty()) result.firstUploadMs = upload(pictures[0]).wallMs;
        frame();
        double uploadWall = 0, uploadCpu = 0;
        const double begin = wallSeconds();
        for (int i = 1; i <= frames; ++i) {
            if (!pictures.empty() && everyFrame) {
                const Cost cost = upload(pictures[static_cast<size_t>(i) % pictures.size()]);
                uploadWall += cost.wallMs;
                uploadCpu += cost.cpuMs;
            }
            frame();
        }
        result.fps = frames / (wallSeconds() - begin);
        if (everyFrame) {
            result.uploadWallMs = uploadWall / frames;
            result.uploadCpuMs = uploadCpu / frames;
        }
        return result;
    }

private:
    struct Cost {
        double wallMs;
        double cpuMs;
    };

    Cost upload(const Picture& p) {
        const double wall0 = wallSeconds(), cpu0 = processCpuSeconds();
        renderer_.updateVideoTexture(p.width, p.height, p.y.data(), p.uv.data(), 1, false);
        return {(wallSeconds() - wall0) * 1000, (processCpuSeconds() - cpu0) * 1000};
    }

    void frame() {
        bool exit = false;
        xr_.pollEvents(exit);
        while (!xr_.sessionRunning() && !exit) xr_.pollEvents(exit);
        xr_.renderFrame([this](uint32_t viewIndex, uint32_t imageIndex, const XrView& view,
                               const lumetra::ViewSwapchain& swapchain) {
            renderer_.renderView(viewIndex, imageIndex, view, swapchain);
        });
    }

    VulkanRenderer renderer_;  // destroyed after the XR session, as in App
    XrContext xr_;
};

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
    const std::string config = "/tmp/lumetra-render-bench.conf";
    std::ofstream(config) << "rate 0\n";  // no pacing: the loop runs as fast as it can
    setenv("LUMETRA_HEADSET_CONFIG", config.c_str(), 0);
    setenv("XR_RUNTIME_JSON", LUMETRA_BINARY_DIR "/tools/test-headset/lumetra_test_headset.json",
           0);
    setenv("LUMETRA_LOG", "warn", 0);

    Bench bench;
    if (!bench.start()) {
        std::fprintf(stderr, "render_bench: start-up on the test headset failed\n");
        return 1;
    }
    const std::vector<Picture> hd = {makePicture(1920, 1080, 0), makePicture(1920, 1080, 1)};
    const std::vector<Picture> uhd = {makePicture(3840, 2160, 0), makePicture(3840, 2160, 1)};
    struct Case {
        const char* name;
        const std::vector<Picture>* pictures;
        bool everyFrame;
    };
    const std::vector<Picture> none;
    const Case cases[] = {{"no video", &none, false},
                          {"1080p, one picture", &hd, false},
                          {"1080p, new picture every frame", &hd, true},
                          {"4K, one picture", &uhd, false},
                          {"4K, new picture every frame", &uhd, true}};
    std::printf("%-32s %8s %16s %20s %20s\n", "case", "fps", "first picture ms",
                "upload wall ms/frame", "upload CPU ms/frame");
    for (const Case& c : cases) {
        const Result r = bench.run(frames, *c.pictures, c.everyFrame);
        std::printf("%-32s %8.1f %16.1f %20.2f %20.2f\n", c.name, r.fps, r.firstUploadMs,
                    r.uploadWallMs, r.uploadCpuMs);
    }
    return 0;
}
