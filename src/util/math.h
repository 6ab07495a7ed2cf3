// Small vector, quaternion and matrix helpers in OpenXR conventions: right-handed,
// +y up, -z forward, metres. Matrices are column-major (element = column * 4 + row,
// translation in elements 12-14) and multiply column vectors.
#pragma once

#include <openxr/openxr.h>

#include <cmath>

namespace lumetra::math {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

struct Quat {
    float x = 0, y = 0, z = 0, w = 1;
};

struct Mat4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(float s, Vec3 a) { return a * s; }

inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
// A zero vector stays zero rather than turning into NaNs.
inline Vec3 normalize(Vec3 a) {
    const float n = length(a);
    return n > 0 ? a * (1.0f / n) : a;
}

// a x b
inline Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 r;
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += a.m[k * 4 + row] * b.m[col * 4 + k];
            r.m[col * 4 + row] = sum;
        }
    }
    return r;
}

inline Mat4 translation(Vec3 t) {
    Mat4 r;
    r.m[12] = t.x;
    r.m[13] = t.y;
    r.m[14] = t.z;
    return r;
}

inline Mat4 scaling(Vec3 s) {
    Mat4 r;
    r.m[0] = s.x;
    r.m[5] = s.y;
    r.m[10] = s.z;
    return r;
}

// Right-handed rotation about +x by `angle` radians.
inline Mat4 rotationX(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    Mat4 r;
    r.m[5] = c;
    r.m[6] = s;
    r.m[9] = -s;
    r.m[10] = c;
    return r;
}

// Rotation matrix of a unit quaternion.
inline Mat4 fromQuat(Quat q) {
    const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    Mat4 r;
    r.m[0] = 1 - 2 * (yy + zz);
    r.m[1] = 2 * (xy + wz);
    r.m[2] = 2 * (xz - wy);
    r.m[4] = 2 * (xy - wz);
    r.m[5] = 1 - 2 * (xx + zz);
    r.m[6] = 2 * (yz + wx);
    r.m[8] = 2 * (xz + wy);
    r.m[9] = 2 * (yz - wx);
    r.m[10] = 1 - 2 * (xx + yy);
    return r;
}

// T(position) x R(orientation)
inline Mat4 rigidTransform(Quat orientation, Vec3 position) {
    Mat4 r = fromQuat(orientation);
    r.m[12] = position.x;
    r.m[13] = position.y;
    r.m[14] = position.z;
    return r;
}

// Inverse of a rotation-plus-translation matrix: rotation R^T, translation -R^T p.
inline Mat4 rigidInverse(const Mat4& a) {
    Mat4 r;
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 3; ++row) r.m[col * 4 + row] = a.m[row * 4 + col];
    }
    for (int row = 0; row < 3; ++row) {
        r.m[12 + row] = -(r.m[row] * a.m[12] + r.m[4 + row] * a.m[13] + r.m[8 + row] * a.m[14]);
    }
    return r;
}

inline Vec3 transformPoint(const Mat4& a, Vec3 p) {
    return {a.m[0] * p.x + a.m[4] * p.y + a.m[8] * p.z + a.m[12],
            a.m[1] * p.x + a.m[5] * p.y + a.m[9] * p.z + a.m[13],
            a.m[2] * p.x + a.m[6] * p.y + a.m[10] * p.z + a.m[14]};
}

inline Vec3 transformDir(const Mat4& a, Vec3 d) {
    return {a.m[0] * d.x + a.m[4] * d.y + a.m[8] * d.z,
            a.m[1] * d.x + a.m[5] * d.y + a.m[9] * d.z,
            a.m[2] * d.x + a.m[6] * d.y + a.m[10] * d.z};
}

// Turns `v` by the unit quaternion `q`: v + 2w(u x v) + 2u x (u x v), u = q.xyz.
inline Vec3 rotate(Quat q, Vec3 v) {
    const Vec3 u{q.x, q.y, q.z};
    const Vec3 t = cross(u, v) * 2.0f;
    return v + t * q.w + cross(u, t);
}

// Vulkan projection (depth 0..1, y flipped) from the four tangents of an XrFovf.
inline Mat4 perspectiveVulkan(const XrFovf& fov, float nearZ, float farZ) {
    const float tanL = std::tan(fov.angleLeft), tanR = std::tan(fov.angleRight);
    const float tanU = std::tan(fov.angleUp), tanD = std::tan(fov.angleDown);
    Mat4 r;
    r.m[0] = 2 / (tanR - tanL);
    r.m[5] = 2 / (tanD - tanU);
    r.m[8] = (tanL + tanR) / (tanR - tanL);
    r.m[9] = (tanU + tanD) / (tanD - tanU);
    r.m[10] = -farZ / (farZ - nearZ);
    r.m[11] = -1;
    r.m[14] = -(farZ * nearZ) / (farZ - nearZ);
    r.m[15] = 0;
    return r;
}

}  // namespace lumetra::math
