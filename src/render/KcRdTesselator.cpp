#include "kcplot_render/KcRdTesselator.h"

// Placeholder bodies, replaced by the tessellator.

KcRdCachedGeometry::KcRdCachedGeometry(const KcPlCoreShapeRepresentation* owner) : m_owner(owner)
{
}
KcRdCachedGeometry::~KcRdCachedGeometry() {}
void KcRdCachedGeometry::OGSRender(KcOglOGSContext*) {}
void KcRdCachedGeometry::Clear() { m_valid = false; }
void KcRdCachedGeometry::GLRender(KcOglGLContext*) {}
void KcRdCachedGeometry::PickFrustum(KcOglPickFrustumContext*) {}
void KcRdCachedGeometry::GenerateSimplePrimitives(KcOglSimplePrimitives*) {}
unsigned int KcRdCachedGeometry::GetNumTriangles() const { return 0; }
KcLPrimitiveTypes::Enum KcRdCachedGeometry::GetPrimitiveKinds() const
{
    return KcLPrimitiveTypes::NONE;
}
KcOglBox3f KcRdCachedGeometry::GetBounds() const { return KcOglBox3f(); }

KcRdTesselator::KcRdTesselator(unsigned int lod) { SetLod(lod); }
KcRdTesselator::~KcRdTesselator() {}
void KcRdTesselator::SetLod(unsigned int lod)
{
    m_lod = (lod == LOD_LOW || lod == LOD_HIGH) ? lod : static_cast<unsigned int>(LOD_MEDIUM);
}
bool KcRdTesselator::Tessellate(const KcPlCoreShapeRepresentation*) { return false; }
bool KcRdTesselator::CalcStatistics(const KcPlCoreShapeRepresentation*, KcPlotGeomStatistic*)
{
    return false;
}
KcPlCachedGeometry* KcRdTesselator::CreateCachedGeometry() { return nullptr; }
bool KcRdTesselator::Build(const KcPlCoreShapeRepresentation*, unsigned int, KcRdCachedGeometry*)
{
    return false;
}
