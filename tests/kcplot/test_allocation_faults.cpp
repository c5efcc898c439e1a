// A whole sheet — figures streamed by a geometry stream, converted by a plot stream, its core
// shapes persisted and read back — with every allocation of it failing in turn.
#include <string>
#include <vector>
#include "KcPlNodeConventions.h"
#include "KcPlStyleCache.h"
#include "KcPlTestUtil.h"
#include "kcplot/KcPlCoreShape.h"
#include "kcplot/KcPlGeometryStream.h"
#include "kcplot/KcPlStream.h"
#include "kcutil/KcUError.h"

namespace {

class KcPlAllocationFaultTest : public KcPlTest {
protected:
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlStream::Initialise();
        KcPlCoreShape::Initialise();
        KcPlGeometryStream::Initialise();
        KcPlPathFigure::Initialise();
        KcUError::SetLogSink([](const char*, void*) {}, nullptr, &m_old_sink, &m_old_context);
    }
    void TearDown() override
    {
        KcUMemory::FailNthAllocation(0);
        KcUError::SetLogSink(m_old_sink, m_old_context);
        KcPlCacheManager::Discard();
        KcPlPathFigure::Terminate();
        KcPlGeometryStream::Terminate();
        KcPlCoreShape::Terminate();
        KcPlStream::Terminate();
        KcPlTest::TearDown();
    }
    KcULogSink m_old_sink = nullptr;
    void* m_old_context = nullptr;
};

// The styles of the sheet, made before any allocation fails.
struct SheetStyles {
    SheetStyles()
    {
        double matrix[9] = {0, 1, 0, -1, 0, 0, 3, 4, 1};
        canvas->SetTransform(matrix);
        path->SetTransform(matrix);
        KcUAutoRefPtr<KcPlSolidColorBrush> fill(new KcPlSolidColorBrush());
        fill->SetColor(1, 2, 3, 128);
        path->SetFill(fill.GetPtr());
    }
    KcUAutoRefPtr<KcPlViewportStyle> viewport{new KcPlViewportStyle()};
    KcUAutoRefPtr<KcPlCanvasStyle> canvas{new KcPlCanvasStyle()};
    KcUAutoRefPtr<KcPlPathStyle> path{new KcPlPathStyle()};
    KcUAutoRefPtr<KcPlTextStyle> text{new KcPlTextStyle()};
    KcUAutoRefPtr<KcPlFontStyle> font{new KcPlFontStyle()};
    KcUAutoRefPtr<KcPlPathStreamStyle> stream{new KcPlPathStreamStyle()};
    KcUAutoRefPtr<KcPlPathFigureStyle> figure{new KcPlPathFigureStyle()};
};

// What one run of the sheet did.
struct SheetRun {
    int shapes_written = 0;
    int shapes_read = 0;
    int read_error = KCU_STREAM_OK;
    uint64_t read_from = 0; // the allocation count when reading began, counted from the start
    std::vector<uint8_t> bytes; // what the core shapes wrote
    // The first failure either stream kept, and its call.
    bool reported = false;
    std::string call;
};

SheetRun RunSheet(SheetStyles& styles, uint64_t fail_at)
{
    SheetRun run;
    const uint64_t start = KcUMemory::GetAllocationCount();
    KcUMemory::FailNthAllocation(fail_at);
    std::vector<uint8_t> bytes;
    {
        KcPlGeometryStream gs(true);
        gs.Begin(styles.stream.GetPtr());
        gs.PathFigureBegin(styles.figure.GetPtr());
        gs.PolyLineSegmentBegin(true);
        for (int i = 0; i < 6; ++i) {
            gs.Color(0.1 * i, 0.2, 0.3, 1.0);
            double xy[2] = {double(i), double(i % 3)};
            gs.PolyLineSegmentPoint(xy);
        }
        gs.PolyLineSegmentEnd();
        gs.PolyBezierSegmentBegin(true);
        for (int i = 0; i < 3; ++i) {
            double xy[2] = {6.0 + i, 1.0 - i};
            gs.PolyBezierSegmentPoint(xy);
        }
        gs.PolyBezierSegmentEnd();
        gs.PathFigureEnd();
        gs.PathFigureBegin(styles.figure.GetPtr());
        gs.PolyTriangleSegmentBegin();
        for (int i = 0; i < 3; ++i) {
            double xy[2] = {double(-i), double(i * i)};
            gs.PolyTriangleSegmentPoint(xy);
        }
        gs.PolyTriangleSegmentEnd();
        gs.PathFigureEnd();
        gs.End();

        KcPlStream* raw = new KcPlStream();
        if (raw) {
            KcUAutoRefPtr<KcPlStream> stream(raw);
            stream->Begin();
            stream->ViewportBegin(styles.viewport.GetPtr());
            stream->CanvasBegin(styles.canvas.GetPtr());
            stream->PathBegin(styles.path.GetPtr());
            stream->SetPathFigures(gs.GetPathFigures());
            stream->PathEnd();
            stream->TextBegin(styles.font.GetPtr(), styles.text.GetPtr());
            double point[2] = {1, 2};
            stream->AddText(KcUWideString(u"label"), point);
            stream->TextEnd();
            stream->CanvasEnd();
            stream->ViewportEnd();
            stream->End();

            KcUWriteStream out;
            for (int i = 0; i < stream->GetCoreShapes().Size(); ++i)
                KcOglNode::Write(&out, stream->GetCoreShapes()[i]);
            run.shapes_written = stream->GetCoreShapes().Size();
            bytes = KcPlBytesOf(out);
            run.reported = gs.IsError() || stream->IsError();
            run.call = gs.IsError() ? gs.GetErrorCall() : stream->GetErrorCall();
        } else {
            run.reported = true; // the host sees the null
            run.call = "new KcPlStream";
        }
    }
    run.read_from = KcUMemory::GetAllocationCount() - start;
    run.bytes = bytes;
    {
        KcUReadStream in(bytes.data(), bytes.size());
        KcURefPtrVector<KcPlCoreShape> shapes;
        while (!in.IsError() && in.GetRemaining() > 0) {
            KcOglNode* node = KcOglNode::ReadChecked(&in, KcPlCoreShape::GetClassType());
            if (!node)
                continue;
            if (!shapes.PushBack(static_cast<KcPlCoreShape*>(node)))
                KcPlDiscardUnheld(node);
        }
        run.shapes_read = shapes.Size();
        run.read_error = in.GetErrorCode();
    }
    KcUMemory::FailNthAllocation(0);
    return run;
}

TEST_F(KcPlAllocationFaultTest, EveryFailingAllocationOfASheetIsSurvivedWithoutLeaks)
{
    SheetStyles styles;
    const size_t live = KcUMemory::GetLiveBlocks();
    const uint64_t start = KcUMemory::GetAllocationCount();
    const SheetRun clean = RunSheet(styles, 0);
    const uint64_t total = KcUMemory::GetAllocationCount() - start;
    ASSERT_GE(clean.shapes_written, 2);
    ASSERT_EQ(clean.shapes_read, clean.shapes_written);
    ASSERT_EQ(clean.read_error, KCU_STREAM_OK);
    ASSERT_FALSE(clean.reported);
    ASSERT_GT(total, clean.read_from);
    KcPlCacheManager::Discard();
    ASSERT_EQ(KcUMemory::GetLiveBlocks(), live);

    for (uint64_t n = 1; n <= total; ++n) {
        const SheetRun run = RunSheet(styles, n);
        KcPlCacheManager::Discard();
        ASSERT_EQ(KcUMemory::GetLiveBlocks(), live) << "failing allocation " << n;
        ASSERT_LE(run.shapes_read, run.shapes_written) << n;
        // A failure while streaming is kept by the stream that met it, or it lost nothing.
        if (n <= clean.read_from) {
            EXPECT_TRUE(run.reported || run.bytes == clean.bytes)
                << "failing allocation " << n << " of " << clean.read_from
                << " while streaming: no error, and " << run.shapes_written << " of "
                << clean.shapes_written << " shapes written, " << run.bytes.size() << " of "
                << clean.bytes.size() << " bytes";
            if (run.reported) {
                EXPECT_STRNE(run.call.c_str(), "") << "failing allocation " << n;
            }
        }
        // A failure while reading stops the reader: it reports the lack of memory, or the
        // shape whose allocation failed is missing.
        if (n > run.read_from && run.shapes_written == clean.shapes_written) {
            EXPECT_TRUE(run.read_error == KCU_STREAM_ERROR_NO_MEMORY ||
                        run.shapes_read < run.shapes_written)
                << "failing allocation " << n << " of " << total << ": " << run.shapes_read
                << " of " << run.shapes_written << " shapes read, error " << run.read_error;
        }
        const KcOglNode* held[] = {styles.viewport.GetPtr(), styles.canvas.GetPtr(),
                                   styles.path.GetPtr(),     styles.text.GetPtr(),
                                   styles.font.GetPtr(),     styles.stream.GetPtr(),
                                   styles.figure.GetPtr()};
        for (const KcOglNode* style : held)
            ASSERT_EQ(style->GetRefCount(), 1) << "failing allocation " << n;
    }
}

// Each stream keeps the first call that lost something, whatever fails after it, until the
// host clears it; a copy of a geometry stream carries the state along.
TEST_F(KcPlAllocationFaultTest, AStreamKeepsItsFirstFailureUntilCleared)
{
    SheetStyles styles;
    KcPlGeometryStream gs;
    gs.Begin(styles.stream.GetPtr());
    gs.PathFigureBegin(styles.figure.GetPtr());
    gs.PolyLineSegmentBegin(false);
    double xy[2] = {1, 2};
    KcUMemory::FailNthAllocation(1); // the point buffer
    gs.PolyLineSegmentPoint(xy);
    EXPECT_EQ(gs.GetError(), KT_PLOT_STREAM_ERROR_NO_MEMORY);
    EXPECT_STREQ(gs.GetErrorCall(), "PolyLineSegmentPoint");
    gs.PolyLineSegmentPoint(xy);
    KcUMemory::FailNthAllocation(1); // the segment
    gs.PolyLineSegmentEnd();
    EXPECT_STREQ(gs.GetErrorCall(), "PolyLineSegmentPoint");
    const KcPlGeometryStream copy(gs);
    EXPECT_STREQ(copy.GetErrorCall(), "PolyLineSegmentPoint");
    gs.ClearError();
    EXPECT_FALSE(gs.IsError());
    EXPECT_STREQ(gs.GetErrorCall(), "");
    gs.PathFigureEnd();
    gs.End();

    KcUAutoRefPtr<KcPlStream> stream(new KcPlStream());
    stream->Begin();
    stream->ViewportBegin(styles.viewport.GetPtr());
    EXPECT_FALSE(stream->IsError());
    KcUMemory::FailNthAllocation(1); // the canvas entry
    stream->CanvasBegin(styles.canvas.GetPtr());
    EXPECT_STREQ(stream->GetErrorCall(), "CanvasBegin");
    stream->TextBegin(styles.font.GetPtr(), styles.text.GetPtr());
    double at[2] = {0, 0};
    KcUMemory::FailNthAllocation(1);
    stream->AddText(KcUWideString(u"lost"), at);
    stream->TextEnd();
    EXPECT_STREQ(stream->GetErrorCall(), "CanvasBegin");
    stream->ClearError();
    EXPECT_EQ(stream->GetError(), KT_PLOT_STREAM_OK);
    stream->ViewportEnd();
    stream->End();
}

TEST_F(KcPlAllocationFaultTest, TheLiveByteLimitCountsWhatItRefuses)
{
    const uint64_t refused = KcUMemory::GetLimitRefusalCount();
    KcUMemory::SetLiveByteLimit(KcUMemory::GetLiveBytes() + 100);
    void* fits = KcUMemory::Alloc(60, 8);
    void* too_much = KcUMemory::Alloc(60, 8); // 120 bytes above the start
    KcUMemory::SetLiveByteLimit(0);
    EXPECT_NE(fits, nullptr);
    EXPECT_EQ(too_much, nullptr);
    EXPECT_EQ(KcUMemory::GetLimitRefusalCount(), refused + 1);
    // An injected failure is not the limit's.
    KcUMemory::FailNthAllocation(1);
    EXPECT_EQ(KcUMemory::Alloc(8, 8), nullptr);
    EXPECT_EQ(KcUMemory::GetLimitRefusalCount(), refused + 1);
    KcUMemory::Dealloc(fits, 60, 8);
}

} // namespace
