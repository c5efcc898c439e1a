/*
 * Keeps a world transform and an optional list of clip figures, which the node owns and deletes
 * with itself, and declares both to the archives through one field list.
 */
#include "kcplot/KcPlViewportStyle.h"
#include "KcPlRegistry.h"
#include "KcPlFieldArchives.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcUAutoRefPtr<KcPlViewportStyle>;

KCPL_NODE_DEFINE(KcPlViewportStyle, "KcPlViewportStyle", KcOglNode)

KcPlViewportStyle::~KcPlViewportStyle() { KcPlDeleteNodeVector(m_clip_geometry); }

void KcPlViewportStyle::SetClipGeometry(KcURefPtrVector<KcPlPathFigure>& figures)
{
    // The helper gets the caller's vector as non-const, so do not count on its contents after the
    // call.
    KcPlSwapOptionalNodeVector(m_clip_geometry, figures);
}

int KcPlViewportStyle::Equals(const KcOglNode* other) const
{
    // EqualsImpl reads the other node as a viewport style, so anything else is refused first.
    if (!dynamic_cast<const KcPlViewportStyle*>(other))
        return 0;
    return EqualsImpl(other);
}

template <class Archive, class... Self>
void KcPlViewportStyle::Persist(Archive& a, Self&... s)
{
    a.Matrix(KcPlField("world transform").Shown(), s.m_world_transform...);
    a.OptionalNodes(KcPlField("clip figure").Label("clip").Shown().CountNat32(),
                    s.m_clip_geometry...);
}

KCPL_FIELDS_DEFINE(KcPlViewportStyle, KcOglNode)
