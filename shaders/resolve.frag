#version 450
// Samples the imported YCbCr picture through its conversion sampler, which yields the
// video's (gamma-encoded) RGB; the RGBA target stores it as it is.

layout(set = 0, binding = 0) uniform sampler2D pictureTex;

layout(location = 0) in vec2 inUv;
layout(location = 0) out vec4 outColor;

void main() {
    outColor = vec4(texture(pictureTex, inUv).rgb, 1.0);
}
