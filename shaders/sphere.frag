#version 450
#extension GL_GOOGLE_include_directive : require
// 360 / 180 video, software path.

#include "video_common.glsl"
#include "sphere_common.glsl"

layout(push_constant) uniform Push {
    mat4 viewRotation;
    vec4 fov;
    vec4 mode;
    vec4 conversion;
    vec4 range;
} pc;

layout(set = 0, binding = 0) uniform sampler2D lumaTex;
layout(set = 0, binding = 1) uniform sampler2D chromaTex;

layout(location = 0) in vec2 inNdc;
layout(location = 0) out vec4 outColor;

void main() {
    vec2 frame = sphereCoord(inNdc, pc.viewRotation, pc.fov, pc.mode.x);
    vec2 gx = wrappedGradient(dFdx(frame), pc.mode.y);
    vec2 gy = wrappedGradient(dFdy(frame), pc.mode.y);
    vec2 uv = eyeCoord(frame, pc.mode.y, pc.mode.z, pc.mode.w);
    vec3 rgb = ycbcrToRgb(textureGrad(lumaTex, uv, gx, gy).r,
                          textureGrad(chromaTex, uv, gx, gy).rg, pc.conversion, pc.range);
    if (frame.x < 0.0) rgb = vec3(0.0);
    outColor = vec4(toAttachment(rgb, pc.range), 1.0);
}
