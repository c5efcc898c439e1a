/*
 * Routes tessellation requests to an installed tessellator, picks the level of detail from a
 * global option, and supplies the base behaviour of cached geometry, renderers and canvases. A
 * request enters the static Tessellate, which asks GetTesselatorImpl for the calling thread's own
 * object first and the process-wide one second, then passes the representation on. Both
 * registrations are raw pointers that nothing here deletes, so whoever installs a tessellator must
 * keep it alive until it is replaced or cleared and no call is still using it.
 */
#include "kcplot/KcPlRender.h"
#include "KcPlRegistry.h"

#include "kcutil/KcUError.h"
#include "kcutil/KcUMemory.h"
#include "kcutil/KcUOption.h"

namespace {
const char* const kLodOptionName = "interface.display.2d_graphics.lod";
} // namespace

// ---------------------------------------------------------------------------------------------
// Statistic

KcPlotGeomStatistic::KcPlotGeomStatistic()
    : m_primitive_types(KcLPrimitiveTypes::NONE), m_bounding_box(), m_triangle_count(0)
{
}

KcPlotGeomStatistic::KcPlotGeomStatistic(const KcPlotGeomStatistic& other)
    : m_primitive_types(other.m_primitive_types), m_bounding_box(other.m_bounding_box),
      m_triangle_count(other.m_triangle_count)
{
}

KcPlotGeomStatistic& KcPlotGeomStatistic::operator=(const KcPlotGeomStatistic& other)
{
    m_primitive_types = other.m_primitive_types;
    m_bounding_box = other.m_bounding_box;
    m_triangle_count = other.m_triangle_count;
    return *this;
}

KcPlotGeomStatistic::~KcPlotGeomStatistic() {}

KCPL_ALLOCATION_DEFINE(KcPlotGeomStatistic)

// ---------------------------------------------------------------------------------------------
// Tessellator

std::atomic<KcPlotTesselator*> KcPlotTesselator::m_tesselator_impl{nullptr};

namespace {
// The calling thread's own implementation, in front of the process-wide one.
thread_local KcPlotTesselator* t_thread_tesselator = nullptr;
} // namespace

KcPlotTesselator::KcPlotTesselator() : m_lod(LOD_MEDIUM) {}

KcPlotTesselator::KcPlotTesselator(const KcPlotTesselator& other) : m_lod(other.m_lod) {}

KcPlotTesselator& KcPlotTesselator::operator=(const KcPlotTesselator& other)
{
    m_lod = other.m_lod;
    return *this;
}

KcPlotTesselator::~KcPlotTesselator() {}

bool KcPlotTesselator::Tessellate(const KcPlCoreShapeRepresentation* representation)
{
    // Looked up once, so the pointer tested for null is the one called even if another thread
    // installs a different tessellator in between.
    KcPlotTesselator* installed = GetTesselatorImpl();
    if (!installed || !representation)
        return false;
    // Success means "handed over": whether the implementation built a cache is for the
    // representation to find out from the cache itself.
    installed->Tessellate(representation);
    return true;
}

void KcPlotTesselator::SetTesselatorImpl(KcPlotTesselator* tesselator)
{
    // The release store pairs with the acquire load in GetTesselatorImpl: a thread that sees the
    // new pointer also sees the writes that set the object up before it was installed.
    m_tesselator_impl.store(tesselator, std::memory_order_release);
}

void KcPlotTesselator::SetThreadTesselatorImpl(KcPlotTesselator* tesselator)
{
    // Affects the calling thread alone; passing null makes its later lookups fall back to the
    // process-wide tessellator.
    t_thread_tesselator = tesselator;
}

KcPlotTesselator* KcPlotTesselator::GetThreadTesselatorImpl() { return t_thread_tesselator; }

KcPlotTesselator* KcPlotTesselator::GetTesselatorImpl()
{
    if (KcPlotTesselator* own = t_thread_tesselator)
        return own;
    return m_tesselator_impl.load(std::memory_order_acquire);
}

KcPlotTesselator::LevelOfDetail KcPlotTesselator::GetLodFromGlobalOption()
{
    KcUAutoRefPtr<KcUName> option = KcUOption::GetName(kLodOptionName);
    // A missing option and one that was never set both give medium, the level a newly constructed
    // tessellator starts with.
    if (option.IsNull() || !option->IsSet())
        return LOD_MEDIUM;
    switch (option->GetInt()) {
    case 0:
        return LOD_LOW;
    case 1:
        return LOD_MEDIUM;
    case 2:
        return LOD_HIGH;
    // Out-of-range values are not clamped: 7 gives medium, not high, and so does -1.
    default:
        return LOD_MEDIUM;
    }
}

// ---------------------------------------------------------------------------------------------
// Cached geometry

KcPlCachedGeometry::KcPlCachedGeometry() : m_lod(1) {}

// Copies the level alone; a subclass that holds geometry has to deal with it in its own copy
// operations.
KcPlCachedGeometry::KcPlCachedGeometry(const KcPlCachedGeometry& other) : m_lod(other.m_lod) {}

KcPlCachedGeometry& KcPlCachedGeometry::operator=(const KcPlCachedGeometry& other)
{
    m_lod = other.m_lod;
    return *this;
}

KcPlCachedGeometry::~KcPlCachedGeometry() {}

void KcPlCachedGeometry::SetLod(unsigned int lod)
{
    // Setting the current level again keeps the geometry already built, so callers may repeat the
    // call without forcing a rebuild.
    if (lod == m_lod)
        return;
    // Geometry built at the old level must not be drawn under the new label.
    Clear();
    m_lod = lod;
}

// ---------------------------------------------------------------------------------------------
// Renderer

KcPlRender::KcPlRender() {}

KcPlRender::KcPlRender(const KcPlRender&) {}

KcPlRender& KcPlRender::operator=(const KcPlRender&)
{
    return *this;
}

KcPlRender::~KcPlRender() {}

KCPL_ALLOCATION_DEFINE_FOR_SUBCLASSES(KcPlRender)

void KcPlRender::Initialise() { KcPlStartComponent(KT_PLOT_COMPONENT_RENDER); }

void KcPlRender::Terminate() { KcPlEndComponent(KT_PLOT_COMPONENT_RENDER); }

// The answer comes from the component registry that Initialise and Terminate report to; no flag is
// kept here.
int KcPlRender::IsInitialised() { return KcPlIsComponentStarted(KT_PLOT_COMPONENT_RENDER); }

// ---------------------------------------------------------------------------------------------
// Render canvas

KcPlRenderCanvas::KcPlRenderCanvas() {}

KcPlRenderCanvas::KcPlRenderCanvas(const KcPlRenderCanvas&) {}

KcPlRenderCanvas& KcPlRenderCanvas::operator=(const KcPlRenderCanvas&)
{
    return *this;
}

KcPlRenderCanvas::~KcPlRenderCanvas() {}
