#pragma once
#include "kclinear/KcLBox2f.h"
#include "kcplot/KcPlFields.h"
#include "kcplot/KcPlNode.h"
#include "kcplot/KcPlPathFigureStyle.h"
#include "kcplot/KcPlSegment.h"
#include "kcutil/KcURefPtr.h"

// One connected piece of a path: a style and segments in drawing order. Entries may be null.
class KCPLOT_API KcPlPathFigure : public KcOglNode {
    KCPL_NODE_DECLARE_CREATABLE(KcPlPathFigure);

public:
    KcPlPathFigure() {}
    explicit KcPlPathFigure(KcPlPathFigureStyle* style) : m_style(style) {}
    // Makes an empty figure: nothing is copied.
    KcPlPathFigure(const KcPlPathFigure&) : KcOglNode() {}

    // The new style is referenced before the old one is released.
    void SetStyle(KcPlPathFigureStyle* style) { m_style = style; }
    const KcPlPathFigureStyle* GetStyle() const { return m_style.GetPtr(); }
    // A null segment is appended as a null entry. Returns false when memory runs out.
    bool AddSegment(KcPlSegment* segment) { return m_segments.PushBack(segment); }
    const KcURefPtrVector<KcPlSegment>& GetSegments() const { return m_segments; }
    // Room for count more segments, so that a builder appends without regrowing.
    bool ReserveSegments(int count) { return m_segments.Reserve(m_segments.Size() + count); }

    // Empties the box, then merges the bounds of every segment; a null box does nothing.
    void GetBounds(KcLBox2f* box) const;
    // Sum over the non-null segments.
    int GetPointComplexity() const;
    // Segment lists equal entry by entry; styles take no part.
    bool operator==(const KcPlPathFigure& other) const;
    bool operator!=(const KcPlPathFigure& other) const { return !(*this == other); }

protected:
    ~KcPlPathFigure() override {}
    // For a subclass whose first member, at room, holds count segment pointers right after the
    // figure: its first segments are kept there without an allocation. Returns false, changing
    // nothing, when the figure has segments already or room is not right after its list.
    bool UseTrailingSegmentSlots(const void* room, int count);
    int EqualsImpl(const KcOglNode* other) const override;
    // The style as a shared node, an Int32 segment count, each segment as a node record.
    void WriteContents(KcUWriteStream* stream) const override;
    void ReadContents(KcUReadStream* stream) override;

private:
    KcUAutoRefPtr<KcPlPathFigureStyle> m_style;
    KcURefPtrVector<KcPlSegment> m_segments;

    KCPL_FIELDS_DECLARE();
};

// The list through which figures travel between the parts of the library.
typedef KcURefPtrVector<KcPlPathFigure> KcPlPathFigureList;

KCPLOT_TEMPLATE_EXTERN template class KCPLOT_API KcURefPtrVector<KcPlPathFigure>;
