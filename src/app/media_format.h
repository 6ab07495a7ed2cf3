// Guessing a video's projection and stereo layout from its path and picture size.
#pragma once

#include <string>

#include "gfx/vulkan_renderer.h"

namespace lumetra {

using ProjectionMode = VulkanRenderer::ProjectionMode;
using StereoMode = VulkanRenderer::StereoMode;

// Projection and stereo layout from the lower-cased path, directories included.
// `stereoFromName` tells whether a stereo rule matched (else `stereo` is Mono).
void detect_format(const std::string& path, ProjectionMode& proj, StereoMode& stereo,
                   bool& stereoFromName);

// Stereo layout from the picture's aspect ratio, for names that say nothing about it.
StereoMode stereoFromAspect(ProjectionMode proj, int width, int height);

// Log names of the modes: "flat", "360", "180" and "mono", "SBS", "TB".
const char* projectionName(ProjectionMode proj);
const char* stereoName(StereoMode stereo);

}  // namespace lumetra
