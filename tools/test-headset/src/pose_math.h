// Rigid-pose arithmetic on OpenXR's own types (right-handed, +y up, -z forward).
#pragma once

#include <openxr/openxr.h>

#include <cmath>

namespace lumetra::headset {

inline XrVector3f operator+(XrVector3f a, XrVector3f b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline XrVector3f operator-(XrVector3f a, XrVector3f b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline XrVector3f operator*(XrVector3f a, float s) { return {a.x * s, a.y * s, a.z * s}; }

inline float dot(XrVector3f a, XrVector3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline XrVector3f cross(XrVector3f a, XrVector3f b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline XrQuaternionf normalized(XrQuaternionf q) {
    const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (n <= 0.0f) return {0, 0, 0, 1};
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}

inline XrQuaternionf operator*(XrQuaternionf a, XrQuaternionf b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

inline XrQuaternionf conjugate(XrQuaternionf q) { return {-q.x, -q.y, -q.z, q.w}; }

inline XrVector3f rotate(XrQuaternionf q, XrVector3f v) {
    const XrVector3f u{q.x, q.y, q.z};
    const XrVector3f t = cross(u, v) * 2.0f;
    return v + t * q.w + cross(u, t);
}

// Pose composition: the pose `b` given in the frame of `a`, expressed in a's parent.
inline XrPosef compose(const XrPosef& a, const XrPosef& b) {
    return {normalized(a.orientation * b.orientation), a.position + rotate(a.orientation, b.position)};
}

inline XrPosef inverse(const XrPosef& p) {
    const XrQuaternionf inv = conjugate(p.orientation);
    return {inv, rotate(inv, p.position * -1.0f)};
}

inline XrPosef identityPose() { return {{0, 0, 0, 1}, {0, 0, 0}}; }

inline XrQuaternionf axisAngle(XrVector3f axis, float radians) {
    const float s = std::sin(radians / 2);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(radians / 2)};
}

// Yaw about +y, then pitch about the turned x axis, then roll about the turned z axis.
inline XrQuaternionf fromYawPitchRoll(float yawDeg, float pitchDeg, float rollDeg) {
    constexpr float kRad = 3.14159265358979f / 180.0f;
    return normalized(axisAngle({0, 1, 0}, yawDeg * kRad) * axisAngle({1, 0, 0}, pitchDeg * kRad) *
                      axisAngle({0, 0, 1}, rollDeg * kRad));
}

// Orientation whose -z axis points from `from` to `to`, keeping +y up where possible.
inline XrQuaternionf lookAt(XrVector3f from, XrVector3f to) {
    const XrVector3f d = to - from;
    const float len = std::sqrt(dot(d, d));
    if (len <= 1e-6f) return {0, 0, 0, 1};
    const XrVector3f f = d * (1.0f / len);
    const float yaw = std::atan2(-f.x, -f.z);
    const float pitch = std::asin(std::fmax(-1.0f, std::fmin(1.0f, f.y)));
    return normalized(axisAngle({0, 1, 0}, yaw) * axisAngle({1, 0, 0}, pitch));
}

// Normalised linear interpolation along the shorter arc.
inline XrQuaternionf nlerp(XrQuaternionf a, XrQuaternionf b, float t) {
    const float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    const float s = d < 0 ? -1.0f : 1.0f;
    return normalized({a.x + (s * b.x - a.x) * t, a.y + (s * b.y - a.y) * t, a.z + (s * b.z - a.z) * t,
                       a.w + (s * b.w - a.w) * t});
}

}  // namespace lumetra::headset
