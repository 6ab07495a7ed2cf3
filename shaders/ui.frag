#version 450
// Panel shapes as signed distances. params.x = shape (RoundedBox 0, Play 1, Pause 2,
// SeekBack 3, SeekFwd 4, Files 5, Settings 6, Recenter 7, Cursor 8, Close 9, Checkmark 10,
// Stop 11, Download 12); params.y = corner radius and params.z = border width, both as
// fractions of the element's smaller half size.

layout(push_constant) uniform Push {
    mat4 mvp;
    vec4 color;
    vec4 params;
    vec4 borderColor;
} pc;

layout(location = 0) in vec2 inLocal;
layout(location = 0) out vec4 outColor;

float boxDist(vec2 p, vec2 halfSize, float radius) {
    vec2 q = abs(p) - halfSize + radius;
    return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - radius;
}

float segmentDist(vec2 p, vec2 a, vec2 b) {
    vec2 pa = p - a, ba = b - a;
    float h = clamp(dot(pa, ba) / dot(ba, ba), 0.0, 1.0);
    return length(pa - ba * h);
}

// Triangle pointing along +x with its tip at x = tip, base at x = base, half height h.
float arrowDist(vec2 p, float base, float tip, float h) {
    float along = (p.x - base) / (tip - base);
    float halfWidth = h * (1.0 - along);
    return max(max(base - p.x, p.x - tip), abs(p.y) - halfWidth) * 0.7;
}

// Icons live in a square of half size 1 (the element's shorter side).
float iconDist(int shape, vec2 p) {
    if (shape == 1) return arrowDist(p, -0.6, 0.8, 0.9);
    if (shape == 2) return min(boxDist(p - vec2(-0.4, 0.0), vec2(0.22, 0.85), 0.05),
                               boxDist(p - vec2(0.4, 0.0), vec2(0.22, 0.85), 0.05));
    if (shape == 3) return min(arrowDist(vec2(-p.x, p.y), -0.9, 0.05, 0.75),
                               arrowDist(vec2(-p.x, p.y), 0.05, 1.0, 0.75));
    if (shape == 4) return min(arrowDist(p, -0.9, 0.05, 0.75), arrowDist(p, 0.05, 1.0, 0.75));
    if (shape == 5) return min(boxDist(p - vec2(0.0, -0.1), vec2(0.95, 0.65), 0.1),
                               boxDist(p - vec2(-0.5, 0.6), vec2(0.4, 0.2), 0.1));
    if (shape == 6) {
        float angle = atan(p.y, p.x);
        float teeth = 0.72 + 0.18 * clamp(cos(angle * 8.0) * 3.0, -1.0, 1.0);
        return max(length(p) - teeth, 0.3 - length(p));
    }
    if (shape == 7) return min(abs(length(p) - 0.7) - 0.12,
                               min(segmentDist(p, vec2(-1.0, 0.0), vec2(1.0, 0.0)),
                                   segmentDist(p, vec2(0.0, -1.0), vec2(0.0, 1.0))) - 0.1);
    if (shape == 8) return min(length(p) - 0.45, abs(length(p) - 0.85) - 0.1);
    if (shape == 9) return min(segmentDist(p, vec2(-0.75), vec2(0.75)),
                               segmentDist(p, vec2(-0.75, 0.75), vec2(0.75, -0.75))) - 0.18;
    if (shape == 10) return min(segmentDist(p, vec2(-0.8, 0.0), vec2(-0.25, -0.6)),
                                segmentDist(p, vec2(-0.25, -0.6), vec2(0.85, 0.7))) - 0.18;
    if (shape == 11) return boxDist(p, vec2(0.75), 0.08);
    if (shape == 12) return min(min(segmentDist(p, vec2(0.0, 0.9), vec2(0.0, -0.2)) - 0.16,
                                    arrowDist(vec2(-p.y, p.x), 0.0, 0.7, 0.6)),
                                boxDist(p - vec2(0.0, -0.85), vec2(0.85, 0.12), 0.05));
    return 1.0;
}

void main() {
    // The element's proportions, from how far one local unit reaches on screen in x and y.
    mat2 toLocal = mat2(dFdx(inLocal), dFdy(inLocal));
    float aspect = 1.0;
    if (abs(determinant(toLocal)) > 1e-12) {
        mat2 toScreen = inverse(toLocal);
        aspect = length(toScreen[0]) / max(length(toScreen[1]), 1e-6);
    }
    vec2 halfSize = aspect >= 1.0 ? vec2(aspect, 1.0) : vec2(1.0, 1.0 / aspect);
    vec2 p = inLocal * halfSize;

    int shape = int(pc.params.x + 0.5);
    float dist = shape == 0 ? boxDist(p, halfSize, clamp(pc.params.y, 0.0, 1.0))
                            : iconDist(shape, p);
    float aa = max(fwidth(dist), 1e-4);
    float coverage = clamp(0.5 - dist / aa, 0.0, 1.0);
    vec4 color = pc.color;
    if (pc.params.z > 0.0) {
        float inner = clamp(0.5 - (dist + pc.params.z) / aa, 0.0, 1.0);
        color = mix(pc.borderColor, pc.color, inner);
    }
    outColor = vec4(color.rgb, color.a * coverage);
}
