#include "kcplot/KcPlGeometryBrush.h"
#include "KcPlRegistry.h"
#include "KcPlFieldArchives.h"
#include "kcutil/KcUStream.h"

// Out of line, so that the class's vtable and type information live in the library.
KcPlCachedGeometryBrush::~KcPlCachedGeometryBrush() {}

KCPL_NODE_DEFINE(KcPlGeometryBrush, "KcPlGeometryBrush", KcPlBrush)

KcPlGeometryBrush::KcPlGeometryBrush()
    : m_opacity_factor(1.0),
      m_view_source_origin{0.0, 0.0},
      m_view_source_size{0.0, 0.0},
      m_view_destination_origin{0.0, 0.0},
      m_view_destination_size{0.0, 0.0},
      m_tile_mode(KT_PLOT_BRUSH_TILE_MODE_DEFAULT),
      m_tile_offset(0.0),
      m_cached(nullptr)
{
}

KcPlGeometryBrush::~KcPlGeometryBrush()
{
    delete m_cached;
    m_cached = nullptr;
}

void KcPlGeometryBrush::SetTransform(const double* transform) { m_transform.Set(transform); }

void KcPlGeometryBrush::SetOpacityFactor(double opacity_factor)
{
    if (KcPlIsOpacityFactor(opacity_factor))
        m_opacity_factor = opacity_factor;
}

namespace {
// Both pairs, or neither: only a rectangle with a positive width and height is taken.
void SetRectangle(double (&origin)[2], double (&size)[2], const double* new_origin,
                  const double* new_size)
{
    if (!new_origin || !new_size || !(new_size[0] > 0.0 && new_size[1] > 0.0))
        return;
    origin[0] = new_origin[0];
    origin[1] = new_origin[1];
    size[0] = new_size[0];
    size[1] = new_size[1];
}

} // namespace

void KcPlGeometryBrush::SetViewSource(const double* origin, const double* size)
{
    SetRectangle(m_view_source_origin, m_view_source_size, origin, size);
}

void KcPlGeometryBrush::SetViewDestination(const double* origin, const double* size)
{
    SetRectangle(m_view_destination_origin, m_view_destination_size, origin, size);
}

void KcPlGeometryBrush::SetCachedGeometryBrush(KcPlCachedGeometryBrush* cached)
{
    if (cached == m_cached)
        return;
    // The brush owns what it holds: an object replaced is one nobody else will delete.
    delete m_cached;
    m_cached = cached;
}

bool KcPlGeometryBrush::IsTransparent() const
{
    // A factor read from a stream is not range-checked: NaN counts as below 1.
    return !(m_opacity_factor >= 1.0);
}

// Equality passes over the resource.
template <class Archive, class... Self>
void KcPlGeometryBrush::Persist(Archive& a, Self&... s)
{
    a.Matrix("transform", s.m_transform...);
    a.Float("opacity factor", s.m_opacity_factor...);
    a.Floats("view source origin", 2, s.m_view_source_origin...);
    a.Floats("view source size", 2, s.m_view_source_size...);
    a.Floats("view destination origin", 2, s.m_view_destination_origin...);
    a.Floats("view destination size", 2, s.m_view_destination_size...);
    a.Enum("tile mode", s.m_tile_mode...);
    a.Float("tile offset", s.m_tile_offset...);
    a.Child(KcPlField("geometry resource").Label("resource").NotCompared(),
            s.m_geometry_resource...);
}

KCPL_FIELDS_DEFINE(KcPlGeometryBrush, KcPlBrush)
