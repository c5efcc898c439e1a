#ifndef KCLINEAR_KCLMATRIX3F_H
#define KCLINEAR_KCLMATRIX3F_H

#include "kclinear/KcLAffine2f.h"
#include "kclinear/KcLVec2f.h"

#include <cassert>

// A 3x3 matrix of nine doubles e0..e8 stored row by row, used as a 2D
// homogeneous transform on row vectors [x y 1]:
//
//     [x y 1] * | e0 e1 e2 |
//               | e3 e4 e5 |   ->   (e0*x + e3*y + e6,  e1*x + e4*y + e7)
//               | e6 e7 e8 |
//
// Only affine maps are meant; the third column (e2, e5, e8) is carried along
// but never divides the result.
class KcLMatrix3f {
public:
    KcLMatrix3f() { MakeIdentity(); }
    explicit KcLMatrix3f(const double values[9]);

    void MakeIdentity();

    // i must be in 0..8.
    double operator[](int i) const { assert(i >= 0 && i < 9); return e_[i]; }
    double& operator[](int i) { assert(i >= 0 && i < 9); return e_[i]; }
    double GetValue(int i) const { return (*this)[i]; }
    const double* GetValues() const { return e_; }

    KcLPos2f Apply(const KcLPos2f& p) const;

    // Prepends m: afterwards the matrix applies m first and then what it did
    // before. This matches building a scene transform from the outside in,
    // where each nested transform acts before its parent's. As a row-vector
    // product: *this = m x (*this).
    KcLMatrix3f& operator*=(const KcLMatrix3f& m);

    KcLAffine2f ToAffine() const { return KcLAffine2f::FromNineDoubles(e_); }

    bool operator==(const KcLMatrix3f& o) const;
    bool operator!=(const KcLMatrix3f& o) const { return !(*this == o); }

private:
    double e_[9];
};

#endif // KCLINEAR_KCLMATRIX3F_H
