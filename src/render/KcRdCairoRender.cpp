#include "kcplot_render/KcRdCairoRender.h"

// Placeholder bodies, replaced by the renderer.

bool KcRdSheet::Read(const char*, std::string* error)
{
    if (error)
        *error = "rendering is not built yet";
    return false;
}
bool KcRdSheet::AddResource(const KcPlResource*) { return false; }

KcRdCairoContext::KcRdCairoContext(cairo_t* cr) : m_cr(cr) {}
KcRdCairoContext::~KcRdCairoContext() {}
void KcRdCairoContext::DrawCachedGeometry(const KcRdCachedGeometry&) {}

void KcRdDrawShapes(cairo_t*, const KcURefPtrVector<KcPlCoreShape>&, int,
                    const std::function<void(size_t, size_t)>&)
{
}
KcRdPage KcRdPageOf(const KcRdSheet&, double) { return KcRdPage(); }
cairo_surface_t* KcRdRenderImage(const KcRdSheet&, const KcRdRenderOptions&, std::string*)
{
    return nullptr;
}
bool KcRdRenderFile(const KcRdSheet&, const KcRdRenderOptions&, const char*, std::string*)
{
    return false;
}

KcRdRender::~KcRdRender() {}
bool KcRdRender::BeginFrame(KcOglOGSContext* context)
{
    m_context = context;
    return context != nullptr;
}
void KcRdRender::RenderGeometry(KcOglGeometry*) {}
void KcRdRender::EndFrame() { m_context = nullptr; }
