#version 450
#extension GL_GOOGLE_include_directive : require
// Flat video screen, software path: NV12 planes converted to RGB.

#include "video_common.glsl"

layout(push_constant) uniform Push {
    mat4 mvp;
    vec4 conversion;
    vec4 range;
    vec4 stereo;
} pc;

layout(set = 0, binding = 0) uniform sampler2D lumaTex;
layout(set = 0, binding = 1) uniform sampler2D chromaTex;

layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outColor;

void main() {
    vec2 uv = eyeCoord(inUv, pc.stereo.x, pc.stereo.y, pc.stereo.z);
    vec3 rgb = ycbcrToRgb(texture(lumaTex, uv).r, texture(chromaTex, uv).rg,
                          pc.conversion, pc.range);
    outColor = vec4(toAttachment(rgb, pc.range), 1.0);
}
