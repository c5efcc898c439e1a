#pragma once
#include <cstddef>
#include <vector>

#include "kclinear/KcLPrimitiveTypes.h"
#include "kcogl/KcOglBox3f.h"

// The contexts a geometry is drawn, picked and taken apart into. This layer has no renderer of
// its own: every context records what it is sent, in order, so that a caller (or a test) can read
// it back. The Send/Add operations are virtual so that a host renderer can derive from a context
// and act on the calls as well.

// Vertex arrays and array contexts are not offered by any geometry of this layer: the types exist
// so that the geometry slots that take them can be declared and overridden.
class KcOglVertexArray;
class KcOglVertexArrayGenerator;
class KcOglArrayContext;

// What every render context records: the draws a geometry sends.
class KcOglRenderContext {
public:
    struct Draw {
        KcLPrimitiveTypes::Enum kind;
        unsigned int count; // primitives of that kind
    };

    KcOglRenderContext() {}
    virtual ~KcOglRenderContext();

    // Records one draw of count primitives of one kind.
    virtual void SendDraw(KcLPrimitiveTypes::Enum kind, unsigned int count);

    size_t GetNumDraws() const { return m_draws.size(); }
    // i below GetNumDraws().
    const Draw& GetDraw(size_t i) const { return m_draws[i]; }

    // Forgets everything recorded.
    virtual void ClearRecord();

private:
    std::vector<Draw> m_draws;
};

// The fixed-function (GL) render path.
class KcOglGLContext : public KcOglRenderContext {
public:
    KcOglGLContext() {}
    ~KcOglGLContext() override;
};

// The shader (OGS) render path: render state, then draws. The state calls are recorded in the
// order sent; a state never sent is "untouched" (IsStateSent false).
class KcOglOGSContext : public KcOglRenderContext {
public:
    enum State { STATE_STENCIL = 0, STATE_GOURAUD = 1, STATE_MULTI_SAMPLE = 2 };
    struct StateCall {
        State state;
        bool enable;
    };

    KcOglOGSContext() {}
    ~KcOglOGSContext() override;

    virtual void SendEnableStencil(bool enable);
    // Gouraud shading (per-vertex colour interpolation).
    virtual void SendEnableGouraund(bool enable);
    virtual void SendEnableMultiSample(bool enable);

    size_t GetNumStateCalls() const { return m_state_calls.size(); }
    // i below GetNumStateCalls().
    const StateCall& GetStateCall(size_t i) const { return m_state_calls[i]; }
    // Whether the state was sent at all, and the last value sent (false when never sent).
    bool IsStateSent(State state) const;
    bool IsStateEnabled(State state) const;

    void ClearRecord() override;

private:
    void Record(State state, bool enable);
    std::vector<StateCall> m_state_calls;
};

// A pick: the volume to test and the hits the geometry reports. The volume is an axis-aligned
// box in the geometry's own coordinates (an orthographic frustum); an empty volume hits nothing,
// which is for the geometry to decide.
class KcOglPickContext {
public:
    KcOglPickContext() {}
    explicit KcOglPickContext(const KcOglBox3f& volume) : m_volume(volume) {}
    virtual ~KcOglPickContext();

    const KcOglBox3f& GetVolume() const { return m_volume; }
    void SetVolume(const KcOglBox3f& volume) { m_volume = volume; }

    // Records one hit at the point where the geometry met the volume.
    virtual void AddHit(const KcOglVec3f& point);

    size_t GetNumHits() const { return m_hits.size(); }
    // i below GetNumHits().
    const KcOglVec3f& GetHit(size_t i) const { return m_hits[i]; }

    virtual void ClearRecord();

private:
    KcOglBox3f m_volume;
    std::vector<KcOglVec3f> m_hits;
};

// A pick by a frustum, held as its volume.
class KcOglPickFrustumContext : public KcOglPickContext {
public:
    KcOglPickFrustumContext() {}
    explicit KcOglPickFrustumContext(const KcOglBox3f& volume) : KcOglPickContext(volume) {}
    ~KcOglPickFrustumContext() override;
};

// A pick by a volume swept along an offset: everything the volume passes over between its place
// and its place moved by the offset.
class KcOglPickSweepContext : public KcOglPickContext {
public:
    KcOglPickSweepContext() {}
    KcOglPickSweepContext(const KcOglBox3f& volume, const KcOglVec3f& sweep)
        : KcOglPickContext(volume), m_sweep(sweep)
    {
    }
    ~KcOglPickSweepContext() override;

    const KcOglVec3f& GetSweep() const { return m_sweep; }
    void SetSweep(const KcOglVec3f& sweep) { m_sweep = sweep; }

private:
    KcOglVec3f m_sweep;
};

// Receives a geometry as simple primitives: points, lines (two vertices) and triangles (three).
// It always keeps the counts, the bounds of every vertex received and the kinds received; it
// keeps the vertices themselves only when made with keep_vertices (the default), so that a caller
// that wants only the summary does not pay for a copy of the geometry.
class KcOglSimplePrimitives {
public:
    explicit KcOglSimplePrimitives(bool keep_vertices = true) : m_keep_vertices(keep_vertices) {}
    virtual ~KcOglSimplePrimitives();

    virtual void AddPoint(const KcOglVec3f& p);
    virtual void AddLine(const KcOglVec3f& a, const KcOglVec3f& b);
    virtual void AddTriangle(const KcOglVec3f& a, const KcOglVec3f& b, const KcOglVec3f& c);

    unsigned int GetNumPoints() const { return m_num_points; }
    unsigned int GetNumLines() const { return m_num_lines; }
    unsigned int GetNumTriangles() const { return m_num_triangles; }
    // POINTS, LINES and TRIANGLES for the kinds received at least once; NONE when nothing was.
    KcLPrimitiveTypes::Enum GetPrimitiveTypes() const { return m_types; }
    // The bounds of every vertex received; empty when nothing was.
    const KcOglBox3f& GetBoundingBox() const { return m_box; }

    bool GetKeepVertices() const { return m_keep_vertices; }
    // The vertices kept, in the order received: one per point, two per line, three per
    // triangle. Empty when the vertices are not kept.
    const std::vector<KcOglVec3f>& GetPointVertices() const { return m_point_vertices; }
    const std::vector<KcOglVec3f>& GetLineVertices() const { return m_line_vertices; }
    const std::vector<KcOglVec3f>& GetTriangleVertices() const { return m_triangle_vertices; }

    virtual void ClearRecord();

private:
    bool m_keep_vertices;
    unsigned int m_num_points = 0;
    unsigned int m_num_lines = 0;
    unsigned int m_num_triangles = 0;
    KcLPrimitiveTypes::Enum m_types = KcLPrimitiveTypes::NONE;
    KcOglBox3f m_box;
    std::vector<KcOglVec3f> m_point_vertices;
    std::vector<KcOglVec3f> m_line_vertices;
    std::vector<KcOglVec3f> m_triangle_vertices;
};
