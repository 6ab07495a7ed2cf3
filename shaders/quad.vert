#version 450
// The flat video screen: two triangles spanning a 16:9 rectangle centred on the model's
// origin in its x-y plane, facing +z. Model x is already scaled to the eye's aspect.

layout(push_constant) uniform Push {
    mat4 mvp;
    vec4 conversion;
    vec4 range;
    vec4 stereo;
} pc;

layout(location = 0) out vec2 outUv;

// Half size of the screen in model units: 3.2 m x 1.8 m.
const vec2 kHalfSize = vec2(1.6, 0.9);
const vec2 kCorners[6] = vec2[](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0),
                                vec2(-1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, 1.0));

void main() {
    vec2 corner = kCorners[gl_VertexIndex];
    outUv = vec2(corner.x * 0.5 + 0.5, 0.5 - corner.y * 0.5);  // top of the frame at +y
    gl_Position = pc.mvp * vec4(corner * kHalfSize, 0.0, 1.0);
}
