#include "KcFuzzSupport.h"
#include <cstdio>
#include <cstdlib>
#include "kcplot/kcplot.h"
#include "kcplot/KcPlGeometryStream.h"
#include "kcplot/KcPlStream.h"
#include "kcutil/KcUError.h"
#include "kcutil/KcUMemory.h"
#include "kcutil/KcUStream.h"

void KcFuzzStartLibrary()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    KcUError::SetLogSink([](const char*, void*) {}, nullptr);
    KcPlDB::Initialise();
    KcPlStream::Initialise();
    KcPlGeometryStream::Initialise();
}

void KcFuzzFail(const char* message)
{
    std::fprintf(stderr, "kcplot fuzz: %s\n", message);
    std::abort();
}

KcFuzzMemoryBound::KcFuzzMemoryBound(size_t input_size)
    : m_blocks(KcUMemory::GetLiveBlocks()), m_refusals(KcUMemory::GetLimitRefusalCount())
{
    KcUMemory::SetLiveByteLimit(KcUMemory::GetLiveBytes() + kFactor * input_size + kAllowance);
}

void KcFuzzMemoryBound::Lift()
{
    if (!m_lifted)
        KcUMemory::SetLiveByteLimit(0);
    m_lifted = true;
}

KcFuzzMemoryBound::~KcFuzzMemoryBound()
{
    Lift();
    if (KcUMemory::GetLimitRefusalCount() != m_refusals)
        KcFuzzFail("reading allocated more than its bound for the input size");
    if (KcUMemory::GetLiveBlocks() != m_blocks)
        KcFuzzFail("a KcUMemory block leaked");
}

namespace {

typedef KcUAutoRefPtr<KcOglNode> NodePtr;

// Figures made the way a host makes them: a geometry stream pass of a polyline, a Bézier run,
// a coloured point list and a triangle list, then a circle.
void StreamFigures(KcPlGeometryStream& gs, KcPlPathStreamStyle* stream_style,
                   KcPlPathFigureStyle* figure_style)
{
    gs.Begin(stream_style);
    gs.PathFigureBegin(figure_style);
    gs.PolyLineSegmentBegin(true);
    for (int i = 0; i < 5; ++i) {
        double xy[2] = {double(i), double(i % 2)};
        gs.PolyLineSegmentPoint(xy);
    }
    gs.PolyLineSegmentEnd();
    gs.PolyBezierSegmentBegin(true);
    for (int i = 0; i < 3; ++i) {
        double xy[2] = {4.0 + i, 2.0 - i};
        gs.PolyBezierSegmentPoint(xy);
    }
    gs.PolyBezierSegmentEnd();
    gs.PathFigureEnd();
    gs.PathFigureBegin(figure_style);
    gs.PointListSegmentBegin(false);
    for (int i = 0; i < 4; ++i) {
        gs.Color(0.25 * i, 0.5, 0.75, 1.0);
        double xy[2] = {double(-i), double(i)};
        gs.PointListSegmentPoint(xy);
    }
    gs.PointListSegmentEnd();
    gs.PolyTriangleSegmentBegin();
    for (int i = 0; i < 3; ++i) {
        double xy[2] = {double(i), double(i * i)};
        gs.PolyTriangleSegmentPoint(xy);
    }
    gs.PolyTriangleSegmentEnd();
    gs.PathFigureEnd();
    gs.End();
}

} // namespace

std::vector<uint8_t> KcFuzzSheetBytes(uint32_t version, const std::vector<uint8_t>& font)
{
    double matrix[9] = {0, 1, 0, -1, 0, 0, 3, 4, 1};
    KcUAutoRefPtr<KcPlViewportStyle> viewport(new KcPlViewportStyle());
    KcUAutoRefPtr<KcPlCanvasStyle> canvas(new KcPlCanvasStyle());
    canvas->SetTransform(matrix);
    KcUAutoRefPtr<KcPlPathStyle> style(new KcPlPathStyle());
    style->SetTransform(matrix);
    KcUAutoRefPtr<KcPlSolidColorBrush> fill(new KcPlSolidColorBrush());
    fill->SetColor(10, 20, 30, 128);
    style->SetFill(fill.GetPtr());
    KcUAutoRefPtr<KcPlTextStyle> text_style(new KcPlTextStyle());
    KcUAutoRefPtr<KcPlFontStyle> font_style(new KcPlFontStyle());
    font_style->SetTypeface(KcUWideString(u"Sans"));
    KcUAutoRefPtr<KcPlEmbeddedFont> embedded(new KcPlEmbeddedFont());
    embedded->SetFontType(KcUString("OpenType"));
    if (!font.empty())
        embedded->SetBuffer(font.data(), static_cast<int>(font.size()));
    embedded->SetCanoncialName(L"Sans");
    font_style->SetEmbeddedFont(embedded.GetPtr());
    KcUAutoRefPtr<KcPlPathStreamStyle> stream_style(new KcPlPathStreamStyle());
    KcUAutoRefPtr<KcPlPathFigureStyle> figure_style(new KcPlPathFigureStyle());

    KcPlGeometryStream gs(true);
    StreamFigures(gs, stream_style.GetPtr(), figure_style.GetPtr());
    KcPlPathFigureList figures(gs.GetPathFigures());
    KcPlPathFigureList kept(figures);
    gs.GetPathFigures().Clear();

    KcUAutoRefPtr<KcPlStream> stream(new KcPlStream());
    stream->Begin();
    stream->ViewportBegin(viewport.GetPtr());
    stream->CanvasBegin(canvas.GetPtr());
    stream->PathBegin(style.GetPtr());
    stream->SetPathFigures(figures);
    stream->PathEnd();
    stream->TextBegin(font_style.GetPtr(), text_style.GetPtr());
    double point[2] = {1, 2};
    stream->AddText(KcUWideString(u"label"), point);
    double corners[8] = {0, 0, 4, 0, 4, 1, 0, 1};
    stream->AddBoundedText(KcUWideString(u"boxed"), corners);
    stream->TextEnd();
    stream->CanvasEnd();
    stream->ViewportEnd();
    stream->End();

    KcUWriteStream out(version);
    for (int i = 0; i < stream->GetCoreShapes().Size(); ++i)
        KcOglNode::Write(&out, stream->GetCoreShapes()[i]);
    KcOglNode::Write(&out, viewport.GetPtr());
    KcOglNode::Write(&out, canvas.GetPtr());
    KcOglNode::Write(&out, style.GetPtr());
    for (int i = 0; i < kept.Size(); ++i)
        KcOglNode::Write(&out, kept[i]);
    KcOglNode::Write(&out, font_style.GetPtr());
    KcOglDB::WriteSharedNode(&out, embedded.GetPtr());
    KcOglDB::WriteSharedNode(&out, embedded.GetPtr()); // again: by id
    stream->GetCoreShapes().Clear();
    return std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetSize());
}
