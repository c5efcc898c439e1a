#pragma once
#include "kclinear/KcLAffine2f.h"
#include "kcplot/KcPlFields.h"
#include "kcplot/KcPlNode.h"

class KcUWriteStream;
class KcUReadStream;

// A 2D placement node: a linear part and a translation. Core shapes with equal placements share
// one. The default constructor leaves the identity until SetTransform or a read fills it.
class KCPLOT_API KcPlTransform : public KcOglNode {
    KCPL_NODE_DECLARE_CREATABLE(KcPlTransform);

public:
    KcPlTransform() {}
    const KcLAffine2f& GetTransform() const { return m_transform; }
    void SetTransform(const KcLAffine2f& transform) { m_transform = transform; }

protected:
    ~KcPlTransform() override {}
    int EqualsImpl(const KcOglNode* other) const override;
    // The four linear values in storage order, then the two translation values, each as a
    // float array.
    void WriteContents(KcUWriteStream* stream) const override;
    void ReadContents(KcUReadStream* stream) override;

private:
    KcLAffine2f m_transform;

    KCPL_FIELDS_DECLARE();
};

// An optional, owned 3x3 matrix of nine doubles stored row by row: (x, y) maps to
// (e0·x + e3·y + e6, e1·x + e4·y + e7); e2, e5 and e8 are never read. Absent means identity.
// Styles and brushes keep their transforms in one of these.
class KCPLOT_API KcPlOptionalMatrix {
public:
    typedef double Values[9];

    KcPlOptionalMatrix() : m_values(nullptr) {}
    KcPlOptionalMatrix(const KcPlOptionalMatrix& other);
    KcPlOptionalMatrix& operator=(const KcPlOptionalMatrix& other);
    ~KcPlOptionalMatrix() { Clear(); }

    bool IsPresent() const { return m_values != nullptr; }
    // The nine values, or null while absent.
    const Values* Get() const { return m_values; }
    // Copies nine doubles, creating the array on first use; a null argument changes nothing.
    // Returns false when the array cannot be allocated (the matrix then stays as it was).
    bool Set(const double* values);
    void Clear();

    // Both absent is equal, exactly one absent is unequal, otherwise all nine exactly equal.
    bool operator==(const KcPlOptionalMatrix& other) const;
    bool operator!=(const KcPlOptionalMatrix& other) const { return !(*this == other); }
    // The same presence rule, but the nine values compared by bit pattern: 0.0 and -0.0 differ,
    // two identical NaNs are equal.
    bool BitwiseEquals(const KcPlOptionalMatrix& other) const;

    // Boolean presence flag, then, when present, nine Floats in array order.
    void Write(KcUWriteStream* stream) const;
    // A present flag creates the array; the values stop at the first stream error.
    void Read(KcUReadStream* stream);

    // The affine map of the matrix (identity when absent).
    KcLAffine2f ToAffine() const;

private:
    Values* m_values;
};
