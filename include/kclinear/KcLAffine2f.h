#ifndef KCLINEAR_KCLAFFINE2F_H
#define KCLINEAR_KCLAFFINE2F_H

#include "kclinear/KcLMatrix2f.h"
#include "kclinear/KcLVec2f.h"

// A 2D affine map: a point p goes to p * M + t, with M following the
// row-vector convention of KcLMatrix2f.
//
// Composition follows reading order like KcLMatrix2f: (A * B) applies A
// first and then B.
class KcLAffine2f {
public:
    KcLAffine2f() = default;
    KcLAffine2f(const KcLMatrix2f& matrix, const KcLVec2f& translation)
        : matrix_(matrix), translation_(translation) {}

    // Reads a 3x3 matrix e0..e8 stored row by row, acting on row vectors
    // [x y 1]: (x, y) goes to (e0*x + e3*y + e6, e1*x + e4*y + e7). The third
    // column (projective part) is ignored. A null pointer gives identity so
    // callers can pass an optional transform straight through.
    static KcLAffine2f FromNineDoubles(const double m[9]);

    const KcLMatrix2f& GetMatrix() const { return matrix_; }
    const KcLVec2f& GetTranslation() const { return translation_; }
    void SetMatrix(const KcLMatrix2f& matrix) { matrix_ = matrix; }
    void SetTranslation(const KcLVec2f& translation) { translation_ = translation; }
    void MakeIdentity() { *this = KcLAffine2f(); }

    KcLPos2f Apply(const KcLPos2f& p) const;

    // Applies *this first, then o.
    KcLAffine2f operator*(const KcLAffine2f& o) const;

    // Same contract as KcLMatrix2f::Inverse: false and identity when the
    // linear part cannot be inverted.
    bool Inverse(KcLAffine2f& result) const;

    bool IsIdentity() const { return matrix_.IsIdentity() && translation_ == KcLVec2f(); }

    // Exact comparison of all six coefficients.
    bool operator==(const KcLAffine2f& o) const { return matrix_ == o.matrix_ && translation_ == o.translation_; }
    bool operator!=(const KcLAffine2f& o) const { return !(*this == o); }

private:
    KcLMatrix2f matrix_;
    KcLVec2f translation_;
};

#endif // KCLINEAR_KCLAFFINE2F_H
