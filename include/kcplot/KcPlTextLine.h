#pragma once
#include "kcplot/KcPlNode.h"
#include "kcplot/KcPlFields.h"
#include "kcutil/KcURefPtr.h"
#include "kcutil/KcUString.h"

class KcUWriteStream;
class KcUReadStream;

// One string of text placed on the sheet: the point where it starts and, for a bounded line,
// the four corners (x0, y0, x1, y1, x2, y2, x3, y3) of the quadrilateral that bounds it in its
// document. The bounds belong to the line: copies duplicate them.
class KCPLOT_API KcPlTextLine : public KcOglNode {
    KCPL_NODE_DECLARE_CREATABLE(KcPlTextLine);

public:
    typedef double Bounds[8];

    // Point (0, 0), no bounds, empty string.
    KcPlTextLine();
    // The point takes values[0] and values[1]; when bounded, the bounds take values[0..7] (the
    // point is then the first corner), otherwise only two values are read. Null values give
    // the point (0, 0) and no bounds. A line whose bounds cannot be allocated is unbounded.
    KcPlTextLine(const KcUWideString& text, double* values, bool bounded);
    // A new node (count 0) with copies of the string, point and bounds.
    KcPlTextLine(const KcPlTextLine& other);
    // Replaces string, point and bounds with copies of the other's; the reference count is
    // untouched. When bounds are needed and cannot be allocated, the line is left unbounded.
    KcPlTextLine& operator=(const KcPlTextLine& other);

    const KcUWideString& GetString() const { return m_string; }
    const double (*GetPoint() const)[2] { return &m_point; }
    bool GetIsBounded() const { return m_bounds != nullptr; }
    // Null while the line is not bounded.
    const double (*GetBounds() const)[8] { return m_bounds; }
    // Width and height of the axis-aligned box of the four corners; (0, 0) when unbounded.
    void GetSize(double (&size)[2]) const;
    // The number of UTF-16 code units of the string.
    int GetTextComplexity() const;

    // What owners of a line compare with; null or a node of another class is unequal.
    virtual int Equals(const KcOglNode* other) const;

protected:
    ~KcPlTextLine() override;
    // Point, bounded flag, the eight bounds, string — exact values, stopping at the first
    // difference.
    int EqualsImpl(const KcOglNode* other) const override;
    // x and y as Floats, a Boolean bounded flag and, when set, the eight bounds as Floats,
    // then the string as a WideString.
    void WriteContents(KcUWriteStream* stream) const override;
    // Data older than version 237 holds a width and a height after the point instead of the
    // flag and bounds; such a line becomes bounded by the axis-aligned rectangle at its point.
    void ReadContents(KcUReadStream* stream) override;

private:
    // Copies the given bounds (null: none), reusing the array held; false when it cannot be
    // allocated, the line then having none.
    bool SetBounds(const double* values);
    void ClearBounds();

    double m_point[2] = {0.0, 0.0};
    Bounds* m_bounds = nullptr;
    KcUWideString m_string;

    KCPL_FIELDS_DECLARE();
};

// The lists through which text lines travel between the parts of the library.
typedef KcURefPtrVector<KcPlTextLine> KcPlTextLineList;

KCPLOT_TEMPLATE_EXTERN template class KCPLOT_API KcURefPtrVector<KcPlTextLine>;
