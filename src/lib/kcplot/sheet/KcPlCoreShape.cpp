#include "kcplot/KcPlCoreShape.h"
#include "KcPlRegistry.h"
#include "KcPlFieldArchives.h"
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

namespace {
// The geometry the shape's reference holds, as a record of a geometry class; a reader makes a
// new reference for the geometry it gets, which is then its only holder. Shapes are equal only
// as the same object, so this part never compares equal.
struct RepresentationPart {
    static void Write(KcUWriteStream* stream, const KcPlCoreShape& shape)
    {
        const KcOglGeomRef* geom_ref = shape.GetGeomRef();
        KcPlWriteChild(stream, geom_ref ? geom_ref->GetGeometry(0) : nullptr);
    }
    static void Read(KcUReadStream* stream, KcPlCoreShape& shape)
    {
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
        shape.SetGeomRef(geom_ref);
        // The geometry reference takes the only reference on the geometry read.
        geom_ref->SetGeometry(geometry);
    }
    static bool Equal(const KcPlCoreShape&, const KcPlCoreShape&) { return false; }
    static int Rows() { return 1; }
};
} // namespace

template <class Archive, class... Self>
void KcPlCoreShape::Persist(Archive& a, Self&... s)
{
    a.Boolean("transparency", s.m_transparency...);
    a.Child("transform", s.m_transform...);
    a.Custom(KcPlField("representation"), RepresentationPart(), s...);
}

KCPL_FIELDS_DEFINE(KcPlCoreShape, KcOglNode)
