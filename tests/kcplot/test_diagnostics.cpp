// The opt-in diagnostic channel: misuse the library survives in silence is told to a host that
// asks, one line each, and nothing is told to a host that does not.
#include <string>
#include <vector>
#include "KcPlTestUtil.h"
#include "kcplot/KcPlCoreShape.h"
#include "kcplot/KcPlGradientBrush.h"
#include "kcplot/KcPlStream.h"
#include "kcutil/KcUError.h"

namespace {

// Installs a sink that keeps what it is told, and removes it at the end.
class Heard {
public:
    Heard() { KcUDiagnostics::SetSink(&Keep, this); }
    ~Heard() { KcUDiagnostics::SetSink(nullptr, nullptr); }
    std::vector<std::string> lines;

private:
    static void Keep(const char* message, void* context)
    {
        static_cast<Heard*>(context)->lines.push_back(message);
    }
};

class KcPlDiagnosticsTest : public KcPlTest {
protected:
    void SetUp() override
    {
        KcPlTest::SetUp();
        KcPlStream::Initialise();
        KcPlCoreShape::Initialise();
    }
    void TearDown() override
    {
        KcPlCoreShape::Terminate();
        KcPlStream::Terminate();
        KcPlTest::TearDown();
    }
};

struct Styles {
    KcUAutoRefPtr<KcPlCanvasStyle> canvas{new KcPlCanvasStyle()};
    KcUAutoRefPtr<KcPlPathStyle> path{new KcPlPathStyle()};
    KcUAutoRefPtr<KcPlTextStyle> text{new KcPlTextStyle()};
    KcUAutoRefPtr<KcPlFontStyle> font{new KcPlFontStyle()};
};

// One letter per call: B Begin, E End, C/c canvas begin/end, P/p path, T/t text, A AddText,
// F SetPathFigures (one empty figure list's worth: nothing to add).
void Drive(KcPlStream* stream, const Styles& styles, const char* calls)
{
    for (const char* c = calls; *c; ++c) {
        switch (*c) {
        case 'B': stream->Begin(); break;
        case 'E': stream->End(); break;
        case 'C': stream->CanvasBegin(styles.canvas.GetPtr()); break;
        case 'c': stream->CanvasEnd(); break;
        case 'P': stream->PathBegin(styles.path.GetPtr()); break;
        case 'p': stream->PathEnd(); break;
        case 'T': stream->TextBegin(styles.font.GetPtr(), styles.text.GetPtr()); break;
        case 't': stream->TextEnd(); break;
        case 'A': {
            double at[2] = {0, 0};
            stream->AddText(KcUWideString(u"x"), at);
            break;
        }
        case 'F': {
            KcPlPathFigureList figures;
            stream->SetPathFigures(figures);
            break;
        }
        default: ADD_FAILURE() << "unknown call " << *c;
        }
    }
}

TEST_F(KcPlDiagnosticsTest, StreamCallsInTheWrongStateAreToldWithTheCallAndWhy)
{
    const struct {
        const char* calls;
        const char* heard; // the one line told; null: nothing
    } cases[] = {
        {"BPpCcTtE", nullptr},
        {"BPFpE", nullptr},
        {"p", "KcPlStream::PathEnd: no path is open; the call did nothing"},
        {"E", "KcPlStream::End: the stream has not begun; the call did nothing"},
        {"P", "KcPlStream::PathBegin: the stream has not begun; the call did nothing"},
        {"BB", "KcPlStream::Begin: the stream has begun already; the call did nothing"},
        {"BPC", "KcPlStream::CanvasBegin: a path or text is open; the call did nothing"},
        {"BPP", "KcPlStream::PathBegin: a path or text is open; the call did nothing"},
        {"BPA", "KcPlStream::AddText: no text is open; the call did nothing"},
        {"BTF", "KcPlStream::SetPathFigures: no path is open; the call did nothing"},
        {"BTp", "KcPlStream::PathEnd: no path is open; the call did nothing"},
        {"BPt", "KcPlStream::TextEnd: no text is open; the call did nothing"},
        {"Bc", "KcPlStream::CanvasEnd: no canvas is open; the call did nothing"},
        {"BCE", "KcPlStream::End: a container or entry is still open; the call did nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.calls);
        Styles styles;
        KcUAutoRefPtr<KcPlStream> stream(new KcPlStream(0));
        Heard heard;
        Drive(stream.GetPtr(), styles, c.calls);
        if (c.heard)
            EXPECT_EQ(heard.lines, std::vector<std::string>{c.heard});
        else
            EXPECT_TRUE(heard.lines.empty()) << heard.lines.front();
    }
}

TEST_F(KcPlDiagnosticsTest, WithoutASinkMisuseIsSilentAndActsTheSame)
{
    Styles styles;
    KcUAutoRefPtr<KcPlStream> stream(new KcPlStream(0));
    EXPECT_FALSE(KcUDiagnostics::IsOn());
    Drive(stream.GetPtr(), styles, "pEBPCc");
    {
        Heard heard;
        EXPECT_TRUE(KcUDiagnostics::IsOn());
        // The path stayed open through the refused calls: closing it is heard as nothing.
        Drive(stream.GetPtr(), styles, "pE");
        EXPECT_TRUE(heard.lines.empty()) << heard.lines.front();
    }
    EXPECT_FALSE(KcUDiagnostics::IsOn());
}

TEST_F(KcPlDiagnosticsTest, AStopEditLeftOpenIsToldWhereItBlocksTheNextBrush)
{
    Heard heard;
    KcUAutoRefPtr<KcPlLinearGradientBrush> left(new KcPlLinearGradientBrush());
    KcUAutoRefPtr<KcPlLinearGradientBrush> next(new KcPlLinearGradientBrush());
    left->OffsetColorsBegin();
    left->OffsetColor(0, 1, 2, 3, 255);
    left->OffsetColorsEnd(); // one stop: the edit stays open
    EXPECT_TRUE(heard.lines.empty());
    next->OffsetColorsBegin();
    ASSERT_EQ(heard.lines.size(), 1u);
    EXPECT_EQ(heard.lines[0].rfind("KcPlLinearGradientBrush::OffsetColorsBegin: a stop edit "
                                   "opened on another brush of the class is still open",
                                   0),
              0u)
        << heard.lines[0];
    EXPECT_EQ(next->GetOffsetColors(), nullptr); // the behaviour is as before
    // Closed properly, the edit lets the next brush begin, unheard.
    left->OffsetColor(1, 4, 5, 6, 255);
    left->OffsetColorsEnd();
    heard.lines.clear();
    next->OffsetColorsBegin();
    next->OffsetColor(0, 0, 0, 0, 255);
    next->OffsetColor(1, 0, 0, 0, 255);
    next->OffsetColorsEnd();
    EXPECT_TRUE(heard.lines.empty()) << heard.lines.front();
}

TEST(KcPlDiagnosticsEndTest, BlocksLiveAtTheLastTerminateAreTold)
{
    const size_t live = KcUMemory::GetLiveBlocks();
    KcPlDB::Initialise();
    KcPlDB::Initialise();
    void* held = KcUMemory::Alloc(24, alignof(std::max_align_t));
    ASSERT_NE(held, nullptr);
    Heard heard;
    KcPlDB::Terminate(); // not the last: nothing
    EXPECT_TRUE(heard.lines.empty());
    KcPlDB::Terminate();
    ASSERT_EQ(heard.lines.size(), 1u);
    EXPECT_NE(heard.lines[0].find("KcPlDB::Terminate: " + std::to_string(live + 1) +
                                  " memory blocks"),
              std::string::npos)
        << heard.lines[0];
    KcUMemory::Dealloc(held, 24, alignof(std::max_align_t));
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), live);
}

TEST(KcPlDiagnosticsEndTest, ANodeUsedBeforeInitialiseIsToldWhenItIsWritten)
{
    ASSERT_FALSE(KcPlDB::IsInitialised());
    const size_t live = KcUMemory::GetLiveBlocks();
    {
        Heard heard;
        KcUAutoRefPtr<KcPlSolidColorBrush> early(new KcPlSolidColorBrush());
        KcUWriteStream bad;
        KcOglNode::Write(&bad, early.GetPtr());
        EXPECT_EQ(bad.GetErrorCode(), KCU_STREAM_ERROR_BAD_RECORD); // as without a sink
        ASSERT_EQ(heard.lines.size(), 1u);
        EXPECT_EQ(heard.lines[0].rfind("KcOglNode::Write: a node of no registered class (type 0), "
                                       "made before its class was initialised",
                                       0),
                  0u)
            << heard.lines[0];
        // Started, the library writes the same node and says nothing.
        heard.lines.clear();
        KcPlDB::Initialise();
        KcUWriteStream good;
        KcOglNode::Write(&good, early.GetPtr());
        EXPECT_FALSE(good.IsError());
        EXPECT_TRUE(heard.lines.empty()) << heard.lines.front();
    }
    KcPlDB::Terminate();
    EXPECT_EQ(KcUMemory::GetLiveBlocks(), live);
}

} // namespace
