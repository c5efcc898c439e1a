#pragma once
#include "kcplot/KcPlColor.h"
#include "kcplot/KcPlFields.h"
#include "kcplot/KcPlNode.h"
#include "kcutil/KcURefPtr.h"

// How an area or a stroke is painted. Brushes compare by class through operator== and by
// content through KcOglNode::Equals.
class KCPLOT_API KcPlBrush : public KcOglNode {
    KCPL_NODE_DECLARE(KcPlBrush);

public:
    // Stored in files and switched on by renderers: the values never change.
    enum Type {
        GEOMETRY_BRUSH = 0,
        IMAGE_BRUSH = 1,
        SOLID_COLOR_BRUSH = 2,
        LINEAR_GRADIENT_BRUSH = 3,
        RADIAL_GRADIENT_BRUSH = 4,
        HATCH_BRUSH = 5,
        VERTEX_COLOR_BRUSH = 6
    };

    virtual Type GetBrushType() = 0;
    // True when painting with the brush may leave pixels less than fully opaque.
    virtual bool IsTransparent() const = 0;
    // Same registered class, whatever the contents.
    virtual bool operator==(const KcPlBrush& other) const;
    virtual bool operator!=(const KcPlBrush& other) const;

protected:
    KcPlBrush() {}
    ~KcPlBrush() override {}
    int EqualsImpl(const KcOglNode* other) const override = 0;
    void WriteContents(KcUWriteStream* stream) const override;
    void ReadContents(KcUReadStream* stream) override;

private:
    KcPlBrush(const KcPlBrush&) = delete;
    virtual KcPlBrush& operator=(const KcPlBrush&);
};

// One colour, opaque black by default.
class KCPLOT_API KcPlSolidColorBrush : public KcPlBrush {
    KCPL_NODE_DECLARE_CREATABLE(KcPlSolidColorBrush);

public:
    KcPlSolidColorBrush() {}
    void SetColor(unsigned char red, unsigned char green, unsigned char blue,
                  unsigned char alpha)
    {
        m_color.Set(red, green, blue, alpha);
    }
    const KcPlColor& GetColor() const { return m_color; }

    Type GetBrushType() override { return SOLID_COLOR_BRUSH; }
    bool IsTransparent() const override { return m_color.IsTransparent(); }
    using KcPlBrush::operator==;
    using KcPlBrush::operator!=;
    // Same class and the same colour.
    bool operator==(const KcPlSolidColorBrush& other) const;
    bool operator!=(const KcPlSolidColorBrush& other) const { return !(*this == other); }

protected:
    ~KcPlSolidColorBrush() override {}
    int EqualsImpl(const KcOglNode* other) const override;
    // The colour's four bytes: red, green, blue, alpha.
    void WriteContents(KcUWriteStream* stream) const override;
    void ReadContents(KcUReadStream* stream) override;

private:
    KcPlColor m_color;

    KCPL_FIELDS_DECLARE();
};

// No colour of its own: the colours come from the points of the path's segments.
class KCPLOT_API KcPlVertexColorBrush : public KcPlBrush {
    KCPL_NODE_DECLARE_CREATABLE(KcPlVertexColorBrush);

public:
    KcPlVertexColorBrush() {}
    Type GetBrushType() override { return VERTEX_COLOR_BRUSH; }
    // The point colours decide instead.
    bool IsTransparent() const override { return false; }
    using KcPlBrush::operator==;
    using KcPlBrush::operator!=;
    bool operator==(const KcPlVertexColorBrush& other) const;
    bool operator!=(const KcPlVertexColorBrush& other) const { return !(*this == other); }
    virtual int Equals(const KcOglNode* other) const { return EqualsImpl(other); }

protected:
    ~KcPlVertexColorBrush() override {}
    int EqualsImpl(const KcOglNode* other) const override;
    void WriteContents(KcUWriteStream* stream) const override;
    void ReadContents(KcUReadStream* stream) override;
};

KCPLOT_TEMPLATE_EXTERN template class KCPLOT_API KcUAutoRefPtr<KcPlBrush>;
