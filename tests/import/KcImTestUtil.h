#pragma once
// What the importer's suites share: the library started for streaming, documents imported from
// memory into a resource, and walks over the core shapes made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "KcPlTestUtil.h"
#include "kcplot/kcplot.h"
#include "kcplot_import/KcImSvg.h"

class KcImTest : public KcPlTest {
protected:
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlColor::Initialise();
        KcPlGeometryStream::Initialise();
        KcPlStream::Initialise();
    }
    void TearDown() override
    {
        m_resource.Clear();
        m_result = KcImSvgResult();
        KcPlStream::Terminate();
        KcPlGeometryStream::Terminate();
        KcPlColor::Terminate();
        KcPlTest::TearDown();
    }

    // Imports the document; the core shapes land in m_resource, the outcome in m_result.
    bool Import(const std::string& svg, KcImSvgInput input = KcImSvgInput())
    {
        input.data = reinterpret_cast<const uint8_t*>(svg.data());
        input.size = svg.size();
        return ImportInput(input);
    }
    bool ImportInput(const KcImSvgInput& input)
    {
        KcUAutoRefPtr<KcPlStream> stream(new KcPlStream(0));
        m_resource = new KcPlResource();
        const bool ok = KcImSvgImport(input, stream.GetPtr(), &m_result);
        m_resource->AddGeometry(stream.GetPtr());
        stream.Clear();
        m_result.nodes.Clear();
        return ok;
    }

    const KcURefPtrVector<KcPlCoreShape>& Shapes() const { return m_resource->GetGeometry(); }
    static const KcPlCoreShapeRepresentation* RepresentationOf(const KcPlCoreShape* shape)
    {
        const KcOglGeomRef* ref = shape ? shape->GetGeomRef() : nullptr;
        return ref ? dynamic_cast<const KcPlCoreShapeRepresentation*>(ref->GetGeometry(0))
                   : nullptr;
    }
    static const KcPlPathFigureAppearance* PathAppearanceOf(const KcPlCoreShape* shape)
    {
        const KcPlCoreShapeRepresentation* r = RepresentationOf(shape);
        return r ? dynamic_cast<const KcPlPathFigureAppearance*>(r->GetAppearance()) : nullptr;
    }
    static const KcPlPathFigureList* FiguresOf(const KcPlCoreShape* shape)
    {
        const auto* r = dynamic_cast<const KcPlCoreShapePathFigure*>(RepresentationOf(shape));
        return r ? r->GetRepresentation() : nullptr;
    }
    static const KcPlPathStyle* PathStyleOf(const KcPlCoreShape* shape)
    {
        const KcPlPathFigureAppearance* a = PathAppearanceOf(shape);
        return a ? a->GetPathStyle() : nullptr;
    }
    static KcPlColor SolidFillOf(const KcPlCoreShape* shape)
    {
        const KcPlPathStyle* style = PathStyleOf(shape);
        const auto* solid =
            style ? dynamic_cast<const KcPlSolidColorBrush*>(style->GetFill()) : nullptr;
        return solid ? solid->GetColor() : KcPlColor(1, 2, 3, 4);
    }
    // The segment kinds of a shape's figures, one letter each: P point list, L polyline,
    // C cubic, Q quadratic, O circle, E ellipse, A arc, T triangles; figures end with '|'.
    static std::string KindsOf(const KcPlCoreShape* shape)
    {
        std::string out;
        const KcPlPathFigureList* figures = FiguresOf(shape);
        for (int f = 0; figures && f < figures->Size(); ++f) {
            const KcURefPtrVector<KcPlSegment>& segments = (*figures)[f]->GetSegments();
            for (int s = 0; s < segments.Size(); ++s)
                out.push_back("-PLCQOEAT"[segments[s]->GetSegmentType()]);
            out.push_back('|');
        }
        return out;
    }
    int Unsupported(const std::string& kind) const
    {
        const auto found = m_result.unsupported.find(kind);
        return found == m_result.unsupported.end() ? 0 : found->second;
    }

    KcUAutoRefPtr<KcPlResource> m_resource;
    KcImSvgResult m_result;
};

inline std::string KcImSvg(const std::string& body, const char* root_attributes =
                                                         "width=\"100\" height=\"100\"")
{
    return std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                       "xmlns:xlink=\"http://www.w3.org/1999/xlink\" ") +
           root_attributes + ">" + body + "</svg>";
}

inline std::string KcImTempPath(const std::string& name)
{
    const char* dir = std::getenv("KCPLOT_TEST_TMP");
    return std::string(dir ? dir : "/tmp") + "/" + name;
}
