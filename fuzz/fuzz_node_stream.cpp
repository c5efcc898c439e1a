// Arbitrary bytes as a node stream, read record by record against the root type (and as shared
// nodes), within a memory bound of the input size; the header's version picks the layouts read.
// What reads is written again (writers always write the newest layout), read again and written
// a third time: both writes must be the same bytes. The nodes read are then measured and
// streamed into a sheet.
#include <cstdio>
#include <cstring>
#include <vector>
#include "KcFuzzSupport.h"
#include "KcPlStyleCache.h"
#include "kcplot/kcplot.h"
#include "kcplot/KcPlStream.h"
#include "kcutil/KcUStream.h"

namespace {

typedef KcUAutoRefPtr<KcOglNode> NodePtr;
constexpr int kMaxRecords = 4096;

// Reads records until the stream fails, ends or stops moving.
template <class ReadFn>
void ReadAll(KcUReadStream& in, std::vector<NodePtr>* kept, ReadFn read)
{
    for (int i = 0; i < kMaxRecords && !in.IsError() && in.GetRemaining() > 0; ++i) {
        const size_t at = in.GetPosition();
        KcOglNode* node = read(in);
        if (node && kept)
            kept->push_back(NodePtr(node));
        else if (node) {
            node->Ref();
            node->Unref();
        }
        if (in.GetPosition() == at)
            break;
    }
}

std::vector<uint8_t> WriteNode(const KcOglNode* node)
{
    KcUWriteStream out;
    KcOglNode::Write(&out, node);
    return std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetSize());
}

void RoundTrip(const KcOglNode* node)
{
    const std::vector<uint8_t> first = WriteNode(node);
    KcUReadStream in(first.data(), first.size());
    NodePtr again(KcOglNode::ReadChecked(&in, KcOglNode::GetClassType()));
    if (in.IsError() || !again.GetPtr())
        KcFuzzFail("a node that was read does not read back from its own record");
    if (again->GetType() != node->GetType())
        KcFuzzFail("a node reads back as another class");
    const std::vector<uint8_t> second = WriteNode(again.GetPtr());
    if (first != second) {
        size_t at = 0;
        while (at < first.size() && at < second.size() && first[at] == second[at])
            ++at;
        std::fprintf(stderr, "%s: %zu and %zu bytes, first difference at %zu\n",
                     KcOglNode::GetTypeName(node->GetType()), first.size(),
                     second.size(), at);
        KcFuzzFail("writing a node read back from its record gives other bytes");
    }
    (void)node->Equals(again.GetPtr());
}

void Measure(KcOglNode* node)
{
    KcLBox2f box;
    if (KcPlPathFigure* figure = dynamic_cast<KcPlPathFigure*>(node))
        figure->GetBounds(&box);
    else if (KcPlSegment* segment = dynamic_cast<KcPlSegment*>(node))
        segment->GetBounds(&box);
    else if (KcPlCoreShape* shape = dynamic_cast<KcPlCoreShape*>(node))
        shape->CalcBoundingBox(&box);
    else if (KcPlCoreShapeRepresentation* rep = dynamic_cast<KcPlCoreShapeRepresentation*>(node)) {
        rep->GetBoundingBox(&box);
        (void)rep->GetBoundingBox();
    }
}

template <class T>
T* First(const std::vector<NodePtr>& nodes)
{
    for (const NodePtr& node : nodes)
        if (T* t = dynamic_cast<T*>(node.GetPtr()))
            return t;
    return nullptr;
}

// The figures, text lines and styles that were read, streamed into a sheet.
void Convert(const std::vector<NodePtr>& nodes)
{
    KcPlPathFigureList figures;
    for (const NodePtr& node : nodes)
        if (KcPlPathFigure* figure = dynamic_cast<KcPlPathFigure*>(node.GetPtr()))
            figures.PushBack(figure);
    KcUAutoRefPtr<KcPlPathStyle> own_style;
    KcPlPathStyle* style = First<KcPlPathStyle>(nodes);
    if (!style) {
        own_style = new KcPlPathStyle();
        style = own_style.GetPtr();
    }
    KcUAutoRefPtr<KcPlStream> stream(new KcPlStream());
    if (!stream.GetPtr())
        return;
    stream->Begin();
    stream->ViewportBegin(First<KcPlViewportStyle>(nodes));
    stream->CanvasBegin(First<KcPlCanvasStyle>(nodes));
    stream->PathBegin(style);
    stream->SetPathFigures(figures);
    stream->PathEnd();
    KcPlFontStyle* font = First<KcPlFontStyle>(nodes);
    KcPlTextStyle* text = First<KcPlTextStyle>(nodes);
    if (font && text) {
        stream->TextBegin(font, text);
        double point[2] = {0, 0};
        stream->AddText(KcUWideString(u"text"), point);
        for (const NodePtr& node : nodes)
            if (KcPlTextLine* line = dynamic_cast<KcPlTextLine*>(node.GetPtr()))
                stream->AddText(line->GetString(), point);
        stream->TextEnd();
    }
    stream->CanvasEnd();
    stream->ViewportEnd();
    stream->End();
    for (int i = 0; i < stream->GetCoreShapes().Size(); ++i) {
        KcLBox2f box;
        stream->GetCoreShapes()[i]->CalcBoundingBox(&box);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KcFuzzStartLibrary();
    {
        KcFuzzMemoryBound bound(size);
        {
            KcUReadStream in(data, size);
            ReadAll(in, nullptr, [](KcUReadStream& s) { return KcOglDB::ReadSharedNode(&s); });
        }
        std::vector<NodePtr> nodes;
        {
            KcUReadStream in(data, size);
            ReadAll(in, &nodes, [](KcUReadStream& s) {
                return KcOglNode::ReadChecked(&s, KcOglNode::GetClassType());
            });
        }
        bound.Lift();
        for (const NodePtr& node : nodes) {
            RoundTrip(node.GetPtr());
            Measure(node.GetPtr());
        }
        Convert(nodes);
        nodes.clear();
        KcPlCacheManager::Discard();
    }
    return 0;
}
