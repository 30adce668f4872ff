/*
 * Implements 4 x 4 layer transforms stored as sixteen named fields, converted to and from a
 * row-major array whenever math is needed. The makers start from the struct's identity defaults
 * and set only the entries they change. Concat multiplies row-vector matrices so that its first
 * argument acts first, and Translate, Scale and Rotate put a new operation in front of an existing
 * transform through Concat. Invert runs Gauss-Jordan elimination on the array form, and the affine
 * helpers copy the six 2D entries between the two types.
 */
#include "platform/uikit/CATransform3D.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace {
using Matrix = CGFloat[4][4];

// The array is row-major: field mRC lands at m[R-1][C-1], so index 6 of v (m23) goes to m[1][2].
void toArray(const CATransform3D& t, Matrix m)
{
    const CGFloat v[16] = {t.m11, t.m12, t.m13, t.m14, t.m21, t.m22, t.m23, t.m24,
                           t.m31, t.m32, t.m33, t.m34, t.m41, t.m42, t.m43, t.m44};
    for (int i = 0; i < 16; ++i) {
        m[i / 4][i % 4] = v[i];
    }
}

CATransform3D fromArray(const Matrix m)
{
    return {m[0][0], m[0][1], m[0][2], m[0][3], m[1][0], m[1][1], m[1][2], m[1][3],
            m[2][0], m[2][1], m[2][2], m[2][3], m[3][0], m[3][1], m[3][2], m[3][3]};
}
}  // namespace

bool CATransform3DIsIdentity(const CATransform3D& t) { return t == CATransform3DIdentity; }

bool CATransform3DEqualToTransform(const CATransform3D& a, const CATransform3D& b) { return a == b; }

CATransform3D CATransform3DMakeTranslation(CGFloat tx, CGFloat ty, CGFloat tz)
{
    // The default members make t the identity, so only the translation row changes.
    CATransform3D t;
    t.m41 = tx;
    t.m42 = ty;
    t.m43 = tz;
    return t;
}

CATransform3D CATransform3DMakeScale(CGFloat sx, CGFloat sy, CGFloat sz)
{
    CATransform3D t;
    t.m11 = sx;
    t.m22 = sy;
    t.m33 = sz;
    return t;
}

CATransform3D CATransform3DMakeRotation(CGFloat angle, CGFloat x, CGFloat y, CGFloat z)
{
    const CGFloat length = std::sqrt(x * x + y * y + z * z);
    // A zero-length axis has no direction, so the identity is returned instead of dividing by
    // zero.
    if (length == 0) {
        return CATransform3DIdentity;
    }
    x /= length;
    y /= length;
    z /= length;
    // Rotation about the unit axis, with t = 1 - cos. About z (x = y = 0, z = 1) by pi/2 this
    // gives m11 = 0, m12 = 1, m21 = -1, so the row vector (1, 0) maps to (0, 1).
    const CGFloat c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    CATransform3D r;
    r.m11 = c + x * x * t;
    r.m12 = x * y * t + z * s;
    r.m13 = x * z * t - y * s;
    r.m21 = x * y * t - z * s;
    r.m22 = c + y * y * t;
    r.m23 = y * z * t + x * s;
    r.m31 = x * z * t + y * s;
    r.m32 = y * z * t - x * s;
    r.m33 = c + z * z * t;
    return r;
}

CATransform3D CATransform3DConcat(const CATransform3D& a, const CATransform3D& b)
{
    Matrix x, y, r;
    toArray(a, x);
    toArray(b, y);
    // r = x * y; with points as row vectors, p * a * b applies a first.
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r[i][j] = 0;
            for (int k = 0; k < 4; ++k) {
                r[i][j] += x[i][k] * y[k][j];
            }
        }
    }
    return fromArray(r);
}

CATransform3D CATransform3DTranslate(const CATransform3D& t, CGFloat tx, CGFloat ty, CGFloat tz)
{
    // The translation is the left factor, so it acts on points before t does.
    return CATransform3DConcat(CATransform3DMakeTranslation(tx, ty, tz), t);
}

CATransform3D CATransform3DScale(const CATransform3D& t, CGFloat sx, CGFloat sy, CGFloat sz)
{
    return CATransform3DConcat(CATransform3DMakeScale(sx, sy, sz), t);
}

CATransform3D CATransform3DRotate(const CATransform3D& t, CGFloat angle, CGFloat x, CGFloat y, CGFloat z)
{
    return CATransform3DConcat(CATransform3DMakeRotation(angle, x, y, z), t);
}

CATransform3D CATransform3DInvert(const CATransform3D& t)
{
    Matrix a, inv;
    toArray(t, a);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            inv[i][j] = i == j ? 1 : 0;
        }
    }
    // Gauss-Jordan with partial pivoting: the row operations that reduce a to the identity turn
    // inv, which starts as the identity, into the inverse.
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int row = col + 1; row < 4; ++row) {
            if (std::abs(a[row][col]) > std::abs(a[pivot][col])) {
                pivot = row;
            }
        }
        // A pivot this small in absolute value marks the matrix as singular, and t comes back
        // unchanged as the header promises.
        if (std::abs(a[pivot][col]) < 1e-12) {
            return t;
        }
        for (int j = 0; j < 4; ++j) {
            std::swap(a[col][j], a[pivot][j]);
            std::swap(inv[col][j], inv[pivot][j]);
        }
        const CGFloat p = a[col][col];
        for (int j = 0; j < 4; ++j) {
            a[col][j] /= p;
            inv[col][j] /= p;
        }
        // Clears this column in every other row, above and below, so no back substitution is
        // needed.
        for (int row = 0; row < 4; ++row) {
            if (row != col && a[row][col] != 0) {
                const CGFloat f = a[row][col];
                for (int j = 0; j < 4; ++j) {
                    a[row][j] -= f * a[col][j];
                    inv[row][j] -= f * inv[col][j];
                }
            }
        }
    }
    return fromArray(inv);
}

CATransform3D CATransform3DMakeAffineTransform(CGAffineTransform m)
{
    CATransform3D t;
    t.m11 = m.a;
    t.m12 = m.b;
    t.m21 = m.c;
    t.m22 = m.d;
    t.m41 = m.tx;
    t.m42 = m.ty;
    return t;
}

bool CATransform3DIsAffine(const CATransform3D& t)
{
    // True only when every entry outside m11, m12, m21, m22, m41 and m42 equals the identity's, so
    // GetAffineTransform then loses nothing.
    return t.m13 == 0 && t.m14 == 0 && t.m23 == 0 && t.m24 == 0 && t.m31 == 0 && t.m32 == 0 && t.m33 == 1 &&
           t.m34 == 0 && t.m43 == 0 && t.m44 == 1;
}

CGAffineTransform CATransform3DGetAffineTransform(const CATransform3D& t)
{
    // Any z, perspective or m44 entries are dropped without checking.
    return {t.m11, t.m12, t.m21, t.m22, t.m41, t.m42};
}

std::string NSStringFromCATransform3D(const CATransform3D& t)
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "[%g %g %g %g; %g %g %g %g; %g %g %g %g; %g %g %g %g]", t.m11, t.m12, t.m13,
                  t.m14, t.m21, t.m22, t.m23, t.m24, t.m31, t.m32, t.m33, t.m34, t.m41, t.m42, t.m43, t.m44);
    return buffer;
}
