#include "kcplot/KcPlGeometryBrush.h"
#include "KcPlRegistry.h"
#include "KcPlNodeConventions.h"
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

int KcPlGeometryBrush::EqualsImpl(const KcOglNode* other_node) const
{
    const KcPlGeometryBrush& other = *static_cast<const KcPlGeometryBrush*>(other_node);
    if (m_transform != other.m_transform || !(m_opacity_factor == other.m_opacity_factor))
        return 0;
    const double* const mine[4] = {m_view_source_origin, m_view_source_size,
                                   m_view_destination_origin, m_view_destination_size};
    const double* const theirs[4] = {other.m_view_source_origin, other.m_view_source_size,
                                     other.m_view_destination_origin,
                                     other.m_view_destination_size};
    for (int i = 0; i < 4; ++i) {
        if (!(mine[i][0] == theirs[i][0]) || !(mine[i][1] == theirs[i][1]))
            return 0;
    }
    return m_tile_mode == other.m_tile_mode && m_tile_offset == other.m_tile_offset ? 1 : 0;
}

void KcPlGeometryBrush::WriteContents(KcUWriteStream* stream) const
{
    KcPlBrush::WriteContents(stream);
    m_transform.Write(stream);
    stream->WriteFloat(m_opacity_factor);
    stream->WriteFloat(m_view_source_origin[0]);
    stream->WriteFloat(m_view_source_origin[1]);
    stream->WriteFloat(m_view_source_size[0]);
    stream->WriteFloat(m_view_source_size[1]);
    stream->WriteFloat(m_view_destination_origin[0]);
    stream->WriteFloat(m_view_destination_origin[1]);
    stream->WriteFloat(m_view_destination_size[0]);
    stream->WriteFloat(m_view_destination_size[1]);
    stream->WriteEnum(m_tile_mode);
    stream->WriteFloat(m_tile_offset);
    KcPlWriteChild(stream, m_geometry_resource.GetPtr());
}

void KcPlGeometryBrush::ReadContents(KcUReadStream* stream)
{
    KcPlBrush::ReadContents(stream);
    m_transform.Read(stream);
    m_opacity_factor = stream->ReadFloat();
    m_view_source_origin[0] = stream->ReadFloat();
    m_view_source_origin[1] = stream->ReadFloat();
    m_view_source_size[0] = stream->ReadFloat();
    m_view_source_size[1] = stream->ReadFloat();
    m_view_destination_origin[0] = stream->ReadFloat();
    m_view_destination_origin[1] = stream->ReadFloat();
    m_view_destination_size[0] = stream->ReadFloat();
    m_view_destination_size[1] = stream->ReadFloat();
    m_tile_mode = static_cast<KtPlotBrushTileMode>(stream->ReadEnum());
    m_tile_offset = stream->ReadFloat();
    KcPlReadChild(stream, m_geometry_resource);
}
