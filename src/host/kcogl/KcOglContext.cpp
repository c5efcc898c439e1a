/*
 * Keeps in memory what geometry reports while it is rendered, picked or taken apart. Render
 * contexts append draws and state switches in call order, and pick contexts append hit points. The
 * simple primitives collector counts points, lines and triangles, grows a bounding box and stores
 * vertices only when asked to. Records accumulate until ClearRecord, so a context used again
 * without it still holds the earlier results.
 */
#include "kcogl/KcOglContext.h"

// ---------------------------------------------------------------------------------------------
// Render contexts

KcOglRenderContext::~KcOglRenderContext() {}

void KcOglRenderContext::SendDraw(KcLPrimitiveTypes::Enum kind, unsigned int count)
{
    m_draws.push_back(Draw{kind, count});
}

void KcOglRenderContext::ClearRecord()
{
    m_draws.clear();
}

KcOglGLContext::~KcOglGLContext() {}

KcOglOGSContext::~KcOglOGSContext() {}

void KcOglOGSContext::SendEnableStencil(bool enable)
{
    Record(STATE_STENCIL, enable);
}

void KcOglOGSContext::SendEnableGouraund(bool enable)
{
    Record(STATE_GOURAUD, enable);
}

void KcOglOGSContext::SendEnableMultiSample(bool enable)
{
    Record(STATE_MULTI_SAMPLE, enable);
}

void KcOglOGSContext::Record(State state, bool enable)
{
    m_state_calls.push_back(StateCall{state, enable});
}

// Tells a state that was switched off from one that was never sent; IsStateEnabled returns false
// for both.
bool KcOglOGSContext::IsStateSent(State state) const
{
    for (const StateCall& call : m_state_calls) {
        if (call.state == state)
            return true;
    }
    return false;
}

bool KcOglOGSContext::IsStateEnabled(State state) const
{
    // Searches backwards because the latest call decides: stencil on, then off, gives false. The
    // index runs one ahead, since an unsigned counter could not drop below zero to end the loop.
    for (size_t i = m_state_calls.size(); i > 0; --i) {
        if (m_state_calls[i - 1].state == state)
            return m_state_calls[i - 1].enable;
    }
    return false;
}

void KcOglOGSContext::ClearRecord()
{
    // The base call clears the draws; without it they would outlive the state calls.
    KcOglRenderContext::ClearRecord();
    m_state_calls.clear();
}

// ---------------------------------------------------------------------------------------------
// Pick contexts

KcOglPickContext::~KcOglPickContext() {}

void KcOglPickContext::AddHit(const KcOglVec3f& point)
{
    m_hits.push_back(point);
}

void KcOglPickContext::ClearRecord()
{
    m_hits.clear();
}

KcOglPickFrustumContext::~KcOglPickFrustumContext() {}

KcOglPickSweepContext::~KcOglPickSweepContext() {}

// ---------------------------------------------------------------------------------------------
// Simple primitives

KcOglSimplePrimitives::~KcOglSimplePrimitives() {}

void KcOglSimplePrimitives::AddPoint(const KcOglVec3f& p)
{
    ++m_num_points;
    // Kinds are gathered as bits, so a mix of points and lines reports both.
    m_types |= KcLPrimitiveTypes::POINTS;
    m_box.ExtendBy(p);
    if (m_keep_vertices)
        m_point_vertices.push_back(p);
}

void KcOglSimplePrimitives::AddLine(const KcOglVec3f& a, const KcOglVec3f& b)
{
    ++m_num_lines;
    m_types |= KcLPrimitiveTypes::LINES;
    m_box.ExtendBy(a);
    m_box.ExtendBy(b);
    // Two entries per line: line i occupies 2i and 2i + 1. The counter above advances even when no
    // vertices are kept, so take the number of lines from it and not from this list.
    if (m_keep_vertices) {
        m_line_vertices.push_back(a);
        m_line_vertices.push_back(b);
    }
}

void KcOglSimplePrimitives::AddTriangle(const KcOglVec3f& a, const KcOglVec3f& b,
                                        const KcOglVec3f& c)
{
    ++m_num_triangles;
    m_types |= KcLPrimitiveTypes::TRIANGLES;
    m_box.ExtendBy(a);
    m_box.ExtendBy(b);
    m_box.ExtendBy(c);
    // Three entries per triangle, in the order given, so the winding is preserved.
    if (m_keep_vertices) {
        m_triangle_vertices.push_back(a);
        m_triangle_vertices.push_back(b);
        m_triangle_vertices.push_back(c);
    }
}

void KcOglSimplePrimitives::ClearRecord()
{
    m_num_points = 0;
    m_num_lines = 0;
    m_num_triangles = 0;
    m_types = KcLPrimitiveTypes::NONE;
    // The empty box has inverted infinite bounds, so the next point sets both ends. A box zeroed
    // instead would always include the origin. The choice to keep vertices is left as it was.
    m_box.MakeEmpty();
    m_point_vertices.clear();
    m_line_vertices.clear();
    m_triangle_vertices.clear();
}
