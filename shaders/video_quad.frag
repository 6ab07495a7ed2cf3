#version 450
#extension GL_GOOGLE_include_directive : require
// Flat video screen, zero-copy path: samples the resolved RGBA picture, of which only the
// top-left conversion.x by conversion.y part is the visible picture.

#include "video_common.glsl"

layout(push_constant) uniform Push {
    mat4 mvp;
    vec4 conversion;
    vec4 range;
    vec4 stereo;
} pc;

layout(set = 0, binding = 0) uniform sampler2D pictureTex;

layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outColor;

void main() {
    vec2 uv = eyeCoord(inUv, pc.stereo.x, pc.stereo.y, pc.stereo.z) * pc.conversion.xy;
    outColor = vec4(toAttachment(texture(pictureTex, uv).rgb, pc.range), 1.0);
}
