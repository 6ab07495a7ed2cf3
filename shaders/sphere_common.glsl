// Shared by the sphere fragment shaders: the equirectangular coordinate a pixel sees.

const float kPi = 3.14159265358979;

// The frame coordinate of the viewport point `ndc`, or a negative u when it falls in the
// empty back half of a 180-degree video. fov = tangents left, right, up, down (zoomed);
// longitude 0 (the frame's centre) lies along -z, growing to the right.
vec2 sphereCoord(vec2 ndc, mat4 viewRotation, vec4 fov, float mode) {
    vec2 t = vec2(mix(fov.x, fov.y, ndc.x * 0.5 + 0.5), mix(fov.z, fov.w, ndc.y * 0.5 + 0.5));
    vec3 dir = normalize(mat3(viewRotation) * vec3(t, -1.0));
    float lon = atan(dir.x, -dir.z);
    float lat = asin(clamp(dir.y, -1.0, 1.0));
    float v = 0.5 - lat / kPi;
    if (mode > 1.5) {
        if (abs(lon) > 0.5 * kPi) return vec2(-1.0, v);
        return vec2(0.5 + lon / kPi, v);
    }
    return vec2(0.5 + lon / (2.0 * kPi), v);
}

// Texture-coordinate gradient across one pixel, without the jump where the longitude
// wraps around behind the viewer.
vec2 wrappedGradient(vec2 g, float stereoLayout) {
    g.x -= round(g.x);
    return g * eyeScale(stereoLayout);
}
