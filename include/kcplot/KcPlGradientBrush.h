#pragma once
#include <cstddef>
#include "kcplot/KcPlFields.h"
#include "kcplot/KcPlBrush.h"
#include "kcplot/KcPlColor.h"
#include "kcplot/KcPlEnums.h"
#include "kcplot/KcPlNode.h"
#include "kcplot/KcPlTransform.h"

// The colour stops of a gradient in the order they were added: each an offset and a colour.
// Offsets are kept as given, neither sorted nor limited to a range. Storage comes from
// KcUMemory.
class KCPLOT_API KcPlOffsetColorList {
public:
    KcPlOffsetColorList() : m_stops(nullptr), m_count(0), m_capacity(0) {}
    ~KcPlOffsetColorList();

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;

    int GetCount() const { return m_count; }
    // For an index outside 0 .. count - 1: offset 0.0 and opaque black.
    double GetOffset(int index) const;
    KcPlColor GetColor(int index) const;

    // Both return false, leaving the list as it was, when memory runs out.
    bool Append(double offset, const KcPlColor& color);
    bool Reserve(int count);

    // Same count and, stop by stop, exactly equal offsets and equal colours.
    bool operator==(const KcPlOffsetColorList& other) const;
    bool operator!=(const KcPlOffsetColorList& other) const { return !(*this == other); }

private:
    KcPlOffsetColorList(const KcPlOffsetColorList&) = delete;
    KcPlOffsetColorList& operator=(const KcPlOffsetColorList&) = delete;

    struct Stop {
        double offset;
        unsigned char red, green, blue, alpha;
    };
    Stop* m_stops;
    int m_count;
    int m_capacity;
};

// Colours that vary along the line from a start point to an end point. The renderer
// interpolates; the library stores, persists and compares.
//
// The stop list is built once, by begin / stop... / end calls whose open state is shared by all
// linear gradients of a thread (the radial ones have their own): while one linear gradient's
// edit is open on a thread, no other linear gradient can begin one on that thread, and stops go
// to whichever linear gradient that already has a list they are given to. An edit with fewer
// than two stops stays open. Each thread has its own open state: an edit opened on one thread
// is invisible to every other.
class KCPLOT_API KcPlLinearGradientBrush : public KcPlBrush {
    KCPL_NODE_DECLARE_CREATABLE(KcPlLinearGradientBrush);

public:
    KcPlLinearGradientBrush() {}

    // Copies nine doubles, creating the array on first use; a null argument changes nothing.
    void SetTransform(const double* values) { m_transform.Set(values); }
    // The nine doubles, or null while no transform was set.
    const double (*GetTransform() const)[9] { return m_transform.Get(); }
    // Kept only within [0, 1]; anything else, NaN included, leaves the factor as it was.
    void SetOpacityFactor(double factor);
    double GetOpacityFactor() const { return m_opacity_factor; }
    // Each copies two doubles (x, y); a null argument changes nothing.
    void SetStartPoint(const double* point);
    void SetEndPoint(const double* point);
    const double (*GetStartPoint() const)[2] { return &m_start_point; }
    const double (*GetEndPoint() const)[2] { return &m_end_point; }

    // Gives this brush an empty stop list and opens the class's edit, when the brush has no
    // list yet and no linear gradient's edit is open.
    void OffsetColorsBegin();
    // Appends a stop when the class's edit is open and this brush has a list.
    void OffsetColor(double offset, unsigned char red, unsigned char green, unsigned char blue,
                     unsigned char alpha);
    // Closes the class's edit when it is open and this brush's list holds two stops or more.
    void OffsetColorsEnd();
    // Null until a stop list was begun (or read).
    const KcPlOffsetColorList* GetOffsetColors() const { return m_offset_colors; }

    void SetSpreadMethod(KtPlotGradientBrushMethod method) { m_spread_method = method; }
    KtPlotGradientBrushMethod GetSpreadMethod() const { return m_spread_method; }

    Type GetBrushType() override { return LINEAR_GRADIENT_BRUSH; }
    // Only the opacity factor decides; the stops' alpha plays no part.
    // A factor that is not a number (read from a document) counts as transparent.
    bool IsTransparent() const override { return !(m_opacity_factor >= 1.0); }

protected:
    ~KcPlLinearGradientBrush() override;
    // Transform, opacity, start and end points, stops, spread method, all exactly.
    int EqualsImpl(const KcOglNode* other) const override;
    // The transform block, opacity factor and the four point values as Floats, a Nat32 stop
    // count with each stop as a Float offset and four colour bytes, the spread method as an
    // Enum. Unlike the other brushes, no node base contents come first.
    void WriteContents(KcUWriteStream* stream) const override;
    // Reads the stops straight into this brush's own list: the class's edit state is not
    // touched, so an edit open elsewhere goes on undisturbed.
    void ReadContents(KcUReadStream* stream) override;

private:
    KcPlOptionalMatrix m_transform;
    double m_opacity_factor = 1.0;
    double m_start_point[2] = {0.0, 0.0};
    double m_end_point[2] = {0.0, 0.0};
    KcPlOffsetColorList* m_offset_colors = nullptr;
    KtPlotGradientBrushMethod m_spread_method = KT_PLOT_GRADIENT_BRUSH_METHOD_DEFAULT;

    KCPL_FIELDS_DECLARE();
};

// Colours that vary from a gradient origin outwards to the ellipse given by a centre and two
// radii. The stop list follows the same protocol as the linear gradient's, with an open state
// of its own shared by all radial gradients of a thread.
class KCPLOT_API KcPlRadialGradientBrush : public KcPlBrush {
    KCPL_NODE_DECLARE_CREATABLE(KcPlRadialGradientBrush);

public:
    KcPlRadialGradientBrush() {}

    void SetTransform(const double* values) { m_transform.Set(values); }
    const double (*GetTransform() const)[9] { return m_transform.Get(); }
    void SetOpacityFactor(double factor);
    double GetOpacityFactor() const { return m_opacity_factor; }
    void SetCenterPoint(const double* point);
    void SetGradientOriginPoint(const double* point);
    const double (*GetCenterPoint() const)[2] { return &m_center_point; }
    const double (*GetGradientOriginPoint() const)[2] { return &m_gradient_origin_point; }
    // Stored and returned unchanged.
    void SetMajorRadius(double radius) { m_major_radius = radius; }
    void SetMinorRadius(double radius) { m_minor_radius = radius; }
    double GetMajorRadius() const { return m_major_radius; }
    double GetMinorRadius() const { return m_minor_radius; }

    void OffsetColorsBegin();
    void OffsetColor(double offset, unsigned char red, unsigned char green, unsigned char blue,
                     unsigned char alpha);
    void OffsetColorsEnd();
    const KcPlOffsetColorList* GetOffsetColors() const { return m_offset_colors; }

    void SetSpreadMethod(KtPlotGradientBrushMethod method) { m_spread_method = method; }
    KtPlotGradientBrushMethod GetSpreadMethod() const { return m_spread_method; }

    Type GetBrushType() override { return RADIAL_GRADIENT_BRUSH; }
    // A factor that is not a number (read from a document) counts as transparent.
    bool IsTransparent() const override { return !(m_opacity_factor >= 1.0); }

protected:
    ~KcPlRadialGradientBrush() override;
    int EqualsImpl(const KcOglNode* other) const override;
    // The node base contents, then as the linear gradient with centre, origin and the two
    // radii in place of its points.
    void WriteContents(KcUWriteStream* stream) const override;
    void ReadContents(KcUReadStream* stream) override;

private:
    KcPlOptionalMatrix m_transform;
    double m_opacity_factor = 1.0;
    double m_center_point[2] = {0.0, 0.0};
    double m_gradient_origin_point[2] = {0.0, 0.0};
    double m_major_radius = 0.0;
    double m_minor_radius = 0.0;
    KcPlOffsetColorList* m_offset_colors = nullptr;
    KtPlotGradientBrushMethod m_spread_method = KT_PLOT_GRADIENT_BRUSH_METHOD_DEFAULT;

    KCPL_FIELDS_DECLARE();
};
