#pragma once
#include "kcogl/KcOglArray.h"
#include "kcplot/KcPlFields.h"
#include "kcplot/KcPlBrush.h"
#include "kcplot/KcPlNode.h"
#include "kcutil/KcURefPtr.h"
#include "kcutil/KcUVector.h"

// Fills an area with line work: one or more hatch patterns, each a family of parallel lines.
// Patterns are built on the brush itself by begin / dash-gap pairs / end calls: one pattern at
// a time per brush, its pairs collected in the brush's pattern buffer until the end call
// commits them. Calls whose conditions do not hold are ignored.
class KCPLOT_API KcPlHatchBrush : public KcPlBrush {
    KCPL_NODE_DECLARE_CREATABLE(KcPlHatchBrush);

public:
    // A family of parallel lines: origin, angle, spacing and skew, and a dash pattern of
    // (dash length, gap length) elements in single precision. Patterns compare by their dash
    // patterns alone. Registered as "KcPlHatchPattern" under the component "KcPlHatchBrush".
    class KCPLOT_API KcPlHatchPattern : public KcOglNode {
        KCPL_NODE_DECLARE_CREATABLE(KcPlHatchPattern);

    public:
        // A new pattern (count 0) with an empty dash pattern; the origin is two doubles (x, y).
        // Null when the origin is null or memory runs out.
        static KcPlHatchPattern* Create(const double* origin, double angle, double spacing,
                                        double skew);

        // An even number of values becomes that many halves of (dash, gap) elements, narrowed
        // to single precision (beyond its range to an infinity of the value's sign, NaN to
        // NaN). An odd number, or a lack of memory, leaves the dash pattern as it was.
        void SetPattern(const KcUFloatVector& values);

        const double (*GetOrigin() const)[2] { return &m_origin; }
        double GetAngle() const { return m_angle; }
        double GetSpacing() const { return m_spacing; }
        double GetSkew() const { return m_skew; }
        const KcOglArray2f& GetPattern() const { return m_pattern; }

        // Equal dash patterns; origin, angle, spacing and skew take no part.
        bool operator==(const KcPlHatchPattern& other) const { return EqualsImpl(&other) != 0; }
        bool operator!=(const KcPlHatchPattern& other) const { return !(*this == other); }

    protected:
        KcPlHatchPattern() {}
        ~KcPlHatchPattern() override {}
        int EqualsImpl(const KcOglNode* other) const override;
        // Origin x, origin y, angle, spacing and skew as Floats, then the dash pattern as a
        // point array.
        void WriteContents(KcUWriteStream* stream) const override;
        void ReadContents(KcUReadStream* stream) override;

    private:
        double m_origin[2] = {0.0, 0.0};
        double m_angle = 0.0;
        double m_spacing = 0.0;
        double m_skew = 0.0;
        KcOglArray2f m_pattern;

        KCPL_FIELDS_DECLARE();
    };

    KcPlHatchBrush() {}

    void SetWidth(double width) { m_width = width; }
    double GetWidth() const { return m_width; }
    void SetHeight(double height) { m_height = height; }
    double GetHeight() const { return m_height; }

    // Opens a new pattern (arguments as for KcPlHatchPattern::Create) when none is open and
    // the pattern buffer is empty.
    void PatternBegin(const double* origin, double angle, double spacing, double skew);
    // Adds one (dash length, gap length) pair to the pattern buffer while a pattern is open.
    void PatternGapPair(double dash, double gap);
    // Commits the buffer (if not empty) to the open pattern's dash pattern, empties it and
    // appends the pattern to the brush's patterns; no pattern is open afterwards. A pattern
    // ended without pairs keeps an empty dash pattern. A pattern that cannot be appended for
    // lack of memory is dropped.
    void PatternEnd();

    int GetHatchPatternCount() const { return m_hatch_patterns.Size(); }
    // Null for an index outside 0 .. count - 1, and for a pattern record that could not be
    // read.
    const KcPlHatchPattern* GetHatchPattern(int index) const;

    // Same class, equal height and width, and pairwise equal dash patterns; the pattern buffer
    // and the open pattern take no part.
    using KcPlBrush::operator==;
    using KcPlBrush::operator!=;
    bool operator==(const KcPlHatchBrush& other) const;
    bool operator!=(const KcPlHatchBrush& other) const { return !(*this == other); }

    Type GetBrushType() override { return HATCH_BRUSH; }
    bool IsTransparent() const override { return false; }

protected:
    ~KcPlHatchBrush() override {}
    int EqualsImpl(const KcOglNode* other) const override;
    // Width and height as Floats, a Nat32 pattern count and each pattern as a node record,
    // then a Nat32 count of the pattern buffer's values and each as a Float. The open pattern
    // is not persisted.
    void WriteContents(KcUWriteStream* stream) const override;
    // Patterns and buffer values are appended; each list stops at the first stream error.
    void ReadContents(KcUReadStream* stream) override;

private:
    double m_width = 0.0;
    double m_height = 0.0;
    KcURefPtrVector<KcPlHatchPattern> m_hatch_patterns;
    KcUFloatVector m_pattern_buffer;
    KcUAutoRefPtr<KcPlHatchPattern> m_open_pattern;

    KCPL_FIELDS_DECLARE();
};

typedef KcURefPtrVector<KcPlHatchBrush::KcPlHatchPattern> KcPlHatchPatternList;

// The exported instantiation of the pattern vector. The brush's own field instantiates the
// vector's class before any declaration could follow it, and GCC takes an export attribute on
// a class instantiation only before its first use; so there the members are exported one by
// one (with MinGW too, whose export list adds these inline members: KcPlExport.h).
#if defined(_MSC_VER)
KCPLOT_TEMPLATE_EXTERN template class KCPLOT_API KcURefPtrVector<KcPlHatchBrush::KcPlHatchPattern>;
#else
// An explicit instantiation must name the class by its template-id, not by the typedef.
#define KCPL_HATCH_PATTERN_LIST KcURefPtrVector<KcPlHatchBrush::KcPlHatchPattern>
#define KCPL_HATCH_PATTERN_LIST_MEMBERS(Prefix)                                                    \
    Prefix KCPL_HATCH_PATTERN_LIST::KcURefPtrVector();                                             \
    Prefix KCPL_HATCH_PATTERN_LIST::KcURefPtrVector(const KcPlHatchPatternList&);                  \
    Prefix KCPL_HATCH_PATTERN_LIST::~KcURefPtrVector();                                            \
    Prefix KcPlHatchPatternList& KCPL_HATCH_PATTERN_LIST::operator=(const KcPlHatchPatternList&);  \
    Prefix int KCPL_HATCH_PATTERN_LIST::Size() const;                                              \
    Prefix int KCPL_HATCH_PATTERN_LIST::Capacity() const;                                          \
    Prefix bool KCPL_HATCH_PATTERN_LIST::Empty() const;                                            \
    Prefix KcPlHatchBrush::KcPlHatchPattern* KCPL_HATCH_PATTERN_LIST::operator[](int) const;       \
    Prefix KcPlHatchBrush::KcPlHatchPattern* KCPL_HATCH_PATTERN_LIST::ItemAt(int) const;           \
    Prefix KcPlHatchBrush::KcPlHatchPattern* KCPL_HATCH_PATTERN_LIST::Front() const;               \
    Prefix KcPlHatchBrush::KcPlHatchPattern* KCPL_HATCH_PATTERN_LIST::Back() const;                \
    Prefix KcUVoidPtrVector& KCPL_HATCH_PATTERN_LIST::GetVector();                                 \
    Prefix const KcUVoidPtrVector& KCPL_HATCH_PATTERN_LIST::GetVector() const;                     \
    Prefix bool KCPL_HATCH_PATTERN_LIST::Reserve(int);                                             \
    Prefix void KCPL_HATCH_PATTERN_LIST::Swap(KcPlHatchPatternList&);                              \
    Prefix int KCPL_HATCH_PATTERN_LIST::Find(const KcPlHatchBrush::KcPlHatchPattern*) const;       \
    Prefix bool KCPL_HATCH_PATTERN_LIST::PushBack(KcPlHatchBrush::KcPlHatchPattern*);              \
    Prefix bool KCPL_HATCH_PATTERN_LIST::Insert(int, KcPlHatchBrush::KcPlHatchPattern*);           \
    Prefix void KCPL_HATCH_PATTERN_LIST::PopBack();                                                \
    Prefix void KCPL_HATCH_PATTERN_LIST::Erase(int);                                               \
    Prefix void KCPL_HATCH_PATTERN_LIST::Erase(int, int);                                          \
    Prefix void KCPL_HATCH_PATTERN_LIST::Clear();                                                  \
    Prefix void KCPL_HATCH_PATTERN_LIST::Replace(int, KcPlHatchBrush::KcPlHatchPattern*);          \
    Prefix void KCPL_HATCH_PATTERN_LIST::Copy(const KcPlHatchPatternList&);                        \
    Prefix void KCPL_HATCH_PATTERN_LIST::RefIfNonNull(KcPlHatchBrush::KcPlHatchPattern*);          \
    Prefix void KCPL_HATCH_PATTERN_LIST::UnrefIfNonNull(KcPlHatchBrush::KcPlHatchPattern*);

#if defined(_WIN32) || defined(__CYGWIN__)
// GCC ignores an import attribute on inline members, with a warning.
KCPL_HATCH_PATTERN_LIST_MEMBERS(extern template)
#else
KCPL_HATCH_PATTERN_LIST_MEMBERS(extern template KCPLOT_API)
#endif
#endif
