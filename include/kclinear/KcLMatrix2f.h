#ifndef KCLINEAR_KCLMATRIX2F_H
#define KCLINEAR_KCLMATRIX2F_H

#include "kclinear/KcLVec2f.h"

#include <cassert>

// A counter-clockwise rotation about the origin, kept as its angle so that
// callers can read back what they set without going through atan2.
class KcLRotation2f {
public:
    constexpr KcLRotation2f() : radians_(0.0) {}
    constexpr explicit KcLRotation2f(double radians) : radians_(radians) {}

    constexpr double GetAngle() const { return radians_; }
    void SetAngle(double radians) { radians_ = radians; }

private:
    double radians_;
};

// A 2x2 linear map stored as four doubles m[0..3].
//
// Convention: points are row vectors multiplied on the left of the matrix
//
//     [x y] * | m0 m1 |   =   (m0*x + m2*y,  m1*x + m3*y)
//             | m2 m3 |
//
// so the rows are (m0, m1) and (m2, m3): m0/m1 are the image of the x axis,
// m2/m3 the image of the y axis.
//
// Composition follows reading order: (A * B) applies A first and then B,
// i.e. (A * B).Apply(p) == B.Apply(A.Apply(p)).
class KcLMatrix2f {
public:
    constexpr KcLMatrix2f() : m_{1.0, 0.0, 0.0, 1.0} {}
    constexpr KcLMatrix2f(double m0, double m1, double m2, double m3) : m_{m0, m1, m2, m3} {}
    // Matrix (cos, sin, -sin, cos): (1,0) turned by +90 degrees becomes (0,1).
    explicit KcLMatrix2f(const KcLRotation2f& rotation);

    // i must be in 0..3.
    double operator[](int i) const { assert(i >= 0 && i < 4); return m_[i]; }
    double& operator[](int i) { assert(i >= 0 && i < 4); return m_[i]; }
    double GetValue(int i) const { return (*this)[i]; }

    void SetValue(double m0, double m1, double m2, double m3);
    void MakeIdentity() { SetValue(1.0, 0.0, 0.0, 1.0); }

    KcLVec2f Apply(const KcLVec2f& v) const;
    KcLPos2f Apply(const KcLPos2f& p) const;

    // Applies *this first, then o.
    KcLMatrix2f operator*(const KcLMatrix2f& o) const;

    double Determinant() const { return m_[0] * m_[3] - m_[1] * m_[2]; }

    // Writes the inverse into result and returns true. For a singular (or
    // numerically singular) matrix returns false and sets result to identity,
    // so a caller that ignores the flag still gets a harmless map.
    bool Inverse(KcLMatrix2f& result) const;

    bool IsIdentity() const;
    bool operator==(const KcLMatrix2f& o) const;
    bool operator!=(const KcLMatrix2f& o) const { return !(*this == o); }

private:
    double m_[4];
};

#endif // KCLINEAR_KCLMATRIX2F_H
