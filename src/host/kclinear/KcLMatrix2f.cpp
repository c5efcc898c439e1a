/*
 * Builds, applies, multiplies and inverts 2x2 matrices stored row by row. Points and vectors are
 * rows multiplied from the left, so the first row is the image of the x axis and the second that
 * of the y axis. Inversion first passes a scale-independent singularity test.
 */
#include "kclinear/KcLMatrix2f.h"

#include <algorithm>
#include <cmath>

namespace {

// A determinant this small relative to the entries is rounding noise, not
// information: inverting it would produce huge, meaningless coefficients.
constexpr double kRelativeSingularTolerance = 1e-14;

double LargestAbsEntry(double a, double b, double c, double d)
{
    return std::max(std::max(std::fabs(a), std::fabs(b)), std::max(std::fabs(c), std::fabs(d)));
}

bool IsNumericallySingular(double det, double largestEntry)
{
    // A NaN determinant would slip through the comparison below, which is false for NaN.
    if (!std::isfinite(det) || det == 0.0)
        return true;
    // The determinant grows with the square of the entries, hence the squared factor. Diagonal
    // (1e-10, 1e-10) has 1e-20 against a limit of 1e-34 and is invertible; diagonal (1, 1e-15) has
    // 1e-15 against 1e-14 and is singular.
    return std::fabs(det) <= kRelativeSingularTolerance * largestEntry * largestEntry;
}

} // namespace

KcLMatrix2f::KcLMatrix2f(const KcLRotation2f& rotation)
{
    const double c = std::cos(rotation.GetAngle());
    const double s = std::sin(rotation.GetAngle());
    // A quarter turn gives (0, 1, -1, 0), up to rounding, and takes (1, 0) to (0, 1).
    SetValue(c, s, -s, c);
}

void KcLMatrix2f::SetValue(double m0, double m1, double m2, double m3)
{
    m_[0] = m0;
    m_[1] = m1;
    m_[2] = m2;
    m_[3] = m3;
}

KcLVec2f KcLMatrix2f::Apply(const KcLVec2f& v) const
{
    return KcLVec2f(m_[0] * v.x() + m_[2] * v.y(), m_[1] * v.x() + m_[3] * v.y());
}

KcLPos2f KcLMatrix2f::Apply(const KcLPos2f& p) const
{
    return KcLPos2f(m_[0] * p.x() + m_[2] * p.y(), m_[1] * p.x() + m_[3] * p.y());
}

KcLMatrix2f KcLMatrix2f::operator*(const KcLMatrix2f& o) const
{
    // Row vectors: p * this * o, so the plain matrix product this x o.
    return KcLMatrix2f(m_[0] * o.m_[0] + m_[1] * o.m_[2],
                       m_[0] * o.m_[1] + m_[1] * o.m_[3],
                       m_[2] * o.m_[0] + m_[3] * o.m_[2],
                       m_[2] * o.m_[1] + m_[3] * o.m_[3]);
}

bool KcLMatrix2f::Inverse(KcLMatrix2f& result) const
{
    const double det = Determinant();
    if (IsNumericallySingular(det, LargestAbsEntry(m_[0], m_[1], m_[2], m_[3]))) {
        result.MakeIdentity();
        return false;
    }
    const double inv = 1.0 / det;
    // The arguments are computed before SetValue stores them, so result may be this matrix.
    result.SetValue(m_[3] * inv, -m_[1] * inv, -m_[2] * inv, m_[0] * inv);
    return true;
}

bool KcLMatrix2f::IsIdentity() const
{
    return *this == KcLMatrix2f();
}

bool KcLMatrix2f::operator==(const KcLMatrix2f& o) const
{
    return std::equal(m_, m_ + 4, o.m_);
}
