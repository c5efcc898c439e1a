/*
 * Maps 2D points as row vectors, p*M + t, and composes and inverts such maps; in a * b, a acts
 * first.
 */
#include "kclinear/KcLAffine2f.h"

KcLAffine2f KcLAffine2f::FromNineDoubles(const double m[9])
{
    if (m == nullptr)
        return KcLAffine2f();
    // Elements 2, 5 and 8, the third column, are dropped unchecked, so a projective part is lost.
    return KcLAffine2f(KcLMatrix2f(m[0], m[1], m[3], m[4]), KcLVec2f(m[6], m[7]));
}

KcLPos2f KcLAffine2f::Apply(const KcLPos2f& p) const
{
    return matrix_.Apply(p) + translation_;
}

KcLAffine2f KcLAffine2f::operator*(const KcLAffine2f& o) const
{
    // (p*M1 + t1)*M2 + t2 = p*(M1*M2) + (t1*M2 + t2)
    return KcLAffine2f(matrix_ * o.matrix_, o.matrix_.Apply(translation_) + o.translation_);
}

bool KcLAffine2f::Inverse(KcLAffine2f& result) const
{
    KcLMatrix2f inverseMatrix;
    if (!matrix_.Inverse(inverseMatrix)) {
        result.MakeIdentity();
        return false;
    }
    // Solving q = p*M + t for p gives p = q*M^-1 - t*M^-1.
    const KcLVec2f inverseTranslation = -inverseMatrix.Apply(translation_);
    // Written last, so result may be this object.
    result = KcLAffine2f(inverseMatrix, inverseTranslation);
    return true;
}
