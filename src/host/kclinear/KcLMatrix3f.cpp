/*
 * Implements a 3x3 matrix of nine doubles in row order, applied to 2D points as row vectors, with
 * the translation in elements 6 and 7.
 */
#include "kclinear/KcLMatrix3f.h"

#include <algorithm>

KcLMatrix3f::KcLMatrix3f(const double values[9])
{
    std::copy(values, values + 9, e_);
}

void KcLMatrix3f::MakeIdentity()
{
    static const double kIdentity[9] = {1.0, 0.0, 0.0,
                                        0.0, 1.0, 0.0,
                                        0.0, 0.0, 1.0};
    std::copy(kIdentity, kIdentity + 9, e_);
}

KcLPos2f KcLMatrix3f::Apply(const KcLPos2f& p) const
{
    // Takes p as (x, y, 1). Elements 2, 5 and 8 are not read and there is no division by w.
    return KcLPos2f(e_[0] * p.x() + e_[3] * p.y() + e_[6],
                    e_[1] * p.x() + e_[4] * p.y() + e_[7]);
}

// Computes m x this, not this x m: with row vectors, m acts before the transform already held.
KcLMatrix3f& KcLMatrix3f::operator*=(const KcLMatrix3f& m)
{
    // Product into a temporary: m may alias *this.
    double product[9];
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k)
                sum += m.e_[row * 3 + k] * e_[k * 3 + col];
            product[row * 3 + col] = sum;
        }
    }
    std::copy(product, product + 9, e_);
    return *this;
}

bool KcLMatrix3f::operator==(const KcLMatrix3f& o) const
{
    return std::equal(e_, e_ + 9, o.e_);
}
