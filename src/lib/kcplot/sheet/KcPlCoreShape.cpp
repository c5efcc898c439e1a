#include "kcplot/KcPlCoreShape.h"
#include "KcPlRegistry.h"
#include "KcPlNodeConventions.h"
#include "kcplot/KcPlAppearance.h"
#include "kcplot/KcPlCoreShapeRepresentation.h"
#include "kcutil/KcUStream.h"

template class KCPLOT_TEMPLATE_DEFINITION_API KcURefPtrVector<KcPlCoreShape>;

KCPL_NODE_DEFINE(KcPlCoreShape, "KcPlCoreShape", KcOglNode)

namespace {
// The representation a geometry reference holds, or null when it holds another geometry.
const KcPlCoreShapeRepresentation* RepresentationOf(const KcOglGeomRef* geom_ref)
{
    const KcOglGeometry* geometry = geom_ref ? geom_ref->GetGeometry(0) : nullptr;
    if (!geometry ||
        !KcOglNode::IsSubType(geometry->GetType(), KcPlCoreShapeRepresentation::GetClassType()))
        return nullptr;
    return static_cast<const KcPlCoreShapeRepresentation*>(geometry);
}
} // namespace

void KcPlCoreShape::CalcBoundingBox(KcLBox2f* box) const
{
    const KcPlCoreShapeRepresentation* representation = RepresentationOf(m_geom_ref.GetPtr());
    if (!box || !representation)
        return;
    representation->GetBoundingBox(box);
    if (m_transform.IsNonNull())
        box->Transform(m_transform->GetTransform());
}

int KcPlCoreShape::EqualsImpl(const KcOglNode*) const { return 0; }

void KcPlCoreShape::WriteContents(KcUWriteStream* stream) const
{
    KcOglNode::WriteContents(stream);
    stream->WriteBoolean(m_transparency);
    KcPlWriteChild(stream, m_transform.GetPtr());
    KcPlWriteChild(stream, m_geom_ref.IsNonNull() ? m_geom_ref->GetGeometry(0) : nullptr);
}

void KcPlCoreShape::ReadContents(KcUReadStream* stream)
{
    KcOglNode::ReadContents(stream);
    m_transparency = stream->ReadBoolean();
    KcPlReadChild(stream, m_transform);
    KcOglNode* node = KcOglNode::ReadChecked(stream, KcOglGeometry::GetClassType());
    if (!node)
        return;
    // The reader checked the type: the node is a geometry.
    KcOglGeometry* geometry = static_cast<KcOglGeometry*>(node);
    KcOglGeomRef* geom_ref = new KcOglGeomRef();
    if (!geom_ref) {
        KcPlDiscardUnheld(geometry);
        stream->SetError(KCU_STREAM_ERROR_NO_MEMORY);
        return;
    }
    SetGeomRef(geom_ref);
    // The geometry reference takes the only reference on the geometry read.
    geom_ref->SetGeometry(geometry);
}
