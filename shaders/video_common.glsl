// Shared by the video fragment shaders: which part of the frame an eye sees, and the
// conversion of sampled Y'CbCr to the linear light an sRGB attachment expects.

// stereoLayout: 0 mono, 1 side-by-side (eye 0 = left half), 2 top-bottom (eye 0 = top half).
vec2 eyeScale(float stereoLayout) {
    if (stereoLayout > 0.5 && stereoLayout < 1.5) return vec2(0.5, 1.0);
    if (stereoLayout > 1.5) return vec2(1.0, 0.5);
    return vec2(1.0);
}

vec2 eyeCoord(vec2 uv, float stereoLayout, float eye, float swapped) {
    float e = swapped > 0.5 ? 1.0 - eye : eye;
    vec2 scale = eyeScale(stereoLayout);
    return uv * scale + (vec2(1.0) - scale) * e;
}

// conversion = (Cr->R, Cb->G, Cr->G, Cb->B); range = (luma offset, luma scale, 1, encoded).
vec3 ycbcrToRgb(float luma, vec2 chroma, vec4 conversion, vec4 range) {
    const float kChromaMid = 128.0 / 255.0;
    float y = (luma - range.x) * range.y;
    float cb = chroma.x - kChromaMid;
    float cr = chroma.y - kChromaMid;
    return clamp(vec3(y + conversion.x * cr,
                      y + conversion.y * cb + conversion.z * cr,
                      y + conversion.w * cb), 0.0, 1.0);
}

// Video pixels are sRGB-encoded; an sRGB attachment encodes again on write, so decode
// first. range.w = 1 marks a UNORM attachment that takes the encoded values as they are.
vec3 toAttachment(vec3 encoded, vec4 range) {
    if (range.w > 0.5) return encoded;
    vec3 low = encoded / 12.92;
    vec3 high = pow((encoded + 0.055) / 1.055, vec3(2.4));
    return mix(high, low, lessThanEqual(encoded, vec3(0.04045)));
}
