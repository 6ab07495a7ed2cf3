/*
 * Checks the vector, quaternion and matrix helpers against values worked out by hand and against
 * each other. Matrices are read as 16 floats in column-major order, and results are compared
 * within kEps. axisAngle supplies the quaternions for the rotation and rigid-transform tests.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "util/math.h"

namespace {

using namespace lumetra::math;

constexpr float kEps = 1e-5f;

void expectVec(Vec3 actual, Vec3 expected) {
    EXPECT_NEAR(actual.x, expected.x, kEps);
    EXPECT_NEAR(actual.y, expected.y, kEps);
    EXPECT_NEAR(actual.z, expected.z, kEps);
}

// Uses the half-angle form with w last. The axis may have any non-zero length, because it is
// normalised first.
Quat axisAngle(Vec3 axis, float angle) {
    const Vec3 a = normalize(axis);
    const float s = std::sin(angle / 2);
    return {a.x * s, a.y * s, a.z * s, std::cos(angle / 2)};
}

TEST(Perspective, AsymmetricFovGivesHandComputedElements) {
    // tangents: left -1, right 0.5, up 0.8, down -0.6
    const XrFovf fov{std::atan(-1.0f), std::atan(0.5f), std::atan(0.8f), std::atan(-0.6f)};
    const Mat4 p = perspectiveVulkan(fov, 0.05f, 100.0f);
    // The tangents span 1.5 across and 1.4 upwards, so the scales are 2 / 1.5 = 1.3333 and -2 /
    // 1.4 = -1.4286. The off-centre terms are (0.5 - 1) / 1.5 = -0.3333 and -(0.8 - 0.6) / 1.4 =
    // -0.1429. Depth uses 100 / (0.05 - 100) = -1.0005.
    const float expected[16] = {1.3333333f, 0, 0, 0,   0, -1.4285714f, 0, 0,
                                -0.3333333f, -0.1428571f, -1.0005003f, -1,
                                0, 0, -0.050025f, 0};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(p.m[i], expected[i], kEps) << "element " << i;
}

TEST(Perspective, PointOnNearAndFarPlanesMapToDepthZeroAndOne) {
    const XrFovf fov{-0.7f, 0.7f, 0.7f, -0.7f};
    const Mat4 p = perspectiveVulkan(fov, 0.05f, 100.0f);
    // Depth after the divide by w for a point on the view axis; w is m[11] * z, which is positive
    // for the negative z in front of the eye.
    auto depth = [&](float z) { return (p.m[10] * z + p.m[14]) / (p.m[11] * z); };
    EXPECT_NEAR(depth(-0.05f), 0.0f, kEps);
    EXPECT_NEAR(depth(-100.0f), 1.0f, kEps);
    // +y up in the world is -y in Vulkan clip space.
    EXPECT_LT(p.m[5], 0.0f);
}

TEST(Rotation, QuarterTurnAboutYSendsForwardToTheLeft) {
    const Mat4 r = fromQuat(axisAngle({0, 1, 0}, static_cast<float>(M_PI / 2)));
    // Looking along -z, a right-handed quarter turn about +y looks along -x.
    expectVec(transformDir(r, {0, 0, -1}), {-1, 0, 0});
    expectVec(transformDir(r, {1, 0, 0}), {0, 0, -1});
    expectVec(transformDir(r, {0, 1, 0}), {0, 1, 0});
}

TEST(Rotation, RotationXMatchesQuaternionAboutX) {
    const Mat4 a = rotationX(0.4f);
    const Mat4 b = fromQuat(axisAngle({1, 0, 0}, 0.4f));
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], kEps) << "element " << i;
}

TEST(Rotation, RotateEqualsMatrixOfTheSameQuaternion) {
    const Quat qs[] = {axisAngle({1, 2, 3}, 1.1f), axisAngle({0, -1, 0}, 2.5f),
                       axisAngle({1, 0, 1}, -0.3f), Quat{}};
    const Vec3 vs[] = {{1, 0, 0}, {0.3f, -2, 5}, {-1, -1, -1}};
    for (const Quat& q : qs) {
        for (const Vec3& v : vs) expectVec(rotate(q, v), transformDir(fromQuat(q), v));
    }
}

TEST(Rigid, InverseTimesTransformIsIdentity) {
    const Mat4 t = rigidTransform(axisAngle({0.2f, 1, -0.5f}, 0.9f), {1.5f, -2, 0.25f});
    const Mat4 product = multiply(rigidInverse(t), t);
    // The comparison relies on a default-constructed Mat4 being the identity.
    const Mat4 identity;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(product.m[i], identity.m[i], kEps) << "element " << i;
}

TEST(Rigid, TransformRotatesThenTranslates) {
    const Mat4 t = rigidTransform(axisAngle({0, 1, 0}, static_cast<float>(M_PI / 2)), {0, 1, 2});
    // The rotation gives {-1, 0, 0}, then the offset {0, 1, 2} is added.
    expectVec(transformPoint(t, {0, 0, -1}), {-1, 1, 2});
    // The right-hand factor acts first: scaling gives {2, 3, 4}, then x moves to 3. The opposite
    // order would give x = 4.
    expectVec(transformPoint(multiply(translation({1, 0, 0}), scaling({2, 3, 4})), {1, 1, 1}),
              {3, 3, 4});
}

TEST(Vectors, BasicOperations) {
    expectVec(cross({1, 0, 0}, {0, 1, 0}), {0, 0, 1});
    EXPECT_FLOAT_EQ(dot({1, 2, 3}, {4, -5, 6}), 12.0f);
    EXPECT_FLOAT_EQ(length({3, 4, 0}), 5.0f);
    expectVec(normalize({0, 0, -7}), {0, 0, -1});
    // A zero vector has no direction and must come back as zero, not as NaN from 0 / 0.
    expectVec(normalize({0, 0, 0}), {0, 0, 0});
    expectVec(Vec3{1, 2, 3} + Vec3{1, 1, 1} - Vec3{0, 2, 0} * 2.0f, {2, -1, 4});
}

}  // namespace
