/*
 * Gathers the output of streams into one node: core shapes move over, while snap points are
 * appended as a copy. A stream fills its snap points in End, so it must be ended before
 * AddGeometry is called with it.
 */
#include "kcplot/KcPlResource.h"
#include "KcPlRegistry.h"
#include "KcPlFieldArchives.h"
#include <cstring>
#include "kcplot/KcPlCoreShape.h"
#include "kcplot/KcPlStream.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlResource>;

KCPL_NODE_DEFINE(KcPlResource, "KcPlResource", KcOglNode)

KcPlResource::KcPlResource() : m_recenter_threshold(DEFAULT_RECENTER_THRESHOLD) {}

KcPlResource::~KcPlResource() {}

void KcPlResource::AddGeometry(KcPlStream* stream)
{
    if (!stream)
        return;
    KcURefPtrVector<KcPlCoreShape>& shapes = stream->GetCoreShapes();
    const KcOglArray2f& points = stream->GetSnapPoints();
    const int shape_count = shapes.Size();
    const size_t old_points = m_snap_points.GetNum();
    const size_t new_points = points.GetNum();

    // Everything that can fail is done first, so that a lack of memory moves nothing: no shape
    // is ever held by both or by neither.
    if (shape_count > 0 && !m_geometry.Reserve(m_geometry.Size() + shape_count))
        return;
    if (new_points > 0) {
        if (!m_snap_points.SetNum(old_points + new_points))
            return;
        // Two floats per point: with 3 old and 2 new points the copy starts at float 6 and takes 4
        // floats.
        std::memcpy(m_snap_points.GetData() + 2 * old_points, points.GetData(),
                    new_points * 2 * sizeof(float));
    }

    // Each shape is held here before the stream's list lets go of it.
    for (int i = 0; i < shape_count; ++i)
        m_geometry.PushBack(shapes.ItemAt(i));
    // Only the shapes leave the stream; adding it again would append its snap points a second
    // time.
    shapes.Clear();
    // The latest stream added replaces the threshold, even if it brought no shapes.
    m_recenter_threshold = stream->GetRecenterThreshold();
}

// Equality compares the snap points only.
template <class Archive, class... Self>
void KcPlResource::Persist(Archive& a, Self&... s)
{
    a.Float(KcPlField("recenter threshold").NotCompared(), s.m_recenter_threshold...);
    a.Block("snap points", s.m_snap_points...);
    a.Nodes(KcPlField("core shape").Label("").NotCompared(), s.m_geometry...);
}

KCPL_FIELDS_DEFINE(KcPlResource, KcOglNode)
