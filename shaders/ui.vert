#version 450
// One panel element: a quad spanning -1..1 in x and y, placed and sized by mvp.

layout(push_constant) uniform Push {
    mat4 mvp;
    vec4 color;
    vec4 params;
    vec4 borderColor;
} pc;

layout(location = 0) out vec2 outLocal;

const vec2 kCorners[6] = vec2[](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0),
                                vec2(-1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, 1.0));

void main() {
    outLocal = kCorners[gl_VertexIndex];
    gl_Position = pc.mvp * vec4(outLocal, 0.0, 1.0);
}
