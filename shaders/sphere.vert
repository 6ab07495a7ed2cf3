#version 450
// One triangle covering the whole viewport; the fragment shader looks up each pixel's
// direction on the video sphere.

layout(location = 0) out vec2 outNdc;

void main() {
    vec2 ndc = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2)) * 2.0 - 1.0;
    outNdc = ndc;
    gl_Position = vec4(ndc, 0.0, 1.0);
}
